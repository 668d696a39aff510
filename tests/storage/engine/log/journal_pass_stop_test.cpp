// A take whose recovery must read every journal beside the database (a batch of an earlier
// version, which notes no journal family, is marked applying: its writer died writing it in
// place) is root's loop over a folder that members fill: it ends at the service's stop,
// leaving the rollback owed, so the take fails rather than go on; once no stop is asked
// for, the next take reads them all, rolls the dead writer's journal (at an earlier
// version's random name) back and only then writes the batch again, and clears the mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/change_word.h"
#include "platform/svc/service_manager.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/log/write_journal.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

constexpr char16_t kServiceName[] = u"JournalPassStopTest";
constexpr int kJournals = 2000;

// This process as the service `kServiceName` would report itself.
void ReportServiceState(DWORD state) {
  std::filesystem::create_directories(platform::ServiceManagerFolder());
  platform::SERVICE_STATUS status{platform::SERVICE_WIN32_OWN_PROCESS, state, platform::SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  ASSERT_TRUE(platform::WriteServiceStatusFile(kServiceName, status));
}

std::u16string WordNameOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", static_cast<UINT64>(st.st_dev),
                          static_cast<UINT64>(st.st_ino));
}

TEST(JournalPassStopTest, ATakeThatReadsEveryJournalEndsAtTheServicesStopAndOwesTheRest) {
  testing_support::TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  auto file = OpenFileStream(path, true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(NewBlockStorage(file.Get()));
  auto storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
  ASSERT_EQ(storage->InitData(file.Get(), kStorageHeaderAt), S_OK);

  // The dead writer's batch, as an earlier version appends it (no note) at the log's end:
  // the 16 bytes the file holds at offset 0, written over a pre-image its journal keeps.
  auto word = platform::ChangeWord::OpenOrCreate(WordNameOf(path));
  ASSERT_TRUE(word);
  const uint64_t end = word->Load(kSlotLog) & ((uint64_t(1) << 40) - 1);
  const std::string log = path + "-redo";
  const int logFd = ::open(log.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(logFd, 0);
  std::vector<BYTE> head(kLogHeaderBytes);
  ASSERT_EQ(::pread(logFd, head.data(), head.size(), 0), ssize_t(head.size()));
  const uint64_t generation = GetLittle(head.data() + 8, 8), salt = GetLittle(head.data() + 16, 8);
  uint32_t chain = uint32_t(salt ^ (salt >> 32));
  if (end > kLogHeaderBytes) {
    BYTE commit[kFrameBytes];
    ASSERT_EQ(::pread(logFd, commit, sizeof(commit), off_t(end - kFrameBytes)), ssize_t(sizeof(commit)));
    chain = uint32_t(GetLittle(commit + 24, 4));
  }
  std::vector<BYTE> after(16);
  const int dbFd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(dbFd, 0);
  ASSERT_EQ(::pread(dbFd, after.data(), after.size(), 0), ssize_t(after.size()));
  std::vector<BYTE> batch;
  PutFrame(batch, &chain, uint32_t(generation), kFrameImage, 0, DWORD(after.size()), &after);
  PutFrame(batch, &chain, uint32_t(generation), kFrameCommit, 0, 1);
  ASSERT_EQ(::pwrite(logFd, batch.data(), batch.size(), off_t(end)), ssize_t(batch.size()));
  ::close(logFd);
  struct stat st {};
  ASSERT_EQ(::fstat(dbFd, &st), 0);
  const CWriteJournal::Target target{path, uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(path), nullptr};
  auto dead = CWriteJournal::Create(target);
  ASSERT_TRUE(dead);
  dead->Begin(CWriteJournal::KIND_SCOPE, generation, u"Global\\JournalPassStopTestDead", 7);
  const std::vector<BYTE> before(16, 0xE7);
  ASSERT_TRUE(dead->Add(0, before.data(), DWORD(before.size())));
  ASSERT_TRUE(dead->Harden(false));
  const std::string deadPath = dead->Path();
  dead.reset();  // hot, its flock gone: its writer is dead
  word->Store(kSlotApplying, end + 1);

  // A member's files at journal names.
  for (int i = 0; i < kJournals; ++i) {
    char name[40];
    std::snprintf(name, sizeof(name), "-journal-%016x", i);
    const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  {
    const testing_support::ScopedEnv service("VANTYX_SERVICE_NAME", platform::Utf16ToUtf8(kServiceName));
    ReportServiceState(platform::SERVICE_STOP_PENDING);
    EXPECT_EQ(storage->RecoverDeadWriters(u"Global\\JournalPassStopTest"), E_FAIL) << "the stop was not looked at";
    EXPECT_NE(word->Load(kSlotApplying), 0u) << "the mark went before the journals were read";
    EXPECT_EQ(::access(deadPath.c_str(), F_OK), 0);
    ReportServiceState(platform::SERVICE_RUNNING);
    EXPECT_EQ(storage->RecoverDeadWriters(u"Global\\JournalPassStopTest"), S_OK);
  }
  EXPECT_EQ(word->Load(kSlotApplying), 0u);
  EXPECT_NE(::access(deadPath.c_str(), F_OK), 0) << "the dead writer's journal stays";
  std::vector<BYTE> held(16);
  ASSERT_EQ(::pread(dbFd, held.data(), held.size(), 0), ssize_t(held.size()));
  ::close(dbFd);
  EXPECT_EQ(held, after) << "the journal was rolled back after the batch, or the batch not written again";
  // A scope commits again.
  DWORD block = 0;
  CommitBlock(storage.Get(), Bytes(16, 0x3C), &block);
  EXPECT_EQ(BlockBytes(storage.Get(), block, 16), Bytes(16, 0x3C));
}

}  // namespace
