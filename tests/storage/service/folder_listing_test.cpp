// A first take of an account's mutex and a create cost the same whatever the database's
// folder holds: neither lists the folder, nor does the recovery of a dead writer's file-wide
// section that an opener or a take finds counted open (its journal lies at the sections'
// names). A layer that fails every listing of it (and counts the tries) stands in for a
// folder of any size.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/fs/folders.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/log/write_journal.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/pass_through_io.h"

namespace service_storage_tests {
namespace {

// The folder is known by its identity: the engine reaches it through a descriptor's path.
class NoListingIo final : public testing_support::PassThroughIo {
 public:
  explicit NoListingIo(const std::string& folder) {
    struct stat st {};
    EXPECT_EQ(::stat(folder.c_str(), &st), 0);
    m_device = st.st_dev;
    m_inode = st.st_ino;
    platform::SetIoForTest(this);
  }
  ~NoListingIo() { platform::SetIoForTest(nullptr); }
  int List(const char* folder, std::vector<std::string>* names) override {
    struct stat st {};
    if (::stat(folder, &st) != 0 || st.st_dev != m_device || st.st_ino != m_inode)
      return platform::Posix().List(folder, names);
    ++m_tries;
    errno = EIO;
    return -1;
  }
  int Tries() const { return m_tries; }

 private:
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::atomic<int> m_tries{0};
};

class FolderListingTest : public ServiceStorageTest {
 protected:
  std::string Folder() const { return platform::SplitPath(platform::Utf16ToUtf8(m_path)).folder; }
  // Files at journal and mark names and others, as members may leave them.
  void Plant(int count) {
    const std::string database = platform::Utf16ToUtf8(m_path);
    for (int i = 0; i < count; ++i) {
      char name[64];
      std::snprintf(name, sizeof(name), i % 3 == 0   ? "-journal-%016x"
                                        : i % 3 == 1 ? "-mark-%032x"
                                                     : ".member-%d",
                    i);
      const int fd = ::open((database + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      ::close(fd);
    }
  }
  // A writer that died in a file-wide section: its journal is hot at the sections' names,
  // the section counted open in the change word, and the bytes it covers are as the
  // pre-image has them. The journal's path.
  std::string DeadSection() {
    const std::string database = platform::Utf16ToUtf8(m_path);
    struct stat st {};
    EXPECT_EQ(::stat(database.c_str(), &st), 0);
    const CWriteJournal::Target target{database, uint64_t(st.st_dev), uint64_t(st.st_ino),
                                       engine_test::DatabaseIdOf(database), nullptr};
    std::vector<BYTE> held(8);
    const int fd = ::open(database.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(fd, held.data(), held.size(), 0), ssize_t(held.size()));
    ::close(fd);
    // In the redo log's generation, as a live writer's section begins.
    BYTE head[16] = {};
    const int log = ::open((database + "-redo").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(::pread(log, head, sizeof(head), 0), ssize_t(sizeof(head)));
    ::close(log);
    auto journal = CWriteJournal::ForSections(target);
    EXPECT_TRUE(journal);
    if (!journal) return {};
    journal->Begin(CWriteJournal::KIND_FILE_WIDE, engine_test::GetLittle(head + 8, 8));
    EXPECT_TRUE(journal->Add(0, held.data(), DWORD(held.size())));
    EXPECT_TRUE(journal->Harden(false));
    const std::string path = journal->Path();
    EXPECT_EQ(path, CWriteJournal::FamilyPath(target, CWriteJournal::SectionFamily(target), 0));
    auto word = OpenChangeWord(uint64_t(st.st_dev), uint64_t(st.st_ino));
    EXPECT_TRUE(word);
    if (word) word->Bump(kSlotFileWideOpened);
    journal.reset();  // hot: left to recovery
    return path;
  }
  static void Write(IServiceStorage* storage) {
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting = Setting(storage);
    EXPECT_EQ(setting->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"a@example.com"), S_OK);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
};

TEST_F(FolderListingTest, FirstTakesAndCreatesNeverListTheFolder) {
  ComPtr<CServiceStorageManager> maker = OpenManager();
  for (const char16_t* name : {u"one", u"two", u"three"}) AddAccount(maker.Get(), name);
  Plant(300);
  const NoListingIo io(Folder());
  // Another opener of the database, as another process is: each account's first take.
  ComPtr<CServiceStorageManager> user = OpenManager();
  for (const char16_t* name : {u"one", u"two", u"three"}) {
    ComPtr<IServiceStorage> storage = Account(user.Get(), name);
    ASSERT_TRUE(storage);
    Write(storage.Get());
  }
  AddAccount(user.Get(), u"four");
  ComPtr<IServiceStorage> created = Account(user.Get(), u"four");
  ASSERT_TRUE(created);
  Write(created.Get());
  EXPECT_EQ(io.Tries(), 0);
}

TEST_F(FolderListingTest, ADeadWritersSectionIsFoundByNameWhenTheNextOpenerAndATakeFindItOpen) {
  ComPtr<CServiceStorageManager> maker = OpenManager();
  AddAccount(maker.Get(), u"one");
  Plant(300);
  const NoListingIo io(Folder());
  for (bool atTheTake : {false, true}) {
    SCOPED_TRACE(atTheTake ? "a take" : "an opener");
    ComPtr<CServiceStorageManager> user = atTheTake ? OpenManager() : nullptr;
    const std::string journal = DeadSection();
    if (!atTheTake) user = OpenManager();
    ComPtr<IServiceStorage> storage = Account(user.Get(), u"one");
    ASSERT_TRUE(storage);
    Write(storage.Get());
    EXPECT_NE(::access(journal.c_str(), F_OK), 0) << "the dead section was not rolled back";
    // Rolled back, it is counted closed: no checkpoint waits for it.
    struct stat st {};
    ASSERT_EQ(::stat(platform::Utf16ToUtf8(m_path).c_str(), &st), 0);
    auto word = OpenChangeWord(uint64_t(st.st_dev), uint64_t(st.st_ino));
    ASSERT_TRUE(word);
    EXPECT_EQ(word->Load(kSlotFileWideOpened), word->Load(kSlotFileWideClosed));
  }
  EXPECT_EQ(io.Tries(), 0);
}

}  // namespace
}  // namespace service_storage_tests
