// The redo log keeps its blocks across a reset: a new generation's batches are written
// over the old one's. Whatever a power cut leaves of a reset and the appends after it, a
// replay applies the old generation's batches (the new header did not land) or a prefix of
// the new one's, never an old batch under the new header.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "storage/engine/log/redo_log.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/temp_root.h"

namespace {

using testing_support::FaultFileIo;
using Bytes = std::vector<BYTE>;

constexpr uint64_t kDevice = 7, kInode = 11;

// Batch k of generation g: one image of `size` bytes of value g * 16 + k at block k.
Bytes BatchBytes(uint64_t generation, int k, DWORD size) { return Bytes(size, BYTE(generation * 16 + k)); }

// Appends `batches` batches of generation `generation`, synced after the `synced` first.
void AppendBatches(CRedoLog& log, const CRedoLog::Header& header, int batches, int synced, DWORD size, uint64_t* end) {
  for (int k = 0; k < batches; ++k) {
    const Bytes bytes = BatchBytes(header.generation, k, size);
    ASSERT_TRUE(log.Append(header, *end, {{uint64_t(k) * 4096, bytes.data(), size}}, end));
    if (k + 1 == synced) {
      ASSERT_TRUE(log.Sync());
    }
  }
}

// The batches a replay of the log at `path` applies, as (generation, index) read back from
// their bytes; the header's generation in *generation.
std::vector<std::pair<uint64_t, int>> Replayed(const std::string& path, uint64_t* generation) {
  std::vector<std::pair<uint64_t, int>> applied;
  auto log = CRedoLog::Open(path, {kDevice, kInode, 0}, -1);
  CRedoLog::Header header;
  *generation = 0;
  if (!log || !log->ReadHeader(&header)) return applied;
  *generation = header.generation;
  uint64_t end = 0;
  const auto replayed = log->Replay(
      header, CRedoLog::kHeaderSize, SIZE_MAX, 1 << 20,
      [&](uint64_t at, const BYTE* bytes, DWORD count) {
        if (count) applied.emplace_back(bytes[0] / 16, int(at / 4096));
        return true;
      },
      &end);
  EXPECT_EQ(replayed, CRedoLog::Replayed::kDone);
  return applied;
}

struct ReuseRow {
  const char* name;
  DWORD oldSize;  // bytes per batch of the old generation
  DWORD newSize;  // and of the new one: equal sizes put old frames exactly where a new batch ends
};

const ReuseRow kReuseRows[] = {
    {"OldFramesWhereTheNewBatchesEnd", 100, 100},
    {"OldFramesAcrossTheNewBatches", 3000, 700},
    {"OldGenerationCutBackToTheBound", 3u << 20, 700},
};

void PrintTo(const ReuseRow& row, std::ostream* out) { *out << row.name; }

class RedoLogReuseTest : public ::testing::TestWithParam<ReuseRow> {};

TEST_P(RedoLogReuseTest, EveryPowerCutReplaysOneGenerationsPrefix) {
  const ReuseRow row = GetParam();
  testing_support::TempRoot root;
  const std::string folder = root / "live";
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  const std::string path = folder + "/db-redo";
  constexpr int kOld = 6, kNew = 4, kNewSynced = 2;
  FaultFileIo io(folder);
  size_t resetAt = 0;
  {
    // Its name synced in the folder, as the engine's opener does.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    auto log = CRedoLog::Open(path, {kDevice, kInode, 0}, dir);
    ::close(dir);
    ASSERT_TRUE(log);
    ASSERT_TRUE(log->Reset(1, true));
    CRedoLog::Header header;
    ASSERT_TRUE(log->ReadHeader(&header));
    uint64_t end = CRedoLog::kHeaderSize;
    AppendBatches(*log, header, kOld, kOld, row.oldSize, &end);
    resetAt = io.HistorySize();
    ASSERT_TRUE(log->Reset(2, false));
    ASSERT_GE(std::filesystem::file_size(path), std::min(end, CRedoLog::kKeepBytes)) << "the reset cut the log";
    ASSERT_TRUE(log->ReadHeader(&header));
    end = CRedoLog::kHeaderSize;
    AppendBatches(*log, header, kNew, kNewSynced, row.newSize, &end);
  }
  int checked = 0;
  for (size_t cut = resetAt; cut <= io.HistorySize(); ++cut) {
    for (const FaultFileIo::CrashState& state : io.StatesAt(cut)) {
      const std::string copy = root / ("cut" + std::to_string(checked++));
      ASSERT_TRUE(std::filesystem::create_directory(copy));
      ASSERT_TRUE(io.Materialize(cut, state.choice, copy));
      uint64_t generation = 0;
      const auto applied = Replayed(copy + "/db-redo", &generation);
      const int batches = generation == 1 ? kOld : kNew;
      ASSERT_TRUE(generation == 1 || generation == 2) << "cut " << cut << ", " << state.description;
      ASSERT_LE(applied.size(), size_t(batches)) << "cut " << cut << ", " << state.description;
      for (size_t k = 0; k < applied.size(); ++k)
        EXPECT_EQ(applied[k], std::make_pair(generation, int(k))) << "cut " << cut << ", " << state.description;
      // Synced batches are always there: the old ones all, the new ones' synced prefix.
      if (generation == 1) {
        EXPECT_EQ(applied.size(), size_t(kOld)) << "cut " << cut << ", " << state.description;
      }
    }
  }
  // Once the new generation's first batches were synced, no cut loses them.
  const auto syncs = io.SyncPoints();
  ASSERT_FALSE(syncs.empty());
  uint64_t generation = 0;
  const std::string last = root / "last";
  ASSERT_TRUE(std::filesystem::create_directory(last));
  ASSERT_TRUE(io.Materialize(syncs.back(), {FaultFileIo::Pick::None(), {}}, last));
  const auto applied = Replayed(last + "/db-redo", &generation);
  EXPECT_EQ(generation, 2u);
  EXPECT_EQ(applied.size(), size_t(kNewSynced));
  EXPECT_GT(checked, 10);
}

INSTANTIATE_TEST_SUITE_P(Rows, RedoLogReuseTest, ::testing::ValuesIn(kReuseRows),
                         [](const ::testing::TestParamInfo<ReuseRow>& info) { return std::string(info.param.name); });

TEST(RedoLogLength, TheLogGrowsInStepsAndAResetCutsWhenAskedOrBackToItsBound) {
  testing_support::TempRoot root;
  const std::string path = root / "db-redo";
  auto log = CRedoLog::Open(path, {kDevice, kInode, 0}, -1);
  ASSERT_TRUE(log);
  ASSERT_TRUE(log->Reset(1, true));
  CRedoLog::Header header;
  ASSERT_TRUE(log->ReadHeader(&header));
  uint64_t end = CRedoLog::kHeaderSize;
  const Bytes bytes(5000, 0x42);
  ASSERT_TRUE(log->Append(header, end, {{0, bytes.data(), DWORD(bytes.size())}}, &end));
  EXPECT_EQ(std::filesystem::file_size(path), CRedoLog::kGrowBytes);
  // A batch across the step grows the file to the next one.
  const Bytes large(CRedoLog::kGrowBytes, 0x43);
  ASSERT_TRUE(log->Append(header, end, {{0, large.data(), DWORD(large.size())}}, &end));
  EXPECT_EQ(std::filesystem::file_size(path), 2 * uint64_t(CRedoLog::kGrowBytes));

  ASSERT_TRUE(log->Reset(2, false));
  EXPECT_EQ(std::filesystem::file_size(path), 2 * uint64_t(CRedoLog::kGrowBytes));
  ASSERT_TRUE(log->Reset(3, true));
  EXPECT_EQ(std::filesystem::file_size(path), CRedoLog::kHeaderSize);
  // A log past its bound (a large batch made it so) is cut back to it even when the reset
  // keeps blocks, and the next generation goes on over what is left.
  std::filesystem::resize_file(path, CRedoLog::kKeepBytes * 2 + 1);
  ASSERT_TRUE(log->Reset(4, false));
  EXPECT_EQ(std::filesystem::file_size(path), CRedoLog::kKeepBytes);
  ASSERT_TRUE(log->ReadHeader(&header));
  end = CRedoLog::kHeaderSize;
  ASSERT_TRUE(log->Append(header, end, {{0, large.data(), DWORD(large.size())}}, &end));
  EXPECT_EQ(std::filesystem::file_size(path), CRedoLog::kKeepBytes);
  ASSERT_TRUE(log->Reset(5, true));
  EXPECT_EQ(std::filesystem::file_size(path), CRedoLog::kHeaderSize);
}

}  // namespace
