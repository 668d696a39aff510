// Every member of the product group may truncate the shared database while a process,
// root's service among them, reads it through a mapping: the reads fail as reads past the
// end do, and the process lives on.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/convert.h"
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

}  // namespace
}  // namespace service_storage_tests
