// Writer A, in a lock scope guarded by a named mutex, writes block 1 of two committed blocks
// in place early (its journal holds the pre-image), then block 2 in its cache, and dies
// inside its commit once its batch is appended to the redo log: right after the append,
// after the log's sync, after its writes in place, or after its journal's commit. The batch
// is committed and marked applying, and A's journal may still be hot. Whoever comes first,
// a writer that knows nothing of A's mutex and commits a scope of its own, the next taker
// of the mutex, or a new opener, the journal is rolled back before the batch is written
// again, never after it: both blocks then hold A's batch, for every later writer and
// opener. The batch's note names the family of A's journal, so that none of them lists the
// database's folder to find it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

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
// Where A dies: the helper's stop-after operation.
constexpr const char* kKills[] = {"append", "sync", "database-write", "journal-write"};

std::string Name(const ::testing::TestParamInfo<std::tuple<First, const char*>>& info) {
  const First first = std::get<0>(info.param);
  std::string name = first == First::kOtherScope   ? "AnotherScopesCommit"
                     : first == First::kGuardTaker ? "TheNextTakerOfTheMutex"
                                                   : "ANewOpener";
  name += "_After_";
  for (const char* c = std::get<1>(info.param); *c; ++c) name += *c == '-' ? '_' : *c;
  return name;
}

class DeadCommitReplayTest : public RedoPeerFixture<::testing::TestWithParam<std::tuple<First, const char*>>> {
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
  static int Listings(ChildProcess& process) {
    const std::string answer = Ask(process, "listings");
    EXPECT_EQ(answer.rfind("listings ", 0), 0u) << answer;
    return answer.rfind("listings ", 0) == 0 ? std::stoi(answer.substr(9)) : -1;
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
    ASSERT_EQ(Ask(a, std::string("stop-after ") + std::get<1>(GetParam())), "armed");
    a.WriteLine("unlock");
    EXPECT_FALSE(a.ReadLine().has_value());
    a.Wait();
  }
  const int listed = Listings(other);
  ASSERT_GT(listed, 0) << "the first opener's full recovery lists the folder: the count is seen";
  switch (std::get<0>(GetParam())) {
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
      EXPECT_EQ(Listings(opener), 0) << "the new opener listed the folder";
      ASSERT_EQ(Ask(opener, "close"), "ok");
      break;
    }
  }
  EXPECT_EQ(Listings(other), listed) << "the writer that found the batch listed the folder";
  ExpectBatch(other, "after the mutex's next taker");
  ASSERT_EQ(Ask(other, "close"), "ok");
  ChildProcess last = Opener();
  ExpectBatch(last, "for the last opener");
}

INSTANTIATE_TEST_SUITE_P(First, DeadCommitReplayTest,
                         ::testing::Combine(::testing::Values(First::kOtherScope, First::kGuardTaker,
                                                              First::kNewOpener),
                                            ::testing::ValuesIn(kKills)),
                         Name);

}  // namespace
