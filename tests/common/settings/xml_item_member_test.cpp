// The walk that reads an item's member answers as the member's node path does.
#include <gtest/gtest.h>

#include <string>

#include "common/settings/xml_item_member.h"
#include "platform/base/convert.h"
#include "platform/xml/xml_document.h"

using platform::XmlDocument;
using platform::XmlNode;
using xml_item_member::Lookup;

namespace {

// The item is the document element.
XmlNode Item(XmlDocument* doc, std::u16string_view xml) {
  // Loading replaces any earlier content of doc; the node handed back is the document element
  // named item, found from the document by the path item.
  EXPECT_EQ(doc->LoadXml(xml), S_OK);
  XmlNode item;
  EXPECT_EQ(doc->SelectSingleNode(u"item", &item), S_OK);
  return item;
}

TEST(XmlItemMember, PlainPathsAnswerAsXPathDoes) {
  const struct {
    const char16_t* xml;
    const char16_t* path;
  } cases[] = {
      {u"<item><NAME>a.jpg</NAME><SIZE>12</SIZE></item>", u"NAME"},
      {u"<item><NAME>a.jpg</NAME><SIZE>12</SIZE></item>", u"SIZE"},
      {u"<item><NAME>first</NAME><NAME>second</NAME></item>", u"NAME"},
      {u"<item><SIZE>1</SIZE></item>", u"NAME"},
      {u"<item><name>lower</name></item>", u"NAME"},
      {u"<item><NAME>a<b>b</b>c<![CDATA[&d]]></NAME></item>", u"NAME"},
      {u"<item><NAME/></item>", u"NAME"},
      {u"<item><!--NAME--><?NAME x?>text<NAME>el</NAME></item>", u"NAME"},
      {u"<item id=\"7\" length=\"9\"/>", u"@length"},
      {u"<item id=\"7\"/>", u"@length"},
      {u"<item length=\"\"/>", u"@length"},
      {u"<item><file/><file name=\"second\"/><file name=\"third\"/></item>", u"file/@name"},
      {u"<item><file name=\"in\"><file name=\"deeper\"/></file></item>", u"file/@name"},
      {u"<item><a><b>1</b></a><a><b>2</b></a></item>", u"a/b"},
      {u"<item><a/><a><b>2</b><b>3</b></a></item>", u"a/b"},
      {u"<item><a><c>0</c></a><a><b>2</b></a></item>", u"a/b"},
      {u"<item><a><b x=\"\"/></a><a><b x=\"y\"/></a></item>", u"a/b/@x"},
      {u"<item><a><b/></a></item>", u"a/b/@x"},
      {u"<item><\u6587\u4EF6>\u7167\u7247</\u6587\u4EF6></item>", u"\u6587\u4EF6"},
      {u"<item><x>&amp;&lt;&gt;&apos;&quot;\u7167</x></item>", u"x"},
  };
  // Each case is answered twice, once by XPath from the item and once by ReadText; with two NAME
  // elements XPath picks the first, so ReadText must give first, and a lowercase name never
  // matches NAME.
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.xml) + " " + platform::Utf16ToUtf8(c.path));
    XmlDocument doc;
    const XmlNode item = Item(&doc, c.xml);
    XmlNode node;
    const HRESULT hr = item.SelectSingleNode(c.path, &node);
    // An XPath answer other than S_OK or S_FALSE would mean that the case itself cannot be
    // compared.
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    std::u16string text = u"untouched";
    const Lookup lookup = xml_item_member::ReadText(item, c.path, &text);
    if (hr == S_FALSE) {
      EXPECT_EQ(lookup, Lookup::Missing);
    } else {
      // A found node's whole text must match, including text below child elements and CDATA, as
      // the mixed-content case shows, while comments and processing instructions are not taken for
      // the element.
      ASSERT_EQ(lookup, Lookup::Found);
      EXPECT_EQ(text, node.Text());
    }
  }
}

TEST(XmlItemMember, OtherPathsAreLeftToXPath) {
  XmlDocument doc;
  const XmlNode item = Item(&doc, u"<item xmlns=\"u\" xmlns:p=\"v\" p:a=\"1\"><p:b>2</p:b><c>3</c></item>");
  // Paths with namespaces, predicates, axes, wildcards, functions, unions, empty steps or a slash
  // at either end answer NotPlain, leaving them to XPath.
  for (const char16_t* path : {u"", u"@xmlns", u"@xmlns:p", u"@p:a", u"p:b", u"c[1]", u"./c", u"c/", u"/c", u"c//d",
                               u"*", u"@*", u"c/text()", u"..", u"c\\d", u"@", u"c/@", u"@a/b", u"c | c"}) {
    std::u16string text;
    EXPECT_EQ(xml_item_member::ReadText(item, path, &text), Lookup::NotPlain) << platform::Utf16ToUtf8(path);
  }
  XmlNode attribute;
  ASSERT_EQ(item.SelectSingleNode(u"@p:a", &attribute), S_OK);
  std::u16string text;
  // An attribute as the starting node gives NotPlain even for a plain element path.
  EXPECT_EQ(xml_item_member::ReadText(attribute, u"c", &text), Lookup::NotPlain);
}

}  // namespace
