// Every file call of the engine goes through the file seam, the status, mode, owner, lock,
// flag and listing calls and the open of the database's folder too, so a test can make any
// of them fail. Whichever fails, an open and
// a scope that writes either fail or succeed with their bytes on file: nothing is
// acknowledged that is not there, what was committed before stays, and once the calls
// work again the database opens with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/fs/file_io.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/base/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/pass_through_io.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

enum class Call { kStat, kStatAt, kChmod, kChown, kLock, kSetFlags, kList, kFolderOpen };

// The POSIX layer, but the armed kind of call fails with EIO.
class FailingIo final : public testing_support::PassThroughIo {
 public:
  explicit FailingIo(Call call) : m_call(call) {}
  int Open(const char* path, int flags, mode_t mode) override {
    return (flags & O_DIRECTORY) && Fails(Call::kFolderOpen) ? -1 : platform::Posix().Open(path, flags, mode);
  }
  int Stat(int fd, struct stat* st) override { return Fails(Call::kStat) ? -1 : platform::Posix().Stat(fd, st); }
  int StatAt(int folder, const char* name, struct stat* st, int flags) override {
    return Fails(Call::kStatAt) ? -1 : platform::Posix().StatAt(folder, name, st, flags);
  }
  int Chmod(int fd, mode_t mode) override { return Fails(Call::kChmod) ? -1 : platform::Posix().Chmod(fd, mode); }
  int Chown(int fd, uid_t owner, gid_t group) override {
    return Fails(Call::kChown) ? -1 : platform::Posix().Chown(fd, owner, group);
  }
  int Lock(int fd, int operation) override {
    return Fails(Call::kLock) ? -1 : platform::Posix().Lock(fd, operation);
  }
  int SetFlags(int fd, int flags) override {
    return Fails(Call::kSetFlags) ? -1 : platform::Posix().SetFlags(fd, flags);
  }
  int List(const char* folder, std::vector<std::string>* names) override {
    return Fails(Call::kList) ? -1 : platform::Posix().List(folder, names);
  }
  size_t Failed() const { return m_failed; }

 private:
  bool Fails(Call call) {
    if (call != m_call) return false;
    ++m_failed;
    errno = EIO;
    return true;
  }
  const Call m_call;
  std::atomic<size_t> m_failed{0};
};

struct Row {
  const char* name;
  Call call;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"Stat", Call::kStat},   {"StatAt", Call::kStatAt},     {"Chmod", Call::kChmod},
    {"Chown", Call::kChown}, {"Lock", Call::kLock},   {"SetFlags", Call::kSetFlags}, {"List", Call::kList},
    {"FolderOpen", Call::kFolderOpen},
};

class FileSeamFailureTest : public ::testing::TestWithParam<Row> {};

TEST_P(FileSeamFailureTest, NothingIsAcknowledgedThatIsNotOnFile) {
  testing_support::TempRoot root;
  const std::string path = root / "VantyxStorage.db";
  const Bytes committed(64, 0x5A), later(64, 0xC3);
  DWORD block = 0;
  CreateFileWithBlock(path, committed, &block);
  // A journal a dead writer left behind, so that the listing and the lock are asked for,
  // and a log whose mode the opener puts right.
  testing_support::PutFile(path + "-journal-00000000000000ab", "");
  ASSERT_EQ(::chmod((path + "-redo").c_str(), 0600), 0);
  // Another user's whole log, which root's open makes its own.
  if (GetParam().call == Call::kChown) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the log to another user";
    ASSERT_EQ(::chown((path + "-redo").c_str(), 65534, gid_t(-1)), 0);
    ASSERT_EQ(::chmod((path + "-redo").c_str(), 0660), 0);
  }

  FailingIo io(GetParam().call);
  platform::SetIoForTest(&io);
  bool acknowledged = false;
  DWORD added = 0;
  {
    auto file = OpenFileStream(path, false);
    auto storage = file ? OpenBlockStorage(file.Get()) : nullptr;
    if (storage) {
      CLockScope::Enter();
      const bool wrote = storage->AllocateBlock(0x43, &added) == S_OK &&
                         storage->WriteBlock(added, 0, later.data(), DWORD(later.size())) == later.size();
      acknowledged = CLockScope::Leave() == S_OK && wrote;
    }
  }
  platform::SetIoForTest(nullptr);
  EXPECT_GT(io.Failed(), 0u) << "the call was never made through the seam";

  auto file = OpenFileStream(path, false);
  ASSERT_TRUE(file);
  auto storage = OpenBlockStorage(file.Get());
  ASSERT_TRUE(storage) << "the database does not open once the calls work";
  EXPECT_EQ(BlockBytes(storage.Get(), block, committed.size()), committed);
  if (acknowledged) {
    EXPECT_EQ(BlockBytes(storage.Get(), added, later.size()), later) << "acknowledged, and not on file";
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, FileSeamFailureTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
