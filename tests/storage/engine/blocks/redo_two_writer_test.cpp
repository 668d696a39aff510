// Two writer processes on one database file and its redo log (redo_peer_helper.cpp).
//   - A writer that held back the growth of its scope commits after the other grew the
//     file and committed, and dies right after its log append. What the survivor
//     acknowledged stays, whether the survivor goes on (it redoes the dead writer's
//     batch) or dies too (the next opener replays the whole log).
//   - A writer dies at its close's checkpoint (after the database's sync, made before the
//     file-wide lock; inside the log's reset: after the new header's write, after its sync,
//     after the cut): the other's next durable scope succeeds, and what both acknowledged
//     stays, also for the next opener.
//   - While a writer's checkpoint syncs the database, the other writer's durable scope
//     commits: the sync comes before the file-wide lock, which the other waits for.
//   - A writer's database sync fails at its close and it exits: the change word says so to
//     the other writer, whose durable scopes go on, until a checkpoint rewrote the log
//     into the database.
//   - A writer's log sync fails (and its own checkpoint after it, its database sync failing
//     too), it stays idle, then dies: a writer that opens after it appends only in a newer
//     log generation, and what both acknowledged stays.
//   - The same with the other writer open and idle before the failure: the failing writer
//     cannot checkpoint (every database sync of its fails), so the other learns of the failed
//     log sync from the change word alone, at its next append, which goes to a newer
//     generation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/unique_fd.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/blocks/block_storage.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

// Blocks a writer acknowledged, each with the byte that fills it.
using Acknowledged = std::vector<std::pair<DWORD, int>>;

class RedoTwoWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }

  ChildProcess Writer() {
    ChildProcess child = ChildProcess::Start("redo_peer_helper");
    EXPECT_EQ(Ask(child, "open " + m_path), "ok");
    return child;
  }
  // "grown <first> <last>": the blocks.
  static std::vector<DWORD> Grown(const std::string& answer) {
    std::istringstream in(answer);
    std::string word;
    DWORD first = 0, last = 0;
    std::vector<DWORD> blocks;
    if (in >> word >> first >> last && word == "grown")
      for (DWORD b = first; b <= last; ++b) blocks.push_back(b);
    return blocks;
  }

  // Asks `writer` to grow `count` blocks filled with `byte` in one durable scope and adds them
  // to `acknowledged`; how many it grew.
  static size_t GrowAcknowledged(ChildProcess& writer, int count, int byte, Acknowledged& acknowledged) {
    const std::vector<DWORD> blocks =
        Grown(Ask(writer, "grow " + std::to_string(count) + " " + std::to_string(byte)));
    for (DWORD block : blocks) acknowledged.emplace_back(block, byte);
    return blocks.size();
  }

  // A holds growth, B grows and commits durably, A commits and dies after its log append.
  // B's blocks, each filled with 0xB0 + its round.
  Acknowledged StaleHeaderRace(ChildProcess& b) {
    Acknowledged acknowledged;
    ChildProcess a = Writer();
    EXPECT_EQ(Ask(a, "hold 170").rfind("held ", 0), 0u);
    for (int round = 0; round < 2; ++round) EXPECT_EQ(GrowAcknowledged(b, 6, 0xB0 + round, acknowledged), 6u);
    EXPECT_EQ(Ask(a, "stop-after append"), "armed");
    a.WriteLine("commit");
    EXPECT_FALSE(a.ReadLine().has_value());
    a.Wait();
    return acknowledged;
  }

  // Opens the change word for the test too, so that it outlives the writers.
  std::unique_ptr<platform::ChangeWord> HoldWord() const {
    platform::UniqueFd fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC));
    return fd.Valid() ? OpenChangeWord(fd.Get()) : nullptr;
  }
  // Bit `bit` of the word's log slot (redo_writer.h): 40 a failed database sync.
  static uint64_t LogFlag(const platform::ChangeWord& word, unsigned bit) { return (word.Load(kSlotLog) >> bit) & 1; }
  // The log generation the word's log slot holds (its bits 42..63).
  static uint64_t LogGeneration(const platform::ChangeWord& word) { return word.Load(kSlotLog) >> 42; }

  static void ExpectHeld(ChildProcess& reader, const Acknowledged& blocks) {
    for (const auto& [block, byte] : blocks)
      EXPECT_EQ(Ask(reader, "read " + std::to_string(block)), "byte " + std::to_string(byte)) << "block " << block;
  }

  testing_support::TempRoot m_root;
  std::string m_path;
};

TEST_F(RedoTwoWriterTest, TheSurvivorsNextScopeSucceedsAndItsBlocksStay) {
  ChildProcess b = Writer();
  Acknowledged acknowledged = StaleHeaderRace(b);
  ASSERT_FALSE(acknowledged.empty());
  const std::vector<DWORD> next = Grown(Ask(b, "grow 3 204"));
  ASSERT_EQ(next.size(), 3u) << "the survivor's next scope failed";
  // Its new blocks are new: none of them is one it had acknowledged before.
  for (DWORD block : next) EXPECT_GT(block, acknowledged.back().first);
  for (DWORD block : next) acknowledged.emplace_back(block, 204);
  ExpectHeld(b, acknowledged);
  EXPECT_EQ(Ask(b, "close"), "ok");
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

TEST_F(RedoTwoWriterTest, AFullReplayAfterBothDiedKeepsTheSurvivorsBlocks) {
  Acknowledged acknowledged;
  {
    ChildProcess b = Writer();
    acknowledged = StaleHeaderRace(b);
    b.Kill();
    b.Wait();
  }
  ASSERT_FALSE(acknowledged.empty());
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
  const std::vector<DWORD> next = Grown(Ask(reader, "grow 2 205"));
  ASSERT_EQ(next.size(), 2u);
  for (DWORD block : next) EXPECT_GT(block, acknowledged.back().first);
  ExpectHeld(reader, acknowledged);
}

struct ResetKill {
  const char* name;
  const char* after;
};

class RedoResetKillTest : public RedoTwoWriterTest, public ::testing::WithParamInterface<ResetKill> {};

TEST_P(RedoResetKillTest, TheOtherWritersNextDurableScopeSucceeds) {
  Acknowledged acknowledged;
  ChildProcess b = Writer();
  ASSERT_EQ(GrowAcknowledged(b, 2, 193, acknowledged), 2u);
  {
    ChildProcess a = Writer();
    ASSERT_EQ(GrowAcknowledged(a, 3, 161, acknowledged), 3u);
    ASSERT_EQ(acknowledged.size(), 5u);
    EXPECT_EQ(Ask(a, std::string("stop-after ") + GetParam().after), "armed");
    a.WriteLine("close");
    EXPECT_FALSE(a.ReadLine().has_value()) << "the reset did not run";
    a.Wait();
  }
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(GrowAcknowledged(b, 2, 194 + round, acknowledged), 2u) << "round " << round;
  }
  ExpectHeld(b, acknowledged);
  b.Kill();
  b.Wait();
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

const ResetKill kResetKills[] = {{"AfterTheDatabasesSync", "database-sync"},
                                 {"AfterTheHeadersWrite", "header"},
                                 {"AfterItsSync", "sync"},
                                 {"AfterTheCut", "cut"}};

INSTANTIATE_TEST_SUITE_P(Steps, RedoResetKillTest, ::testing::ValuesIn(kResetKills),
                         [](const ::testing::TestParamInfo<ResetKill>& info) { return std::string(info.param.name); });

TEST_F(RedoTwoWriterTest, AnotherWritersDurableScopeCommitsWhileACheckpointSyncsTheDatabase) {
  const std::string marks = m_root / "marks";
  ASSERT_EQ(::mkdir(marks.c_str(), 0700), 0);
  Acknowledged acknowledged;
  ChildProcess b = Writer();
  ASSERT_EQ(GrowAcknowledged(b, 2, 0xC1, acknowledged), 2u);
  ChildProcess a = Writer();
  ASSERT_EQ(GrowAcknowledged(a, 3, 0xA1, acknowledged), 3u);
  EXPECT_EQ(Ask(a, "pause-sync " + marks), "armed");
  a.WriteLine("close");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (::access((marks + "/paused").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(::access((marks + "/paused").c_str(), F_OK), 0) << "the close's checkpoint synced no database";
  ASSERT_EQ(GrowAcknowledged(b, 2, 0xC2, acknowledged), 2u) << "the other writer waited for the database's sync";
  const int go = ::open((marks + "/go").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(go, 0);
  ::close(go);
  EXPECT_EQ(a.ReadLine().value_or("(no answer)"), "ok");
  a.CloseInput();
  EXPECT_EQ(a.Wait(), 0);
  ASSERT_EQ(GrowAcknowledged(b, 2, 0xC3, acknowledged), 2u);
  ExpectHeld(b, acknowledged);
  EXPECT_EQ(Ask(b, "close"), "ok");
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

TEST_F(RedoTwoWriterTest, AFailedDatabaseSyncIsKnownToEveryWriterUntilACheckpointRewroteTheLog) {
  const std::unique_ptr<platform::ChangeWord> word = HoldWord();
  ASSERT_TRUE(word);
  const auto flag = [&] { return LogFlag(*word, 40); };
  Acknowledged acknowledged;
  ChildProcess b = Writer();
  ASSERT_EQ(GrowAcknowledged(b, 2, 177, acknowledged), 2u);
  {
    ChildProcess a = Writer();
    ASSERT_EQ(GrowAcknowledged(a, 3, 162, acknowledged), 3u);
    ASSERT_EQ(acknowledged.size(), 5u);
    EXPECT_EQ(flag(), 0u);
    EXPECT_EQ(Ask(a, "fail-sync"), "armed");
    EXPECT_EQ(Ask(a, "close"), "ok");
    EXPECT_EQ(flag(), 1u) << "the failed sync is not in the change word";
    a.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
  }
  // The other writer's scopes commit; they leave the flag alone.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(GrowAcknowledged(b, 2, 178 + round, acknowledged), 2u) << "round " << round;
    EXPECT_EQ(flag(), 1u) << "round " << round;
  }
  // Its close checkpoints: the log goes into the database again, and only then is the flag gone.
  EXPECT_EQ(Ask(b, "close"), "ok");
  EXPECT_EQ(flag(), 0u);
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

TEST_F(RedoTwoWriterTest, AfterAFailedLogSyncTheNextWriterAppendsInANewerGeneration) {
  const std::unique_ptr<platform::ChangeWord> word = HoldWord();
  ASSERT_TRUE(word);
  Acknowledged acknowledged;
  ChildProcess a = Writer();
  ASSERT_EQ(GrowAcknowledged(a, 3, 160, acknowledged), 3u);
  const uint64_t failedIn = LogGeneration(*word);
  ASSERT_NE(failedIn, 0u);
  EXPECT_EQ(Ask(a, "fail-log-sync"), "armed");
  EXPECT_EQ(Ask(a, "fail-sync"), "armed");
  EXPECT_EQ(Ask(a, "grow 2 161").rfind("fail ", 0), 0u);
  // The writer stays idle; another opens and commits.
  ChildProcess b = Writer();
  ASSERT_EQ(GrowAcknowledged(b, 2, 178, acknowledged), 2u);
  EXPECT_NE(LogGeneration(*word), failedIn) << "appended after a batch the failed sync may have lost";
  ASSERT_EQ(GrowAcknowledged(b, 2, 179, acknowledged), 2u);
  a.Kill();
  a.Wait();
  EXPECT_EQ(Ask(b, "close"), "ok");
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

TEST_F(RedoTwoWriterTest, AWriterOpenBeforeAFailedLogSyncLearnsOfItFromTheWordAtItsNextAppend) {
  const std::unique_ptr<platform::ChangeWord> word = HoldWord();
  ASSERT_TRUE(word);
  Acknowledged acknowledged;
  ChildProcess a = Writer();
  ChildProcess b = Writer();
  ASSERT_EQ(GrowAcknowledged(a, 3, 160, acknowledged), 3u);
  ASSERT_EQ(GrowAcknowledged(b, 2, 176, acknowledged), 2u);
  const uint64_t failedIn = LogGeneration(*word);
  ASSERT_NE(failedIn, 0u);
  EXPECT_EQ(Ask(a, "fail-log-sync"), "armed");
  EXPECT_EQ(Ask(a, "fail-syncs"), "armed");
  EXPECT_EQ(Ask(a, "grow 2 161").rfind("fail ", 0), 0u);
  // The failing writer could not checkpoint: the generation stands, the word carries the flag.
  EXPECT_EQ(LogGeneration(*word), failedIn);
  EXPECT_EQ(LogFlag(*word, 41), 1u) << "the failed log sync is not in the change word";
  ASSERT_EQ(GrowAcknowledged(b, 2, 177, acknowledged), 2u);
  EXPECT_NE(LogGeneration(*word), failedIn) << "appended after a batch the failed sync may have lost";
  EXPECT_EQ(LogFlag(*word, 41), 0u) << "the checkpoint before the append clears the flag";
  ASSERT_EQ(GrowAcknowledged(b, 2, 178, acknowledged), 2u);
  a.Kill();
  a.Wait();
  EXPECT_EQ(Ask(b, "close"), "ok");
  ChildProcess reader = Writer();
  ExpectHeld(reader, acknowledged);
}

}  // namespace
