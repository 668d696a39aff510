// A large scope's commit beside a held scope, through kills and power cuts. Process A
// (redo_peer_helper) holds a scope open that wrote early, so no checkpoint can run. This
// process, through a file layer that records every write and sync, commits one durable
// scope that rewrites blocks it committed before and appends more blocks than the redo
// log's bound holds, with no wait allowed: its appended blocks go in place and the rest
// through the log. Then a scope that is not made durable rewrites two of those placed
// blocks, a short durable scope follows, and A is killed.
//
// At every step from the large scope's commit on, and at sampled steps while it was built,
// the folder is rebuilt as a kill there leaves it and in one state a power cut could have
// left it (in every such state while the placed blocks are rewritten), and opened afresh:
// the large scope is there whole or absent (whole once acknowledged), the blocks committed
// before it and the short scope once acknowledged hold, the rewrite of placed blocks is
// whole or absent (there once the short scope is), A's open scope is rolled back, and the
// redo log stays within its bound.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/file_io.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace engine_test;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::FaultFileIo;

namespace {

constexpr char kGuard[] = "Global\\VantyxLogRoomCutTest";
constexpr int kHeld = 2;         // A's blocks: committed with 1, written over with 2 early
constexpr int kRewritten = 6;    // committed with 5, then rewritten with 7 by the large scope
constexpr int kAppended = 3700;  // appended with 9 by the large scope
constexpr int kShort = 2;        // appended with 3 by the short scope after it
constexpr DWORD kLink = 0x5151;
static_assert(uint64_t(kAppended) * 4096 > CRedoLog::kKeepBytes);
// Steps while the large scope was built (its spills, its allocations) checked one in so many.
constexpr size_t kBuildSample = 211;

// One opener of the file in this process, as a process of its own opens it.
class Writer {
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
  // Inside the calling thread's scope: `count` blocks appended and filled with `byte`.
  HRESULT Append(int count, BYTE byte, DWORD* first) {
    const std::vector<BYTE> data(m_storage->GetBlockDataSize(), byte);
    for (int i = 0; i < count; ++i) {
      DWORD block = 0;
      if (HRESULT hr = m_storage->AllocateBlock(kLink, &block); FAILED(hr)) return hr;
      if (i == 0) *first = block;
      if (m_storage->WriteBlock(block, 0, data.data(), DWORD(data.size())) != data.size()) return E_FAIL;
    }
    return S_OK;
  }
  HRESULT Rewrite(DWORD first, int count, BYTE byte) {
    const std::vector<BYTE> data(m_storage->GetBlockDataSize(), byte);
    for (DWORD block = first; block < first + DWORD(count); ++block)
      if (m_storage->WriteBlock(block, 0, data.data(), DWORD(data.size())) != data.size()) return E_FAIL;
    return S_OK;
  }
  // The scope made durable and ended: what its commit answered.
  HRESULT Commit(HRESULT hr) {
    if (SUCCEEDED(hr)) hr = m_storage->Flush();
    const HRESULT left = CLockScope::Leave();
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

class LogRoomCutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    ASSERT_TRUE(NewBlockStorage(file.Get()));
  }
  void TearDown() override { CBlockStorage::SetRoomWait(CBlockStorage::kRoomWait); }

  testing_support::TempRoot m_root;
  std::string m_folder = m_root / "live";
  std::string m_path = m_folder + "/VantyxStorage.db";
};

TEST_F(LogRoomCutTest, ALargeScopeBesideAHeldOneIsWholeOrAbsentAtEveryStepOfItsCommit) {
  ChildProcess a = ChildProcess::Start("redo_peer_helper");
  ASSERT_EQ(Ask(a, "open " + m_path), "ok");
  const std::string grown = Ask(a, "grow " + std::to_string(kHeld) + " 1");
  ASSERT_EQ(grown.rfind("grown ", 0), 0u) << grown;
  const DWORD held = DWORD(std::stoul(grown.substr(6)));
  ASSERT_EQ(Ask(a, std::string("lock ") + kGuard), "taken");
  ASSERT_EQ(Ask(a, "write " + std::to_string(held) + " " + std::to_string(held + kHeld - 1) + " 2"), "written");
  ASSERT_EQ(Ask(a, "spill"), "spilled");

  std::optional<FaultFileIo> io(std::in_place, m_folder);
  // The layer takes a file as it is when it first sees it: A's journal, seen now.
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
    if (entry.path().string().find("-journal-") == std::string::npos) continue;
    const int fd = platform::Io().Open(entry.path().c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    platform::Io().Close(fd);
  }
  // Any wait would refuse the large scope: it must commit beside A's open scope at once.
  CBlockStorage::SetRoomWait(std::chrono::milliseconds(0));
  Writer writer;
  ASSERT_EQ(writer.Open(m_path), S_OK);
  DWORD rewritten = 0;
  CLockScope::Enter();
  ASSERT_EQ(writer.Commit(writer.Append(kRewritten, 5, &rewritten)), S_OK);
  const size_t before = io->HistorySize();
  CLockScope::Enter();
  DWORD appended = 0;
  HRESULT built = writer.Rewrite(rewritten, kRewritten, 7);
  if (SUCCEEDED(built)) built = writer.Append(kAppended, 9, &appended);
  const size_t committing = io->HistorySize();
  ASSERT_EQ(writer.Commit(built), S_OK) << "the large scope commits while A's scope is open";
  const size_t large = io->HistorySize();
  EXPECT_LE(std::filesystem::file_size(RedoLogPath(m_path)), CRedoLog::kKeepBytes);
  // A scope not made durable rewrites two of the blocks placed outside the log: no replay
  // rebuilds them, so its writes in place must not reach the disk before its batch.
  const DWORD kept[] = {appended + kAppended / 2, appended + kAppended - 2};
  const size_t rewriting = io->HistorySize();
  CLockScope::Enter();
  HRESULT rewrote = writer.Rewrite(kept[0], 1, 4);
  if (SUCCEEDED(rewrote)) rewrote = writer.Rewrite(kept[1], 1, 4);
  EXPECT_EQ(rewrote, S_OK);
  ASSERT_EQ(CLockScope::Leave(), S_OK);
  DWORD shortFirst = 0;
  CLockScope::Enter();
  ASSERT_EQ(writer.Commit(writer.Append(kShort, 3, &shortFirst)), S_OK);
  const size_t shortScope = io->HistorySize();
  writer.Close();
  a.Kill();
  a.Wait();
  CBlockStorage::SetRoomWait(CBlockStorage::kRoomWait);

  const size_t end = io->HistorySize();
  const std::string database = "VantyxStorage.db";
  int checked = 0;
  size_t turn = 0;
  for (size_t cut = before; cut <= end; ++cut) {
    if (cut < committing && (cut - before) % kBuildSample != 0) continue;
    // While placed blocks are rewritten, every state a cut there may leave.
    const bool every = cut >= rewriting && cut <= shortScope;
    const std::vector<FaultFileIo::CrashState> states =
        every ? io->StatesAt(cut) : testing_support::KilledAndOneCut(io->StatesAt(cut), turn++);
    for (const FaultFileIo::CrashState& state : states) {
      const std::string where = "cut " + std::to_string(cut) + " (commit from " + std::to_string(committing) +
                                ", acknowledged at " + std::to_string(large) + ") of " + std::to_string(end) + ", " +
                                state.description;
      const std::string copy = m_root / ("cut" + std::to_string(checked++));
      ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
      ASSERT_TRUE(io->Materialize(cut, state.choice, copy));
      std::error_code ec;
      const auto logBytes = std::filesystem::file_size(copy + "/" + database + "-redo", ec);
      EXPECT_TRUE(ec || logBytes <= CRedoLog::kKeepBytes + CRedoLog::kGrowBytes) << where << ": log " << logBytes;
      testing_support::RestoreInPlace(copy, m_folder);
      testing_support::RemoveTree(copy);
      Writer reader;
      ASSERT_EQ(reader.Open(m_path), S_OK) << where;
      for (DWORD block = held; block < held + kHeld; ++block)
        EXPECT_EQ(reader.Read(block), 1) << where << ": A's open scope is rolled back, block " << block;
      const int first = reader.Read(rewritten);
      EXPECT_TRUE(first == 7 || (first == 5 && cut < large)) << where << ": the rewritten blocks hold " << first;
      for (DWORD block = rewritten + 1; block < rewritten + kRewritten; ++block)
        EXPECT_EQ(reader.Read(block), first) << where << ": the large scope is whole or absent, block " << block;
      if (first == 7) {
        int wrong = 0;
        for (DWORD block = appended; block < appended + kAppended; ++block)
          if (block != kept[0] && block != kept[1]) wrong += reader.Read(block) != 9;
        EXPECT_EQ(wrong, 0) << where << ": appended blocks of the large scope that do not hold its bytes";
      }
      if (first == 7) {
        const int one = reader.Read(kept[0]);
        EXPECT_TRUE(one == 9 || one == 4) << where << ": a rewritten placed block holds " << one;
        EXPECT_EQ(reader.Read(kept[1]), one) << where << ": the scope that rewrote placed blocks is whole or absent";
        if (cut >= shortScope) {
          EXPECT_EQ(one, 4) << where << ": synced with the short scope after it";
        }
      }
      if (cut >= shortScope) {
        for (DWORD block = shortFirst; block < shortFirst + kShort; ++block)
          EXPECT_EQ(reader.Read(block), 3) << where << ": the short scope, block " << block;
      }
      reader.Close();
      if (HasFailure()) return;
    }
  }
  RecordProperty("crash_states", checked);
}

}  // namespace
