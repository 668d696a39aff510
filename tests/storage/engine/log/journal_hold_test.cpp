// A dead writer's journal is decided by the lock that guarded its scope, never by a lock
// a member may hold on the journal's file (redo_peer_helper.cpp gives the writers).
//
// Writer A, in a lock scope guarded by a named mutex, writes over committed blocks and
// writes them in place early (its journal holds their pre-images), and is killed. A member
// holds an flock on A's journal, taken from A's death or queued before it, and lets go
// before the next writer, during its scopes, after a checkpoint, or after a later opener.
// The next writer is a new opener or a writer that had the file open all along and takes
// the mutex A died holding. Every durable scope the next writer acknowledged reads back
// after each stage and for openers after the member let go; A's scope is rolled back
// whole; while the hold lasts the word counts no transaction open (a checkpoint can run)
// and the redo log stays within its bound.
// A member that holds the mutex A died holding (and its journal's flock) keeps A's
// transaction open, so no checkpoint runs: another writer's scopes of new blocks go on past
// the log's bound (their blocks written in place), one that rewrites blocks that exist fails
// there, and the log stays within it; once the member lets go, A's scope is rolled back
// and the scopes go on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/format.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/blocks/block_file.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_peer_fixture.h"
#include "tests/storage/engine/log/journal_member_hold.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

constexpr const char* kGuard = "Global\\VantyxJournalHoldTest";
constexpr int kBlocks = 6;
constexpr int kCommitted = 1;  // the blocks' bytes before A's scope
constexpr int kDead = 2;       // what A wrote early

enum class HoldFrom { kDeath, kBeforeDeath };
enum class Release { kBeforeNextWriter, kDuringNextWriter, kAfterCheckpoint, kAfterLaterOpener };
enum class NextWriter { kNewOpener, kOpenAllAlong };

struct Row {
  HoldFrom from;
  Release release;
  NextWriter next;
};

std::string Name(const Row& row) {
  std::string name = row.from == HoldFrom::kDeath ? "FromDeath" : "FromBeforeDeath";
  name += row.release == Release::kBeforeNextWriter   ? "_ReleasedBeforeNextWriter"
          : row.release == Release::kDuringNextWriter ? "_ReleasedDuringNextWriter"
          : row.release == Release::kAfterCheckpoint  ? "_ReleasedAfterCheckpoint"
                                                      : "_ReleasedAfterLaterOpener";
  return name + (row.next == NextWriter::kNewOpener ? "_NewOpener" : "_WriterOpenAllAlong");
}

void PrintTo(const Row& row, std::ostream* out) { *out << Name(row); }

std::vector<Row> Rows() {
  std::vector<Row> rows;
  for (HoldFrom from : {HoldFrom::kDeath, HoldFrom::kBeforeDeath})
    for (Release release : {Release::kBeforeNextWriter, Release::kDuringNextWriter, Release::kAfterCheckpoint,
                            Release::kAfterLaterOpener})
      for (NextWriter next : {NextWriter::kNewOpener, NextWriter::kOpenAllAlong}) rows.push_back({from, release, next});
  return rows;
}

class JournalHoldTest : public RedoPeerFixture<::testing::TestWithParam<Row>> {
 protected:
  // The journals beside the file whose header is valid in this format: the open transactions'.
  std::vector<std::string> HotJournals() const {
    std::vector<std::string> hot;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Path())) {
      const std::string path = entry.path().string();
      if (path.find("-journal-") == std::string::npos) continue;
      char magic[8] = {};
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0 && ::pread(fd, magic, sizeof(magic), 0) == ssize_t(sizeof(magic)) &&
          std::memcmp(magic, "VXJRNL02", 8) == 0)
        hot.push_back(path);
      if (fd >= 0) ::close(fd);
    }
    return hot;
  }
  std::u16string WordName() const {
    struct stat st {};
    EXPECT_EQ(::stat(m_path.c_str(), &st), 0);
    return platform::Format(u"Global\\VantyxStorageChange-%I64x-%I64x", UINT64(st.st_dev), UINT64(st.st_ino));
  }
  // Every block holds what the last scope acknowledged for it.
  void ExpectAcknowledged(ChildProcess& reader, const char* when) {
    for (int k = 0; k < kBlocks; ++k) {
      const int byte = m_acknowledged[size_t(k)];
      EXPECT_EQ(Ask(reader, "read " + std::to_string(m_first + k)), "byte " + std::to_string(byte))
          << when << ": block " << m_first + k;
    }
  }
  // One durable scope of the next writer over block `k`.
  // `abandoned`: the writer takes the mutex as its dead holder left it (else it may be
  // taken so, or after another let go of it).
  void Save(ChildProcess& writer, int k, int byte, bool abandoned = false) {
    const std::string block = std::to_string(m_first + k);
    const std::string taken = Ask(writer, std::string("lock ") + kGuard);
    if (abandoned) {
      ASSERT_EQ(taken, "abandoned");
    } else {
      ASSERT_TRUE(taken == "taken" || taken == "abandoned") << taken;
    }
    ASSERT_EQ(Ask(writer, "write " + block + " " + block + " " + std::to_string(byte)), "written");
    ASSERT_EQ(Ask(writer, "flush"), "ok");
    ASSERT_EQ(Ask(writer, "unlock"), "ok");
    m_acknowledged[size_t(k)] = byte;
  }
  // While the member holds: no transaction counted open, the log within its bound.
  void ExpectBounded(const char* when) {
    auto word = platform::ChangeWord::OpenOrCreate(WordName());
    ASSERT_TRUE(word);
    EXPECT_EQ(word->Load(kSlotScopeOpened), word->Load(kSlotScopeClosed)) << when;
    EXPECT_EQ(word->Load(kSlotFileWideOpened), word->Load(kSlotFileWideClosed)) << when;
    EXPECT_LE(std::filesystem::file_size(RedoLogPath(m_path)), CRedoLog::kKeepBytes) << when;
  }

  long m_first = 0;
  std::vector<int> m_acknowledged = std::vector<int>(kBlocks, kCommitted);
};

TEST_P(JournalHoldTest, AcknowledgedScopesStayAndTheDeadScopeIsRolledBack) {
  const Row& row = GetParam();
  ChildProcess bystander = Opener();  // holds the file (and its word) throughout
  ASSERT_EQ(Ask(bystander, std::string("mutex ") + kGuard), "ok");  // and A's mutex, as every program of an account
  std::string journal;
  std::unique_ptr<MemberHold> hold;
  {
    ChildProcess a = Opener();
    const std::string grown = Ask(a, "grow " + std::to_string(kBlocks) + " " + std::to_string(kCommitted));
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
    m_first = std::stol(grown.substr(6));
    const std::string last = std::to_string(m_first + kBlocks - 1);
    ASSERT_EQ(Ask(a, std::string("lock ") + kGuard), "taken");
    ASSERT_EQ(Ask(a, "write " + std::to_string(m_first) + " " + last + " " + std::to_string(kDead)), "written");
    ASSERT_EQ(Ask(a, "spill"), "spilled");
    const std::vector<std::string> hot = HotJournals();
    ASSERT_EQ(hot.size(), 1u) << "A's scope wrote early under its journal";
    journal = hot[0];
    hold = std::make_unique<MemberHold>(journal);
    if (row.from == HoldFrom::kBeforeDeath) {
      EXPECT_FALSE(hold->Take()) << "A holds its journal's flock while it lives";
      hold->Queue();
    }
    a.Kill();
    a.Wait();
  }
  if (row.from == HoldFrom::kBeforeDeath) {
    ASSERT_TRUE(hold->Queued());
  } else {
    ASSERT_TRUE(hold->Take());
  }

  if (row.release == Release::kBeforeNextWriter) hold->Release();
  {
    std::optional<ChildProcess> opener;
    if (row.next == NextWriter::kNewOpener) opener.emplace(Opener());
    ChildProcess& writer = opener ? *opener : bystander;
    // The next writer, a new opener or one open all along, rolls A's scope back as it
    // takes the mutex A died holding, before it reads or writes under it.
    for (int k = 0; k < kBlocks; ++k) {
      Save(writer, k, 10 + k, !opener && k == 0);
      if (k == 0) ExpectAcknowledged(writer, "A's scope rolled back at the take");
      if (k == 0 && row.release == Release::kDuringNextWriter) hold->Release();
    }
    for (int k = 0; k < kBlocks; k += 2) Save(writer, k, 20 + k);
    ExpectAcknowledged(writer, "after the next writer's scopes");
    ExpectAcknowledged(bystander, "read by the bystander");
    ExpectBounded("after the next writer's scopes");
    EXPECT_TRUE(HotJournals().empty()) << "no transaction is left open";
    if (opener) {
      EXPECT_EQ(Ask(*opener, "close"), "ok");
    }
  }
  EXPECT_EQ(Ask(bystander, "close"), "ok");  // the last holder: its checkpoint cuts the log
  EXPECT_EQ(std::filesystem::file_size(RedoLogPath(m_path)), CRedoLog::kHeaderSize) << "the checkpoint ran";
  if (row.release == Release::kAfterCheckpoint) hold->Release();
  {
    // Nobody holds the file: the later opener recovers it fully.
    ChildProcess later = Opener();
    ExpectAcknowledged(later, "read by the later opener");
    EXPECT_EQ(Ask(later, "close"), "ok");
  }
  hold.reset();
  ChildProcess last = Opener();
  ExpectAcknowledged(last, "read by an opener after the member let go");
  EXPECT_EQ(Ask(last, "close"), "ok");
}

TEST_F(JournalHoldTest, AMemberHoldingTheDeadWritersMutexCostsErrorsNotAnUnboundedLog) {
  ChildProcess writer = Opener();
  ASSERT_EQ(Ask(writer, "room-wait 1500"), "ok");  // the scope that meets the bound waits this long
  ChildProcess rewriter = Opener();
  ASSERT_EQ(Ask(rewriter, "room-wait 1500"), "ok");
  const std::string before = Ask(rewriter, "grow 64 3");
  ASSERT_EQ(before.rfind("grown ", 0), 0u) << before;
  const long rewritten = std::stol(before.substr(6));
  std::unique_ptr<MemberHold> journal;
  {
    ChildProcess a = Opener();
    const std::string grown = Ask(a, "grow " + std::to_string(kBlocks) + " " + std::to_string(kCommitted));
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
    m_first = std::stol(grown.substr(6));
    const std::string last = std::to_string(m_first + kBlocks - 1);
    ASSERT_EQ(Ask(a, std::string("lock ") + kGuard), "taken");
    ASSERT_EQ(Ask(a, "write " + std::to_string(m_first) + " " + last + " " + std::to_string(kDead)), "written");
    ASSERT_EQ(Ask(a, "spill"), "spilled");
    const std::vector<std::string> hot = HotJournals();
    ASSERT_EQ(hot.size(), 1u);
    journal = std::make_unique<MemberHold>(hot[0]);
    a.Kill();
    a.Wait();
  }
  // The member takes the mutex A died holding, and the flock of its journal, and rolls
  // nothing back.
  ASSERT_TRUE(journal->Take());
  auto member = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(kGuard));
  ASSERT_TRUE(member);
  const DWORD taken = member->Lock(20000);
  ASSERT_TRUE(taken == platform::WAIT_OBJECT_0 || taken == platform::WAIT_ABANDONED);
  const std::string log = RedoLogPath(m_path);
  // Scopes of 64 new blocks (a quarter MiB each in the log): past the bound their blocks
  // go in place and they go on.
  for (int byte = 30, saved = 0; saved < 200; ++byte, ++saved) {
    const std::string answer = Ask(writer, "grow 64 " + std::to_string(byte % 250));
    ASSERT_EQ(answer.rfind("grown ", 0), 0u) << "scope " << saved << ": " << answer;
    EXPECT_LE(std::filesystem::file_size(log), CRedoLog::kKeepBytes + 2 * CRedoLog::kGrowBytes);
  }
  // A scope that rewrites 64 blocks that exist fails there.
  const std::string range = std::to_string(rewritten) + " " + std::to_string(rewritten + 63);
  ASSERT_EQ(Ask(rewriter, "lock Global\\VantyxJournalHoldTestRewriter"), "taken");
  ASSERT_EQ(Ask(rewriter, "write " + range + " 4"), "written");
  EXPECT_EQ(Ask(rewriter, "unlock"), "fail 0x800705b4") << "a scope fails once the log is past its bound";
  EXPECT_LE(std::filesystem::file_size(log), CRedoLog::kKeepBytes + 2 * CRedoLog::kGrowBytes);
  m_acknowledged.assign(kBlocks, kDead);
  ExpectAcknowledged(writer, "A's scope is not rolled back while its mutex is held");
  m_acknowledged.assign(kBlocks, kCommitted);
  // The member lets go: A's scope is rolled back, a checkpoint runs, scopes go on.
  ASSERT_TRUE(member->Unlock());
  member.reset();
  journal.reset();
  const std::string grown = Ask(writer, "grow 64 7");
  EXPECT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  {
    auto word = platform::ChangeWord::OpenOrCreate(WordName());
    ASSERT_TRUE(word);
    EXPECT_LT(word->Load(kSlotLog) & ((uint64_t(1) << 39) - 1), uint64_t(CRedoLog::kGrowBytes)) << "a checkpoint ran";
  }
  ExpectAcknowledged(writer, "A's scope rolled back");
  Save(writer, 0, 40);
  EXPECT_EQ(Ask(writer, "close"), "ok");
  EXPECT_EQ(Ask(rewriter, "read " + std::to_string(rewritten)), "byte 3") << "the failed scope stored nothing";
  EXPECT_EQ(Ask(rewriter, "close"), "ok");
  ChildProcess later = Opener();
  ExpectAcknowledged(later, "read by the later opener");
  EXPECT_EQ(Ask(later, "close"), "ok");
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalHoldTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) { return Name(info.param); });

}  // namespace
