// The redo log's bound is met by the batch that crosses it (redo_writer.h, WithinBounds):
// while one process holds a scope open (written early, so no checkpoint can run), another
// commits a scope whose batch is larger than the bound, and a third makes short scopes.
// The large batch waits for the held scope to end and then commits; the short scopes and
// the held scope are acknowledged meanwhile, never refused for the large one. A scope
// held for ever costs the large batch a bounded wait and then a clear error, never a
// silent loss, and the log stays within its bound.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/interfaces/storage_results.h"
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
  void ExpectLogWithinBound() {
    EXPECT_LE(std::filesystem::file_size(RedoLogPath(m_path)), CRedoLog::kKeepBytes + 2 * CRedoLog::kGrowBytes);
  }

  long m_held = 0;
  long m_short = 0;
};

TEST_F(LogRoomTest, ALargeBatchWaitsForTheHeldScopeAndNobodyElseIsRefused) {
  ChildProcess holder = Opener();
  ChildProcess large = Opener();
  ChildProcess third = Opener();
  HoldScopeOpen(holder);
  ASSERT_EQ(Ask(large, "room-wait 120000"), "ok");
  const std::string begun = Ask(large, "begin 9 " + std::to_string(kLargeBlocks));
  ASSERT_EQ(begun.rfind("begun ", 0), 0u) << begun;
  const long first = std::stol(begun.substr(6));
  ASSERT_TRUE(large.WriteLine("commit"));
  // The large scope cannot commit while the held one is open; the others go on.
  ShortScopesAcknowledged(third, 3);
  EXPECT_FALSE(large.ReadLine(std::chrono::milliseconds(200))) << "the large batch waits";
  ExpectLogWithinBound();
  ASSERT_EQ(Ask(holder, "unlock"), "ok") << "the held scope's end is acknowledged";
  EXPECT_EQ(large.ReadLine(std::chrono::minutes(2)), std::optional<std::string>("ok"));
  ShortScopesAcknowledged(third, 4);
  ExpectLogWithinBound();
  ChildProcess reader = Opener();
  ExpectBlocks(reader, m_held, kHeldBlocks, 2, "held scope");
  ExpectBlocks(reader, first, 3, 9, "large scope, first blocks");
  ExpectBlocks(reader, first + kLargeBlocks - 3, 3, 9, "large scope, last blocks");
  ExpectBlocks(reader, m_short, 4, 4, "short scope");
  for (ChildProcess* child : {&holder, &large, &third, &reader}) EXPECT_EQ(Ask(*child, "close"), "ok");
}

TEST_F(LogRoomTest, AScopeHeldForEverCostsTheLargeBatchABoundedWaitAndAClearError) {
  ChildProcess holder = Opener();
  ChildProcess large = Opener();
  ChildProcess third = Opener();
  HoldScopeOpen(holder);
  ASSERT_EQ(Ask(large, "room-wait 1500"), "ok");
  ASSERT_EQ(Ask(large, "begin 9 " + std::to_string(kLargeBlocks)).rfind("begun ", 0), 0u);
  EXPECT_EQ(Ask(large, "commit"), FailText(E_STORAGE_LOG_BUSY));
  ExpectLogWithinBound();
  // Nothing of the refused scope is left in the log to stop anyone.
  ShortScopesAcknowledged(third, 3);
  ShortScopesAcknowledged(large, 5);
  ASSERT_EQ(Ask(holder, "unlock"), "ok");
  const std::string begun = Ask(large, "begin 6 " + std::to_string(kLargeBlocks));
  ASSERT_EQ(begun.rfind("begun ", 0), 0u) << begun;
  EXPECT_EQ(Ask(large, "commit"), "ok") << "once the held scope ended";
  ExpectLogWithinBound();
  ChildProcess reader = Opener();
  ExpectBlocks(reader, m_held, kHeldBlocks, 2, "held scope");
  const long first = std::stol(begun.substr(6));
  ExpectBlocks(reader, first, 3, 6, "large scope, first blocks");
  ExpectBlocks(reader, first + kLargeBlocks - 3, 3, 6, "large scope, last blocks");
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
