/*
 * Tests CreateLocalAccount against a real account database in a temporary root. Describe reads an
 * account's strings, numbers and folder list and prints them as one line, which the tests compare
 * with fixed expectations. The cases cover a new account with its defaults and two special
 * folders, a second creation under a name differing only in case, a missing Desktop folder, and an
 * account made with ServiceStorageCreateStorage, which gets no auto or status value.
 */
#include "transfer_program/shell/local_account.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "account/account_storage.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;

namespace {

using platform::ComPtr;

// A non-ASCII name; Describe prints it in UTF-8.
constexpr char16_t kAccount[] = u"\u5f20@example.cn";

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// The account's settings as one line, read under the reloading lock.
std::string Describe(const char16_t* account) {
  ComPtr<IServiceStorageManager> manager;
  // Each failed stage returns its own marker, so a mismatch shows where reading stopped.
  if (FAILED(GetStorageManager(manager.Put(), FALSE)) || !manager) return "(no manager)";
  ComPtr<IServiceStorage> storage;
  if (FAILED(manager->GetStorage(account, 0, storage.Put())) || !storage) return "(no storage)";
  // Past this point every path reaches the Unlock at the end with the same mode.
  if (FAILED(storage->Lock(StorageLockMode::kReload))) return "(no lock)";
  ComPtr<ISmartStore> s;
  std::string line;
  if (storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, s.Put(), 0) && s) {
    const struct {
      const char* name;
      DWORD id;
    } texts[] = {{"email", 0x10001}, {"accesscode", 0x10012}, {"password", 0x10002}, {"mac", 0x10003},
                 {"user", 0x10006},  {"computer", 0x10007},   {"vnq", 0x10008},      {"download", 0x20003}};
    for (const auto& t : texts) {
      OutText out;
      line += t.name;
      line += '=';
      line += SUCCEEDED(s->GetString(t.id, nullptr, &out.pszText, &out.cchText)) ? Utf8(out.Str()) : "(none)";
      line += ' ';
    }
    // The seven defaults, then the login state.
    const struct {
      const char* name;
      DWORD id;
    } numbers[] = {{"log_contact", 0x1000b}, {"log_sms", 0x1000c}, {"log_call", 0x1000d},
                   {"status_computer", 0x1000e}, {"flags", 0x20002}, {"max_id", 0x20011},
                   {"login_diable", 0x10011}, {"default", 0x10015}, {"auto", 0x1000f}, {"status", 0x10016}};
    for (const auto& n : numbers) {
      UINT value = 0;
      INT signedValue = 0;  // @max_id is the one signed number
      line += n.name;
      line += '=';
      // GetUInt is tried first and GetInt only when it fails, so @max_id prints with its sign;
      // "(none)" marks a value neither reads.
      line += SUCCEEDED(s->GetUInt(n.id, nullptr, &value))         ? std::to_string(value)
              : SUCCEEDED(s->GetInt(n.id, nullptr, &signedValue)) ? std::to_string(signedValue)
                                                                  : "(none)";
      line += ' ';
    }
    line += "folders";
    OutText key;
    for (BOOL more = s->GetFirstItem(0x20012, nullptr, &key.pszText, &key.cchText); more;
         more = s->GetNextItem(&key.pszText, &key.cchText)) {
      const std::u16string id = key.Str();
      line += ' ';
      line += Utf8(id);
      for (DWORD field : {0x20013u, 0x20014u, 0x20015u}) {
        OutText text;
        line += ':';
        line += SUCCEEDED(s->GetStringAt(field, nullptr, id.c_str(), &text.pszText, &text.cchText)) ? Utf8(text.Str())
                                                                                                   : "(none)";
      }
      // 9 marks a folder with no disable value, as neither 0 nor 1 would.
      UINT disable = 9;
      s->GetUIntAt(0x20016, nullptr, id.c_str(), &disable);
      line += ':';
      line += std::to_string(disable);
    }
  }
  storage->Unlock(StorageLockMode::kReload);
  return line;
}

class LocalAccountTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    m_home = platform::UserHomeFolder();
    fs::create_directories(m_home + "/Desktop");
    fs::create_directories(m_home + "/Documents");
    // CreateLocalAccount writes this choice as the account's auto value, so 1 here shows up as
    // auto=1 and tests that set 0 get auto=0.
    m_state.SetAutoLoginChoice(1);
  }
  void TearDown() override { CallServiceStorageUninitialize(); }

  HRESULT Create(const char16_t* account, const char16_t* accessCode = u"code") {
    // The password holds &, = and +, and the expectations show it stored exactly as given.
    return CreateLocalAccount(m_state, account, u"p&w=d+", u"00-1A-2B-3C-4D-5E", u"\u5f20\u4e09", u"PC-1", nullptr,
                              u"/receive", accessCode);
  }

  // Records the event's name, or "(no name)" when the event or its name is null.
  static HRESULT OnCreate(void* context, IEvent* event) {
    const WCHAR* name = event ? event->GetName() : nullptr;
    static_cast<testing_support::Recorder*>(context)->Add(name ? Utf8(name) : "(no name)");
    return S_OK;
  }

  testing_support::TempRoot m_root;
  std::string m_home;
  AppState m_state;
};

TEST_F(LocalAccountTest, ANewAccountHasItsSettingsAndTwoFolders) {
  ComPtr<IServiceStorageManager> manager;
  ASSERT_EQ(GetStorageManager(manager.Put(), TRUE), S_OK);
  testing_support::Recorder events;
  // The handler is added before creation so the create event can be recorded; WaitFor(1) then
  // waits for it.
  ASSERT_EQ(manager->AddEventHandler(kServiceStorageManagerEventCreate, &OnCreate, &events), S_OK);

  ASSERT_EQ(Create(kAccount), S_OK);
  EXPECT_EQ(events.WaitFor(1), std::vector<std::string>{"ServiceStorageManagerEventCreate"});
  // After creation the texts are as given, vnq is empty, download is the receive folder, every
  // default and login value is 1, and @max_id is 3 after folders 1 and 2, each listed with name,
  // path, second path field and disable 0.
  const std::string expected =
      "email=\xE5\xBC\xA0@example.cn accesscode=code password=p&w=d+ mac=00-1A-2B-3C-4D-5E "
      "user=\xE5\xBC\xA0\xE4\xB8\x89 computer=PC-1 vnq= download=/receive log_contact=1 log_sms=1 log_call=1 "
      "status_computer=1 flags=1 max_id=3 login_diable=1 default=1 auto=1 status=1 folders 1:Desktop:" +
      m_home + "/Desktop:/Desktop:0 2:Documents:" + m_home + "/Documents:/My Documents:0";
  EXPECT_EQ(Describe(kAccount), expected);

  // A second creation fails at the storage's creation and leaves the account as it was.
  m_state.SetAutoLoginChoice(0);
  // The name differs only in case and is refused with E_INVALIDARG, so names compare without case;
  // the auto choice just set to 0 is not applied either.
  EXPECT_EQ(Create(u"\u5f20@EXAMPLE.cn", u"other"), E_INVALIDARG);
  EXPECT_EQ(Describe(kAccount), expected);
  EXPECT_EQ(manager->GetStorageCount(), 1u);
  // The handler is removed before the manager goes out of scope.
  manager->RemoveEventHandler(kServiceStorageManagerEventCreate, &OnCreate);
}

TEST_F(LocalAccountTest, AMissingSpecialFolderIsLeftOut) {
  fs::remove(m_home + "/Desktop");
  m_state.SetAutoLoginChoice(0);
  ASSERT_EQ(Create(u"a@example.cn", nullptr), S_OK);
  const std::string line = Describe(u"a@example.cn");
  EXPECT_NE(line.find("accesscode= "), std::string::npos) << line;  // the document's default
  // With Desktop gone Documents takes id 1, so @max_id is 2.
  EXPECT_NE(line.find("max_id=2 "), std::string::npos) << line;
  EXPECT_NE(line.find("auto=0 status=1 folders 1:Documents:" + m_home + "/Documents:/My Documents:0"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find("Desktop"), std::string::npos) << line;
}

TEST_F(LocalAccountTest, TheMainProgramsAccountHasNoLoginState) {
  // Creating the storage directly, without CreateLocalAccount, leaves default at 1 but writes no
  // auto or status value.
  ASSERT_EQ(ServiceStorageCreateStorage(u"m@example.cn", u"pw", u"00-1A-2B-3C-4D-5E", u"M", u"PC-1", nullptr,
                                        u"/receive", u"code"),
            S_OK);
  const std::string line = Describe(u"m@example.cn");
  EXPECT_NE(line.find("default=1 auto=(none) status=(none) "), std::string::npos) << line;
}

}  // namespace
