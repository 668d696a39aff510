/*
 * Checks the MD5 class against the RFC 1321 vectors and checks that a fresh hasher yields the
 * empty-message digest. It also checks that any split of the input, down to single bytes, gives
 * the digest of one whole call. The first HexDigest fixes the result: later updates do not change
 * it.
 */
#include "service_provider/base/md5_digest.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_root.h"

namespace {

class Md5 : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

struct Vector {
  std::string message;
  std::string digest;
};

// The test suite of RFC 1321, appendix A.5.
const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST_F(Md5, ReproducesTheRfc1321Suite) {
  for (const auto& v : kRfc1321) {
    MD5 md5;
    md5.UpdateString(v.message);
    EXPECT_EQ(md5.HexDigest(), v.digest) << v.message;
  }
}

TEST_F(Md5, NothingFedGivesTheDigestOfTheEmptyMessage) {
  MD5 md5;
  EXPECT_EQ(md5.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5, IncrementalFeedingEqualsOneCall) {
  // Long enough to cross two 64-byte blocks, with bytes above 0x7F and zero bytes.
  std::string message;
  // Byte i is (i*37)&0xFF: for example i=4 gives 148, above 0x7F, and i=0 gives zero. The 150
  // bytes exceed the 128 of two 64-byte blocks.
  for (int i = 0; i < 150; ++i) message += char((i * 37) & 0xFF);
  MD5 whole;
  whole.Update(message.data(), message.size());
  const std::string expected = whole.HexDigest();
  // 32 hex characters make up the 128-bit digest.
  ASSERT_EQ(expected.size(), 32u);

  // The split runs from 0 to the full size, so it includes an empty first part and an empty second
  // part.
  for (size_t split = 0; split <= message.size(); ++split) {
    MD5 parts;
    parts.Update(message.data(), split);
    parts.UpdateString(message.substr(split));
    ASSERT_EQ(parts.HexDigest(), expected) << "split at " << split;
  }
  MD5 bytewise;
  for (char c : message) bytewise.Update(&c, 1);
  EXPECT_EQ(bytewise.HexDigest(), expected);
}

TEST_F(Md5, HexDigestIsCompletedOnceAndRepeated) {
  MD5 md5;
  md5.UpdateString("abc");
  const std::string first = md5.HexDigest();
  EXPECT_EQ(first, "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(md5.HexDigest(), first);
  // Input fed after the first HexDigest leaves the reported digest unchanged.
  md5.UpdateString("more");
  EXPECT_EQ(md5.HexDigest(), first);
}

}  // namespace
