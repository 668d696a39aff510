// Redo logs and journals written as a member of the product group could write them, with
// a valid header and valid checksums, and bytes the engine never writes. The database's
// next open (a full recovery: no process holds the file) ends with its memory and the
// file's length bounded, keeps what was committed before, sets a log or journal that
// breaks a bound aside with an event-log line, and a second open works.
//
// The frames are laid out here from the drawn format, not with the engine's encoder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/svc/event_log.h"
#include "storage/engine/block_storage.h"
#include "storage/engine/log_io.h"
#include "storage/engine/operation_scope.h"
#include "tests/storage/engine/engine_test_support.h"
#include "tests/support/temp_root.h"

using namespace engine_test;

namespace {

constexpr uint64_t kGiB = uint64_t(1) << 30;

void Put32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(BYTE(v >> (8 * i)));
}
void Put64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(BYTE(v >> (8 * i)));
}

// A redo log as the drawing lays it out: header, then frames chained from the salt.
class LogWriter {
 public:
  LogWriter(uint64_t device, uint64_t inode, uint64_t generation) {
    Put64(m_bytes, 0x31304F4445525856ull);  // "VXREDO01"
    Put64(m_bytes, generation);
    Put64(m_bytes, m_salt);
    Put64(m_bytes, device);
    Put64(m_bytes, inode);
    Put64(m_bytes, 0);
    Put64(m_bytes, 0);
    Put32(m_bytes, log_io::Checksum(0, m_bytes.data(), 56));
    Put32(m_bytes, 0);
    m_chain = uint32_t(m_salt ^ (m_salt >> 32));
  }
  void Image(uint64_t at, const Bytes& bytes) { Frame(1, at, DWORD(bytes.size()), &bytes); }
  void Zeros(uint64_t at, DWORD count) { Frame(2, at, count, nullptr); }
  void Length(uint64_t at) { Frame(4, at, 0, nullptr); }
  // A commit that counts `frames` (what the engine writes: the batch's frames).
  void Commit(DWORD frames) { Frame(3, 0, frames, nullptr); }
  const Bytes& Bytes_() const { return m_bytes; }

 private:
  void Frame(DWORD kind, uint64_t at, DWORD count, const Bytes* bytes) {
    Bytes head;
    Put32(head, 0x4F445256);
    Put32(head, kind);
    Put64(head, at);
    Put32(head, count);
    Put32(head, 0);
    uint32_t sum = log_io::Checksum(m_chain, head.data(), 24);
    if (bytes) sum = log_io::WideChecksum(sum, bytes->data(), bytes->size());
    Put32(head, sum);
    Put32(head, 0);
    m_chain = sum;
    m_bytes.insert(m_bytes.end(), head.begin(), head.end());
    if (bytes) m_bytes.insert(m_bytes.end(), bytes->begin(), bytes->end());
  }

  Bytes m_bytes;
  uint64_t m_salt = 0x0123456789ABCDEFull;
  uint32_t m_chain = 0;
};

// A dead writer's journal with one record of `count` bytes at `at`.
Bytes Journal(uint64_t device, uint64_t inode, uint64_t at, DWORD count) {
  const uint64_t nonce = 77;
  Bytes out;
  Put64(out, 0x31304C4E524A5856ull);  // "VXJRNL01"
  Put32(out, 1);
  Put32(out, 0);
  Put64(out, nonce);
  Put64(out, device);
  Put64(out, inode);
  Put64(out, ~uint64_t(0) >> 1);  // a generation no log has reached
  Put64(out, 0);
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
  std::function<Bytes(uint64_t device, uint64_t inode, uint64_t length, uint64_t block)> lay;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

const Row kRows[] = {
    {"AZerosFrameOverTheLimit", true, "log",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1);
       log.Zeros(block, 0xFFFFFFFFu);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"ALengthPastTheBound", true, "log",
     [](uint64_t d, uint64_t i, uint64_t length, uint64_t) {
       LogWriter log(d, i, 1);
       log.Length(length + 2 * kGiB);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"ALengthNearTheLargestOffset", true, "log",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t) {
       LogWriter log(d, i, 1);
       log.Length(0x7fffffffffff0000ull);
       log.Commit(1);
       return log.Bytes_();
     }},
    {"AnOffsetPastTheBound", true, "log",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t) {
       LogWriter log(d, i, 1);
       log.Length(uint64_t(1) << 40);
       log.Image((uint64_t(1) << 40) - 8, Bytes(8, 0xAB));
       log.Commit(2);
       return log.Bytes_();
     }},
    {"AnImagePastTheFilesLength", true, "log",
     [](uint64_t d, uint64_t i, uint64_t length, uint64_t) {
       LogWriter log(d, i, 1);
       log.Image(length + 2 * kGiB, Bytes(16, 0xAB));
       log.Commit(1);
       return log.Bytes_();
     }},
    {"ACommitCountThatDisagrees", true, "log",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1);
       log.Image(block + 64, Bytes(16, 0xAB));
       log.Commit(5);
       return log.Bytes_();
     }},
    {"AHundredThousandOneByteBatches", false, "log",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t block) {
       LogWriter log(d, i, 1);
       // Into the committed block's last data bytes, so its first ones stay as committed.
       for (int k = 0; k < 100000; ++k) {
         log.Image(block + 4000 + k % 64, Bytes(1, BYTE(k)));
         log.Commit(1);
       }
       return log.Bytes_();
     }},
    {"AJournalRecordPastTheFile", true, "journal",
     [](uint64_t d, uint64_t i, uint64_t, uint64_t) { return Journal(d, i, uint64_t(1) << 40, 16); }},
};

class RedoHostileTest : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    m_path = m_root / "VantyxStorage.db";
    auto file = OpenFileStream(m_path, true);
    ASSERT_TRUE(file);
    auto storage = NewBlockStorage(file.Get());
    ASSERT_TRUE(storage);
    CLockScope::Enter();
    ASSERT_EQ(storage->AllocateBlock(0x42, &m_block), S_OK);
    ASSERT_EQ(storage->WriteBlock(m_block, 0, kCommitted.data(), DWORD(kCommitted.size())), kCommitted.size());
    ASSERT_EQ(storage->Flush(), S_OK);
    ASSERT_EQ(CLockScope::Leave(), S_OK);
  }

  UINT64 FileLength() const { return std::filesystem::file_size(m_path); }
  // The storage opened afresh: S_OK with the committed bytes read back.
  void ExpectOpens() {
    auto file = OpenFileStream(m_path, false);
    ASSERT_TRUE(file);
    auto storage = OpenBlockStorage(file.Get());
    ASSERT_TRUE(storage) << "the database does not open";
    Bytes read(kCommitted.size());
    EXPECT_EQ(storage->ReadBlock(m_block, 0, read.data(), DWORD(read.size())), read.size());
    EXPECT_EQ(read, kCommitted);
  }
  size_t SetAsideFiles() const {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(m_root.Path()))
      count += entry.path().filename().string().find("-set-aside-") != std::string::npos;
    return count;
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
  const Bytes hostile = row.lay(uint64_t(st.st_dev), uint64_t(st.st_ino), length, block);
  const std::string name = std::string(row.file) == "log" ? m_path + "-redo" : m_path + "-journal-00000000000000aa";
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(hostile.data()), std::streamsize(hostile.size()));
    ASSERT_TRUE(out.good());
  }

  const long before = MaxResidentKiB();
  ExpectOpens();
  EXPECT_LT(MaxResidentKiB() - before, 256 * 1024) << "KiB more at the peak";
  EXPECT_LT(FileLength(), UINT64(64) << 20);
  EXPECT_EQ(SetAsideFiles(), row.setAside ? 1u : 0u);
  size_t lines = 0;
  for (const platform::EventLogEntry& entry : platform::ReadEventLog())
    lines += entry.source == u"VantyxStorage" && !entry.strings.empty() &&
             entry.strings[0].find(u"set aside") != std::u16string::npos;
  EXPECT_EQ(lines, row.setAside ? 1u : 0u);
  ExpectOpens();
  EXPECT_EQ(SetAsideFiles(), row.setAside ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoHostileTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
