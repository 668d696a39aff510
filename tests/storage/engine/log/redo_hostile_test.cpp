// Redo logs and journals written as a member of the product group could write them, with
// a valid header and valid checksums, and bytes the engine never writes. The database's
// next open (a full recovery: no process holds the file) ends with its memory and the
// file's length bounded, keeps what was committed before, sets a log or journal that
// breaks a bound aside with an event-log line, and a second open works. A row may cut the
// first open while it replays (the process, as a service, is asked to stop, or a write
// fails): that open ends within 5 s as a kill would leave it, and the next one recovers all.
//
// The frames are laid out here from the drawn format, not with the engine's encoder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/fs/file_io.h"
#include "platform/fs/roots.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_manager.h"
#include "storage/engine/blocks/block_storage.h"
#include "storage/engine/log/log_io.h"
#include "storage/engine/base/operation_scope.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/pass_through_io.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

// A dead writer's journal with one record of `count` bytes at `at`.
Bytes Journal(uint64_t device, uint64_t inode, uint64_t id, uint64_t at, DWORD count) {
  const uint64_t nonce = 77;
  Bytes out;
  Put64(out, 0x31304C4E524A5856ull);  // "VXJRNL01"
  Put32(out, 1);
  Put32(out, 0);
  Put64(out, nonce);
  Put64(out, device);
  Put64(out, inode);
  Put64(out, ~uint64_t(0) >> 1);  // a generation no log has reached
  Put64(out, id);
  Put32(out, log_io::Checksum(0, out.data(), 56));
  Put32(out, 0);
  const Bytes bytes(count, 0xEE);
  Bytes head;
  Put64(head, at);
  Put32(head, count);
  Put32(out, 0x4C524A56);
  Put32(out, count);
  Put64(out, at);
  Put32(out, log_io::Checksum(log_io::Checksum(nonce, head.data(), head.size()), bytes.data(), count));
  Put32(out, 0);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

long MaxResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Row {
  const char* name;
  bool setAside;  // the log or journal breaks a bound (else the chain ends, or all of it is applied)
  const char* file;  // "log" or "journal"
  // Lays the hostile file's bytes; `length` is the database's length, `block` where the
  // committed block lies.
  std::function<Bytes(uint64_t device, uint64_t inode, uint64_t id, uint64_t length, uint64_t block)> lay;
  // The first open is cut at its `atWrite`-th write: the service's stop begins there, or
  // that write fails. That open ends within 5 s and fails, leaving the files as a kill
  // there would, and the next one recovers all.
  enum class Cut { kNone, kStop, kFailedWrite } cut = Cut::kNone;
  size_t atWrite = 0;
};

constexpr int kOneByteBatches = 100000;

// 100,000 one-byte batches into the committed block's last data bytes, so its first ones
// stay as committed.
Bytes OneByteBatches(uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t block) {
  LogWriter log(d, i, 1, id);
  for (int k = 0; k < kOneByteBatches; ++k) {
    log.Image(block + 4000 + k % 64, Bytes(1, BYTE(k)));
    log.Commit(1);
  }
  return log.Bytes_();
}

// What those bytes hold once the first `batches` of them are replayed over `before`.
Bytes OneByteBatchesApplied(Bytes before, int batches) {
  for (int k = 0; k < batches; ++k) before[k % 64] = BYTE(k);
  return before;
}

constexpr char16_t kServiceName[] = u"RedoHostileTest";

// This process as the service `kServiceName` would report itself.
void ReportServiceState(DWORD state) {
  std::filesystem::create_directories(platform::ServiceManagerFolder());
  platform::SERVICE_STATUS status{platform::SERVICE_WIN32_OWN_PROCESS, state, platform::SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  ASSERT_TRUE(platform::WriteServiceStatusFile(kServiceName, status));
}

// The engine's file layer, passed through; at its `n`-th write the service's stop begins
// (as the dispatcher reports it), or that write fails.
class CutAtWrite final : public testing_support::PassThroughIo {
 public:
  CutAtWrite(Row::Cut cut, size_t n) : m_cut(cut), m_n(n) {}
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    if (++m_writes == m_n && m_cut == Row::Cut::kStop) ReportServiceState(platform::SERVICE_STOP_PENDING);
    if (m_writes == m_n && m_cut == Row::Cut::kFailedWrite) {
      errno = EIO;
      return -1;
    }
    return platform::Posix().PWrite(fd, bytes, count, at);
  }

 private:
  const Row::Cut m_cut;
  const size_t m_n;
  std::atomic<size_t> m_writes{0};
};

// The engine's file layer, passed through, counting the bytes it writes or reserves.
class CountWrites final : public testing_support::PassThroughIo {
 public:
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    m_bytes += count;
    return platform::Posix().PWrite(fd, bytes, count, at);
  }
  int Allocate(int fd, off_t at, off_t count) override {
    m_bytes += uint64_t(count);
    return platform::Posix().Allocate(fd, at, count);
  }
  uint64_t Bytes() const { return m_bytes; }

 private:
  std::atomic<uint64_t> m_bytes{0};
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"AZerosFrameOverTheLimit", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1, id);
       log.Zeros(block, 0xFFFFFFFFu);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"ALengthPastTheBound", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t length, uint64_t) {
       LogWriter log(d, i, 1, id);
       log.Length(length + 2 * kGiB);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"ALengthNearTheLargestOffset", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t) {
       LogWriter log(d, i, 1, id);
       log.Length(0x7fffffffffff0000ull);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"AnOffsetPastTheBound", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t) {
       LogWriter log(d, i, 1, id);
       log.Length(uint64_t(1) << 40);
       log.Image((uint64_t(1) << 40) - 8, Bytes(8, 0xAB));
       log.Commit(2);
       return log.Bytes_();
     }},
    {"AnImagePastTheFilesLength", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t length, uint64_t) {
       LogWriter log(d, i, 1, id);
       log.Image(length + 2 * kGiB, Bytes(16, 0xAB));
       log.Commit(1);
       return log.Bytes_();
     }},
    // Two frames that would lift each other's bound: a length far out, and an image one
    // allocation's room past it.
    {"TwoFramesThatLiftEachOther", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t) {
       LogWriter log(d, i, 1, id);
       log.Length(CRedoLog::kMaxDatabaseBytes - kGiB);
       log.Image(CRedoLog::kMaxDatabaseBytes - 8, Bytes(8, 0xAB));
       log.Commit(2);
       return log.Bytes_();
     }},
    // 72 zeros frames of the largest count over one block: each within the bound, 1.1 GiB
    // together from a 2.4 KiB log.
    {"ManyZerosFrames", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1, id);
       for (int k = 0; k < 72; ++k) log.Zeros(block, CRedoLog::kMaxFrameBytes);
       log.Commit(72);
       return log.Bytes_();
     }},
    {"ACommitCountThatDisagrees", true, "log",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1, id);
       log.Image(block + 64, Bytes(16, 0xAB));
       log.Commit(5);
       return log.Bytes_();
     }},
    {"AHundredThousandOneByteBatches", false, "log", OneByteBatches},
    {"AHundredThousandOneByteBatchesAndAStop", false, "log", OneByteBatches, Row::Cut::kStop, 1000},
    {"AHundredThousandOneByteBatchesAndAFailedWrite", false, "log", OneByteBatches, Row::Cut::kFailedWrite, 1000},
    {"AJournalRecordPastTheFile", true, "journal",
     [](uint64_t d, uint64_t i, uint64_t id, uint64_t, uint64_t) { return Journal(d, i, id, uint64_t(1) << 40, 16); }},
};

class RedoHostileTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    CreateFileWithBlock(m_path, kCommitted, &m_block);
  }

  UINT64 FileLength() const { return std::filesystem::file_size(m_path); }
  // The storage opened afresh: S_OK with the committed bytes read back.
  void ExpectOpens() {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage) << "the database does not open";
    EXPECT_EQ(BlockBytes(storage.Get(), m_block, kCommitted.size()), kCommitted);
  }
  size_t SetAsideFiles() const { return engine_test::SetAsideFiles(m_root.Path()); }

  static Bytes ReadFileBytes(const std::string& path, uint64_t at, size_t count) {
    std::ifstream in(path, std::ios::binary);
    Bytes bytes(count);
    in.seekg(std::streamoff(at));
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(count));
    return in ? bytes : Bytes();
  }

  // The first open runs as a service, cut as the row says: it ends within 5 s with
  // E_ABORT (a stop) or E_FAIL, the log as it was and the database as a kill inside the
  // replay leaves it (a prefix of the batches applied).
  void ExpectTheCutOpenLeavesTheLog(const Row& row, const std::string& log, const Bytes& laid, uint64_t block,
                                    const Bytes& tail) {
    testing_support::ScopedEnv service("VANTYX_SERVICE_NAME", platform::Utf16ToUtf8(kServiceName));
    ReportServiceState(platform::SERVICE_RUNNING);
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    CutAtWrite io(row.cut, row.atWrite);
    platform::SetIoForTest(&io);
    auto storage = platform::ComPtr<CBlockStorage>::Attach(new CBlockStorage);
    auto opening = std::async(std::launch::async, [&] { return storage->InitData(file.Get(), kStorageHeaderAt); });
    const bool ended = opening.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    const HRESULT opened = opening.get();
    platform::SetIoForTest(nullptr);
    EXPECT_TRUE(ended) << "the open went on for more than 5 s after the cut";
    EXPECT_EQ(opened, row.cut == Row::Cut::kStop ? E_ABORT : E_FAIL);
    storage.Reset();
    file.Reset();
    ReportServiceState(platform::SERVICE_RUNNING);

    EXPECT_EQ(ReadFileBytes(log, 0, laid.size()), laid) << "the log changed";
    EXPECT_EQ(std::filesystem::file_size(log), laid.size());
    // Some prefix of the batches (the bytes repeat every 256 of them, so which one is not known).
    const Bytes now = ReadFileBytes(m_path, block + 4000, 64);
    bool prefix = false;
    for (int batches = 1; batches <= 256 + 64 && !prefix; ++batches)
      prefix = OneByteBatchesApplied(tail, batches) == now;
    EXPECT_TRUE(prefix) << "not what a prefix of the batches leaves";
  }

  const Bytes kCommitted = Bytes(64, 0x5A);
  testing_support::TempRoot m_root;
  std::string m_path;
  DWORD m_block = 0;
};

TEST_P(RedoHostileTest, TheOpenIsBoundedAndTheNextOneWorks) {
  const Row& row = GetParam();
  struct stat st;
  ASSERT_EQ(stat(m_path.c_str(), &st), 0);
  const uint64_t length = FileLength();
  const uint64_t block = kAreaStart + uint64_t(m_block) * 4096;
  const Bytes hostile = row.lay(uint64_t(st.st_dev), uint64_t(st.st_ino), DatabaseIdOf(m_path), length, block);
  const std::string name = std::string(row.file) == "log" ? m_path + "-redo" : m_path + "-journal-00000000000000aa";
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(hostile.data()), std::streamsize(hostile.size()));
    ASSERT_TRUE(out.good());
  }
  const Bytes tail = ReadFileBytes(m_path, block + 4000, 64);
  if (row.cut != Row::Cut::kNone) ExpectTheCutOpenLeavesTheLog(row, name, hostile, block, tail);

  const long before = MaxResidentKiB();
  CountWrites writes;
  platform::SetIoForTest(&writes);
  ExpectOpens();
  platform::SetIoForTest(nullptr);
  EXPECT_LT(MaxResidentKiB() - before, 256 * 1024) << "KiB more at the peak";
  EXPECT_LT(writes.Bytes(), UINT64(64) << 20) << "bytes written by the open";
  EXPECT_LT(FileLength(), UINT64(64) << 20);
  EXPECT_EQ(SetAsideFiles(), row.setAside ? 1u : 0u);
  size_t lines = 0;
  for (const platform::EventLogEntry& entry : platform::ReadEventLog())
    lines += entry.source == u"VantyxStorage" && !entry.strings.empty() &&
             entry.strings[0].find(u"set aside") != std::u16string::npos;
  EXPECT_EQ(lines, row.setAside ? 1u : 0u);
  ExpectOpens();
  EXPECT_EQ(SetAsideFiles(), row.setAside ? 1u : 0u);
  // A cut open lost nothing: the next one replayed every batch.
  if (row.cut != Row::Cut::kNone) {
    EXPECT_EQ(ReadFileBytes(m_path, block + 4000, 64), OneByteBatchesApplied(tail, kOneByteBatches));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoHostileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
