/*
 * Checks XmlNode handles over one document that SetUp loads fresh for each test: an r element with
 * an id attribute, holding a (text, element b and a CDATA section) and an empty c, with m_a
 * selected as r/a. Handles read names, types, text and serialized XML, walk children and parents,
 * and change text, node values, attributes and children. Every change goes into the shared
 * document, so a later read through another handle, or through m_doc, sees it. The tests also pin
 * the error codes for bad names, non-children and null handles, a million-deep subtree read and
 * removed in one piece, and a document revision that each change renews.
 */
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/support/temp_root.h"

using platform::XmlDocument;
using platform::XmlNode;
using platform::XmlNodeList;
using platform::XmlNodeType;

namespace {

class XmlNodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The CDATA section makes a third child of a, of type CData, whose text stays the literal <3>
    // instead of being parsed as markup.
    ASSERT_EQ(m_doc.LoadXml(u"<r id=\"7\"><a>one<b>two</b><![CDATA[<3>]]></a><c/></r>"), S_OK);
    ASSERT_EQ(m_doc.SelectSingleNode(u"r/a", &m_a), S_OK);
  }

  testing_support::TempRoot m_root;
  XmlDocument m_doc;
  XmlNode m_a;
};

TEST_F(XmlNodeTest, TextJoinsEverythingBelowAnElement) {
  EXPECT_EQ(m_a.Type(), XmlNodeType::Element);
  EXPECT_EQ(m_a.Name(), u"a");
  // Text joins the text of every descendant in document order: one + two + <3>.
  EXPECT_EQ(m_a.Text(), u"onetwo<3>");
  // The document's text equals a's because c is empty and the attribute value 7 belongs to no
  // element's text.
  EXPECT_EQ(m_doc.Text(), u"onetwo<3>");

  XmlNodeList children = m_a.ChildNodes();
  ASSERT_EQ(children.Length(), 3u);
  EXPECT_EQ(children.Item(0).Type(), XmlNodeType::Text);
  EXPECT_EQ(children.Item(0).Name(), u"#text");
  EXPECT_EQ(children.Item(1).Name(), u"b");
  EXPECT_EQ(children.Item(2).Type(), XmlNodeType::CData);
  // Asking past the end (three children, index 3) gives a null handle rather than an error.
  EXPECT_TRUE(children.Item(3).IsNull());
  EXPECT_TRUE(children.Item(1).ParentNode().IsSameNode(m_a));
  // The document element's parent is the document itself, while the document has no parent at all.
  EXPECT_TRUE(m_doc.DocumentElement().ParentNode().IsSameNode(m_doc));
  EXPECT_TRUE(m_doc.ParentNode().IsNull());
}

TEST_F(XmlNodeTest, SetTextReplacesTheChildren) {
  ASSERT_EQ(m_a.SetText(u"new <text> & more"), S_OK);
  EXPECT_EQ(m_a.Text(), u"new <text> & more");
  EXPECT_EQ(m_a.ChildNodes().Length(), 1u);
  // Serialization escapes <, > and & in the text, though Text() gives them back raw.
  EXPECT_EQ(m_a.Xml(), u"<a>new &lt;text&gt; &amp; more</a>");
  // Empty text leaves no child at all rather than an empty text node, so the count drops from 1 to
  // 0.
  ASSERT_EQ(m_a.SetText(u""), S_OK);
  EXPECT_EQ(m_a.ChildNodes().Length(), 0u);
  EXPECT_EQ(m_a.Text(), u"");
}

TEST_F(XmlNodeTest, AttributesAreNodesWithValues) {
  XmlNode id;
  ASSERT_EQ(m_doc.SelectSingleNode(u"r/@id", &id), S_OK);
  EXPECT_EQ(id.Type(), XmlNodeType::Attribute);
  EXPECT_EQ(id.Name(), u"id");
  EXPECT_EQ(id.Text(), u"7");
  // Unlike the XPath step .. from an attribute, ParentNode gives an attribute no parent.
  EXPECT_TRUE(id.ParentNode().IsNull());
  EXPECT_EQ(id.Xml(), u"id=\"7\"");

  platform::ScopedVariant value;
  ASSERT_EQ(id.GetNodeValue(value.Get()), S_OK);
  ASSERT_EQ(value->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(value->bstrVal), u"7");

  platform::ScopedVariant number;
  // 4000000000 lies above the largest 32-bit signed int, so read as signed it would come out as
  // -294967296; the unsigned kind must be written as given.
  number.SetUInt(4000000000u);
  ASSERT_EQ(id.SetNodeValue(*number), S_OK);
  EXPECT_EQ(id.Text(), u"4000000000");
  number.SetDouble(2.5);
  ASSERT_EQ(id.SetNodeValue(*number), S_OK);
  EXPECT_EQ(id.Text(), u"2.5");

  // An element has no node value.
  platform::ScopedVariant elementValue;
  ASSERT_EQ(m_a.GetNodeValue(elementValue.Get()), S_OK);
  // An element reports a VT_NULL value and refuses a new one with E_FAIL.
  EXPECT_EQ(elementValue->vt, VT_NULL);
  EXPECT_EQ(m_a.SetNodeValue(*number), E_FAIL);

  ASSERT_EQ(m_a.SetAttribute(u"q", u"say \"hi\" & <bye>"), S_OK);
  std::u16string q;
  ASSERT_EQ(m_a.GetAttribute(u"q", &q), S_OK);
  EXPECT_EQ(q, u"say \"hi\" & <bye>");
  ASSERT_EQ(m_a.SetAttribute(u"q", u"2"), S_OK);  // replaces, does not add
  XmlNodeList attributes;
  ASSERT_EQ(m_a.SelectNodes(u"@*", &attributes), S_OK);
  EXPECT_EQ(attributes.Length(), 1u);
  // A missing attribute is S_FALSE, not a failure.
  EXPECT_EQ(m_a.GetAttribute(u"none", &q), S_FALSE);
}

TEST_F(XmlNodeTest, RefusesNamesThatAreNotXmlNames) {
  // Each bad name is empty, starts with a digit, a hyphen or @, or carries a space, a slash, a
  // bracket or a quote.
  const std::u16string bad[] = {u"", u"1a", u"a b", u"a/b", u"a[@x]", u"-a", u"a\"", u"@a"};
  for (const std::u16string& name : bad) {
    XmlNode created;
    EXPECT_EQ(m_a.AppendElement(name, &created), E_FAIL);
    EXPECT_TRUE(created.IsNull());
    EXPECT_EQ(m_a.SetAttribute(name, u"v"), E_FAIL);
  }
  XmlNode created;
  // A name may start with a non-ASCII letter and hold _, -, digits and . after its first
  // character.
  EXPECT_EQ(m_a.AppendElement(u"\u4e2d_x-1.y", &created), S_OK);
}

TEST_F(XmlNodeTest, AppendsAndRemovesChildren) {
  XmlNode c;
  ASSERT_EQ(m_doc.SelectSingleNode(u"r/c", &c), S_OK);
  XmlNode d;
  ASSERT_EQ(c.AppendElement(u"d", &d), S_OK);
  ASSERT_EQ(d.SetText(u"x"), S_OK);
  EXPECT_EQ(c.Xml(), u"<c><d>x</d></c>");

  // Only a child can be removed.
  EXPECT_EQ(m_doc.DocumentElement().RemoveChild(d), E_INVALIDARG);
  XmlNode id;
  ASSERT_EQ(m_doc.SelectSingleNode(u"r/@id", &id), S_OK);
  EXPECT_EQ(m_doc.DocumentElement().RemoveChild(id), E_INVALIDARG);
  XmlDocument other;
  ASSERT_EQ(other.LoadXml(u"<r><c/></r>"), S_OK);
  // c belongs to m_doc; the other document's own c is a different node.
  EXPECT_EQ(other.DocumentElement().RemoveChild(c), E_INVALIDARG);

  EXPECT_EQ(c.RemoveChild(d), S_OK);
  EXPECT_EQ(c.Xml(), u"<c/>");
  // Removing a drops its whole subtree, b and the CDATA section with it.
  EXPECT_EQ(m_doc.DocumentElement().RemoveChild(m_a), S_OK);
  EXPECT_EQ(m_doc.Xml(), u"<r id=\"7\"><c/></r>");
}

// A received document may nest elements very deeply; reading it, writing it and removing
// or replacing such a subtree must not recurse once per level.
TEST_F(XmlNodeTest, DeeplyNestedSubtreesAreReadAndRemoved) {
  const size_t depth = 1000000;
  std::u16string text = u"<r><keep><k1/>one<k2>two</k2></keep>";
  // Every third level, starting at i = 0, also holds an empty s and one t; the other levels open
  // only d.
  for (size_t i = 0; i < depth; ++i) text += i % 3 ? u"<d>" : u"<d><s/>t";
  for (size_t i = 0; i < depth; ++i) text += u"</d>";
  text += u"<tail/></r>";
  XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(text), S_OK);
  // Serializing gives back the input unchanged, the self-closing <s/> and <tail/> included.
  EXPECT_EQ(doc.Xml(), text);
  XmlNode r = doc.DocumentElement();
  // Text counts one + two (6 characters) plus one t for each level with i % 3 == 0; for depth
  // 1000000 that is (1000000 + 2) / 3 = 333334 levels, 333340 characters in all.
  EXPECT_EQ(r.Text().size(), 6 + (depth + 2) / 3);

  XmlNode d;
  // The first d child is the top of the million-deep chain, so removing it takes every level.
  ASSERT_EQ(r.SelectSingleNode(u"d", &d), S_OK);
  ASSERT_EQ(r.RemoveChild(d), S_OK);
  EXPECT_EQ(doc.Xml(), u"<r><keep><k1/>one<k2>two</k2></keep><tail/></r>");

  ASSERT_EQ(doc.LoadXml(text), S_OK);
  r = doc.DocumentElement();
  // SetText on r replaces the deep chain along with keep and tail.
  ASSERT_EQ(r.SetText(u"x"), S_OK);
  EXPECT_EQ(doc.Xml(), u"<r>x</r>");
}

TEST_F(XmlNodeTest, EveryChangeThroughAnyHandleRenewsTheRevision) {
  XmlNode id, c;
  ASSERT_EQ(m_doc.SelectSingleNode(u"r/@id", &id), S_OK);
  ASSERT_EQ(m_doc.SelectSingleNode(u"r/c", &c), S_OK);
  const struct {
    const char* row;
    std::function<HRESULT()> change;
  } changes[] = {
      {"element text", [&] { return m_a.SetText(u"x"); }},
      {"attribute text", [&] { return id.SetText(u"8"); }},
      {"attribute value",
       [&] {
         platform::ScopedVariant nine;
         nine.SetInt(9);
         return id.SetNodeValue(*nine.Get());
       }},
      {"attribute set", [&] { return c.SetAttribute(u"k", u"v"); }},
      {"element appended", [&] { return c.AppendElement(u"d", nullptr); }},
      {"child removed", [&] { return m_doc.DocumentElement().RemoveChild(m_a); }},
  };
  XmlDocument other;
  ASSERT_EQ(other.LoadXml(u"<r id=\"7\"/>"), S_OK);
  uint64_t revision = m_doc.DocumentRevision();
  EXPECT_NE(revision, 0u);
  // Two documents loaded from the same text start with different revisions, so a revision tells
  // documents apart, not only changes.
  EXPECT_NE(revision, other.DocumentRevision());
  for (const auto& c : changes) {
    // Reading and selecting change nothing; every handle of the document answers alike.
    XmlNodeList all;
    ASSERT_EQ(m_doc.SelectNodes(u"//*", &all), S_OK);
    EXPECT_FALSE(m_doc.Xml().empty());
    EXPECT_EQ(m_doc.DocumentRevision(), revision) << c.row;
    ASSERT_EQ(c.change(), S_OK) << c.row;
    EXPECT_NE(m_doc.DocumentRevision(), revision) << c.row;
    // An attribute handle reports its document's revision.
    EXPECT_EQ(id.DocumentRevision(), m_doc.DocumentRevision()) << c.row;
    revision = m_doc.DocumentRevision();
  }
  // A null handle belongs to no document and reports 0.
  EXPECT_EQ(XmlNode().DocumentRevision(), 0u);
  // A document loaded anew is another document.
  const uint64_t before = other.DocumentRevision();
  ASSERT_EQ(other.LoadXml(u"<r id=\"7\"/>"), S_OK);
  EXPECT_NE(other.DocumentRevision(), before);
}

TEST_F(XmlNodeTest, NullHandlesFailQuietly) {
  XmlNode none;
  EXPECT_EQ(none.Type(), XmlNodeType::Null);
  EXPECT_EQ(none.Text(), u"");
  EXPECT_EQ(none.Xml(), u"");
  EXPECT_EQ(none.SetText(u"x"), E_POINTER);
  XmlNode found;
  EXPECT_EQ(none.SelectSingleNode(u"a", &found), E_POINTER);
  // With both the handle and the out pointer null, E_INVALIDARG comes back, so the out pointer is
  // checked before the handle.
  EXPECT_EQ(none.SelectSingleNode(u"a", nullptr), E_INVALIDARG);
  EXPECT_EQ(none.ChildNodes().Length(), 0u);
}

}  // namespace
