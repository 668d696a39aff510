// Every member of the product group may truncate the shared database while a process,
// root's service among them, reads it through a mapping: the reads fail as reads past the
// end do, and the process lives on.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/events/event.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/change_word.h"
#include "tests/storage/service/service_storage_fixture.h"

namespace service_storage_tests {
namespace {

class CutDatabaseTest : public ServiceStorageTest {
 protected:
  off_t FileLength() const {
    struct stat st;
    return ::stat(platform::Utf16ToUtf8(m_path).c_str(), &st) == 0 ? st.st_size : -1;
  }
  // Tells every holder that the file changed, as a member's write would.
  void BumpChangeWord() const {
    struct stat st;
    ASSERT_EQ(::stat(platform::Utf16ToUtf8(m_path).c_str(), &st), 0);
    char name[96];
    std::snprintf(name, sizeof(name), "Global\\VantyxStorageChange-%llx-%llx", (unsigned long long)st.st_dev,
                  (unsigned long long)st.st_ino);
    auto word = platform::ChangeWord::OpenOrCreate(platform::Utf8ToUtf16(name));
    ASSERT_TRUE(word);
    word->Bump();
  }
  // Cuts every file of the named objects (and the wake word) to nothing, as a member may:
  // the number of files cut.
  static size_t CutEveryObjectFile() {
    const std::string directory = platform::KernelObjectDirectory();
    DIR* listing = ::opendir(directory.c_str());
    if (!listing) return 0;
    size_t cut = 0;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string path = directory + "/" + entry->d_name;
      struct stat st;
      if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::truncate(path.c_str(), 0) == 0) ++cut;
    }
    ::closedir(listing);
    return cut;
  }
  // Raises every event an account or the manager handles, through their dispatchers.
  template <class Dispatcher>
  static void RaiseEvery(Dispatcher* dispatcher, const std::vector<const WCHAR*>& names) {
    for (const WCHAR* name : names) {
      auto* event = new Utility::CEvent();
      ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
      EXPECT_EQ(dispatcher->Dispatch(event), S_OK) << platform::Utf16ToUtf8(name);
      event->Release();
    }
  }
};

TEST_F(CutDatabaseTest, ReadsOfADatabaseCutUnderThemFailAndNobodyDies) {
  struct Case {
    const char* label;
    off_t (*length)(off_t whole);
  };
  const Case cases[] = {
      {"to nothing", [](off_t) { return off_t(0); }},
      {"to its first block", [](off_t) { return off_t(4096); }},
      {"to half", [](off_t whole) { return whole / 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
    ComPtr<CServiceStorageManager> manager = OpenManager();
    AddAccount(manager.Get(), u"a@example.cn");
    ComPtr<IServiceStorage> account = Account(manager.Get(), u"a@example.cn");
    ASSERT_TRUE(account);
    SetCredentials(account.Get(), u"a@example.cn", u"secret");
    CreateSms(account.Get());

    const std::string path = platform::Utf16ToUtf8(m_path);
    ASSERT_EQ(::truncate(path.c_str(), c.length(FileLength())), 0);
    BumpChangeWord();
    // Whatever each answers, it answers: a reload reads every block again.
    if (SUCCEEDED(manager->Lock(StorageLockMode::kReload))) manager->Unlock(StorageLockMode::kReload);
    if (SUCCEEDED(account->Lock(StorageLockMode::kReload))) {
      (void)SettingString(Setting(account.Get()).Get(), SETTING_ACCOUNT_EMAIL);
      account->Unlock(StorageLockMode::kReload);
    }
    ComPtr<IServiceStorage> again;
    (void)manager->GetStorage(u"a@example.cn", 0, again.Put());
  }
}

// Hundreds of object files mapped by one process (each account's mutex and events, the
// manager's, the change word, the wake word): every one cut and every event raised, then
// all opened again and cut a second time. The process lives, and the accounts still read
// and write.
TEST_F(CutDatabaseTest, EveryObjectFileOfManyAccountsCutTwiceKillsNobody) {
  constexpr int kAccounts = 80;
  std::vector<std::u16string> names;
  for (int i = 0; i < kAccounts; ++i) names.push_back(platform::Format(u"member%d@example.cn", i));
  std::vector<const WCHAR*> accountEvents = {kServiceStorageManagerEventStorageUpdate};
  DWORD kindCount = 0;
  const ACCOUNT_KIND* kinds = GetAccountKinds(&kindCount);
  for (DWORD k = 0; k < kindCount; ++k) accountEvents.push_back(kinds[k].pszChangeEvent);
  const std::vector<const WCHAR*> managerEvents = {kServiceStorageManagerEventCreate,
                                                   kServiceStorageManagerEventStorageCreate,
                                                   kServiceStorageManagerEventStorageUpdate};
  {
    ComPtr<CServiceStorageManager> manager = OpenManager();
    for (const std::u16string& name : names) AddAccount(manager.Get(), name.c_str());
  }

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first cut" : "second cut, after opening again");
    ComPtr<CServiceStorageManager> manager = OpenManager();
    std::vector<ComPtr<IServiceStorage>> accounts;
    for (const std::u16string& name : names) {
      accounts.push_back(Account(manager.Get(), name.c_str()));
      ASSERT_TRUE(accounts.back());
      RaiseEvery(accounts.back().Get(), accountEvents);  // every account's events opened
    }
    EXPECT_GE(CutEveryObjectFile(), size_t(kAccounts) * 4);  // hundreds

    RaiseEvery(manager.Get(), managerEvents);
    for (const auto& account : accounts) RaiseEvery(account.Get(), accountEvents);
    for (const auto& account : accounts) {
      ASSERT_EQ(account->Lock(StorageLockMode::kRead), S_OK);
      EXPECT_EQ(account->Unlock(StorageLockMode::kRead), S_OK);
    }
    // Cut again at once, under the mappings already mended and those still zero pages.
    CutEveryObjectFile();
    RaiseEvery(manager.Get(), managerEvents);
    for (const auto& account : accounts) RaiseEvery(account.Get(), accountEvents);

    const std::u16string email = platform::Format(u"pass%d@example.cn", pass);
    SetCredentials(accounts.back().Get(), email.c_str(), u"secret");
    ASSERT_EQ(accounts.back()->Lock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(SettingString(Setting(accounts.back().Get()).Get(), SETTING_ACCOUNT_EMAIL), email);
    EXPECT_EQ(accounts.back()->Unlock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(manager->GetStorageCount(), DWORD(kAccounts));
  }
}

}  // namespace
}  // namespace service_storage_tests
