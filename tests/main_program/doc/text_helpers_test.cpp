/*
 * Table tests for the text helpers, which read only as many characters as they are told, parse
 * decimals without validation and wrap on overflow, and trim blanks in place. Then the XML
 * document record is checked: it is written only when modified, and its fields are released
 * whether or not the save works.
 */
#include "main_program/doc/text_helpers.h"

#include <gtest/gtest.h>

#include <string>

#include "main_program/doc/xml_document_file.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

TEST(TextHelpers, IsAlphaText) {
  // U+00E9 and the neighbours of the ASCII letters, '@' and '[', are not letters; a count of 0
  // gives FALSE.
  struct {
    const char16_t* text;
    DWORD count;
    BOOL want;
  } cases[] = {
      {u"ab", 2, TRUE}, {u"Zz", 2, TRUE}, {u"a1", 2, FALSE}, {u"", 0, FALSE},
      {u"ab1", 2, TRUE},  // only the count is looked at
      {u"a b", 3, FALSE}, {u"\u00e9", 1, FALSE}, {u"[", 1, FALSE}, {u"@", 1, FALSE},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAlphaText(c.count, c.text), c.want) << platform::Utf16ToUtf8(c.text);
}

TEST(TextHelpers, TextToIntTable) {
  struct {
    const char16_t* text;
    DWORD count;
    INT want;
  } cases[] = {
      {u"-12", 3, -12},
      {u"-12", 2, -1},
      {u"123", 3, 123},
      {u"123", 0, 0},
      {u"-", 1, 0},
      {u"2147483647", 10, 2147483647},
      {u"2147483648", 10, INT(0x80000000u)},  // wraps
      {u"4294967297", 10, 1},
      {u"-2147483648", 11, INT(0x80000000u)},
      {u"1a", 2, 10 + ('a' - '0')},  // no validation
  };
  // Digits are accumulated without checks: "-12" read for 2 gives -1, "4294967297" is 2^32+1 and
  // wraps to 1, and "1a" adds 'a'-'0' = 49 to 10, giving 59.
  for (const auto& c : cases) EXPECT_EQ(TextToInt(c.text, c.count), c.want) << platform::Utf16ToUtf8(c.text);
  EXPECT_EQ(TextToInt(nullptr, 3), 0);

  EXPECT_EQ(TextToInt64(u"1370736303999", 13), INT64_C(1370736303999));
  EXPECT_EQ(TextToInt64(u"-9223372036854775808", 20), INT64_MIN);
  // 18446744073709551617 is 2^64+1, which wraps to 1.
  EXPECT_EQ(TextToInt64(u"18446744073709551617", 20), 1);  // wraps
}

TEST(TextHelpers, TrimBlanks) {
  struct {
    const char16_t* text;
    const char16_t* want;
  } cases[] = {
      {u"  a b \t", u"a b"}, {u"\t\t", u""}, {u"", u""}, {u"x", u"x"}, {u" \u3000x ", u"\u3000x"},
  };
  // Only spaces and tabs at either end go; the ideographic space U+3000 stays.
  for (const auto& c : cases) {
    std::u16string buffer(c.text);
    buffer.push_back(0);
    EXPECT_EQ(std::u16string(TrimBlanks(buffer.data())), c.want);
  }
  EXPECT_EQ(TrimBlanks(nullptr), nullptr);
}

TEST(XmlDocumentFile, SavesOnlyAModifiedDocumentAndReleasesEverything) {
  testing_support::TempRoot root;
  const std::string path = root / "doc.xml";
  // An unmodified record is released without writing, so the file appears only on the TRUE round.
  for (BOOL modified : {FALSE, TRUE}) {
    XML_DOCUMENT_FILE record;
    ASSERT_EQ(record.document.LoadXml(u"<list><item/></list>"), S_OK);
    record.pszText = platform::WStrDup(u"text");
    record.pszPath = platform::WStrDup(platform::Utf8ToUtf16(path).c_str());
    record.bModified = modified;
    EXPECT_EQ(SaveAndCloseXMLDocument(&record), S_OK);
    EXPECT_EQ(testing_support::Exists(path), modified == TRUE);
    EXPECT_EQ(record.pszText, nullptr);
    EXPECT_EQ(record.pszPath, nullptr);
    EXPECT_FALSE(record.bModified);
    EXPECT_TRUE(record.document.IsNull());
  }
  // The file holds the document saved on the modified round.
  EXPECT_NE(testing_support::GetFile(path).find("<item"), std::string::npos);

  // A save that fails is reported, and the record is released all the same.
  XML_DOCUMENT_FILE record;
  ASSERT_EQ(record.document.LoadXml(u"<a/>"), S_OK);
  // The folder does not exist, so the write fails.
  record.pszPath = platform::WStrDup(platform::Utf8ToUtf16(root / "missing/doc.xml").c_str());
  record.bModified = TRUE;
  EXPECT_TRUE(FAILED(SaveAndCloseXMLDocument(&record)));
  EXPECT_EQ(record.pszPath, nullptr);
  EXPECT_EQ(SaveAndCloseXMLDocument(nullptr), E_INVALIDARG);
}

}  // namespace
