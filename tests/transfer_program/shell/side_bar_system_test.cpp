// What the side bar's close and hand-off change outside the program: every account's
// login status, the user's "IsStartNew" and the start of the main program.
#include "transfer_program/shell/side_bar_system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/reg/registry.h"
#include "tests/support/temp_root.h"
#include "transfer_program/shell/local_account.h"
#include "transfer_program/shell/program_folders.h"

namespace fs = std::filesystem;
using platform::ComPtr;
using platform::RegistryKey;

namespace {

// Path of the Login key inside a user hive. Callers prefix the hive name and a backslash.
constexpr char16_t kLoginKey[] = u"Software\\Vantyx\\岚屿坊\\Login";

// The Software key is created under the current user first, then that user's hive file is copied
// to `user`, replacing any earlier file. The copy holds only what the hive held at that moment, so
// keys written to the current user later don't appear in it.
void AddHive(const std::string& user) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::CurrentUser().Create(u"Software", platform::KEY_ALL_ACCESS, &key), 0);
  fs::copy_file(platform::RegistryHivePath(platform::CurrentRegistryUser()), platform::RegistryHivePath(user),
                fs::copy_options::overwrite_existing);
}

// The hive's "IsStartNew", "(no key)" or "(no value)".
std::string StartNew(const std::u16string& hive) {
  RegistryKey key;
  if (RegistryKey::Users().Open((hive + u"\\" + kLoginKey).c_str(), platform::KEY_READ, &key) != 0)
    return "(no key)";
  // The zeroed buffer gives short values such as "N" a terminator. size starts as the buffer's
  // byte count, 32.
  char16_t text[16] = {};
  DWORD type = 0, size = sizeof text;
  if (key.QueryValue(kStartNewValue, &type, reinterpret_cast<BYTE*>(text), &size) != 0) return "(no value)";
  return platform::Utf16ToUtf8(text);
}

class SideBarSystemTest : public testing::Test {
 protected:
  // Creates the common and per-user Documents folders before each test.
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    fs::create_directories(platform::UserHomeFolder() + "/Documents");
  }
  // Uninitialising the storage library after each test keeps one test's open storage from reaching
  // the next.
  void TearDown() override { CallServiceStorageUninitialize(); }

  // Initialises storage from the app data folder, opens the account named `name` and its account
  // setting under a read lock, and returns the UINT at 0x10016. 99 marks any failed step, so a
  // comparison with 0 or 1 fails.
  UINT LoginStatus(const std::u16string& name) {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    CallServiceStorageInitialize(folder);
    delete[] folder;
    ComPtr<IServiceStorageManager> manager;
    EXPECT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
    EXPECT_TRUE(manager);
    if (!manager) return 99;
    ComPtr<IServiceStorage> storage;
    EXPECT_EQ(manager->GetStorage(name.c_str(), 0, storage.Put()), S_OK);
    if (!storage) return 99;
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
    ComPtr<ISmartStore> setting;
    EXPECT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    UINT status = 99;
    if (setting) {
      EXPECT_EQ(setting->GetUInt(0x10016, nullptr, &status), S_OK);
    }
    return status;
  }

  testing_support::TempRoot m_root;
  AppState m_state;
};

TEST_F(SideBarSystemTest, EveryAccountIsLoggedOut) {
  const std::vector<std::u16string> names = {u"alice", u"\u5f20\u4e09", u"bob"};
  for (const std::u16string& name : names)
    ASSERT_EQ(CreateLocalAccount(m_state, name.c_str(), u"pw", u"00-1A-2B-3C-4D-5E", u"U", u"PC-1", nullptr,
                                 u"/receive", nullptr),
              S_OK);
  // Each newly created account starts with status 1.
  for (const std::u16string& name : names) ASSERT_EQ(LoginStatus(name), 1u);
  // Uninitialised so ResetLoginStatus opens the storage by itself.
  CallServiceStorageUninitialize();

  EXPECT_EQ(ResetLoginStatus(), S_OK);
  CallServiceStorageUninitialize();  // read back through a fresh library
  for (const std::u16string& name : names) EXPECT_EQ(LoginStatus(name), 0u) << platform::Utf16ToUtf8(name);
}

TEST_F(SideBarSystemTest, NoDatabaseIsCreated) {
  // With no account created the reset fails. The manager lookup afterwards still yields no
  // manager, so the reset made no storage.
  EXPECT_TRUE(FAILED(ResetLoginStatus()));
  ComPtr<IServiceStorageManager> manager;
  EXPECT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
  EXPECT_FALSE(manager);
}

// Three hives: the user's own with the Login key, another user's with it, and one without.
// Only the user's own value changes; no other hive gains the key.
TEST_F(SideBarSystemTest, StartNewFlagGoesIntoTheUsersOwnLoginKeyOnly) {
  const std::u16string self = platform::Utf8ToUtf16(platform::CurrentRegistryUser());
  AddHive("bob");
  AddHive("carol");
  RegistryKey key;
  // Bob's and carol's hives were copied before any Login key existed. The key with "N" goes into
  // the user's own hive and bob's only, so carol's stays without it.
  for (const std::u16string& hive : {self, std::u16string(u"bob")}) {
    ASSERT_EQ(RegistryKey::Users().Create((hive + u"\\" + kLoginKey).c_str(), platform::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.SetString(kStartNewValue, u"N"), 0);
  }

  // "Y" reaches only the user's own hive: bob keeps "N" and carol still has no key. Writing "N"
  // then overwrites the "Y".
  WriteStartNewFlag(u"Y");
  EXPECT_EQ(StartNew(self), "Y");
  EXPECT_EQ(StartNew(u"bob"), "N");
  EXPECT_EQ(StartNew(u"carol"), "(no key)");
  WriteStartNewFlag(u"N");
  EXPECT_EQ(StartNew(self), "N");
}

// A fresh profile: the first hand-off must already reach the main program as "N".
TEST_F(SideBarSystemTest, OnAFreshProfileTheUsersOwnLoginKeyIsMade) {
  const std::u16string self = platform::Utf8ToUtf16(platform::CurrentRegistryUser());
  AddHive("bob");
  // Bob's hive was copied before the user's own Login key existed, so this write must create it.
  // Bob's copy stays without the key.
  WriteStartNewFlag(u"N");
  EXPECT_EQ(StartNew(self), "N");
  EXPECT_EQ(StartNew(u"bob"), "(no key)");
}

// Records each Run call and answers with `result`. The exit-code pointer is left untouched.
class RecordingLauncher : public platform::IProcessLauncher {
 public:
  bool Run(const std::string& path, const std::vector<std::string>& argv, bool wait, int*) override {
    runs.push_back({path, argv, wait});
    return result;
  }
  struct RunCall {
    std::string path;
    std::vector<std::string> argv;
    bool wait;
  };
  std::vector<RunCall> runs;
  bool result = true;
};

TEST_F(SideBarSystemTest, MainProgramStartsByAbsolutePathFromOurFolder) {
  RecordingLauncher launcher;
  SideBarSystem system(launcher);
  EXPECT_EQ(system.StartMainProgram(), S_OK);
  ASSERT_EQ(launcher.runs.size(), 1u);
  // The program is named by an absolute path in the executable's folder, passed again as argv[0],
  // and started without waiting. A launcher failure becomes E_FAIL.
  const std::string expected = platform::Utf16ToUtf8(GetExeFolder()) + "/Orbeam";
  EXPECT_EQ(launcher.runs[0].path, expected);
  EXPECT_EQ(launcher.runs[0].argv, std::vector<std::string>{expected});
  EXPECT_FALSE(launcher.runs[0].wait);
  EXPECT_EQ(launcher.runs[0].path[0], '/');
  launcher.result = false;
  EXPECT_EQ(system.StartMainProgram(), E_FAIL);
}

}  // namespace
