/*
 * Checks how the setting documents answer reads and writes once they are loaded from a UTF-16
 * stream. For the account document, the version text set before InitStream decides which rows a
 * get or set accepts. The account kinds the library lists fill in storage rows that are addressed
 * by type name. The manager document reports and replaces its own version text. Each test builds a
 * fresh object, and the helper sets the version before it loads the template.
 */
#include "storage/service/service_storage_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "common/streams/stream_buffer.h"
#include "storage/service/setting_keys.h"
#include "storage/service/setting_templates.h"
#include "tests/support/temp_root.h"

using platform::ComPtr;

namespace {

// A stream holding a text the way the database keeps a new document: UTF-16, no mark.
ComPtr<IBasicStream> StreamOf(const std::u16string& text) {
  // InitData(0) comes before the write. The byte count is the character count times two, since
  // each char16_t takes two bytes: a 5-character text writes 10 bytes.
  CStreamBuffer* stream = new CStreamBuffer();
  stream->InitData(0);
  stream->Write(text.data(), DWORD(text.size() * 2));
  // Attach adopts the reference the new buffer was created with rather than adding one.
  return ComPtr<IBasicStream>::Attach(stream);
}

class ServiceStorageSettingTest : public ::testing::Test {
 protected:
  // The EXPECTs report a failed version set or load but still return the object, so the test goes
  // on against it.
  ComPtr<CServiceStorageSetting> OpenAccount(const WCHAR* version) {
    auto setting = ComPtr<CServiceStorageSetting>::Attach(new CServiceStorageSetting());
    EXPECT_EQ(setting->SetVersionText(version), S_OK);
    EXPECT_EQ(setting->InitStream(StreamOf(GetStorageString(IDS_ACCOUNT_SETTING_TEMPLATE)).Get()), S_OK);
    return setting;
  }
  // Reads a string setting into a buffer that GetString allocates. A failed read turns into the
  // text u"<failed>" so tests can compare results as strings, and the buffer is freed with
  // delete[].
  static std::u16string StringOf(ISmartStore* store, DWORD id) {
    WCHAR* buffer = nullptr;
    DWORD capacity = 0;
    if (FAILED(store->GetString(id, nullptr, &buffer, &capacity))) return u"<failed>";
    // The returned capacity is taken as the text length, and a null buffer after a successful read
    // gives the empty text.
    std::u16string text = buffer ? std::u16string(buffer, capacity) : std::u16string();
    delete[] buffer;
    return text;
  }
  testing_support::TempRoot m_root;
};

TEST_F(ServiceStorageSettingTest, VersionSelectsTheAccountRows) {
  auto v10 = OpenAccount(u"1.0");
  UINT frequency = 0;
  ASSERT_EQ(v10->GetUInt(SETTING_ACCOUNT_ACLIVE_FREQUENCE, nullptr, &frequency), S_OK);
  EXPECT_EQ(frequency, 20000u);
  ASSERT_EQ(v10->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"a@b.c"), S_OK);
  EXPECT_EQ(StringOf(v10.Get(), SETTING_ACCOUNT_EMAIL), u"a@b.c");
  // Under "1.0" each of these ids is refused for writing with E_FAIL and for reading, which yields
  // the failure text. The failing id is printed in hex.
  for (DWORD id : {0x10011u, 0x10012u, 0x10013u, 0x10015u, 0x10016u}) {
    EXPECT_EQ(v10->SetString(id, nullptr, u"1"), E_FAIL) << std::hex << id;
    EXPECT_EQ(StringOf(v10.Get(), id), u"<failed>") << std::hex << id;
  }

  // "1.2" accepts rows that "1.0" refused, such as the access code and the contact version.
  auto v12 = OpenAccount(u"1.2");
  ASSERT_EQ(v12->SetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, u"code"), S_OK);
  EXPECT_EQ(StringOf(v12.Get(), SETTING_ACCOUNT_LOGIN_ACCESSCODE), u"code");
  ASSERT_EQ(v12->SetUInt(SETTING_ACCOUNT_CONTACT_VERSION, nullptr, 3), S_OK);

  // An unrecognized version accepts no account row, not even the ones "1.0" accepts.
  auto unknown = OpenAccount(u"2.0");
  EXPECT_EQ(unknown->GetUInt(SETTING_ACCOUNT_ACLIVE_FREQUENCE, nullptr, &frequency), E_FAIL);
  EXPECT_EQ(unknown->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"x"), E_FAIL);

  // With no version text, the ACLIVE_FREQUENCE read still succeeds, while the access code row that
  // "1.2" accepts is refused.
  auto none = OpenAccount(nullptr);
  EXPECT_EQ(none->GetUInt(SETTING_ACCOUNT_ACLIVE_FREQUENCE, nullptr, &frequency), S_OK);
  EXPECT_EQ(none->SetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, u"x"), E_FAIL);
}

TEST_F(ServiceStorageSettingTest, KindsAndDatabasesAreListedByTypeName) {
  auto setting = OpenAccount(u"1.2");
  DWORD count = 0;
  const ACCOUNT_KIND* kinds = GetAccountKinds(&count);
  // Adds every kind that GetAccountKinds reports, using the count it writes back.
  for (DWORD i = 0; i < count; ++i) ASSERT_EQ(AddKindToSetting(setting.Get(), kinds[i]), S_OK);
  UINT kind = 0;
  // Storage rows are addressed by their type name, and the "sms" row's id reads back as 131073.
  ASSERT_EQ(setting->GetUIntAt(SETTING_STORAGE_ID, nullptr, u"sms", &kind), S_OK);
  EXPECT_EQ(kind, 131073u);
  WCHAR* dir = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(setting->GetStringAt(SETTING_STORAGE_DIR, nullptr, u"call_log", &dir, &capacity), S_OK);
  EXPECT_EQ(std::u16string(dir, capacity), u"call_log");
  delete[] dir;

  WCHAR* path = nullptr;
  capacity = 0;
  // GetItemPath allocates the path of the "sms" type row. Data rows are then added and addressed
  // under that path with the item name "0".
  ASSERT_EQ(setting->GetItemPath(SETTING_STORAGE_TYPE, nullptr, u"sms", &path, &capacity), S_OK);
  ASSERT_EQ(setting->AddItem(SETTING_DATA_LIST, path, u"0"), S_OK);
  ASSERT_EQ(setting->SetStringAt(SETTING_DATA_FILE, path, u"0", u"sms-0"), S_OK);
  WCHAR* file = nullptr;
  capacity = 0;
  ASSERT_EQ(setting->GetStringAt(SETTING_DATA_FILE, path, u"0", &file, &capacity), S_OK);
  EXPECT_EQ(std::u16string(file, capacity), u"sms-0");
  delete[] file;
  delete[] path;
  // A null setting is rejected with E_INVALIDARG before the kind is looked at.
  EXPECT_EQ(AddKindToSetting(nullptr, kinds[0]), E_INVALIDARG);
}

TEST_F(ServiceStorageSettingTest, ManagerDocumentCarriesItsVersion) {
  auto manager = ComPtr<CServiceStorageManagerSetting>::Attach(new CServiceStorageManagerSetting());
  // This one-element array would be replaced, but before InitStream there is no document and the
  // call returns E_UNEXPECTED.
  WCHAR* version = new WCHAR[1]{};
  EXPECT_EQ(manager->GetVersionText(&version), E_UNEXPECTED);
  // The template is formatted with kNewDataBaseVersion, which reads back as "1.2".
  ASSERT_EQ(manager->InitStream(StreamOf(FormatManagerSettingTemplate(kNewDataBaseVersion)).Get()), S_OK);
  ASSERT_EQ(manager->GetVersionText(&version), S_OK);  // replaces the caller's array
  EXPECT_EQ(std::u16string(version), u"1.2");
  ASSERT_EQ(manager->SetVersionText(version), S_OK);
  delete[] version;
  // 99 is a sentinel, so the read is seen to overwrite it with the template's 0.
  UINT idMax = 99;
  ASSERT_EQ(manager->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &idMax), S_OK);
  EXPECT_EQ(idMax, 0u);
  ASSERT_EQ(manager->AddItem(SETTING_MANAGER_STORAGES, nullptr, u"1"), S_OK);
  ASSERT_EQ(manager->SetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, u"1", u"someone"), S_OK);
  // A null out pointer gives E_INVALIDARG even with a loaded document.
  EXPECT_EQ(manager->GetVersionText(nullptr), E_INVALIDARG);

  auto bare = ComPtr<CServiceStorageManagerSetting>::Attach(new CServiceStorageManagerSetting());
  // In this hand-written document the version element is empty. Reading the version fails and
  // leaves the pointer null, setting a version still succeeds, and the SETTING_MANAGER_ID_MAX read
  // fails against it.
  ASSERT_EQ(bare->InitStream(StreamOf(u"<setting><version/><storages id_max=\"0\"/></setting>").Get()), S_OK);
  WCHAR* none = nullptr;
  EXPECT_EQ(bare->GetVersionText(&none), E_FAIL);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(bare->SetVersionText(u"3.0"), S_OK);
  EXPECT_EQ(bare->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &idMax), E_FAIL);
}

}  // namespace
