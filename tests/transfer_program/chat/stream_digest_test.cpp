#include "transfer_program/chat/stream_digest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

std::string Text(const BYTE (&digest)[platform::kMd5DigestSize]) { return platform::Md5Text(digest); }

std::string DigestOf(const std::string& bytes) {
  BYTE digest[platform::kMd5DigestSize] = {};
  EXPECT_TRUE(platform::Md5Digest(bytes.data(), bytes.size(), digest));
  return Text(digest);
}

FrameBytes Bytes(const std::string& text) { return FrameBytes(text.begin(), text.end()); }

// Blocks handed one after another, more of them than may wait at once, give the digest of
// all their bytes in order.
TEST(StreamDigest, GivesTheDigestOfEveryBlockInOrder) {
  const struct {
    std::vector<size_t> blocks;
  } kCases[] = {
      {{}},
      {{0}},
      {{1}},
      {{64, 0, 63, 65}},
      {std::vector<size_t>(3 * CStreamDigest::kPending, 100000)},
  };
  for (const auto& c : kCases) {
    std::string all;
    CStreamDigest digest;
    for (size_t size : c.blocks) {
      std::string block(size, '\0');
      for (size_t i = 0; i < size; ++i) block[i] = char((all.size() + i) * 131 >> 3);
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
