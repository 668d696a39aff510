// A database moved or removed (MoveDataBase, as the install sets the database aside)
// while another opener holds it: the holder's locks and commits answer E_DATABASE_MOVED,
// hold nothing and write nothing, so that its program can open the database again at its
// name. What it acknowledged before the move is in the moved database.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/interfaces/storage_results.h"
#include "platform/fs/unique_fd.h"
#include "storage/engine/blocks/block_file.h"
#include "tests/storage/service/service_storage_fixture.h"

namespace service_storage_tests {
namespace {

constexpr WCHAR kAccount[] = u"moved@example.com";

struct Row {
  const char* name;
  bool move;     // else removed
  bool inScope;  // the holder is between its Lock and its Unlock when the file goes
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"MovedHolderIdle", true, false},
    {"MovedHolderInAScope", true, true},
    {"RemovedHolderIdle", false, false},
    {"RemovedHolderInAScope", false, true},
};

class MovedDatabaseTest : public ServiceStorageTest, public ::testing::WithParamInterface<Row> {
 protected:
  std::u16string Folder(const std::string& name) { return platform::Utf8ToUtf16(m_root / name); }
  static void SetEmail(IServiceStorage* storage, const WCHAR* email) {
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(Setting(storage)->SetString(SETTING_ACCOUNT_EMAIL, nullptr, email), S_OK);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
  static std::u16string Email(IServiceStorage* storage) {
    EXPECT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
    const std::u16string email = SettingString(Setting(storage).Get(), SETTING_ACCOUNT_EMAIL);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
    return email;
  }
};

TEST_P(MovedDatabaseTest, TheHolderIsToldAndWritesNothingMore) {
  const Row& row = GetParam();
  std::filesystem::create_directory(m_root / "aside");
  ComPtr<CServiceStorageManager> holder = OpenManager();
  AddAccount(holder.Get(), kAccount);
  ComPtr<IServiceStorage> account = Account(holder.Get(), kAccount);
  SetEmail(account.Get(), u"kept@example.com");
  if (row.inScope) {
    ASSERT_EQ(account->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(Setting(account.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"late@example.com"), S_OK);
  }

  EXPECT_EQ(holder->DataBaseMoved(), 0);
  ComPtr<CServiceStorageManager> mover = OpenManager();
  const std::u16string aside = Folder("aside");
  ASSERT_EQ(mover->MoveDataBase(row.move ? aside.c_str() : nullptr), S_OK);
  mover = nullptr;

  EXPECT_EQ(holder->DataBaseMoved(), 1);
  if (row.inScope) {
    EXPECT_EQ(account->Unlock(StorageLockMode::kWrite), E_DATABASE_MOVED);
  }
  // Every later scope is told before it reads or writes anything, and holds nothing.
  for (StorageLockMode mode : {StorageLockMode::kRead, StorageLockMode::kWrite}) {
    EXPECT_EQ(account->Lock(mode), E_DATABASE_MOVED) << static_cast<DWORD>(mode);
    EXPECT_EQ(holder->Lock(mode), E_DATABASE_MOVED) << static_cast<DWORD>(mode);
  }
  EXPECT_FALSE(std::filesystem::exists(platform::Utf16ToUtf8(m_path)));

  // Opened again: the moved database holds what the holder acknowledged and nothing after;
  // a new database at the name (the install's) takes the account's lock, which the
  // holder's failed scopes left free.
  if (row.move) {
    std::u16string movedPath;
    ASSERT_EQ(FormDataBasePath(aside.c_str(), &movedPath), S_OK);
    auto moved = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    ASSERT_EQ(moved->InitData(movedPath.c_str()), S_OK);
    EXPECT_EQ(Email(Account(moved.Get(), kAccount).Get()), u"kept@example.com");
  } else {
    EXPECT_TRUE(std::filesystem::is_empty(m_root / "aside"));
  }
  ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
  ComPtr<CServiceStorageManager> fresh = OpenManager();
  EXPECT_EQ(fresh->GetStorageCount(), 0u);
  EXPECT_EQ(fresh->DataBaseMoved(), 0);
  EXPECT_EQ(holder->DataBaseMoved(), 1) << "a new file at the name is not the one it opened";
  AddAccount(fresh.Get(), kAccount);
  SetEmail(Account(fresh.Get(), kAccount).Get(), u"new@example.com");
  // The old holder still writes nothing, into either file.
  EXPECT_EQ(account->Lock(StorageLockMode::kWrite), E_DATABASE_MOVED);
  EXPECT_EQ(Email(Account(fresh.Get(), kAccount).Get()), u"new@example.com");
}

// The count of moves lies in the change word, which every member of the product group may
// write: bumped without a move, it tells no opener (the service among them) that the
// database went, and every scope goes on.
TEST_F(ServiceStorageTest, AMoveCountBumpedWithoutAMoveTellsNoOpenerTheDatabaseMoved) {
  ComPtr<CServiceStorageManager> holder = OpenManager();
  AddAccount(holder.Get(), kAccount);
  ComPtr<IServiceStorage> account = Account(holder.Get(), kAccount);
  const platform::UniqueFd file(::open(platform::Utf16ToUtf8(m_path).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.Valid());
  auto word = OpenChangeWord(file.Get());
  ASSERT_TRUE(word);
  for (int round = 0; round < 2; ++round) {
    word->Bump(kSlotMoves);
    EXPECT_EQ(holder->DataBaseMoved(), 0) << "round " << round;
    ASSERT_EQ(account->Lock(StorageLockMode::kWrite), S_OK) << "round " << round;
    EXPECT_EQ(Setting(account.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"still@example.com"), S_OK);
    EXPECT_EQ(account->Unlock(StorageLockMode::kWrite), S_OK) << "round " << round;
    EXPECT_EQ(holder->Lock(StorageLockMode::kWrite), S_OK) << "round " << round;
    EXPECT_EQ(holder->Unlock(StorageLockMode::kWrite), S_OK) << "round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, MovedDatabaseTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace service_storage_tests
