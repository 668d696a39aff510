/*
 * Table-driven checks of the two XML sanitisers, each row pairing an input with its expected
 * output. For XmlSafeText, tab, LF and CR stay, and so do surrogate pairs in order. Other C0
 * controls, U+FFFE, U+FFFF and surrogates that are unpaired, reversed or cut off each become one
 * U+FFFD. For XmlSafeDocument, numeric references and raw characters of those kinds are replaced,
 * and so are bytes that are not UTF-8. Escaped text, incomplete references and an unclosed CDATA
 * section are left as they are.
 */
#include "common/xml/xml_safe_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/base/convert.h"

namespace {

// The bytes the document rows expect wherever XmlSafeDocument replaces a character, one copy per
// replaced reference, character or bad byte sequence.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(XmlSafeText, CharactersXmlCannotCarryBecomeReplacementCharacters) {
  const struct {
    std::u16string text, safe;
  } cases[] = {
      {u"plain 文字", u"plain 文字"},
      {u"tab\tLF\nCR\r", u"tab\tLF\nCR\r"},
      {std::u16string(u"nul\0x", 5), u"nul\xFFFDx"},
      {u"bell\x01 us\x1F", u"bell\xFFFD us\xFFFD"},
      {u"\x7F\x80\xD7FF\xE000\xFFFD", u"\x7F\x80\xD7FF\xE000\xFFFD"},
      {u"\xFFFE\xFFFF", u"\xFFFD\xFFFD"},
      {u"pair \xD83D\xDE00", u"pair \xD83D\xDE00"},
      {u"lone \xD800 and \xDC00", u"lone \xFFFD and \xFFFD"},
      {u"swapped \xDE00\xD83D", u"swapped \xFFFD\xFFFD"},
      {u"cut \xD83D", u"cut \xFFFD"},
  };
  // The failure message carries the input in UTF-8, so a failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(XmlSafeText(c.text), c.safe) << platform::Utf16ToUtf8(c.text);
}

// The rows show that a lowercase or uppercase x still reads as hex and leading zeros are accepted,
// but an uppercase X starts no reference. A value beyond U+10FFFF is replaced, and inside comments
// and CDATA only raw characters are replaced.
TEST(XmlSafeDocument, ReferencesAndRawCharactersXmlCannotCarryBecomeReplacementCharacters) {
  const struct {
    const char* row;
    std::string in, out;
  } cases[] = {
      {"a control as the writer spells it", "<r a=\"a&#01;b\">a&#01;b&#31;</r>",
       "<r a=\"a" + kFffd + "b\">a" + kFffd + "b" + kFffd + "</r>"},
      {"other spellings", "<r>&#0;&#x1;&#X1;&#x0B;&#xd800;&#xFFFE;&#65535;&#1114112;&#99999999999999;</r>",
       "<r>" + kFffd + kFffd + "&#X1;" + kFffd + kFffd + kFffd + kFffd + kFffd + kFffd + "</r>"},
      {"references XML can carry stay", "<r a=\"&#09;&#10;&#13;\">&#x20;&#65;&#xFFFD;&#x1F600;</r>",
       "<r a=\"&#09;&#10;&#13;\">&#x20;&#65;&#xFFFD;&#x1F600;</r>"},
      {"raw controls", "<r a=\"\x01\">\x02\t\r\n\x1F</r>", "<r a=\"" + kFffd + "\">" + kFffd + "\t\r\n" + kFffd + "</r>"},
      {"U+FFFE and U+FFFF", "<r>\xEF\xBF\xBE\xEF\xBF\xBF</r>", "<r>" + kFffd + kFffd + "</r>"},
      {"bytes that are no UTF-8", "<r>\xED\xA0\x80|\x80|\xFF|\xC3</r>",
       "<r>" + kFffd + "|" + kFffd + "|" + kFffd + "|" + kFffd + "</r>"},
      {"escaped text is text", "<r a=\"&amp;#01;\">&amp;#01;&lt;!--</r>", "<r a=\"&amp;#01;\">&amp;#01;&lt;!--</r>"},
      {"sections that read no references", "<?xml version=\"1.0\"?><!-- &#01;\x01 --><r><![CDATA[&#01;\x01]]>&#01;</r>",
       "<?xml version=\"1.0\"?><!-- &#01;" + kFffd + " --><r><![CDATA[&#01;" + kFffd + "]]>" + kFffd + "</r>"},
      {"an ampersand that starts no reference", "<r>&#;&#x;&#12a;&#1", "<r>&#;&#x;&#12a;&#1"},
      {"a section that is not closed", "<r><![CDATA[&#01;", "<r><![CDATA[&#01;"},
      {"characters beyond the first plane", "<r a=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80</r>",
       "<r a=\"\xF0\x9F\x98\x80\">\xF0\x9F\x98\x80</r>"},
  };
  // Each failure is labelled with its row's description.
  for (const auto& c : cases) EXPECT_EQ(XmlSafeDocument(c.in), c.out) << c.row;
}

}  // namespace
