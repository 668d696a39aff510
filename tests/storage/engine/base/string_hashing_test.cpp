/*
 * Checks CStringHashing, which sums a name's UTF-16 units and reduces the sum by the modulus given
 * at construction, and NormalizeName. In the sums below, each unit within byte range is added
 * together with the next unit times 256, the last unit is added alone, units above byte range join
 * no pair, and short names add 0x2020 words. For example, two units add four such words, nine
 * units add one, and none add five.
 */
#include "storage/engine/base/string_hashing.h"

#include <gtest/gtest.h>

#include <string>

using platform::ComPtr;

namespace {

// The length is passed in bytes, two per unit, and empty text still gets a non-null pointer. out
// starts as a marker so that a call which never wrote it would not match.
DWORD Hash(std::u16string_view text, DWORD modulus) {
  auto h = ComPtr<CStringHashing>::Attach(new CStringHashing(modulus));
  DWORD out = 0xDEADBEEF;
  EXPECT_EQ(h->ComputeHash(text.empty() ? u"" : text.data(), static_cast<DWORD>(text.size() * 2), &out), S_OK);
  return out;
}

}  // namespace

TEST(StringHashing, OverlappingPairsAndPadding) {
  // "ab": the pair a|b, then b alone, then the padding of a two-unit name.
  const DWORD ab = u'a' + u'b' * 256 + u'b' + 3 * 0x2020 + 0x2020;
  EXPECT_EQ(Hash(u"ab", 0xFFFFFFFF), ab);
  EXPECT_EQ(Hash(u"ab", 19), ab % 19);
  // Nine units get one padding word, ten none.
  EXPECT_EQ(Hash(u"aaaaaaaaa", 0xFFFFFFFF), 8 * (0x61 + 0x6100) + 0x61 + 0x2020);
  EXPECT_EQ(Hash(u"aaaaaaaaaa", 0xFFFFFFFF), 9 * (0x61 + 0x6100) + 0x61);
  // Empty text has no units to add, only five padding words.
  EXPECT_EQ(Hash(u"", 0xFFFFFFFF), 4 * 0x2020 + 0x2020);
}

TEST(StringHashing, UnitsAboveByteRangeAreAddedAlone) {
  // 0x4E2D is not paired with its neighbours in either direction.
  EXPECT_EQ(Hash(u"a\u4E2Db", 0xFFFFFFFF), 0x61 + 0x4E2D + 0x62 + 3 * 0x2020 + 0x2020);
}

// A modulus of 0 is treated as 1, so every hash comes out 0.
TEST(StringHashing, ModulusZeroActsAsOne) { EXPECT_EQ(Hash(u"abc", 0), 0u); }

TEST(StringHashing, RefusesBadArguments) {
  auto h = ComPtr<CStringHashing>::Attach(new CStringHashing(19));
  DWORD out = 0;
  EXPECT_EQ(h->ComputeHash(nullptr, 2, &out), E_INVALIDARG);
  EXPECT_EQ(h->ComputeHash(u"a", 2, nullptr), E_INVALIDARG);
  // An odd byte count fails with E_FAIL, not the E_INVALIDARG returned for null pointers.
  EXPECT_EQ(h->ComputeHash(u"ab", 3, &out), E_FAIL);
}

TEST(StringHashing, AnswersItsInterface) {
  auto h = ComPtr<CStringHashing>::Attach(new CStringHashing(19));
  IHashing* p = nullptr;
  ASSERT_EQ(h->QueryInterface(IID_IHashing, reinterpret_cast<void**>(&p)), S_OK);
  // QueryInterface added a reference on top of the one held by h, so releasing p leaves 1.
  EXPECT_EQ(p->Release(), 1u);
  void* other = nullptr;
  EXPECT_EQ(h->QueryInterface(platform::MakeGuid("{00000000-0000-0000-0000-000000000001}"), &other), E_NOINTERFACE);
}

TEST(NormalizeName, FoldsAsciiAndCollapsesSeparators) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"MixedCase", u"mixedcase"},
      {u"\\Account\\\\Sms", u"\\account\\sms"},
      {u"a\\\\\\b\\", u"a\\b\\"},
      {u"\u00C4\u4E2DZ", u"\u00C4\u4E2Dz"},  // only A-Z fold
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeName(c.in), c.out);
}
