/*
 * Checks the auto-update setting document: its key table rows, the defaults it reads from its
 * built-in template, and that values written and saved come back when a fresh instance reads the
 * same stream. TemplateStream turns the wide template into the bytes a file would hold, and
 * GetText reads one string through the caller-owned array convention and frees it.
 */
#include "common/settings/auto_update_setting.h"

#include <gtest/gtest.h>

#include <string>

#include "common/streams/stream_buffer.h"

using platform::ComPtr;

namespace {

// The template as a file holds it: FF FE, then UTF-16 little-endian text.
ComPtr<CStreamBuffer> TemplateStream() {
  // The two leading bytes are the little-endian byte-order mark; each UTF-16 unit then goes in as
  // its low byte followed by its high byte, so a unit 0x0041 becomes the bytes 41 00.
  std::string bytes = "\xFF\xFE";
  for (const WCHAR* p = kAutoUpdateSettingTemplate; *p; ++p) {
    bytes += static_cast<char>(*p & 0xFF);
    bytes += static_cast<char>(*p >> 8);
  }
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(stream->InitData(0), S_OK);
  EXPECT_EQ(stream->Write(bytes.data(), DWORD(bytes.size())), bytes.size());
  return stream;
}

std::u16string GetText(ISmartStore* store, DWORD id) {
  LPWSTR buffer = nullptr;
  DWORD capacity = 0;
  std::u16string text = u"<failed>";
  // The text stays "<failed>" when GetString fails, so a failed read never matches an expected
  // value; a successful read that hands out no array reads as empty.
  if (SUCCEEDED(store->GetString(id, nullptr, &buffer, &capacity))) text = buffer ? buffer : u"";
  // The array handed out belongs to the caller, so it is freed here whether or not the read
  // succeeded.
  delete[] buffer;
  return text;
}

TEST(AutoUpdateSetting, KeyTable) {
  auto setting = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
  const SMART_STORE_KEY* rows = nullptr;
  ASSERT_EQ(setting->GetKeyTable(&rows), 3u);
  EXPECT_EQ(rows[0].dwId, 0x10002u);
  EXPECT_EQ(std::u16string(rows[0].pwszNodePath), u"autoupdate/build_number");
  EXPECT_EQ(rows[0].dwType, DWORD(VT_BSTR));
  EXPECT_EQ(rows[1].dwId, 0x10003u);
  EXPECT_EQ(std::u16string(rows[1].pwszNodePath), u"autoupdate/path");
  EXPECT_EQ(rows[1].dwType, DWORD(VT_BSTR));
  EXPECT_EQ(rows[2].dwId, 0x10004u);
  EXPECT_EQ(std::u16string(rows[2].pwszNodePath), u"autoupdate/status");
  EXPECT_EQ(rows[2].dwType, DWORD(VT_INT));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i].pwszListPath, nullptr);
}

TEST(AutoUpdateSetting, NewDocumentReadsItsDefaults) {
  auto setting = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
  ASSERT_EQ(setting->InitStream(TemplateStream().Get()), S_OK);
  EXPECT_EQ(GetText(setting.Get(), AUTOUPDATE_BUILD_NUMBER), u"000000");
  EXPECT_EQ(GetText(setting.Get(), AUTOUPDATE_PATH), u"");
  // Preset to -1 so that a GetInt which leaves it untouched cannot pass the check for 0.
  INT status = -1;
  ASSERT_EQ(setting->GetInt(AUTOUPDATE_STATUS, nullptr, &status), S_OK);
  EXPECT_EQ(status, 0);
}

TEST(AutoUpdateSetting, WrittenValuesSurviveASave) {
  auto stream = TemplateStream();
  {
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
    ASSERT_EQ(setting->InitStream(stream.Get()), S_OK);
    ASSERT_EQ(setting->SetString(AUTOUPDATE_BUILD_NUMBER, nullptr, u"201309"), S_OK);
    ASSERT_EQ(setting->SetString(AUTOUPDATE_PATH, nullptr, u"/data/AutoUpdate/setup.bin"), S_OK);
    ASSERT_EQ(setting->SetInt(AUTOUPDATE_STATUS, nullptr, 3), S_OK);
    ASSERT_EQ(setting->Save(), S_OK);
  }
  // A second instance reads the stream that the first one saved into, after the inner scope has
  // released the first.
  auto again = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
  ASSERT_EQ(again->InitStream(stream.Get()), S_OK);
  EXPECT_EQ(GetText(again.Get(), AUTOUPDATE_BUILD_NUMBER), u"201309");
  EXPECT_EQ(GetText(again.Get(), AUTOUPDATE_PATH), u"/data/AutoUpdate/setup.bin");
  INT status = 0;
  ASSERT_EQ(again->GetInt(AUTOUPDATE_STATUS, nullptr, &status), S_OK);
  EXPECT_EQ(status, 3);
}

}  // namespace
