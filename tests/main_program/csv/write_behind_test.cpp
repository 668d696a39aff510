#include "main_program/csv/write_behind.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    for (size_t size : {size_t(0), size_t(1), size_t(3), size_t(4096), csv::WriteBehind::kHeldBytes - 1,
                        csv::WriteBehind::kHeldBytes, 3 * csv::WriteBehind::kHeldBytes + 5, size_t(17)}) {
      std::string bytes(size, '\0');
      for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + (given.size() + i) % 26);
      given += bytes;
      EXPECT_TRUE(writes.Write(bytes));
    }
    EXPECT_TRUE(writes.Finish());
  }
  EXPECT_EQ(got.size(), given.size());
  EXPECT_TRUE(got == given);
  EXPECT_LE(longest, csv::WriteBehind::kHeldBytes);
}

// Once the sink refuses bytes, nothing more reaches it, writes answer false soon after,
// and Finish says so.
TEST(WriteBehindTest, ARefusalEndsTheWrites) {
  std::vector<size_t> pieces;
  csv::WriteBehind writes([&](std::string_view piece) {
    pieces.push_back(piece.size());
    return false;
  });
  const std::string bytes(csv::WriteBehind::kHeldBytes, 'x');
  int accepted = 0;
  for (int i = 0; i < 8 && writes.Write(bytes); ++i) ++accepted;
  // The first piece is refused; at most the one filling meanwhile is taken after it.
  EXPECT_LE(accepted, 2);
  EXPECT_FALSE(writes.Write("more"));
  EXPECT_FALSE(writes.Finish());
  EXPECT_EQ(pieces.size(), 1u);
}

}  // namespace
