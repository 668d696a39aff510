/*
 * Checks XPath selection on a settings document of five folders whose ids hold no quote, a single
 * quote, double quotes or both kinds. Queries run from the document or from a node, and malformed
 * ones must fail with E_FAIL in both SelectSingleNode and SelectNodes. A key reaches a query
 * either bound through XPathVariables as $key or written in with XPathStringLiteral. Both ways
 * must select the one matching folder, and nothing for keys shaped to break out of their quotes.
 */
#include <gtest/gtest.h>

#include "platform/xml/xml_document.h"
#include "platform/xml/xpath_variables.h"
#include "tests/support/temp_root.h"

using platform::XmlDocument;
using platform::XmlNode;
using platform::XmlNodeList;
using platform::XPathVariables;

namespace {

// &apos; in the fourth id decodes to a single quote, so that id holds both quote kinds.
constexpr char16_t kItems[] =
    u"<setting><folders>"
    u"<folder id=\"a\" name=\"first\"/>"
    u"<folder id=\"it's\" name=\"single\"/>"
    u"<folder id='say \"x\"' name=\"double\"/>"
    u"<folder id='both &apos;\"' name=\"both\"/>"
    u"<folder id=\"b\" name=\"last\"/>"
    u"</folders></setting>";

class XmlXPathTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m_doc.LoadXml(kItems), S_OK); }

  testing_support::TempRoot m_root;
  XmlDocument m_doc;
};

TEST_F(XmlXPathTest, SelectsFromTheDocumentAndFromANode) {
  XmlNode folders;
  ASSERT_EQ(m_doc.SelectSingleNode(u"setting/folders", &folders), S_OK);
  XmlNodeList list;
  ASSERT_EQ(folders.SelectNodes(u"folder/@name", &list), S_OK);
  ASSERT_EQ(list.Length(), 5u);
  EXPECT_EQ(list.Item(0).Text(), u"first");
  EXPECT_EQ(list.Item(4).Text(), u"last");

  XmlNode node;
  EXPECT_EQ(folders.SelectSingleNode(u"folder[@id=\"b\"]/@name", &node), S_OK);
  EXPECT_EQ(node.Text(), u"last");
  // No match is S_FALSE and clears node, though it still held the last name attribute.
  EXPECT_EQ(folders.SelectSingleNode(u"nothing", &node), S_FALSE);
  EXPECT_TRUE(node.IsNull());
  // SelectNodes reports no match as S_OK with an empty list.
  ASSERT_EQ(folders.SelectNodes(u"nothing", &list), S_OK);
  EXPECT_EQ(list.Length(), 0u);
  // From an attribute, .. is its element.
  XmlNode id;
  ASSERT_EQ(m_doc.SelectSingleNode(u"//folder[@name=\"last\"]/@id", &id), S_OK);
  ASSERT_EQ(id.SelectSingleNode(u"../@name", &node), S_OK);
  EXPECT_EQ(node.Text(), u"last");
}

TEST_F(XmlXPathTest, MalformedQueriesFailWithoutThrowing) {
  // None of these is a path that selects nodes: unbalanced brackets or quotes, numeric results
  // such as count(//folder), variables with no bound value, a backslash, or a NUL inside the text.
  const std::u16string bad[] = {
      u"",          u"setting[",    u"setting/@",       u"1 + 1",        u"count(//folder)",
      u"$unbound",  u"folder[@id=$k]", u"setting\\folders", u"setting/folders/folder[@id=\"a]",
      std::u16string(u"a\0b", 3), u"@@", u"///",
  };
  for (const std::u16string& xpath : bad) {
    XmlNode node;
    // The message narrows each UTF-16 unit to char, which reads right only for these ASCII
    // queries.
    EXPECT_EQ(m_doc.SelectSingleNode(xpath, &node), E_FAIL) << std::string(xpath.begin(), xpath.end());
    XmlNodeList list;
    EXPECT_EQ(m_doc.SelectNodes(xpath, &list), E_FAIL);
  }
}

TEST_F(XmlXPathTest, BoundKeysSelectOnlyTheirOwnItem) {
  struct Case {
    std::u16string key;
    std::u16string name;  // empty: nothing may be selected
  };
  const Case cases[] = {
      {u"a", u"first"},
      {u"it's", u"single"},
      {u"say \"x\"", u"double"},
      {u"both '\"", u"both"},
      {u"b", u"last"},
      {u"A", u""},
      {u"\" or \"1\"=\"1", u""},
      {u"' or '1'='1", u""},
      {u"a\"] | //folder[@id=\"b", u""},
  };
  XmlNode folders;
  ASSERT_EQ(m_doc.SelectSingleNode(u"setting/folders", &folders), S_OK);
  for (const Case& c : cases) {
    XPathVariables vars;
    ASSERT_EQ(vars.Set(u"key", c.key), S_OK);
    XmlNodeList list;
    // The bound value is compared as one whole string, so keys made of quotes and or-clauses match
    // no id.
    ASSERT_EQ(folders.SelectNodes(u"folder[@id=$key]/@name", &list, &vars), S_OK);
    if (c.name.empty()) {
      EXPECT_EQ(list.Length(), 0u);
    } else {
      ASSERT_EQ(list.Length(), 1u);
      EXPECT_EQ(list.Item(0).Text(), c.name);
    }

    // The same key written into a path as a literal selects the same.
    const std::u16string path = u"folder[@id=" + platform::XPathStringLiteral(c.key) + u"]/@name";
    // The literal form must agree with the bound form for every key, including those shaped like
    // query text.
    ASSERT_EQ(folders.SelectNodes(path, &list), S_OK);
    EXPECT_EQ(list.Length(), c.name.empty() ? 0u : 1u);
  }
}

TEST_F(XmlXPathTest, LiteralsTakeTheQuoteTheTextLacks) {
  EXPECT_EQ(platform::XPathStringLiteral(u"abc"), u"\"abc\"");
  EXPECT_EQ(platform::XPathStringLiteral(u""), u"\"\"");
  EXPECT_EQ(platform::XPathStringLiteral(u"a\"b"), u"'a\"b'");
  // Text holding both quote kinds is split where the kind changes and joined by concat, each piece
  // quoted with the kind it lacks.
  EXPECT_EQ(platform::XPathStringLiteral(u"'\""), u"concat(\"'\",'\"')");
}

TEST_F(XmlXPathTest, VariableNamesMustBeNames) {
  XPathVariables vars;
  EXPECT_EQ(vars.Set(u"", u"x"), E_INVALIDARG);
  EXPECT_EQ(vars.Set(u"1k", u"x"), E_INVALIDARG);
  // A prefixed name such as a:b is refused, as are an empty name and one starting with a digit.
  EXPECT_EQ(vars.Set(u"a:b", u"x"), E_INVALIDARG);
  EXPECT_EQ(vars.Set(u"k", std::u16string(u"a\0b", 3)), E_INVALIDARG);
  // Refused calls leave nothing behind.
  EXPECT_TRUE(vars.Empty());
  ASSERT_EQ(vars.Set(u"k", u"x"), S_OK);
  // Setting k again replaces x with b, so the query below finds the last folder.
  ASSERT_EQ(vars.Set(u"k", u"b"), S_OK);
  XmlNode node;
  ASSERT_EQ(m_doc.SelectSingleNode(u"//folder[@id=$k]/@name", &node, &vars), S_OK);
  EXPECT_EQ(node.Text(), u"last");
}

}  // namespace
