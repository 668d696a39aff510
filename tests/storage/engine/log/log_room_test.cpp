// The redo log's bound is met by the batch that crosses it (redo_writer.h, WithinBounds):
// while one process holds a scope open (written early, so no checkpoint can run), another
// commits a scope whose batch is larger than the bound, and a third makes short scopes.
// The large scope commits at once, beside the held one, its appended blocks written in
// place (block_write_back.h); the short scopes and the held scope are acknowledged
// meanwhile, never refused for the large one. A scope held for ever while others fill the
// log costs a batch that even so does not fit a bounded wait and then a clear error, never
// a silent loss, and the log stays within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/interfaces/storage_results.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_peer_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

constexpr const char* kGuard = "Global\\VantyxLogRoomTest";
constexpr const char* kLargeGuard = "Global\\VantyxLogRoomTestLarge";
constexpr const char* kFillGuard = "Global\\VantyxLogRoomTestFill";
constexpr int kHeldBlocks = 4;
// Blocks of 4 KiB: one scope's batch of them is larger than the log's bound.
constexpr int kLargeBlocks = 4000;
static_assert(uint64_t(kLargeBlocks) * 4096 > CRedoLog::kKeepBytes);

std::string FailText(HRESULT hr) {
  char text[32];
  std::snprintf(text, sizeof(text), "fail 0x%x", static_cast<unsigned>(hr));
  return text;
}

class LogRoomTest : public RedoPeerFixture<::testing::Test> {
 protected:
  // `holder` commits blocks with 1, then holds a scope open that wrote 2 over them early.
  void HoldScopeOpen(ChildProcess& holder) {
    const std::string grown = Ask(holder, "grow " + std::to_string(kHeldBlocks) + " 1");
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
    m_held = std::stol(grown.substr(6));
    const std::string last = std::to_string(m_held + kHeldBlocks - 1);
    ASSERT_EQ(Ask(holder, std::string("lock ") + kGuard), "taken");
    ASSERT_EQ(Ask(holder, "write " + std::to_string(m_held) + " " + last + " 2"), "written");
    ASSERT_EQ(Ask(holder, "spill"), "spilled");
  }
  // Short scopes of `writer`, each acknowledged; the first block of the last.
  void ShortScopesAcknowledged(ChildProcess& writer, int byte) {
    for (int k = 0; k < 5; ++k) {
      const std::string grown = Ask(writer, "grow 4 " + std::to_string(byte));
      ASSERT_EQ(grown.rfind("grown ", 0), 0u) << "short scope " << k << ": " << grown;
      m_short = std::stol(grown.substr(6));
    }
  }
  void ExpectBlocks(ChildProcess& reader, long first, int count, int byte, const char* what) {
    for (long block = first; block < first + count; ++block)
      EXPECT_EQ(Ask(reader, "read " + std::to_string(block)), "byte " + std::to_string(byte)) << what << " " << block;
  }
  // The redo log's end in force, from the file's change word (bits 0..38 of its log slot).
  uint64_t LogEnd() {
    struct stat st {};
    EXPECT_EQ(::stat(m_path.c_str(), &st), 0);
    const auto word = OpenChangeWord(st.st_dev, st.st_ino);
    return word ? word->Load(kSlotLog) & ((uint64_t(1) << 39) - 1) : 0;
  }
  void ExpectLogWithinBound() {
    EXPECT_LE(std::filesystem::file_size(RedoLogPath(m_path)), CRedoLog::kKeepBytes + 2 * CRedoLog::kGrowBytes);
  }

  long m_held = 0;
  long m_short = 0;
};

TEST_F(LogRoomTest, ALargeScopeCommitsBesideTheHeldScopeWithoutAWaitAndNobodyIsRefused) {
  ChildProcess holder = Opener();
  ChildProcess large = Opener();
  ChildProcess third = Opener();
  const std::string grown = Ask(large, "grow 8 5");
  ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  const long rewritten = std::stol(grown.substr(6));
  HoldScopeOpen(holder);
  // Any wait would refuse it: it must commit while the held scope is open.
  ASSERT_EQ(Ask(large, "room-wait 0"), "ok");
  ASSERT_EQ(Ask(large, std::string("lock ") + kLargeGuard), "taken");
  ASSERT_EQ(Ask(large, "write " + std::to_string(rewritten) + " " + std::to_string(rewritten + 7) + " 7"), "written");
  const std::string appended = Ask(large, "append " + std::to_string(kLargeBlocks) + " 9");
  ASSERT_EQ(appended.rfind("appended ", 0), 0u) << appended;
  const long first = std::stol(appended.substr(9));
  ShortScopesAcknowledged(third, 3);
  EXPECT_EQ(Ask(large, "unlock"), "ok") << "the large scope commits beside the held one";
  ExpectLogWithinBound();
  ShortScopesAcknowledged(third, 4);
  ExpectBlocks(third, m_short, 4, 4, "short scope after the large one");
  ASSERT_EQ(Ask(holder, "unlock"), "ok") << "the held scope's end is acknowledged";
  ShortScopesAcknowledged(third, 8);
  ExpectLogWithinBound();
  ChildProcess reader = Opener();
  ExpectBlocks(reader, m_held, kHeldBlocks, 2, "held scope");
  ExpectBlocks(reader, rewritten, 8, 7, "large scope, rewritten blocks");
  for (long block = first; block < first + kLargeBlocks; block += 97) ExpectBlocks(reader, block, 1, 9, "large scope");
  ExpectBlocks(reader, first + kLargeBlocks - 3, 3, 9, "large scope, last blocks");
  ExpectBlocks(reader, m_short, 4, 8, "short scope");
  for (ChildProcess* child : {&holder, &large, &third, &reader}) EXPECT_EQ(Ask(*child, "close"), "ok");
}

TEST_F(LogRoomTest, AScopeHeldForEverCostsABatchTheLogCannotTakeABoundedWaitAndAClearError) {
  ChildProcess holder = Opener();
  ChildProcess large = Opener();
  ChildProcess third = Opener();
  constexpr int kRewritten = 300;  // fits the cache: no early write
  const std::string grown = Ask(large, "grow " + std::to_string(kRewritten) + " 5");
  ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  const long rewritten = std::stol(grown.substr(6));
  const std::string filled = Ask(third, "grow 100 5");
  ASSERT_EQ(filled.rfind("grown ", 0), 0u) << filled;
  const long fill = std::stol(filled.substr(6));
  HoldScopeOpen(holder);
  // The third's scopes fill the log while the held one keeps the checkpoint off, until
  // less is left than the large scope's batch of blocks that exist (none appended).
  constexpr uint64_t kFillBatch = 100 * 4200;
  for (int byte = 10; CRedoLog::kKeepBytes - LogEnd() > 2 * kFillBatch; ++byte) {
    ASSERT_LT(byte, 200) << "the log does not fill";
    ASSERT_EQ(Ask(third, std::string("lock ") + kFillGuard), "taken");
    ASSERT_EQ(Ask(third, "write " + std::to_string(fill) + " " + std::to_string(fill + 99) + " " +
                             std::to_string(byte)),
              "written");
    ASSERT_EQ(Ask(third, "unlock"), "ok");
  }
  ASSERT_EQ(Ask(large, "room-wait 1500"), "ok");
  ASSERT_EQ(Ask(large, std::string("lock ") + kLargeGuard), "taken");
  const std::string range = std::to_string(rewritten) + " " + std::to_string(rewritten + kRewritten - 1);
  ASSERT_EQ(Ask(large, "write " + range + " 7"), "written");
  EXPECT_EQ(Ask(large, "unlock"), FailText(E_STORAGE_LOG_BUSY));
  ExpectLogWithinBound();
  // Nothing of the refused scope is left in the log to stop anyone.
  ShortScopesAcknowledged(third, 3);
  ShortScopesAcknowledged(large, 5);
  ASSERT_EQ(Ask(holder, "unlock"), "ok");
  ASSERT_EQ(Ask(large, std::string("lock ") + kLargeGuard), "taken");
  ASSERT_EQ(Ask(large, "write " + range + " 6"), "written");
  EXPECT_EQ(Ask(large, "unlock"), "ok") << "once the held scope ended";
  ExpectLogWithinBound();
  ChildProcess reader = Opener();
  ExpectBlocks(reader, m_held, kHeldBlocks, 2, "held scope");
  ExpectBlocks(reader, rewritten, 3, 6, "large scope, first blocks");
  ExpectBlocks(reader, rewritten + kRewritten - 3, 3, 6, "large scope, last blocks");
  ExpectBlocks(reader, m_short, 4, 5, "short scope");
  for (ChildProcess* child : {&holder, &large, &third, &reader}) EXPECT_EQ(Ask(*child, "close"), "ok");
}

// A manual run (--gtest_also_run_disabled_tests): one scope of the size of 1,000,000 SMS
// records (120,000 blocks, about 490 MB) commits while another process makes short scopes,
// none of which is refused.
TEST_F(LogRoomTest, DISABLED_AMillionRecordScopeCommitsWhileOthersMakeShortScopes) {
  ChildProcess large = Opener();
  ChildProcess third = Opener();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(large.WriteLine("begin 9 120000"));
  const std::optional<std::string> answer = large.ReadLine(std::chrono::minutes(30));
  const std::string begun = answer.value_or("no answer");
  ASSERT_EQ(begun.rfind("begun ", 0), 0u) << begun;
  const auto built = std::chrono::steady_clock::now();
  ASSERT_TRUE(large.WriteLine("commit"));
  int scopes = 0;
  std::optional<std::string> committed;
  while (!(committed = large.ReadLine(std::chrono::milliseconds(1)))) {
    const std::string grown = Ask(third, "grow 2 3");
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << "short scope " << scopes << ": " << grown;
    ++scopes;
  }
  EXPECT_EQ(*committed, "ok");
  const auto ms = [](auto d) { return long(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); };
  std::printf("built in %ld ms, committed in %ld ms, %d short scopes acknowledged meanwhile, log %ju bytes\n",
              ms(built - began), ms(std::chrono::steady_clock::now() - built), scopes,
              uintmax_t(std::filesystem::file_size(RedoLogPath(m_path))));
  ExpectLogWithinBound();
  const long first = std::stol(begun.substr(6));
  ExpectBlocks(third, first, 2, 9, "large scope, first blocks");
  for (ChildProcess* child : {&large, &third}) EXPECT_EQ(Ask(*child, "close"), "ok");
}

}  // namespace
