/*
 * Checks conversion between multi-byte text in a numbered code page and wide text, and the lookup
 * of a three-letter language code from a locale identifier. Each converter returns a new array
 * that the caller frees with delete[], either by hand or through WidePtr. A count of -1 means read
 * up to the terminator; other counts read exactly that many units. Null input, zero counts and
 * invalid bytes are each covered.
 */
#include "common/text/codepage_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Frees a converter's result with delete[] when the WidePtr leaves scope, so a failed check does
// not leak it.
struct WideDeleter {
  void operator()(WCHAR* p) const { delete[] p; }
};
using WidePtr = std::unique_ptr<WCHAR[], WideDeleter>;

TEST(WideToMultiByteString, Utf8) {
  struct {
    const char16_t* text;
    int count;
    const char* bytes;
  } cases[] = {
      {u"abc", -1, "abc"},
      {u"abc", 2, "ab"},
      {u"abc", 0, ""},
      {u"", -1, ""},
      {u"\u5C9A\u5C7F", -1, "\xE5\xB2\x9A\xE5\xB1\xBF"},
      {u"a\u00E9", -1, "a\xC3\xA9"},
  };
  for (const auto& c : cases) {
    // Counts work as prefixes: "abc" with count 2 gives "ab", and count 0 gives an empty string
    // that is not null.
    char* out = WideToMultiByteString(c.text, 65001, c.count);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.bytes);
    delete[] out;
  }
  EXPECT_EQ(WideToMultiByteString(nullptr, 65001, -1), nullptr);
}

TEST(CodePageText, MultiByteToWideString) {
  EXPECT_EQ(MultiByteToWideString(nullptr, 65001, -1), nullptr);
  // In this direction a zero count gives null, not an empty string as in WideToMultiByteString.
  EXPECT_EQ(MultiByteToWideString("abc", 65001, 0), nullptr);
  WidePtr u(MultiByteToWideString("\xE4\xB8\xAD" "a", 65001, -1));
  EXPECT_EQ(std::u16string(u.get()), u"\u4E2Da");
  // Only the first 3 bytes are read: the two-byte character and x, so "yz" never appears in the
  // result.
  WidePtr g(MultiByteToWideString("\xD6\xD0xyz", 936, 3));  // GBK, counted bytes
  EXPECT_EQ(std::u16string(g.get()), u"\u4E2Dx");
  // A lone invalid byte becomes the replacement character U+FFFD rather than a failure.
  WidePtr bad(MultiByteToWideString("\xFF", 65001, 1));
  EXPECT_EQ(std::u16string(bad.get()), u"\uFFFD");
}

TEST(CodePageText, LanguageCodeFromLcid) {
  const std::pair<LCID, const char16_t*> rows[] = {
      {0x804, u"CHS"}, {0x409, u"WWE"}, {0x404, u"CHT"}, {0xC04, u"ZZH"}, {0x411, u"JPN"},
      {0x412, u"KOR"}, {0x407, u"GER"}, {0x40C, u"FRA"}, {0x40A, u"ESP"}, {0x419, u"RUS"},
  };
  for (auto [id, code] : rows) {
    ASSERT_NE(LanguageCodeFromLcid(id), nullptr);
    EXPECT_EQ(std::u16string(LanguageCodeFromLcid(id)), code);
  }
  EXPECT_EQ(LanguageCodeFromLcid(0x10804), nullptr);  // sort identifier in the upper bits
  // Zero matches no row and gives null rather than a default code.
  EXPECT_EQ(LanguageCodeFromLcid(0), nullptr);
}

}  // namespace
