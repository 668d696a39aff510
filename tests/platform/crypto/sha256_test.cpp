/*
 * Checks platform::Sha256Digest against known digests for three messages, and its handling of null
 * data. Hex turns the digest into two lowercase hex digits per byte so results compare as strings.
 */
#include "platform/crypto/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Hex(const BYTE (&digest)[platform::kSha256DigestSize]) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (BYTE b : digest) {
    // High nibble first, so byte 0xba becomes "ba".
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

TEST(Sha256, ReproducesTheFips180Examples) {
  struct Vector {
    std::string message;
    std::string digest;
  } vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const Vector& v : vectors) {
    BYTE digest[platform::kSha256DigestSize] = {};
    ASSERT_TRUE(platform::Sha256Digest(v.message.data(), v.message.size(), digest)) << v.message;
    EXPECT_EQ(Hex(digest), v.digest) << v.message;
  }
}

TEST(Sha256, NullDataIsRefusedUnlessEmpty) {
  BYTE digest[platform::kSha256DigestSize] = {};
  // Null with a nonzero length is refused; null with length 0 is the empty message and gives the
  // same digest as the "" vector above.
  EXPECT_FALSE(platform::Sha256Digest(nullptr, 1, digest));
  ASSERT_TRUE(platform::Sha256Digest(nullptr, 0, digest));
  EXPECT_EQ(Hex(digest), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
