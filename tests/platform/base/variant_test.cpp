/*
 * Exercises the platform BSTR and VARIANT functions. BSTRs are counted strings that keep embedded
 * zeros and add a terminating zero. VariantToText gives the text form of each numeric type, and
 * ScopedVariant owns a VARIANT and frees its text when it is given another value. The fixture
 * holds a TempRoot for each test.
 */
#include "platform/base/variant.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_root.h"

namespace {

class Variant : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

TEST_F(Variant, BstrKeepsLengthAndEmbeddedZero) {
  // The zero in the middle shows the length comes from the count passed in, not a terminator;
  // memcmp checks all three units and b[3] shows an extra terminator follows.
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(std::memcmp(b, text, sizeof(text)), 0);
  EXPECT_EQ(b[3], 0);
  SysFreeString(b);

  BSTR c = SysAllocString(u"hello");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(SysStringLen(c), 5u);
  EXPECT_EQ(std::u16string(c), u"hello");
  SysFreeString(c);

  // Null input: SysAllocString gives null, SysStringLen reports 0 and SysFreeString accepts it.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  // A null source with a length still allocates that many units, set to zero.
  BSTR zeros = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 2u);
  EXPECT_EQ(zeros[0], 0);
  SysFreeString(zeros);
}

TEST_F(Variant, TextFormOfEachType) {
  struct Case {
    VARTYPE vt;
    double number;
    std::u16string want;
  };
  // 4294967295 fits a double exactly, so the VT_UINT row carries the largest unsigned value. The
  // 0.1 row expects the short text "0.1", not a long decimal expansion, and -1e300 expects
  // exponent form.
  const Case cases[] = {
      {VT_INT, -42, u"-42"},       {VT_UINT, 4294967295.0, u"4294967295"}, {VT_I4, 7, u"7"},
      {VT_UI4, 8, u"8"},           {VT_R8, 1.5, u"1.5"},                   {VT_R8, 0.1, u"0.1"},
      {VT_R8, -1e300, u"-1e+300"}, {VT_R4, 0.25, u"0.25"},                 {VT_EMPTY, 0, u""},
  };
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    switch (c.vt) {
      case VT_INT: v.intVal = static_cast<INT>(c.number); break;
      case VT_UINT: v.uintVal = static_cast<UINT>(c.number); break;
      case VT_I4: v.lVal = static_cast<LONG>(c.number); break;
      case VT_UI4: v.ulVal = static_cast<ULONG>(c.number); break;
      case VT_R8: v.dblVal = c.number; break;
      case VT_R4: v.fltVal = static_cast<float>(c.number); break;
      default: break;
    }
    // text starts non-empty so the VT_EMPTY row proves VariantToText replaces its output with an
    // empty string.
    std::u16string text = u"unchanged";
    EXPECT_EQ(platform::VariantToText(v, text), S_OK) << c.vt;
    EXPECT_EQ(text, c.want) << c.vt;
  }

  VARIANT null;
  VariantInit(&null);
  null.vt = VT_NULL;
  std::u16string text;
  // VT_NULL has no text form and yields E_FAIL.
  EXPECT_EQ(platform::VariantToText(null, text), E_FAIL);
}

TEST_F(Variant, ScopedVariantOwnsItsText) {
  platform::ScopedVariant v;
  EXPECT_EQ(v->vt, VT_EMPTY);
  ASSERT_EQ(v.SetText(u"abc"), S_OK);
  EXPECT_EQ(v->vt, VT_BSTR);
  std::u16string text;
  EXPECT_EQ(platform::VariantToText(*v, text), S_OK);
  EXPECT_EQ(text, u"abc");
  v.SetInt(-3);  // frees the text
  EXPECT_EQ(v->vt, VT_INT);
  EXPECT_EQ(v->intVal, -3);
  ASSERT_EQ(v.SetText(u""), S_OK);
  EXPECT_EQ(SysStringLen(v->bstrVal), 0u);
  // Clearing resets vt to VT_EMPTY; a null VARIANT pointer gives E_INVALIDARG.
  EXPECT_EQ(VariantClear(v.Get()), S_OK);
  EXPECT_EQ(v->vt, VT_EMPTY);
  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

}  // namespace
