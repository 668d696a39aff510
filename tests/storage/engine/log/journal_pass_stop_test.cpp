// A take whose recovery must read every journal beside the database (a batch is marked
// applying, by a dead writer or a member) is root's loop over a folder that members fill:
// it ends at the service's stop, leaving the rollback owed, so the take fails rather than
// go on; once no stop is asked for, the next take reads them all and clears the mark.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/roots.h"
#include "platform/kobj/change_word.h"
#include "platform/svc/service_manager.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_storage.h"
#include "tests/storage/engine/engine_test_support.h"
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

  // A member's files at journal names, and a mark of a batch applying that no batch has.
  for (int i = 0; i < kJournals; ++i) {
    char name[40];
    std::snprintf(name, sizeof(name), "-journal-%016x", i);
    const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto word = platform::ChangeWord::OpenOrCreate(WordNameOf(path));
  ASSERT_TRUE(word);
  word->Store(kSlotApplying, word->Load(kSlotLog) + 1000);

  {
    const testing_support::ScopedEnv service("VANTYX_SERVICE_NAME", platform::Utf16ToUtf8(kServiceName));
    ReportServiceState(platform::SERVICE_STOP_PENDING);
    EXPECT_EQ(storage->RecoverDeadWriters(u"Global\\JournalPassStopTest"), E_FAIL) << "the stop was not looked at";
    EXPECT_NE(word->Load(kSlotApplying), 0u) << "the mark went before the journals were read";
    ReportServiceState(platform::SERVICE_RUNNING);
    EXPECT_EQ(storage->RecoverDeadWriters(u"Global\\JournalPassStopTest"), S_OK);
  }
  EXPECT_EQ(word->Load(kSlotApplying), 0u);
  // A scope commits again.
  DWORD block = 0;
  CommitBlock(storage.Get(), Bytes(16, 0x3C), &block);
  EXPECT_EQ(BlockBytes(storage.Get(), block, 16), Bytes(16, 0x3C));
}

}  // namespace
