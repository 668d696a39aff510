/*
 * Checks readers that select a node under an XML element by a relative path and return its value
 * as text, integers, a double or a VARIANT. SetUp loads one document that serves every fixture
 * test; its r element holds attributes with negative, blank, empty, leading-blank, exponent,
 * over-range, lone-minus, word and multi-dot values. In the cases tested, a null output pointer or
 * null node gives E_INVALIDARG, a missing node or unusable value gives E_FAIL, and outputs start
 * at zero so failed reads must leave them there. DecimalTextConversions covers the plain
 * text-to-number conversions with no XML.
 */
#include "common/xml/xml_node_readers.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/xml/xml_document.h"

namespace {

class XmlNodeReadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(m_doc.LoadXml(u"<records><r a=\"-3\" blank=\"   \" point=\"12.7\" n=\"42\" empty=\"\" lead=\" 7\""
                            u" exp=\"1e3\" big=\"99999999999\" huge=\"99999999999999999999999\" minus=\"-\""
                            u" word=\"abc\" frac=\"-0.25\" dots=\"1.2.3\"/>"
                            u"<item id=\"7\">text<b>bold</b></item><!--note--></records>"),
              S_OK);
    // Paths in the tests are relative to this root element, as in r/@a.
    m_records = m_doc.DocumentElement();
    ASSERT_FALSE(m_records.IsNull());
  }

  platform::XmlDocument m_doc;
  platform::XmlNode m_records;
};

TEST_F(XmlNodeReadersTest, ReadNodeText) {
  BSTR text = nullptr;
  ASSERT_EQ(ReadNodeText(&text, m_records, u"r/@word"), S_OK);
  EXPECT_EQ(std::u16string(text), u"abc");
  // The reader hands back a BSTR that the caller frees with SysFreeString.
  SysFreeString(text);
  ASSERT_EQ(ReadNodeText(&text, m_records, u"r/@empty"), S_OK);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);

  EXPECT_EQ(ReadNodeText(&text, m_records, u"r/@missing"), E_FAIL);
  EXPECT_EQ(ReadNodeText(&text, m_records, u"item"), E_FAIL);  // an element has no node value
  EXPECT_EQ(ReadNodeText(nullptr, m_records, u"r/@a"), E_INVALIDARG);
  EXPECT_EQ(ReadNodeText(&text, platform::XmlNode(), u"r/@a"), E_INVALIDARG);
  EXPECT_EQ(ReadNodeText(&text, m_records, nullptr), E_INVALIDARG);
  EXPECT_TRUE(FAILED(ReadNodeText(&text, m_records, u"r/@[")));  // malformed
}

// Per the rows, ReadNodeInt and ReadNodeUInt64 fail on text that is not a plain integer (-3, 12.7,
// 1.2.3, a lone minus), while ReadNodeUInt and ReadNodeInt64 take its leading number, so -3 read
// as UINT stores UINT(-3). 32-bit results stop at INT32_MAX and 64-bit at INT64_MAX, so
// 99999999999 gives INT32_MAX even as UINT.
TEST_F(XmlNodeReadersTest, IntegerReaders) {
  struct {
    const char16_t* path;
    HRESULT hrUInt, hrInt, hrInt64, hrUInt64;
    UINT vUInt;
    INT vInt;
    INT64 vInt64;
    UINT64 vUInt64;
  } cases[] = {
      {u"r/@a", S_OK, E_FAIL, S_OK, E_FAIL, UINT(-3), 0, -3, 0},
      {u"r/@n", S_OK, S_OK, S_OK, S_OK, 42, 42, 42, 42},
      {u"r/@lead", S_OK, S_OK, S_OK, S_OK, 7, 7, 7, 7},
      {u"r/@point", S_OK, E_FAIL, S_OK, E_FAIL, 12, 0, 12, 0},
      {u"r/@dots", S_OK, E_FAIL, S_OK, E_FAIL, 1, 0, 1, 0},
      {u"r/@big", S_OK, S_OK, S_OK, S_OK, UINT(INT32_MAX), INT32_MAX, 99999999999LL, 99999999999ULL},
      {u"r/@huge", S_OK, S_OK, S_OK, S_OK, UINT(INT32_MAX), INT32_MAX, INT64_MAX, UINT64(INT64_MAX)},
      {u"r/@minus", S_OK, E_FAIL, S_OK, E_FAIL, 0, 0, 0, 0},
      {u"r/@blank", E_FAIL, E_FAIL, E_FAIL, E_FAIL, 0, 0, 0, 0},
      {u"r/@empty", E_FAIL, E_FAIL, E_FAIL, E_FAIL, 0, 0, 0, 0},
      {u"r/@word", E_FAIL, E_FAIL, E_FAIL, E_FAIL, 0, 0, 0, 0},
      {u"r/@exp", E_FAIL, E_FAIL, E_FAIL, E_FAIL, 0, 0, 0, 0},
      {u"r/@missing", E_FAIL, E_FAIL, E_FAIL, E_FAIL, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
    UINT u = 0;
    INT i = 0;
    INT64 i64 = 0;
    UINT64 u64 = 0;
    EXPECT_EQ(ReadNodeUInt(c.path, m_records, &u), c.hrUInt);
    EXPECT_EQ(ReadNodeInt(c.path, m_records, &i), c.hrInt);
    EXPECT_EQ(ReadNodeInt64(c.path, m_records, &i64), c.hrInt64);
    EXPECT_EQ(ReadNodeUInt64(c.path, m_records, &u64), c.hrUInt64);
    // Outputs are checked even when a read fails, so a failed read must leave each one at 0.
    EXPECT_EQ(u, c.vUInt);
    EXPECT_EQ(i, c.vInt);
    EXPECT_EQ(i64, c.vInt64);
    EXPECT_EQ(u64, c.vUInt64);
  }
  EXPECT_EQ(ReadNodeUInt(u"r/@n", m_records, nullptr), E_INVALIDARG);
  EXPECT_EQ(ReadNodeInt(u"r/@n", m_records, nullptr), E_INVALIDARG);
  EXPECT_EQ(ReadNodeInt64(u"r/@n", m_records, nullptr), E_INVALIDARG);
  EXPECT_EQ(ReadNodeUInt64(u"r/@n", m_records, nullptr), E_INVALIDARG);
  INT i = 0;
  EXPECT_EQ(ReadNodeInt(u"r/@n", platform::XmlNode(), &i), E_INVALIDARG);
}

// ReadNodeDouble also takes the leading number: "1.2.3" gives 1.2 and a lone '-' gives 0 with
// S_OK, while "1e3" fails.
TEST_F(XmlNodeReadersTest, ReadNodeDouble) {
  struct {
    const char16_t* path;
    HRESULT hr;
    double value;
  } cases[] = {
      {u"r/@point", S_OK, 12.7}, {u"r/@frac", S_OK, -0.25}, {u"r/@a", S_OK, -3},     {u"r/@dots", S_OK, 1.2},
      {u"r/@minus", S_OK, 0},    {u"r/@exp", E_FAIL, 0},    {u"r/@blank", E_FAIL, 0}, {u"r/@word", E_FAIL, 0},
  };
  for (const auto& c : cases) {
    double d = 0;
    EXPECT_EQ(ReadNodeDouble(c.path, m_records, &d), c.hr);
    // Failed rows compare against 0, the starting value, so d must stay unchanged on failure.
    EXPECT_DOUBLE_EQ(d, c.value);
  }
  EXPECT_EQ(ReadNodeDouble(u"r/@point", m_records, nullptr), E_INVALIDARG);
}

// Each text goes through all three conversions: leading blanks are skipped and reading stops at
// the first character that does not fit, and integers stop at their type's limits, so 2147483648
// gives INT32_MAX and -9223372036854775809 gives INT32_MIN and INT64_MIN.
TEST(DecimalTextConversions, Table) {
  struct {
    const char16_t* text;
    int32_t int32;
    int64_t int64;
    double real;
  } cases[] = {
      {u"  -12.7", -12, -12, -12.7},
      {u"+5x", 5, 5, 0},  // the double conversion takes no plus sign
      {u"2147483648", INT32_MAX, 2147483648LL, 2147483648.0},
      {u"-9223372036854775809", INT32_MIN, INT64_MIN, -9223372036854775809.0},
      {u"100000000000000000000", INT32_MAX, INT64_MAX, 1e20},
      {u"abc", 0, 0, 0},
      {u"", 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    EXPECT_EQ(DecimalTextToInt32(c.text), c.int32);
    EXPECT_EQ(DecimalTextToInt64(c.text), c.int64);
    EXPECT_DOUBLE_EQ(DecimalTextToDouble(c.text), c.real);
  }
}

TEST_F(XmlNodeReadersTest, SelectNodeValue) {
  VARIANT v;
  // VariantInit leaves vt as VT_EMPTY, which the failing calls below must not change.
  VariantInit(&v);
  ASSERT_EQ(SelectNodeValue(m_records, &v, u"item"), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  // Selecting an element gives the joined text of its descendants, "text" followed by "bold", as a
  // BSTR.
  EXPECT_EQ(std::u16string(v.bstrVal), u"textbold");
  // VariantClear frees the BSTR and sets vt back to VT_EMPTY before the next call.
  VariantClear(&v);
  ASSERT_EQ(SelectNodeValue(m_records, &v, u"item/@id"), S_OK);
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(v.bstrVal), u"7");
  VariantClear(&v);

  // A path to the comment node fails just as a path with no match does.
  EXPECT_EQ(SelectNodeValue(m_records, &v, u"comment()"), E_FAIL);
  EXPECT_EQ(SelectNodeValue(m_records, &v, u"nothing"), E_FAIL);
  EXPECT_EQ(SelectNodeValue(platform::XmlNode(), &v, u"item"), E_INVALIDARG);
  EXPECT_EQ(SelectNodeValue(m_records, nullptr, u"item"), E_INVALIDARG);
  EXPECT_EQ(v.vt, VT_EMPTY);
}

}  // namespace
