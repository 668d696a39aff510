/*
 * Checks a mixed set of helpers through tables of inputs and expected results, including null,
 * zero-count and too-small-buffer cases. Results that are new arrays go into WidePtr so they are
 * freed with delete[]. GetModuleFolder is checked against the platform's executable folder, and
 * the text checks use the same rows as the number-text tests.
 */
#include "common/utility_helpers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"

namespace {

struct WideDeleter {
  void operator()(WCHAR* p) const { delete[] p; }
};
using WidePtr = std::unique_ptr<WCHAR[], WideDeleter>;

TEST(UtilityHelpers, NextPrime) {
  const std::pair<UINT, UINT> cases[] = {
      {0, 3}, {1, 3}, {2, 5}, {3, 5}, {4, 7}, {6, 11}, {7, 11}, {8, 11}, {20, 23}, {24, 29}, {100, 103},
      {1000, 1009}, {4294967290u, 4294967291u}, {4294967291u, 4294967291u}, {0xFFFFFFFFu, 4294967291u},
  };
  // Below 4294967291 each result is strictly above n, so 7 gives 11 and 0 or 1 give 3; from
  // 4294967291 up, 0xFFFFFFFF included, the result stays 4294967291 instead of wrapping.
  for (auto [n, want] : cases) EXPECT_EQ(NextPrime(n), want) << n;
}

TEST(UtilityHelpers, IntegerAndDecimalText) {
  struct Row {
    const char16_t* text;
    BOOL minus;
    BOOL integer;
    BOOL decimal;
  } rows[] = {
      {u"  -12", TRUE, TRUE, TRUE},  {u"-", TRUE, TRUE, TRUE},     {u"12 ", TRUE, FALSE, FALSE},
      {u"", TRUE, FALSE, FALSE},     {u"   ", TRUE, FALSE, FALSE}, {u"-12", FALSE, FALSE, TRUE},
      {u"0042", FALSE, TRUE, TRUE},  {u"1.2.3", TRUE, FALSE, TRUE}, {u".", TRUE, FALSE, TRUE},
      {u"1a", TRUE, FALSE, FALSE},   {u"--1", TRUE, FALSE, FALSE}, {u"1-", TRUE, FALSE, FALSE},
  };
  for (const auto& r : rows) {
    DWORD n = DWORD(std::char_traits<char16_t>::length(r.text));
    // With minus FALSE a leading '-' fails IsIntegerText, as in "-12", while IsDecimalNumberText
    // has no such switch and accepts it.
    EXPECT_EQ(IsIntegerText(r.text, n, r.minus), r.integer) << platform::Utf16ToUtf8(r.text);
    EXPECT_EQ(IsDecimalNumberText(r.text, n), r.decimal) << platform::Utf16ToUtf8(r.text);
  }
  // A zero count fails even when the text holds digits.
  EXPECT_FALSE(IsIntegerText(u"123", 0, TRUE));
  EXPECT_TRUE(IsIntegerText(u"12x", 2, TRUE));  // only the counted characters matter
}

TEST(UtilityHelpers, LanguageCodeFromLcid) {
  const std::pair<LCID, const char16_t*> rows[] = {
      {0x804, u"CHS"}, {0x409, u"WWE"}, {0x404, u"CHT"}, {0xC04, u"ZZH"}, {0x411, u"JPN"},
      {0x412, u"KOR"}, {0x407, u"GER"}, {0x40C, u"FRA"}, {0x40A, u"ESP"}, {0x419, u"RUS"},
  };
  for (auto [id, code] : rows) {
    ASSERT_NE(LanguageCodeFromLcid(id), nullptr);
    EXPECT_EQ(std::u16string(LanguageCodeFromLcid(id)), code);
  }
  EXPECT_EQ(LanguageCodeFromLcid(0x10804), nullptr);  // sort identifier in the upper bits
  // Zero matches no row and gives null.
  EXPECT_EQ(LanguageCodeFromLcid(0), nullptr);
}

TEST(UtilityHelpers, StringsAndLowering) {
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  WidePtr d(DuplicateString(u"Ab\u00C4"));
  EXPECT_EQ(std::u16string(d.get()), u"Ab\u00C4");
  EXPECT_EQ(MakeLowerString(nullptr), E_FAIL);
  EXPECT_EQ(MakeLowerString(d.get()), S_OK);
  EXPECT_EQ(std::u16string(d.get()), u"ab\u00C4");  // only A-Z change
}

TEST(UtilityHelpers, MultiByteToWideString) {
  EXPECT_EQ(MultiByteToWideString(nullptr, 65001, -1), nullptr);
  // A zero count gives null rather than an empty string.
  EXPECT_EQ(MultiByteToWideString("abc", 65001, 0), nullptr);
  WidePtr u(MultiByteToWideString("\xE4\xB8\xAD" "a", 65001, -1));
  EXPECT_EQ(std::u16string(u.get()), u"\u4E2Da");
  WidePtr g(MultiByteToWideString("\xD6\xD0xyz", 936, 3));  // GBK, counted bytes
  EXPECT_EQ(std::u16string(g.get()), u"\u4E2Dx");
  // An invalid byte turns into U+FFFD instead of failing.
  WidePtr bad(MultiByteToWideString("\xFF", 65001, 1));
  EXPECT_EQ(std::u16string(bad.get()), u"\uFFFD");
}

TEST(UtilityHelpers, GetModuleFolder) {
  WCHAR buf[4096];
  DWORD count = 4096;
  // count goes in as the buffer size and comes back as the folder's length without the terminator.
  ASSERT_EQ(GetModuleFolder(buf, &count), S_OK);
  std::u16string folder(buf, count);
  EXPECT_EQ(folder, platform::Utf8ToUtf16(platform::GetExecutableFolder()));
  EXPECT_EQ(folder.back(), u'/');
  DWORD tooSmall = count;  // no room for the terminator
  // A size equal to the length fails, so the buffer must hold length + 1 units.
  EXPECT_EQ(GetModuleFolder(buf, &tooSmall), E_FAIL);
  // Either pointer being null gives E_INVALIDARG.
  EXPECT_EQ(GetModuleFolder(nullptr, &count), E_INVALIDARG);
  EXPECT_EQ(GetModuleFolder(buf, nullptr), E_INVALIDARG);
}

}  // namespace
