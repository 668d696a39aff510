// The journal-hold table through power cuts. Writer A (a process of its own, redo_peer_helper)
// writes over committed blocks early in a scope its named mutex guards, so that its journal
// holds their pre-images, and is killed; a member holds an flock on A's journal, taken from
// A's death or queued before it, and lets go before the next writer, during its scopes,
// after its checkpoint, or not at all. The next writer (this process, through a file layer
// that records every write and sync) is a new opener, which rolls A's scope back as it
// opens, or one that had the file open all along, which does so as it takes the mutex A
// died holding; it makes durable scopes over the same blocks, then closes (its checkpoint).
//
// At every step of that (each write, sync, removal and the end), the folder is rebuilt as a
// power cut could have left it, and as a kill there leaves it (every write landed), and
// opened afresh, the member's flock still on the journal
// where its row holds it: the open must succeed, every block must hold what the last
// acknowledged scope wrote there (or what the scope under way wrote), never A's bytes and
// never the bytes before A over a later commit; and the redo log stays within its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/kobj/named_mutex.h"
#include "platform/sync/wait.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/log/journal_member_hold.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::FaultFileIo;

namespace {

constexpr char kGuard[] = "Global\\VantyxJournalHoldCutTest";
constexpr int kBlocks = 4;
constexpr int kCommitted = 1;  // the blocks' bytes before A's scope
constexpr int kDead = 2;       // what A wrote early

enum class HoldFrom { kDeath, kBeforeDeath };
enum class Release { kBeforeNextWriter, kDuringNextWriter, kAfterCheckpoint, kNever };
enum class NextWriter { kNewOpener, kOpenAllAlong };

struct Row {
  HoldFrom from;
  Release release;
  NextWriter next;
};

std::string Name(const Row& row) {
  return std::string(row.from == HoldFrom::kDeath ? "FromDeath" : "FromBeforeDeath") +
         (row.release == Release::kBeforeNextWriter   ? "_ReleasedBeforeNextWriter"
          : row.release == Release::kDuringNextWriter ? "_ReleasedDuringNextWriter"
          : row.release == Release::kAfterCheckpoint  ? "_ReleasedAfterCheckpoint"
                                                      : "_HeldThroughout") +
         (row.next == NextWriter::kNewOpener ? "_NewOpener" : "_WriterOpenAllAlong");
}

void PrintTo(const Row& row, std::ostream* out) { *out << Name(row); }

const Row kRows[] = {
    {HoldFrom::kDeath, Release::kBeforeNextWriter, NextWriter::kNewOpener},
    {HoldFrom::kDeath, Release::kDuringNextWriter, NextWriter::kNewOpener},
    {HoldFrom::kDeath, Release::kAfterCheckpoint, NextWriter::kOpenAllAlong},
    {HoldFrom::kDeath, Release::kNever, NextWriter::kNewOpener},
    {HoldFrom::kBeforeDeath, Release::kDuringNextWriter, NextWriter::kOpenAllAlong},
    {HoldFrom::kBeforeDeath, Release::kNever, NextWriter::kOpenAllAlong},
};

// One opener of the file in this process, as a process of its own opens it.
class Opener {
 public:
  HRESULT Open(const std::string& path) {
    m_file = OpenFileStream(path, false);
    if (!m_file) return E_FAIL;
    m_storage = ComPtr<CBlockStorage>::Attach(new CBlockStorage);
    const HRESULT hr = m_storage->InitData(m_file.Get(), kStorageHeaderAt);
    if (FAILED(hr)) Close();
    return hr;
  }
  void Close() {
    m_storage = nullptr;
    m_file = nullptr;
  }
  // One durable scope that `guard` guards, filling the data of `block` with `byte`.
  HRESULT Save(platform::NamedMutex& guard, DWORD block, BYTE byte) {
    const DWORD taken = guard.Lock(20000);
    if (taken != platform::WAIT_OBJECT_0 && taken != platform::WAIT_ABANDONED) return E_FAIL;
    HRESULT hr = taken == platform::WAIT_ABANDONED ? m_storage->RecoverDeadWriters(platform::Utf8ToUtf16(kGuard)) : S_OK;
    CLockScope::Enter(platform::Utf8ToUtf16(kGuard));
    const std::vector<BYTE> data(m_storage->GetBlockDataSize(), byte);
    if (SUCCEEDED(hr) && m_storage->WriteBlock(block, 0, data.data(), DWORD(data.size())) != data.size()) hr = E_FAIL;
    if (SUCCEEDED(hr)) hr = m_storage->Flush();
    const HRESULT left = CLockScope::Leave();
    guard.Unlock();
    return FAILED(hr) ? hr : left;
  }
  // The byte every data byte of the block holds; -1 when they differ or the read failed.
  int Read(DWORD block) {
    std::vector<BYTE> data(m_storage->GetBlockDataSize());
    if (m_storage->ReadBlock(block, 0, data.data(), DWORD(data.size())) != data.size()) return -1;
    return std::all_of(data.begin(), data.end(), [&](BYTE b) { return b == data[0]; }) ? data[0] : -1;
  }

 private:
  ComPtr<CFileStream> m_file;
  ComPtr<CBlockStorage> m_storage;
};

// A durable scope of the next writer, and where the history stood when it began and when
// it was acknowledged.
struct Scope {
  int k;
  int byte;
  size_t begun;
  size_t acknowledged;
};

class JournalHoldPowerCutTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }
  // The journals beside the file whose header is valid in this format.
  std::vector<std::string> HotJournals() const {
    std::vector<std::string> hot;
    for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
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
  // What the blocks may hold at `cut`: the last acknowledged scope's byte, or the byte of
  // the scope under way.
  std::vector<std::set<int>> Allowed(size_t cut) const {
    std::vector<std::set<int>> allowed(kBlocks);
    std::vector<int> acknowledged(kBlocks, kCommitted);
    for (const Scope& scope : m_scopes)
      if (scope.acknowledged <= cut) acknowledged[size_t(scope.k)] = scope.byte;
    for (int k = 0; k < kBlocks; ++k) allowed[size_t(k)].insert(acknowledged[size_t(k)]);
    for (const Scope& scope : m_scopes)
      if (scope.begun < cut && cut < scope.acknowledged) allowed[size_t(scope.k)].insert(scope.byte);
    return allowed;
  }

  testing_support::TempRoot m_root;
  std::string m_folder = m_root / "live";
  std::string m_path = m_folder + "/VantyxStorage.db";
  long m_first = 0;
  std::vector<Scope> m_scopes;
};

TEST_P(JournalHoldPowerCutTest, EveryCutOfTheRecoveryKeepsTheAcknowledgedScopes) {
  const Row& row = GetParam();
  // The mutex outlives A, as every program of the account keeps it open.
  auto guard = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(kGuard));
  ASSERT_TRUE(guard);
  std::unique_ptr<MemberHold> hold;
  std::optional<FaultFileIo> io;
  Opener writer;
  {
    ChildProcess a = ChildProcess::Start("redo_peer_helper");
    ASSERT_EQ(Ask(a, "open " + m_path), "ok");
    const std::string grown = Ask(a, "grow " + std::to_string(kBlocks) + " " + std::to_string(kCommitted));
    ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
    m_first = std::stol(grown.substr(6));
    const std::string last = std::to_string(m_first + kBlocks - 1);
    ASSERT_EQ(Ask(a, std::string("lock ") + kGuard), "taken");
    ASSERT_EQ(Ask(a, "write " + std::to_string(m_first) + " " + last + " " + std::to_string(kDead)), "written");
    ASSERT_EQ(Ask(a, "spill"), "spilled");
    const std::vector<std::string> hot = HotJournals();
    ASSERT_EQ(hot.size(), 1u) << "A's scope wrote early under its journal";
    hold = std::make_unique<MemberHold>(hot[0]);
    if (row.from == HoldFrom::kBeforeDeath) hold->Queue();
    // A writer open all along opens while A lives; A's death writes nothing.
    if (row.next == NextWriter::kOpenAllAlong) {
      io.emplace(m_folder);
      ASSERT_EQ(writer.Open(m_path), S_OK);
    }
    a.Kill();
    a.Wait();
  }
  ASSERT_TRUE(row.from == HoldFrom::kBeforeDeath ? hold->Queued() : hold->Take());
  if (row.release == Release::kBeforeNextWriter) hold->Release();

  const std::string log = RedoLogPath(m_path);
  {
    // A new opener rolls A's scope back as it opens; one open all along, as it takes the
    // mutex A died holding.
    if (row.next == NextWriter::kNewOpener) {
      io.emplace(m_folder);
      ASSERT_EQ(writer.Open(m_path), S_OK);
      for (int k = 0; k < kBlocks; ++k)
        EXPECT_EQ(writer.Read(DWORD(m_first + k)), kCommitted) << "rolled back at the open";
    }
    const auto save = [&](int k, int byte) {
      Scope scope{k, byte, io->HistorySize(), SIZE_MAX};
      ASSERT_EQ(writer.Save(*guard, DWORD(m_first + k), BYTE(byte)), S_OK) << "block " << k;
      scope.acknowledged = io->HistorySize();
      m_scopes.push_back(scope);
      EXPECT_LE(std::filesystem::file_size(log), CRedoLog::kKeepBytes);
    };
    for (int k = 0; k < kBlocks; ++k) {
      save(k, 10 + k);
      if (k == 0) {
        for (int other = 1; other < kBlocks; ++other)
          EXPECT_EQ(writer.Read(DWORD(m_first + other)), kCommitted) << "A's scope rolled back";
      }
      if (k == 0 && row.release == Release::kDuringNextWriter) hold->Release();
    }
    for (int k = 0; k < kBlocks; k += 2) save(k, 20 + k);
    writer.Close();
  }
  if (row.release == Release::kAfterCheckpoint) hold->Release();
  EXPECT_TRUE(HotJournals().empty()) << "A's journal was rolled back and taken away";

  const size_t end = io->HistorySize();
  // The layer takes a file made before it as it is when first seen: the cuts begin once it
  // has seen every one of them (the database, its log and A's journal).
  const std::vector<FaultFileIo::Event> history = io->History();
  size_t from = 0;
  for (size_t i = 0; i < history.size(); ++i)
    if (history[i].kind == FaultFileIo::Kind::Open && history[i].existing) from = i + 1;
  const std::string database = "VantyxStorage.db";
  int checked = 0;
  size_t turn = 0;
  for (size_t cut = from; cut <= end; ++cut) {
    const std::vector<std::set<int>> allowed = Allowed(cut);
    for (const FaultFileIo::CrashState& state : testing_support::KilledAndOneCut(io->StatesAt(cut), turn++)) {
      const std::string where = "cut " + std::to_string(cut) + " of " + std::to_string(end) + ", " + state.description;
      const std::string copy = m_root / ("cut" + std::to_string(checked++));
      ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
      ASSERT_TRUE(io->Materialize(cut, state.choice, copy));
      std::error_code ec;
      const auto logBytes = std::filesystem::file_size(copy + "/" + database + "-redo", ec);
      EXPECT_TRUE(ec || logBytes <= CRedoLog::kKeepBytes) << where;
      // The files come back where they were: a power cut keeps the database's inode, which
      // its log names, and the member's flock on a journal that stays.
      testing_support::RestoreInPlace(copy, m_folder);
      testing_support::RemoveTree(copy);
      Opener reader;
      ASSERT_EQ(reader.Open(m_path), S_OK) << where;
      for (int k = 0; k < kBlocks; ++k) {
        const int read = reader.Read(DWORD(m_first + k));
        EXPECT_TRUE(allowed[size_t(k)].count(read)) << where << ": block " << k << " holds " << read;
      }
      reader.Close();
    }
  }
  RecordProperty("crash_states", checked);
  hold.reset();
}

INSTANTIATE_TEST_SUITE_P(Rows, JournalHoldPowerCutTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return Name(info.param); });

}  // namespace
