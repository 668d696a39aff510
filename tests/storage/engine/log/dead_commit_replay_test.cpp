// Writer A, in a lock scope guarded by a named mutex, writes block 1 of two committed blocks
// in place early (its journal holds the pre-image), then block 2 in its cache, and dies
// right after its batch is appended to the redo log: the batch is committed, marked
// applying, and A's journal is still hot. Whoever comes first, a writer that knows nothing
// of A's mutex and commits a scope of its own, the next taker of the mutex, or a new opener,
// the journal is rolled back before the batch is written again, never after it: both blocks
// then hold A's batch, for every later writer and opener.
#include <gtest/gtest.h>

#include <string>

#include "tests/storage/engine/redo_peer_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

constexpr const char* kGuard = "Global\\VantyxDeadCommitReplayTest";
constexpr int kCommitted = 1;  // both blocks before A's scope
constexpr int kEarly = 2;      // A's block 1, written in place before its commit
constexpr int kCached = 3;     // A's block 2, in its batch alone

enum class First { kOtherScope, kGuardTaker, kNewOpener };

std::string Name(const ::testing::TestParamInfo<First>& info) {
  return info.param == First::kOtherScope   ? "AnotherScopesCommit"
         : info.param == First::kGuardTaker ? "TheNextTakerOfTheMutex"
                                            : "ANewOpener";
}

class DeadCommitReplayTest : public RedoPeerFixture<::testing::TestWithParam<First>> {
 protected:
  void ExpectBatch(ChildProcess& reader, const char* when) {
    EXPECT_EQ(Ask(reader, "read " + std::to_string(m_first)), "byte " + std::to_string(kEarly)) << when;
    EXPECT_EQ(Ask(reader, "read " + std::to_string(m_first + 1)), "byte " + std::to_string(kCached)) << when;
  }
  // A durable scope of `writer` under the mutex A died holding.
  static void TakeTheGuard(ChildProcess& writer) {
    const std::string taken = Ask(writer, std::string("lock ") + kGuard);
    ASSERT_TRUE(taken == "abandoned" || taken == "taken") << taken;
    ASSERT_EQ(Ask(writer, "flush"), "ok");
    ASSERT_EQ(Ask(writer, "unlock"), "ok");
  }

  long m_first = 0;
};

TEST_P(DeadCommitReplayTest, TheDeadScopesJournalIsRolledBackBeforeItsBatchIsWrittenAgain) {
  ChildProcess other = Opener();  // open all along, with nothing of its own in A's scope
  const std::string grown = Ask(other, "grow 2 " + std::to_string(kCommitted));
  ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  m_first = std::stol(grown.substr(6));
  const std::string first = std::to_string(m_first), second = std::to_string(m_first + 1);
  {
    ChildProcess a = Opener();
    ASSERT_EQ(Ask(a, std::string("lock ") + kGuard), "taken");
    ASSERT_EQ(Ask(a, "write " + first + " " + first + " " + std::to_string(kEarly)), "written");
    ASSERT_EQ(Ask(a, "spill"), "spilled");
    ASSERT_EQ(Ask(a, "write " + second + " " + second + " " + std::to_string(kCached)), "written");
    ASSERT_EQ(Ask(a, "flush"), "ok");
    ASSERT_EQ(Ask(a, "stop-after append"), "armed");
    a.WriteLine("unlock");
    EXPECT_FALSE(a.ReadLine().has_value());
    a.Wait();
  }
  switch (GetParam()) {
    case First::kOtherScope: {
      const std::string next = Ask(other, "grow 1 9");
      ASSERT_EQ(next.rfind("grown ", 0), 0u) << next;
      ExpectBatch(other, "after another scope's commit");
      TakeTheGuard(other);
      break;
    }
    case First::kGuardTaker:
      TakeTheGuard(other);
      break;
    case First::kNewOpener: {
      ChildProcess opener = Opener();
      ExpectBatch(opener, "for a new opener");
      TakeTheGuard(opener);
      ASSERT_EQ(Ask(opener, "close"), "ok");
      break;
    }
  }
  ExpectBatch(other, "after the mutex's next taker");
  ASSERT_EQ(Ask(other, "close"), "ok");
  ChildProcess last = Opener();
  ExpectBatch(last, "for the last opener");
}

INSTANTIATE_TEST_SUITE_P(First, DeadCommitReplayTest,
                         ::testing::Values(First::kOtherScope, First::kGuardTaker, First::kNewOpener), Name);

}  // namespace
