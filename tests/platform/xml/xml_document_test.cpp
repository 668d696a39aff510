/*
 * Tests XmlDocument's round trip of text, its entity decoding, and its refusal of input that is
 * not one document, including a duplicate attribute among many. Further tests cover the
 * single-root rule, node handles that outlive a reload, and saving in the declared encoding. Every
 * call returns an HRESULT: S_FALSE for unusable text, E_FAIL or E_UNEXPECTED for refused edits and
 * saves. Each test owns a TempRoot where its saved files go.
 */
#include "platform/xml/xml_document.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using platform::XmlDocument;
using platform::XmlNode;

namespace {

class XmlDocumentTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
};

TEST_F(XmlDocumentTest, LoadsAndWritesBackTheSameDocument) {
  const std::u16string text =
      u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting a=\"1\"><!--note--><x>t&amp;&lt;</x><y/></setting>";
  XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(text), S_OK);
  EXPECT_EQ(doc.Type(), platform::XmlNodeType::Document);
  EXPECT_EQ(doc.DocumentElement().Name(), u"setting");
  // The declaration, the comment, the escapes and the empty element all come back unchanged.
  EXPECT_EQ(doc.Xml(), text);
}

TEST_F(XmlDocumentTest, DecodesPredefinedEntitiesAndCharacterReferences) {
  XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(u"<a x=\"&lt;&quot;&apos;\">&amp;&#x41;&#66;&gt;\u4e2d</a>"), S_OK);
  XmlNode a = doc.DocumentElement();
  std::u16string x;
  ASSERT_EQ(a.GetAttribute(u"x", &x), S_OK);
  EXPECT_EQ(x, u"<\"'");
  // &#x41; and &#66; decode to A and B, alongside the named entities and a literal non-ASCII
  // character.
  EXPECT_EQ(a.Text(), u"&AB>\u4e2d");
}

TEST_F(XmlDocumentTest, TextThatIsNotOneDocumentLeavesAnEmptyDocument) {
  const std::u16string bad[] = {
      u"",
      u"   ",
      u"plain text",
      u"<a>",
      u"<a></b>",
      u"<a x=\"1\" x=\"2\"/>x",
      u"<a/><b/>",
      u"<a/>trailing",
      u"<!DOCTYPE a><a/>",
      u"<!DOCTYPE a [<!ENTITY e \"expanded\">]><a>&e;</a>",
  };
  for (const std::u16string& text : bad) {
    XmlDocument doc;
    // Loading <old/> first shows that a failed load clears the previous document rather than
    // keeping it.
    ASSERT_EQ(doc.LoadXml(u"<old/>"), S_OK);
    // DOCTYPE is refused too, with or without an internal entity.
    EXPECT_EQ(doc.LoadXml(text), S_FALSE) << std::string(text.begin(), text.end());
    EXPECT_TRUE(doc.DocumentElement().IsNull());
    EXPECT_EQ(doc.Xml(), u"");
    // The empty document can be built up.
    XmlNode root;
    EXPECT_EQ(doc.AppendElement(u"fresh", &root), S_OK);
    EXPECT_EQ(doc.Xml(), u"<fresh/>");
  }
}

// A received document may carry a great many attributes on one element; telling whether
// two of them share a name must not take quadratic time.
TEST_F(XmlDocumentTest, ManyAttributesLoadAndADuplicateAmongThemIsRefused) {
  // 200,000 attributes named x0 to x199999. The duplicate check must scale close to linearly for
  // this test to finish.
  const int count = 200000;
  std::u16string text = u"<a";
  for (int i = 0; i < count; ++i) {
    const std::string attribute = " x" + std::to_string(i) + "=\"\"";
    text.append(attribute.begin(), attribute.end());
  }
  XmlDocument doc;
  EXPECT_EQ(doc.LoadXml(text + u"/>"), S_OK);
  std::u16string value;
  EXPECT_EQ(doc.DocumentElement().GetAttribute(u"x199999", &value), S_OK);
  EXPECT_EQ(doc.LoadXml(text + u" x100000=\"again\"/>"), S_FALSE);
  EXPECT_EQ(doc.LoadXml(u"<a x=\"1\" y=\"2\" x=\"3\"/>"), S_FALSE);
  // x and xx are different names, and attributes on separate elements never clash.
  EXPECT_EQ(doc.LoadXml(u"<a><b x=\"1\" xx=\"2\"/><b x=\"1\"/></a>"), S_OK);
}

TEST_F(XmlDocumentTest, RefusesASecondDocumentElement) {
  XmlDocument doc;
  ASSERT_EQ(doc.Create(), S_OK);
  XmlNode root;
  ASSERT_EQ(doc.AppendElement(u"setting", &root), S_OK);
  XmlNode second;
  // A second root is refused and leaves the output handle null; text at document level is refused
  // as well.
  EXPECT_EQ(doc.AppendElement(u"other", &second), E_FAIL);
  EXPECT_TRUE(second.IsNull());
  EXPECT_EQ(doc.SetText(u"x"), E_FAIL);
  EXPECT_EQ(doc.Xml(), u"<setting/>");
}

TEST_F(XmlDocumentTest, HandlesKeepTheirDocumentAcrossAReload) {
  XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(u"<a><b>old</b></a>"), S_OK);
  XmlNode b;
  ASSERT_EQ(doc.SelectSingleNode(u"a/b", &b), S_OK);
  ASSERT_EQ(doc.LoadXml(u"<c/>"), S_OK);
  // b still reads its old text after the reload, but the new document has no a/b.
  EXPECT_EQ(b.Text(), u"old");
  EXPECT_EQ(doc.SelectSingleNode(u"a/b", &b), S_FALSE);
}

TEST_F(XmlDocumentTest, SavesInTheDeclaredEncoding) {
  XmlDocument doc;
  ASSERT_EQ(doc.LoadXml(u"<a>\u00e9</a>"), S_OK);
  const std::string utf8Path = m_root / "utf8.xml";
  ASSERT_EQ(doc.Save(std::u16string(utf8Path.begin(), utf8Path.end())), S_OK);
  // Without a declaration, the file is written as UTF-8 with no byte order mark.
  EXPECT_EQ(testing_support::GetFile(utf8Path), "<a>\xC3\xA9</a>");

  ASSERT_EQ(doc.LoadXml(u"<?xml version=\"1.0\" encoding=\"utf-16\"?><a>\u00e9</a>"), S_OK);
  const std::string utf16Path = m_root / "utf16.xml";
  ASSERT_EQ(doc.Save(std::u16string(utf16Path.begin(), utf16Path.end())), S_OK);
  const std::string bytes = testing_support::GetFile(utf16Path);
  ASSERT_GE(bytes.size(), 4u);
  // UTF-16 output starts with the FF FE little-endian mark. The rest decodes back to the text,
  // declaration included.
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  std::u16string back((bytes.size() - 2) / 2, u'\0');
  memcpy(back.data(), bytes.data() + 2, back.size() * 2);
  EXPECT_EQ(back, u"<?xml version=\"1.0\" encoding=\"utf-16\"?><a>\u00e9</a>");

  const std::string missing = m_root / "no/such/folder/x.xml";
  // Saving gives E_FAIL when the folder does not exist, and E_UNEXPECTED for a document that was
  // never loaded or created.
  EXPECT_EQ(doc.Save(std::u16string(missing.begin(), missing.end())), E_FAIL);
  XmlDocument none;
  EXPECT_EQ(none.Save(u"x.xml"), E_UNEXPECTED);
}

}  // namespace
