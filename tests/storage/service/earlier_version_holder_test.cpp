// A program of the earlier version still has the database open when this version comes
// to it (an update left it running): it holds the named objects the two versions share by
// name, in its own layout. This version opens nothing then, and writes nothing: the files
// stay as that program left them, and once it has ended the database opens with all it
// holds.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/byte_lock.h"
#include "platform/kobj/kernel_object.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/earlier_version_object.h"
#include "tests/support/file_contents.h"

using namespace service_storage_tests;

namespace {

// That program's manager holds its mutex as long as it has the database open; its engine
// holds the file's change word. A member holding the word's guard byte past the opener's
// bound keeps the word from opening too: without it the file is not used either.
enum class Held { kManagerMutex, kChangeWord, kChangeWordGuard };

struct Row {
  const char* name;
  Held held;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class EarlierVersionHolderTest : public ServiceStorageTest, public ::testing::WithParamInterface<Row> {
 protected:
  std::string Path() const { return platform::Utf16ToUtf8(m_path); }
  std::u16string HeldName(Held held) const {
    struct stat st {};
    EXPECT_EQ(::stat(Path().c_str(), &st), 0);
    switch (held) {
      case Held::kManagerMutex: return u"Global\\ServiceManagerStorage-Vantyx";
      case Held::kChangeWord:
      case Held::kChangeWordGuard:
        return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", UINT64(st.st_dev), UINT64(st.st_ino));
    }
    return u"";
  }
  platform::UniqueFd Hold(Held held) const {
    if (held != Held::kChangeWordGuard) return testing_support::HoldAsEarlierVersion(HeldName(held), held == Held::kChangeWord ? 3 : 1);
    // The member's own description of the word's file, its guard byte taken.
    platform::UniqueFd fd(::open(testing_support::ObjectFilePath(HeldName(held)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660));
    if (!fd || !platform::LockByte(fd.Get(), F_WRLCK, 0)) return platform::UniqueFd();
    return fd;
  }
};

TEST_P(EarlierVersionHolderTest, NothingOpensNorIsWrittenUntilThatProgramEnds) {
  {
    ComPtr<CServiceStorageManager> manager = OpenManager();
    AddAccount(manager.Get(), u"a@example.com");
    SetCredentials(Account(manager.Get(), u"a@example.com").Get(), u"a@example.com", u"secret");
  }
  const std::string database = testing_support::GetFile(Path());
  const std::string log = testing_support::GetFile(Path() + "-redo");
  ASSERT_FALSE(database.empty());

  platform::UniqueFd earlier = Hold(GetParam().held);
  ASSERT_TRUE(earlier);
  {
    auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    const HRESULT hr = manager->InitData(m_path.c_str());
    ComPtr<IServiceStorage> account;
    const bool opened = SUCCEEDED(hr) && SUCCEEDED(manager->GetStorage(u"a@example.com", 0, account.Put())) && account;
    EXPECT_FALSE(opened) << "opened while it was held";
  }
  EXPECT_EQ(testing_support::GetFile(Path()), database) << "the database was written";
  EXPECT_EQ(testing_support::GetFile(Path() + "-redo"), log) << "the log was written";

  earlier.Reset();  // that program ends
  ComPtr<CServiceStorageManager> manager = OpenManager();
  ComPtr<IServiceStorage> account = Account(manager.Get(), u"a@example.com");
  ASSERT_TRUE(account);
  ASSERT_EQ(account->Lock(StorageLockMode::kRead), S_OK);
  EXPECT_EQ(SettingString(Setting(account.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"a@example.com");
  EXPECT_EQ(account->Unlock(StorageLockMode::kRead), S_OK);
}

const Row kRows[] = {
    {"TheManagersMutex", Held::kManagerMutex},
    {"TheDatabasesChangeWord", Held::kChangeWord},
    {"AMemberHoldingTheChangeWordsGuard", Held::kChangeWordGuard},
};

// The earlier version's removal of a database took the file alone: its log and a dead
// writer's journal stay at the name. A new database made there starts without them (it may
// be given the removed file's device and inode, which is all those files name).
TEST_F(ServiceStorageTest, ANewDatabaseTakesTheNameWithoutTheLogAndJournalsLeftThere) {
  const std::string path = platform::Utf16ToUtf8(m_path);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const std::string journal = path + "-journal-00000000000000a1";
  testing_support::PutFile(path + "-redo", std::string(8192, 'L'));
  testing_support::PutFile(journal, std::string(4160, 'J'));
  ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
  EXPECT_FALSE(testing_support::Exists(journal));
  EXPECT_NE(testing_support::GetFile(path + "-redo"), std::string(8192, 'L'));
  ComPtr<CServiceStorageManager> manager = OpenManager();
  EXPECT_EQ(manager->GetStorageCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, EarlierVersionHolderTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
