#include "common/text/base64.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/temp_root.h"

namespace {

class Base64 : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

struct Vector {
  std::string plain;
  std::string encoded;
};

// RFC 4648 section 10, and the short groups of the three-byte examples.
const Vector kVectors[] = {
    {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},       {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
    {"ab", "YWI="},    {"a", "YQ=="},
};

TEST_F(Base64, EncodesStandardVectors) {
  for (const auto& v : kVectors) EXPECT_EQ(Base64Encode(v.plain.data(), v.plain.size()), v.encoded) << v.plain;
}

TEST_F(Base64, DecodesStandardVectors) {
  for (const auto& v : kVectors) EXPECT_EQ(Base64Decode(v.encoded), v.plain) << v.encoded;
}

TEST_F(Base64, EncodeOfNothingIsEmpty) {
  EXPECT_EQ(Base64Encode(nullptr, 5), "");
  EXPECT_EQ(Base64Encode("abc", 0), "");
}

TEST_F(Base64, AllByteValuesRoundTripWithoutLineBreaks) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += char(i);
  for (size_t n : {size_t(254), size_t(255), size_t(256)}) {
    std::string encoded = Base64Encode(bytes.data(), n);
    EXPECT_EQ(encoded.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(encoded), bytes.substr(0, n));
  }
  EXPECT_EQ(Base64Encode("\xFB\xFF", 2), "+/8=");
}

TEST_F(Base64, DecoderStopsAtPaddingOrForeignCharacter) {
  const Vector cases[] = {
      {"a", "YW"},                 // two characters of a last group give one byte
      {"ab", "YWI"},               // three give two
      {"abc", "YWJjY"},            // a single trailing character gives nothing
      {"abc", "YWJj and more"},    // a blank ends the text
      {"a", "YQ==YWJj"},           // so does the first "="
      {"abc", "YWJj\nYWJj"},       // line breaks are not skipped
      {"abc", "YWJj\xC3\xA9YWJj"}, // nor bytes outside ASCII
      {"", "-_"},                  // the URL alphabet is foreign
      {"abca", "YWJjYW=j"},        // an end inside a group after whole groups
      {"abcab", "YWJjYWI=YWJj"},   // padding mid-text ends it too
      {"abc", "YWJjY\x80WJj"},     // a foreign byte as the second of a group
  };
  for (const auto& c : cases) EXPECT_EQ(Base64Decode(c.encoded), c.plain) << c.encoded;
  EXPECT_EQ(Base64Decode(std::string("YWJj\0YWJj", 9)), "abc");
}

TEST_F(Base64, DecodeIntoReplacesWhatTheBufferHeld) {
  std::string bytes = "a much longer text held before";
  Base64Decode("Zm9vYmFy", &bytes);
  EXPECT_EQ(bytes, "foobar");
  Base64Decode("", &bytes);
  EXPECT_EQ(bytes, "");
}

}  // namespace
