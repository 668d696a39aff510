#include "main_program/csv/file_text_encoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "main_program/csv/csv_text.h"

namespace {

// Quotes at every place of values around the eight-unit blocks the quoting copies, with
// and without the formula guard: the field is the value between quotes with each quote
// doubled, as a unit-by-unit model writes it.
TEST(FileTextEncoderTest, QuotedFieldsMatchAUnitByUnitModel) {
  const char16_t kUnits[] = u"\"\"a\u4E2D'+=-";
  std::mt19937 random(3);
  for (int round = 0; round < 2000; ++round) {
    std::u16string value(random() % 41, u'\0');
    for (char16_t& c : value) c = kUnits[random() % (std::size(kUnits) - 1)];
    std::u16string expected = csv::NeedsFormulaGuard(value) ? u"\"'" : u"\"";
    for (char16_t c : value) expected += c == u'"' ? u"\"\"" : std::u16string(1, c);
    expected += u'"';
    std::u16string field(csv::QuotedFieldRoom(value.size()), u'\0');
    field.resize(size_t(csv::WriteQuotedField(field.data(), value) - field.data()));
    EXPECT_EQ(field, expected) << "round " << round;
  }
}

// A sink that appends what it gets to `bytes`, a buffer at the most at a time.
csv::FileTextEncoder::Sink Collect(std::string* bytes) {
  return [bytes](std::string_view piece) {
    EXPECT_LE(piece.size(), csv::FileTextEncoder::kBufferBytes);
    bytes->append(piece);
    return true;
  };
}

// The pieces of an export, separators and fields, some longer than the text gathered
// before a conversion and than the file buffer, with CJK, pairs and quotes cut by every
// boundary: the bytes are those of the text they make, written as one piece (whose
// bytes the text tests check against the code-page converters).
TEST(FileTextEncoderTest, FieldsAcrossEveryBoundaryComeOutAsTheirJoinedText) {
  const std::u16string atoms[] = {u"ab", u"\"", u"\u4E2D\u6587", u"\U0001F600", u"x\"\"y"};
  std::mt19937 random(9);
  struct Piece {
    bool field;
    std::u16string text;
  };
  std::vector<Piece> pieces;
  std::u16string text;
  const size_t lengths[] = {0, 1, 7, 100, csv::FileTextEncoder::kPendingUnits + 3,
                            csv::FileTextEncoder::kBufferBytes / 2 + 5};
  for (int i = 0; i < 400; ++i) {
    std::u16string value;
    const size_t length = lengths[random() % std::size(lengths)] / (i % 4 ? 8 : 1);
    while (value.size() < length) value += atoms[random() % std::size(atoms)];
    if (i > 0) {
      pieces.push_back({false, i % 7 ? u"," : u";\u3001"});
      text += pieces.back().text;
    }
    pieces.push_back({true, value});
    csv::AppendQuotedField(&text, value);
  }
  for (DWORD encoding : {CSV_ENCODING_ANSI, CSV_ENCODING_UTF8, CSV_ENCODING_UTF16}) {
    SCOPED_TRACE(encoding);
    std::string expected, joined;
    csv::FileTextEncoder whole, pieceByPiece;
    ASSERT_TRUE(whole.Start(encoding, Collect(&expected)));
    whole.Append(text);
    EXPECT_TRUE(whole.Flush());
    ASSERT_GT(expected.size(), 2 * csv::FileTextEncoder::kBufferBytes);
    ASSERT_TRUE(pieceByPiece.Start(encoding, Collect(&joined)));
    for (const Piece& piece : pieces) {
      if (piece.field) pieceByPiece.AppendQuotedField(piece.text);
      else pieceByPiece.Append(piece.text);
    }
    EXPECT_TRUE(pieceByPiece.Flush());
    EXPECT_EQ(joined, expected);
  }
}

// Fields come out as they are added into a string, and ANSI stops at the first zero
// character inside a field.
TEST(FileTextEncoderTest, FieldsReachAStringAsTheyCome) {
  std::string bytes;
  csv::FileTextEncoder encoder;
  ASSERT_TRUE(encoder.Start(CSV_ENCODING_UTF8, &bytes));
  encoder.AppendQuotedField(u"=1+\"a\"");
  EXPECT_EQ(bytes, "\xEF\xBB\xBF\"'=1+\"\"a\"\"\"");
  ASSERT_TRUE(encoder.Start(CSV_ENCODING_ANSI, &bytes));
  encoder.AppendQuotedField(u"ab");
  EXPECT_EQ(bytes, "\"ab\"");
  encoder.AppendQuotedField(std::u16string(u"c\0d", 3));
  encoder.Append(u"\r\n");
  EXPECT_EQ(bytes, "\"ab\"\"c");
}

}  // namespace
