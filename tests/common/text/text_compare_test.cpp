/*
 * Checks case-insensitive comparison of UTF-16 text, the in-place sort built on it, and copying
 * and lowering strings. Only A to Z fold, and they fold to lower case, so '[' (0x5B) sorts before
 * 'a' (0x61) though it follows 'A'. CompareStringNoCase and CompareStringNoCaseN treat a null
 * pointer like an empty text, while CompareTextNoCase takes string views that may hold zero
 * characters. The sort test hands std::u16string buffers over as raw pointers, sorts the pointers,
 * and checks order and contents on large inputs.
 */
#include "common/text/text_compare.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/wstr.h"

namespace {

// Reduces a result to -1, 0 or 1 for rows where only the sign is fixed.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

struct WideDeleter {
  void operator()(WCHAR* p) const { delete[] p; }
};
using WidePtr = std::unique_ptr<WCHAR[], WideDeleter>;

TEST(CompareStringNoCase, Table) {
  struct {
    const char16_t* a;
    const char16_t* b;
    int sign;
    bool exact;  // the value itself, not only its sign
  } cases[] = {
      {u"abc", u"ABC", 0, true},     {nullptr, u"", 0, true},      {nullptr, nullptr, 0, true},
      {nullptr, u"a", -1, true},     {u"a", nullptr, 1, true},     {u"", u"a", -1, false},
      {u"abc", u"abd", -1, false},   {u"B", u"a", 1, false},       {u"ab", u"abc", -1, false},
      {u"[", u"a", -1, false},  // '[' sorts before the folded 'a', as in lower-case folding
      {u"\u00E4", u"\u00C4", 1, false},  // only A-Z fold
  };
  for (const auto& c : cases) {
    int r = CompareStringNoCase(c.a, c.b);
    // Rows with null or equal texts expect exactly -1, 0 or 1; the rest fix only the sign, since
    // the value there may be larger.
    if (c.exact) {
      EXPECT_EQ(r, c.sign);
    } else {
      EXPECT_EQ(Sign(r), c.sign);
    }
  }
}

// When one text is a prefix of the other the result is the length difference: "ab" (2) against
// "abcdef" (6) gives 2 - 6 = -4. The counts end each text, so "abcx" and "ABCy" at 3 are equal,
// and null counts as empty whatever its count.
TEST(CompareStringNoCaseN, Table) {
  struct {
    const char16_t* a;
    int la;
    const char16_t* b;
    int lb;
    int result;
  } cases[] = {
      {u"abc", 3, u"ABCD", 4, -1}, {u"ABCD", 4, u"abc", 3, 1},   {u"abcx", 3, u"ABCy", 3, 0},
      {u"ab", 2, u"abcdef", 6, -4}, {nullptr, 0, u"", 0, 0},      {nullptr, 5, nullptr, 0, 0},
      {u"x", 0, u"", 0, 0},         {nullptr, 0, u"a", 1, -1},    {u"a", 1, nullptr, 0, 1},
      {u"a", -3, u"b", 1, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CompareStringNoCaseN(c.a, c.la, c.b, c.lb), c.result);
  // Differing characters fix only the sign of the result.
  EXPECT_LT(CompareStringNoCaseN(u"abc", 3, u"abd", 3), 0);
  EXPECT_GT(CompareStringNoCaseN(u"b", 1, u"Abc", 3), 0);
}

TEST(CompareTextNoCase, Table) {
  using namespace std::string_view_literals;
  struct {
    std::u16string_view a, b;
    int result;
  } cases[] = {
      {u"abc", u"ABC", 0},          {u"abc", u"ABCD", -1},           {u"b", u"Abc", 1},
      {u"", u"", 0},                {u"", u"a", -1},                 {u"a\0b"sv, u"A\0c"sv, -1},
      {u"a\0"sv, u"a"sv, 1},        {u"\u00C4", u"\u00E4", -1},      {u"[", u"a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareTextNoCase(c.a, c.b), c.result);
    // Each row is also checked swapped, so the result must flip sign; zero characters are compared
    // like any other, making "a\0" greater than "a".
    EXPECT_EQ(CompareTextNoCase(c.b, c.a), -c.result);
  }
}

// The pointers point into the strings of names, which lives until the copies are made, so the
// sorted texts are read back in the new order.
std::vector<std::u16string> Sorted(std::vector<std::u16string> names) {
  std::vector<WCHAR*> ptrs;
  for (auto& n : names) ptrs.push_back(n.data());
  SortStringsNoCase(DWORD(ptrs.size()), ptrs.data());
  std::vector<std::u16string> out;
  for (WCHAR* p : ptrs) out.emplace_back(p);
  return out;
}

// True when every neighbouring pair is in non-decreasing case-insensitive order, so equal names
// with different case pass in either order.
bool IsSortedNoCase(const std::vector<std::u16string>& v) {
  for (size_t i = 1; i < v.size(); ++i) {
    if (CompareStringNoCase(v[i - 1].c_str(), v[i].c_str()) > 0) return false;
  }
  return true;
}

TEST(SortStringsNoCase, SortsLikeAPlainCaseInsensitiveSort) {
  EXPECT_EQ(Sorted({u"b", u"C", u"a"}), (std::vector<std::u16string>{u"a", u"b", u"C"}));
  EXPECT_EQ(Sorted({u"Music", u"docs", u"Apps", u"zeta", u"Beta", u"alpha", u"Zulu", u"music2", u"CAMERA"}),
            (std::vector<std::u16string>{u"alpha", u"Apps", u"Beta", u"CAMERA", u"docs", u"Music", u"music2", u"zeta",
                                         u"Zulu"}));
  EXPECT_EQ(Sorted({u"only"}), (std::vector<std::u16string>{u"only"}));
  // An empty list with a null array must be accepted.
  SortStringsNoCase(0, nullptr);

  // Large inputs: shuffled, already sorted, reversed, all equal.
  auto wide = [](const char* prefix, int n) {
    std::string s = prefix;
    s += std::to_string(n);
    return std::u16string(s.begin(), s.end());
  };
  std::vector<std::u16string> shuffled, ascending, descending, equal;
  for (int i = 0; i < 20000; ++i) {
    // 7919 and 20000 share no factor, so i * 7919 % 20000 gives each of 0 to 19999 once in
    // scrambled order; i = 3 gives 23757 % 20000 = 3757. Case alternates so folding decides the
    // order.
    shuffled.push_back(wide(i % 2 ? "N" : "n", i * 7919 % 20000));
    ascending.push_back(wide("k", 100000 + i));
    descending.push_back(wide("K", 200000 - i));
    equal.push_back(i % 2 ? u"Same" : u"sAME");
  }
  for (auto* v : {&shuffled, &ascending, &descending, &equal}) {
    std::vector<std::u16string> out = Sorted(*v);
    EXPECT_TRUE(IsSortedNoCase(out));
    // Sorting both copies with std::sort's exact comparison shows the output holds the same names
    // as the input, none lost or repeated.
    std::vector<std::u16string> a = out, b = *v;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);  // the same names
  }
}

TEST(TextCompare, StringsAndLowering) {
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  // U+00C4 is copied too, so lowering below can show that it stays unchanged.
  WidePtr d(DuplicateString(u"Ab\u00C4"));
  EXPECT_EQ(std::u16string(d.get()), u"Ab\u00C4");
  EXPECT_EQ(MakeLowerString(nullptr), E_FAIL);
  EXPECT_EQ(MakeLowerString(d.get()), S_OK);
  EXPECT_EQ(std::u16string(d.get()), u"ab\u00C4");  // only A-Z change
}

}  // namespace
