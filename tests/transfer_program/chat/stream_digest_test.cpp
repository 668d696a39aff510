#include "transfer_program/chat/stream_digest.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/thread_sync.h"

namespace {

std::string Text(const BYTE (&digest)[platform::kMd5DigestSize]) { return platform::Md5Text(digest); }

std::string DigestOf(const std::string& bytes) {
  BYTE digest[platform::kMd5DigestSize] = {};
  EXPECT_TRUE(platform::Md5Digest(bytes.data(), bytes.size(), digest));
  return Text(digest);
}

FrameBytes Bytes(const std::string& text) { return FrameBytes(text.begin(), text.end()); }

// Blocks handed one after another, more of them than may wait at once, give the digest of
// all their bytes in order; a rest between them (a stalled transfer) ends the thread and
// loses nothing.
TEST(StreamDigest, GivesTheDigestOfEveryBlockInOrder) {
  const struct {
    std::vector<size_t> blocks;
    size_t restAfter = SIZE_MAX;  // the rest follows this many blocks
  } kCases[] = {
      {{}},
      {{0}},
      {{1}},
      {{64, 0, 63, 65}},
      {std::vector<size_t>(3 * CStreamDigest::kPending, 100000)},
      {std::vector<size_t>(3 * CStreamDigest::kPending, 100000), CStreamDigest::kPending},
      {{64, 0, 63, 65}, 4},
      {{}, 0},
  };
  const size_t threads = testing_support::ThreadsOfThisProcess();
  for (const auto& c : kCases) {
    std::string all;
    CStreamDigest digest;
    for (size_t n = 0; n <= c.blocks.size(); ++n) {
      if (n == c.restAfter) {
        digest.Rest();
        EXPECT_EQ(testing_support::ThreadsOfThisProcess(), threads) << "rest after " << n;
      }
      if (n == c.blocks.size()) break;
      std::string block(c.blocks[n], '\0');
      for (size_t i = 0; i < block.size(); ++i) block[i] = char((all.size() + i) * 131 >> 3);
      all += block;
      digest.Append(Bytes(block));
    }
    EXPECT_EQ(digest.Size(), all.size());
    BYTE out[platform::kMd5DigestSize] = {};
    ASSERT_TRUE(digest.Final(out)) << all.size();
    EXPECT_EQ(Text(out), DigestOf(all)) << all.size();
    EXPECT_FALSE(digest.Final(out));  // it takes nothing after the end
  }
}

// Destroyed with blocks still waiting, it drops them and its thread ends.
TEST(StreamDigest, EndsWithBlocksStillWaiting) {
  auto digest = std::make_unique<CStreamDigest>();
  for (size_t i = 0; i < CStreamDigest::kPending; ++i) digest->Append(FrameBytes(1 << 20, uint8_t(i)));
  digest.reset();
}

}  // namespace
