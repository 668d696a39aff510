// A batch's note (the family of journals its writer may leave hot) is read where the batch
// begins, with one frame, and writes nothing at its replay; a batch without one (an earlier
// version's) is told apart from a place where no batch begins, and a note anywhere but at
// a batch's start is a batch the engine never writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "storage/engine/log/log_io.h"
#include "storage/engine/log/redo_log.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/temp_root.h"

namespace {

using Bytes = std::vector<BYTE>;

constexpr uint64_t kDevice = 7, kInode = 11;
constexpr uint64_t kNote = (uint64_t(1) << 63) | 0x123456789ABCDEull;

class RedoNoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_log = CRedoLog::Open(m_path, {kDevice, kInode, 0}, -1);
    ASSERT_TRUE(m_log);
    ASSERT_TRUE(m_log->Reset(1, true));
    ASSERT_TRUE(m_log->ReadHeader(&m_header));
  }
  // What a replay from the header applies, as (offset, first byte); its result in *result.
  std::vector<std::pair<uint64_t, BYTE>> Replayed(CRedoLog::Replayed* result, uint64_t* end) {
    std::vector<std::pair<uint64_t, BYTE>> applied;
    *result = m_log->Replay(
        m_header, CRedoLog::kHeaderSize, SIZE_MAX, 1 << 20,
        [&](uint64_t at, const BYTE* bytes, DWORD count) {
          applied.emplace_back(at, count && bytes ? bytes[0] : 0);
          return true;
        },
        end);
    return applied;
  }

  testing_support::TempRoot m_root;
  std::string m_path = m_root / "db-redo";
  std::unique_ptr<CRedoLog> m_log;
  CRedoLog::Header m_header;
};

TEST_F(RedoNoteTest, ANoteIsReadWhereItsBatchBeginsAndReplaysAsNothing) {
  const Bytes first(100, 0x11), second(100, 0x22);
  const uint64_t noted = CRedoLog::kHeaderSize;
  uint64_t unnoted = 0, end = 0;
  ASSERT_TRUE(m_log->Append(m_header, noted, {{4096, first.data(), DWORD(first.size())}}, &unnoted, {}, kNote));
  ASSERT_TRUE(m_log->Append(m_header, unnoted, {{8192, second.data(), DWORD(second.size())}}, &end));

  uint64_t note = 0;
  EXPECT_EQ(m_log->NoteAt(m_header, noted, &note), CRedoLog::Noted::kNoted);
  EXPECT_EQ(note, kNote);
  EXPECT_EQ(m_log->NoteAt(m_header, unnoted, &note), CRedoLog::Noted::kUnnoted) << "an earlier version's batch";
  EXPECT_EQ(m_log->NoteAt(m_header, end, &note), CRedoLog::Noted::kNone) << "past the last batch";
  EXPECT_EQ(m_log->NoteAt(m_header, noted + CRedoLog::kFrameHeaderSize, &note), CRedoLog::Noted::kNone)
      << "inside a batch";
  EXPECT_EQ(m_log->NoteAt(m_header, uint64_t(1) << 40, &note), CRedoLog::Noted::kNone) << "past the file";

  CRedoLog::Replayed result = CRedoLog::Replayed::kFailed;
  uint64_t replayedTo = 0;
  const auto applied = Replayed(&result, &replayedTo);
  EXPECT_EQ(result, CRedoLog::Replayed::kDone);
  EXPECT_EQ(replayedTo, end);
  EXPECT_EQ(applied, (std::vector<std::pair<uint64_t, BYTE>>{{4096, 0x11}, {8192, 0x22}}));
  EXPECT_EQ(m_log->ChainEnd(m_header, 1 << 20), end);
}

// Notes as a member could write them: the first frame with bytes counted, or after a frame.
TEST_F(RedoNoteTest, ANoteThatIsNotABatchsFirstFrameOrCountsBytesBreaksABound) {
  for (const bool counted : {true, false}) {
    SCOPED_TRACE(counted ? "a note that counts bytes" : "a note after an image");
    ASSERT_TRUE(m_log->Reset(m_header.generation + 1, true));
    ASSERT_TRUE(m_log->ReadHeader(&m_header));
    const Bytes image(16, 0x33);
    uint32_t chain = uint32_t(m_header.salt ^ (m_header.salt >> 32));
    const uint32_t generation = uint32_t(m_header.generation);
    Bytes batch;
    if (counted) {
      engine_test::PutFrame(batch, &chain, generation, 5, kNote, 8);
    } else {
      engine_test::PutFrame(batch, &chain, generation, engine_test::kFrameImage, 0, 16, &image);
      engine_test::PutFrame(batch, &chain, generation, 5, kNote, 0);
    }
    engine_test::PutFrame(batch, &chain, generation, engine_test::kFrameCommit, 0, counted ? 1 : 2);
    const int fd = ::open(m_path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(log_io::WriteAll(fd, batch.data(), batch.size(), CRedoLog::kHeaderSize));
    ::close(fd);
    CRedoLog::Replayed result = CRedoLog::Replayed::kDone;
    uint64_t end = 0;
    EXPECT_TRUE(Replayed(&result, &end).empty());
    EXPECT_EQ(result, CRedoLog::Replayed::kHostile);
  }
}

}  // namespace
