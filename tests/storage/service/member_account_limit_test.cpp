// Each user's creates are counted against a limit of its own, by the owner of the mark
// each create leaves beside the database: a user at its limit is refused with
// E_TOO_MANY_ACCOUNTS before anything is written, and nothing one member does (its own
// accounts, marks it plants, acts on another's marks) refuses another member's create.
// The members are processes of their own under other uids, so these tests need root.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/interfaces/storage_results.h"
#include "platform/base/convert.h"
#include "storage/engine/log/database_files.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"

namespace service_storage_tests {
namespace {

namespace fs = std::filesystem;
using testing_support::Ask;
using testing_support::ChildProcess;

constexpr size_t kLimit = 3;
const std::string kRefused = "0x80070044";  // E_TOO_MANY_ACCOUNTS

// The marks beside the database file at `path` (file names), and their owners.
std::vector<std::pair<std::string, uid_t>> MarksBeside(const std::u16string& path) {
  const fs::path database(platform::Utf16ToUtf8(path));
  const std::string prefix = database.filename().string() + kAccountMarkInfix;
  std::vector<std::pair<std::string, uid_t>> marks;
  for (const auto& entry : fs::directory_iterator(database.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) == 0)
      marks.emplace_back(name, testing_support::OwnerOf(entry.path().string()));
  }
  return marks;
}

size_t MarksOf(const std::u16string& path, uid_t uid) {
  size_t count = 0;
  for (const auto& mark : MarksBeside(path)) count += mark.second == uid;
  return count;
}

// The database in a data folder as the install makes it (root's, the group's, sticky and
// setgid); its users are member processes.
class MemberAccountLimitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as members of the product group";
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
    m_folder = m_root / "data";
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_EQ(::chown(m_folder.c_str(), 0, Group()), 0);
    ASSERT_EQ(::chmod(m_folder.c_str(), 03770), 0);
    ASSERT_EQ(FormDataBasePath(platform::Utf8ToUtf16(m_folder).c_str(), &m_path), S_OK);
    ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
  }

  static gid_t Group() { return testing_support::GroupMember().groups.at(0); }
  static uid_t Member(uid_t which) { return testing_support::kGroupMemberUid + which; }

  // Member `which`'s program with the database open and the limit at kLimit.
  ChildProcess StartMember(uid_t which) {
    ChildProcess member =
        ChildProcess::Start("account_maker_helper", {std::to_string(Member(which)), std::to_string(Group())});
    EXPECT_TRUE(member.WaitForLine("ready"));
    EXPECT_EQ(Ask(member, "open " + platform::Utf16ToUtf8(m_path)), "opened 0x0");
    EXPECT_EQ(Ask(member, "permember " + std::to_string(kLimit)), "permember " + std::to_string(kLimit));
    return member;
  }
  static std::string Make(ChildProcess& member, const std::string& prefix, int n) {
    EXPECT_TRUE(member.WriteLine("make " + prefix + " " + std::to_string(n) + " 1"));
    return member.ReadLine(std::chrono::minutes(2)).value_or("(no answer)");
  }

  std::vector<std::u16string> Listed() {
    auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    EXPECT_EQ(manager->InitData(m_path.c_str()), S_OK);
    return ListedNames(manager.Get());
  }

  testing_support::TempRoot m_root;
  std::string m_folder;
  std::u16string m_path;
};

// A member at its limit is refused before anything is written; another member, and root,
// still create.
TEST_F(MemberAccountLimitTest, AMemberAtItsLimitIsRefusedAndNoOtherMemberIs) {
  ChildProcess first = StartMember(0);
  EXPECT_EQ(Make(first, "first", int(kLimit)), "made 3 0");
  const std::string database = testing_support::GetFile(platform::Utf16ToUtf8(m_path));
  EXPECT_EQ(Make(first, "refused", 1), "made 0 " + kRefused);
  EXPECT_EQ(testing_support::GetFile(platform::Utf16ToUtf8(m_path)), database);
  EXPECT_EQ(MarksOf(m_path, Member(0)), kLimit);
  EXPECT_EQ(MarksBeside(m_path).size(), kLimit);

  ChildProcess second = StartMember(1);
  EXPECT_EQ(Make(second, "second", int(kLimit)), "made 3 0");
  EXPECT_EQ(Make(second, "refused", 1), "made 0 " + kRefused);
  {
    auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    ASSERT_EQ(manager->InitData(m_path.c_str()), S_OK);
    ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(manager->CreateStorage(u"root's"), S_OK);
    EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  }
  const std::vector<std::u16string> listed = Listed();
  EXPECT_EQ(listed.size(), 2 * kLimit + 1);
  for (const std::u16string& name : listed) EXPECT_NE(name.substr(0, 7), u"refused");
  EXPECT_EQ(MarksOf(m_path, Member(1)), kLimit);
  EXPECT_EQ(MarksOf(m_path, 0), 1u);
}

// Marks of entries the database does not list (an account taken back, a create that never
// committed, marks made for nothing) count for nobody.
TEST_F(MemberAccountLimitTest, MarksOfAccountsTheDatabaseDoesNotListCountForNobody) {
  ChildProcess member = StartMember(0);
  for (int key = 1; key <= 5; ++key)
    EXPECT_EQ(Ask(member, "mark " + std::to_string(key) + " ghost" + std::to_string(key)), "mark made");
  EXPECT_EQ(Ask(member, "mark 1 ghost1"), "mark own");
  EXPECT_EQ(Make(member, "real", int(kLimit)), "made 3 0");
  EXPECT_EQ(Make(member, "refused", 1), "made 0 " + kRefused);
  EXPECT_EQ(MarksOf(m_path, Member(0)), 5 + kLimit);
  EXPECT_EQ(Listed().size(), kLimit);
}

// A member who plants a mark at the name another member's next create uses neither fails
// that create nor has it charged to its maker: the plant counts for the planter alone.
TEST_F(MemberAccountLimitTest, AMarkAnotherMemberPlantedAtTheNameNeitherFailsNorChargesTheCreate) {
  ChildProcess planter = StartMember(1);
  ChildProcess maker = StartMember(0);
  // The first create takes number 1 and makes the account "taken0".
  EXPECT_EQ(Ask(planter, "mark 1 taken0"), "mark made");
  EXPECT_EQ(Make(maker, "taken", 1), "made 1 0");
  EXPECT_EQ(MarksOf(m_path, Member(0)), 0u);
  EXPECT_EQ(Make(maker, "mine", int(kLimit)), "made 3 0");
  EXPECT_EQ(Make(maker, "refused", 1), "made 0 " + kRefused);
  EXPECT_EQ(Make(planter, "planter", int(kLimit)), "made 2 " + kRefused);
  EXPECT_EQ(Listed().size(), 1 + kLimit + 2);
}

// The data folder is sticky: no member removes or renames another's marks, and so lowers
// nobody's count and frees nobody's name.
TEST_F(MemberAccountLimitTest, NoMemberRemovesOrRenamesAnothersMark) {
  ChildProcess owner = StartMember(0);
  EXPECT_EQ(Make(owner, "kept", 1), "made 1 0");
  const auto marks = MarksBeside(m_path);
  ASSERT_EQ(marks.size(), 1u);
  const std::string mark = m_folder + "/" + marks[0].first;
  EXPECT_EQ(marks[0].second, Member(0));
  struct stat st;
  ASSERT_EQ(::lstat(mark.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_size, 0);

  ChildProcess other = StartMember(1);
  EXPECT_EQ(Ask(other, "remove " + mark), "removed " + std::to_string(EPERM));
  EXPECT_EQ(Ask(other, "rename " + mark + " " + mark + ".moved"), "renamed " + std::to_string(EPERM));
  EXPECT_EQ(testing_support::OwnerOf(mark), Member(0));
  // The owner's own removal is what lowers its count.
  EXPECT_EQ(Make(owner, "more", int(kLimit)), "made 2 " + kRefused);
  EXPECT_EQ(Ask(owner, "remove " + mark), "removed 0");
}

// The limit is set in this process for the tests below.
class LimitedServiceStorageTest : public ServiceStorageTest {
 protected:
  void SetUp() override {
    SetAccountsPerMemberForTest(2);
    ServiceStorageTest::SetUp();
  }
  void TearDown() override { SetAccountsPerMemberForTest(0); }
};

// The refusal of a process's own user: its error, and nothing written.
TEST_F(LimitedServiceStorageTest, ACreatePastTheUsersLimitIsRefusedBeforeAnythingIsWritten) {
  ComPtr<CServiceStorageManager> manager = OpenManager();
  AddAccount(manager.Get(), u"one");
  AddAccount(manager.Get(), u"two");
  const std::string before = testing_support::GetFile(platform::Utf16ToUtf8(m_path));
  ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(manager->CreateStorage(u"three"), E_TOO_MANY_ACCOUNTS);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(testing_support::GetFile(platform::Utf16ToUtf8(m_path)), before);
  EXPECT_EQ(manager->GetStorageCount(), 2u);
  EXPECT_EQ(MarksBeside(m_path).size(), 2u);
  EXPECT_EQ(OpenManager()->GetStorageCount(), 2u);
}

// The marks go where the database goes (a move), and with it (a removal, a new database
// at its name); the user's count follows them.
TEST_F(LimitedServiceStorageTest, MarksMoveAndGoWithTheirDatabase) {
  {
    ComPtr<CServiceStorageManager> manager = OpenManager();
    AddAccount(manager.Get(), u"one");
    AddAccount(manager.Get(), u"two");
  }
  ASSERT_EQ(MarksBeside(m_path).size(), 2u);
  // A folder at a mark's name is no mark: it stays where it is.
  const std::string folder = platform::Utf16ToUtf8(m_path) + kAccountMarkInfix + std::string(kAccountMarkDigits, 'c');
  ASSERT_TRUE(fs::create_directory(folder));
  const std::string aside = m_root / "aside";
  ASSERT_TRUE(fs::create_directory(aside));
  std::u16string moved;
  ASSERT_EQ(FormDataBasePath(platform::Utf8ToUtf16(aside).c_str(), &moved), S_OK);
  ASSERT_EQ(OpenManager()->MoveDataBase(platform::Utf8ToUtf16(aside).c_str()), S_OK);
  EXPECT_EQ(MarksBeside(moved).size(), 2u);
  EXPECT_TRUE(fs::is_directory(folder));
  ASSERT_TRUE(fs::remove(folder));
  {
    auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    ASSERT_EQ(manager->InitData(moved.c_str()), S_OK);
    ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(manager->CreateStorage(u"three"), E_TOO_MANY_ACCOUNTS);
    EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  }
  // A new database at the old name starts with no marks; one at the moved name removes them.
  ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
  EXPECT_EQ(MarksBeside(m_path).size(), 0u);
  ASSERT_EQ(CreateDataBaseFile(moved), S_OK);
  EXPECT_EQ(MarksBeside(moved).size(), 0u);
  ComPtr<CServiceStorageManager> manager = OpenManager();
  AddAccount(manager.Get(), u"again");
  EXPECT_EQ(MarksBeside(m_path).size(), 1u);
}

}  // namespace
}  // namespace service_storage_tests
