#include "main_program/csv/write_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// The bytes of `size` that follow `before` bytes given earlier: a pattern that shows order.
std::string Bytes(size_t before, size_t size) {
  constexpr size_t kStep = 26 * 40000;  // whole cycles, so each step starts as the first
  static const std::string kCycles = [] {
    std::string cycles(kStep + 26, '\0');
    for (size_t i = 0; i < cycles.size(); ++i) cycles[i] = char('a' + i % 26);
    return cycles;
  }();
  std::string bytes;
  bytes.reserve(size);
  for (size_t at = 0; at < size; at += kStep) bytes.append(kCycles, (before + at) % 26, std::min(kStep, size - at));
  return bytes;
}

// Bytes of every size, some longer than what is held at once, reach the sink whole and in
// order, in pieces no longer than that.
TEST(WriteBehindTest, TheSinkGetsEveryByteInOrder) {
  std::string got;
  size_t longest = 0;
  std::string given;
  {
    csv::WriteBehind writes([&](std::string_view piece) {
      longest = std::max(longest, piece.size());
      got.append(piece);
      return true;
    });
    for (size_t size :
         {size_t(0), size_t(1), size_t(3), size_t(4096), csv::WriteBehind::kHeldBytes - 1, csv::WriteBehind::kHeldBytes,
          csv::WriteBehind::kDirectBytes, 3 * csv::WriteBehind::kHeldBytes + 5, size_t(17)}) {
      const std::string bytes = Bytes(given.size(), size);
      given += bytes;
      EXPECT_TRUE(writes.Write(bytes));
    }
    EXPECT_TRUE(writes.Finish());
  }
  ASSERT_GT(given.size(), csv::WriteBehind::kDirectBytes);
  EXPECT_EQ(got.size(), given.size());
  EXPECT_TRUE(got == given);
  EXPECT_LE(longest, csv::WriteBehind::kHeldBytes);
}

// Up to kDirectBytes the sink gets each piece at once on the writer's thread (a short file
// starts no thread); the bytes past them reach it on another thread.
TEST(WriteBehindTest, OnlyBytesPastTheDirectOnesGoToAThread) {
  const std::thread::id writer = std::this_thread::get_id();
  size_t direct = 0;
  size_t behind = 0;
  std::string got;
  std::string given;
  csv::WriteBehind writes([&](std::string_view piece) {
    (std::this_thread::get_id() == writer ? direct : behind) += piece.size();
    got.append(piece);
    return true;
  });
  const size_t piece = size_t(256) << 10;
  for (size_t n = 0; n < csv::WriteBehind::kDirectBytes / piece; ++n) {
    given += Bytes(given.size(), piece);
    ASSERT_TRUE(writes.Write(std::string_view(given).substr(given.size() - piece)));
    EXPECT_EQ(got.size(), given.size()) << "piece " << n << " waits for a thread";
  }
  EXPECT_EQ(direct, csv::WriteBehind::kDirectBytes);
  given += Bytes(given.size(), 3 * piece + 1);
  EXPECT_TRUE(writes.Write(std::string_view(given).substr(csv::WriteBehind::kDirectBytes)));
  EXPECT_TRUE(writes.Finish());
  EXPECT_EQ(direct, csv::WriteBehind::kDirectBytes);
  EXPECT_EQ(behind, 3 * piece + 1);
  EXPECT_TRUE(got == given);
}

// Once the sink refuses bytes, nothing more reaches it, writes answer false soon after,
// and Finish says so: a refusal of the direct bytes and one on the thread past them.
TEST(WriteBehindTest, ARefusalEndsTheWrites) {
  for (const size_t accepting : {size_t(0), csv::WriteBehind::kDirectBytes}) {
    SCOPED_TRACE(accepting);
    std::vector<size_t> pieces;
    size_t taken = 0;
    csv::WriteBehind writes([&](std::string_view piece) {
      pieces.push_back(piece.size());
      taken += piece.size();
      return taken <= accepting;
    });
    const std::string bytes(csv::WriteBehind::kHeldBytes, 'x');
    const size_t before = accepting / bytes.size();
    for (size_t i = 0; i < before; ++i) ASSERT_TRUE(writes.Write(bytes));
    int accepted = 0;
    for (int i = 0; i < 8 && writes.Write(bytes); ++i) ++accepted;
    // The first piece past `accepting` is refused; at most the one filling meanwhile is
    // taken after it.
    EXPECT_LE(accepted, 2);
    EXPECT_FALSE(writes.Write("more"));
    EXPECT_FALSE(writes.Finish());
    EXPECT_EQ(pieces.size(), before + 1);
  }
}

}  // namespace
