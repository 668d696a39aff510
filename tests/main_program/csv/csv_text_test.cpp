#include "main_program/csv/csv_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/base/convert.h"

namespace {

// Every position of the unit in texts of 0 to 11 units, with neighbours that share one of
// its bytes (0x2200, 0x0122, 0xFF22 around '"'; 0x0100 and 0x8000 around zero).
TEST(CsvTextTest, FindUnitFindsTheFirstFromEveryStart) {
  const struct {
    WCHAR unit;
    WCHAR filler;
  } cases[] = {{u'"', 0x2200}, {u'"', 0x0122}, {u'"', 0xFF22}, {u'\0', 0x0100}, {u'\0', 0x8000}, {u'"', u'a'}};
  for (const auto& c : cases) {
    for (size_t length = 0; length < 12; ++length) {
      const std::u16string none(length, c.filler);
      for (size_t from = 0; from <= length; ++from) EXPECT_EQ(csv::FindUnit(none, c.unit, from), none.npos);
      for (size_t at = 0; at < length; ++at) {
        std::u16string text = none;
        text[at] = c.unit;
        if (at + 2 < length) text[at + 2] = c.unit;
        for (size_t from = 0; from <= length; ++from) {
          const size_t expected = from <= at ? at : (at + 2 < length && from <= at + 2 ? at + 2 : text.npos);
          EXPECT_EQ(csv::FindUnit(text, c.unit, from), expected)
              << "unit " << int(c.unit) << " filler " << int(c.filler) << " length " << length << " at " << at
              << " from " << from;
        }
      }
    }
  }
}

std::string Encode(DWORD encoding, const std::vector<std::u16string>& pieces) {
  std::string bytes = "left over";
  csv::FileTextEncoder encoder;
  EXPECT_TRUE(encoder.Start(encoding, &bytes));
  for (const std::u16string& piece : pieces) encoder.Append(piece);
  return bytes;
}

// Pieces come out as their joined text, with the mark first; ANSI writes nothing from the
// first zero character on, also in later pieces.
TEST(CsvTextTest, EncoderWritesPiecesAsTheirJoinedText) {
  const struct {
    const char* name;
    DWORD encoding;
    std::vector<std::u16string> pieces;
    std::string bytes;
  } cases[] = {
      {"ansi", CSV_ENCODING_ANSI, {u"\"\u4E2D\u6587\",", u"\"a\u0E01\"\r\n", u""}, "\"\xD6\xD0\xCE\xC4\",\"a?\"\r\n"},
      {"ansi ends at zero", CSV_ENCODING_ANSI, {u"ab", std::u16string(u"c\0d", 3), u"ef"}, "abc"},
      {"utf8", CSV_ENCODING_UTF8, {u"abcdefgh\u4E2D", u"\U0001F600\xD800x"},
       "\xEF\xBB\xBF" "abcdefgh\xE4\xB8\xAD\xF0\x9F\x98\x80\xEF\xBF\xBDx"},
      {"utf8 keeps zero", CSV_ENCODING_UTF8, {std::u16string(u"a\0b", 3)}, std::string("\xEF\xBB\xBF" "a\0b", 6)},
      {"utf16", CSV_ENCODING_UTF16, {u"a\u4E2D", std::u16string(u"\0", 1)},
       std::string("\xFF\xFE" "a\0\x2D\x4E\0\0", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Encode(c.encoding, c.pieces), c.bytes);
  }
}

TEST(CsvTextTest, EncoderRefusesAnUnknownEncoding) {
  std::string bytes = "x";
  csv::FileTextEncoder encoder;
  EXPECT_FALSE(encoder.Start(3, &bytes));
  encoder.Append(u"abc");
  EXPECT_EQ(bytes, "");
}

// Zero characters are kept wherever they stand, past the first blocks too, and the text
// goes on after them.
TEST(CsvTextTest, DecodedTextKeepsZerosPastTheFirstBlocks) {
  std::string utf16 = "\xFF\xFE";
  std::u16string expected;
  for (int i = 0; i < 100000; ++i) {
    utf16 += i % 7 ? std::string("a\0", 2) : std::string("\x2D\x4E", 2);
    expected += i % 7 ? u'a' : u'\u4E2D';
  }
  std::u16string text;
  ASSERT_TRUE(csv::DecodeFileBytes(utf16 + "b", &text));  // the odd last byte: a character cut
  EXPECT_EQ(text, expected + u'\uFFFD');
  utf16[2 + 2 * 70001] = 0;  // an 'a'
  expected[70001] = 0;
  ASSERT_TRUE(csv::DecodeFileBytes(utf16, &text));
  EXPECT_EQ(text, expected);

  std::string utf8 = "\xEF\xBB\xBF" + std::string(70000, 'a') + "\xE4\xB8";
  utf8 += std::string("\0\xAD", 2);
  ASSERT_TRUE(csv::DecodeFileBytes(utf8, &text));
  EXPECT_EQ(text, std::u16string(70000, u'a') + std::u16string(u"\uFFFD\0\uFFFD", 3));
}

// The decoder tells whether a U+FFFD stands for bytes the encoding read does not know;
// one that valid bytes spell does not count.
TEST(CsvTextTest, DecoderTellsBadBytesFromAReplacementCharacterItReads) {
  const struct {
    const char* name;
    std::string bytes;
    UINT noMark;
    DWORD encoding;
    bool bad;
  } cases[] = {
      {"UTF-8 spelling U+FFFD", "\xEF\xBB\xBF" "a\xEF\xBF\xBD", platform::CP_ACP, CSV_ENCODING_UTF8, false},
      {"UTF-8 with a stray byte", "\xEF\xBB\xBF" "a\xFF" "b", platform::CP_ACP, CSV_ENCODING_UTF8, true},
      {"UTF-8 cut at the end", "a\xE6\x9D", platform::CP_UTF8, CSV_ENCODING_UTF8, true},
      {"GBK", "\xD5\xC5", platform::CP_ACP, CSV_ENCODING_ANSI, false},
      {"GBK cut at the end", "a\xD5", platform::CP_ACP, CSV_ENCODING_ANSI, true},
      {"UTF-16", "\xFF\xFE\xFD\xFF", platform::CP_ACP, CSV_ENCODING_UTF16, false},
      {"UTF-16 with an odd last byte", std::string("\xFF\xFE" "a\0b", 5), platform::CP_ACP, CSV_ENCODING_UTF16, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string_view left = c.bytes;
    csv::FileTextDecoder decoder;
    ASSERT_TRUE(decoder.Start(
        [&left](char* to, size_t size) {
          const size_t count = std::min(size, left.size());
          std::memcpy(to, left.data(), count);
          left.remove_prefix(count);
          return count;
        },
        c.noMark));
    std::u16string text;
    while (decoder.Read(&text)) {
    }
    EXPECT_EQ(decoder.Encoding(), c.encoding);
    EXPECT_EQ(decoder.BadBytes(), c.bad);
  }
}

// Bytes without a mark are read as UTF-8 when they are UTF-8 but for a cut or a stray
// byte among UTF-8 text; GBK text, also after a first block of ASCII, is not.
TEST(CsvTextTest, Utf8CheckReadsUtf8ButForACutOrAStrayByte) {
  const auto gbk = [](std::u16string_view text) {
    std::string bytes;
    EXPECT_TRUE(platform::WideToMultiByte(936, text, bytes));
    return bytes;
  };
  const std::string names = "\xE6\x9D\x8E,\xE6\x99\x93\n";  // 李,晓 in UTF-8
  const struct {
    const char* name;
    std::string bytes;
    bool valid;
    bool utf8;
  } cases[] = {
      {"ASCII", "a,b\n", true, true},
      {"UTF-8", names + names, true, true},
      {"UTF-8 cut inside its last character", names + names + "\xE6\x9D", false, true},
      {"ASCII and a cut character", "Name\nLi\xE6\x9D", false, true},
      {"UTF-8 with a stray byte", names + "\xFF" + names, false, true},
      {"UTF-8 with one GBK line", names + names + names + gbk(u"孙,丽\n") + names, false, true},
      {"GBK", gbk(u"张,伟\n李,娜\n"), false, false},
      {"GBK after ASCII", std::string(70000, 'a') + gbk(u"张,伟\n"), false, false},
      {"a stray byte in ASCII", "a\xA0" "b", false, false},
      {"overlong and surrogate forms", "\xC0\xAF\xED\xA0\x80", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    csv::Utf8Check whole, pieces;
    whole.Feed(c.bytes);
    // Byte by byte, every character cut.
    for (char b : c.bytes) pieces.Feed(std::string_view(&b, 1));
    EXPECT_EQ(whole.Finish(), c.valid);
    EXPECT_EQ(pieces.Finish(), c.valid);
    EXPECT_EQ(whole.ReadAsUtf8(), c.utf8);
    EXPECT_EQ(pieces.ReadAsUtf8(), c.utf8);
  }
}

// Record lines of long texts of quotes, line ends and other units split as a unit-by-unit
// model splits them, from every start: the search looks at many units at once.
TEST(CsvTextTest, RecordLinesOfLongTextsMatchAUnitByUnitModel) {
  // Line ends are rare, so that lines run over many blocks of units.
  const char16_t kUnits[] = u"\"a,\x2222\x0d22\x220a";
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::u16string text(random() % 300, u'\0');
    for (char16_t& c : text) c = random() % 40 ? kUnits[random() % (std::size(kUnits) - 1)] : u"\r\n"[random() % 2];
    const size_t start = text.empty() ? 0 : random() % text.size();
    // The model: every quote toggles quoting; outside it CR or LF ends the line.
    size_t end = start;
    for (bool quoted = false; end < text.size(); ++end) {
      if (text[end] == u'"') quoted = !quoted;
      else if (!quoted && (text[end] == u'\r' || text[end] == u'\n')) break;
    }
    csv::RecordScan scan;
    EXPECT_EQ(csv::FindRecordEnd(text, start, &scan), end < text.size() ? end : text.npos)
        << "round " << round << " from " << start;
  }
}

// Searches that go forward through a long text find each quote FindUnit finds, whether
// they start inside the block of units looked at last or past it.
TEST(CsvTextTest, QuoteFinderFindsWhatFindUnitFinds) {
  const char16_t kUnits[] = u"\"ab\x2222\x2200";
  std::mt19937 random(5);
  for (int round = 0; round < 200; ++round) {
    std::u16string text(random() % 150, u'\0');
    for (char16_t& c : text) c = kUnits[random() % (std::size(kUnits) - 1)];
    csv::QuoteFinder quotes(text);
    for (size_t from = 0; from <= text.size(); from += 1 + random() % 40) {
      EXPECT_EQ(quotes.Next(from), csv::FindUnit(text, u'"', from)) << "round " << round << " from " << from;
    }
  }
}

// Lines come out of a file read a few bytes at a time as they do from its whole text, in
// each encoding: the header line, then records with quoted line breaks, a CR LF and
// characters cut between two reads, blank lines, a lone CR, and an unterminated quote.
TEST(CsvTextTest, FileLinesMatchTheWholeTextWhereverReadsCutThem) {
  const std::u16string text =
      u"\"\u540D\",\"B\"\r\n\"a\r\nb\",\"c\"\"\"\r\n\r\n  \"\u4E2D\u6587\",\"x\"\r\"\U0001F600\"\n\"open\r\n,x";
  std::string ansi;
  ASSERT_TRUE(platform::WideToMultiByte(platform::CP_ACP, text, ansi));
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) utf16 += {char(c & 0xFF), char(c >> 8)};
  for (const std::string& bytes : {ansi, "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text), utf16, utf16 + "x"}) {
    std::u16string whole;
    ASSERT_TRUE(csv::DecodeFileBytes(bytes, &whole));
    std::vector<std::u16string> expected;
    std::u16string_view line;
    size_t pos = 0;
    ASSERT_TRUE(csv::ReadTextLine(whole, &pos, &line));
    expected.emplace_back(line);
    while (csv::ReadRecordLine(whole, &pos, &line)) expected.emplace_back(line);
    ASSERT_EQ(expected.size(), 6u);
    for (size_t most = 1; most <= 5; ++most) {
      SCOPED_TRACE(testing::Message() << bytes.size() << " bytes, " << most << " a read");
      std::string_view rest = bytes;
      csv::FileTextDecoder decoder;
      ASSERT_TRUE(decoder.Start([&rest, most](char* to, size_t size) {
        const size_t count = std::min({size, most, rest.size()});
        std::memcpy(to, rest.data(), count);
        rest.remove_prefix(count);
        return count;
      }));
      csv::FileLineReader reader(&decoder);
      std::vector<std::u16string> lines;
      ASSERT_TRUE(reader.ReadTextLine(&line));
      lines.emplace_back(line);
      WCHAR* record = nullptr;
      size_t size = 0;
      while (reader.ReadRecordLine(&record, &size)) lines.emplace_back(record, size);
      EXPECT_EQ(lines, expected);
    }
  }
}

}  // namespace

namespace {

// Pieces of ASCII, CJK, pairs and lone low surrogates, none cut inside a pair; together
// several buffers long.
std::vector<std::u16string> LongPieces() {
  const std::u16string atoms[] = {u"abc,\"", u"\u4E2D\u6587", u"\U0001F600", std::u16string(1, char16_t(0xDC00))};
  std::vector<std::u16string> pieces;
  uint32_t seed = 7;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1103515245u + 12345u;
    std::u16string piece;
    for (size_t count = 1 + (seed >> 8) % 30000; count > 0; --count) {
      seed = seed * 1103515245u + 12345u;
      piece += atoms[(seed >> 16) % std::size(atoms)];
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// Long texts reach the sink a buffer at a time, each but the last full (UTF-8 leaves at
// most the room of one character), as the whole text's bytes.
TEST(CsvTextTest, LongTextsReachTheSinkABufferAtATime) {
  const std::vector<std::u16string> pieces = LongPieces();
  std::u16string whole;
  for (const std::u16string& piece : pieces) whole += piece;
  std::string ansi, utf16 = "\xFF\xFE";
  ASSERT_TRUE(platform::WideToMultiByte(platform::CP_ACP, whole, ansi));
  for (char16_t c : whole) utf16 += {char(c & 0xFF), char(c >> 8)};
  const struct {
    DWORD encoding;
    std::string bytes;
  } cases[] = {
      {CSV_ENCODING_ANSI, ansi},
      {CSV_ENCODING_UTF8, "\xEF\xBB\xBF" + platform::Utf16ToUtf8(whole)},
      {CSV_ENCODING_UTF16, utf16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    ASSERT_GT(c.bytes.size(), 3 * csv::FileTextEncoder::kBufferBytes);
    std::vector<std::string> chunks;
    csv::FileTextEncoder encoder;
    ASSERT_TRUE(encoder.Start(c.encoding, [&chunks](std::string_view bytes) {
      chunks.emplace_back(bytes);
      return true;
    }));
    for (const std::u16string& piece : pieces) encoder.Append(piece);
    EXPECT_TRUE(encoder.Flush());
    std::string joined;
    for (size_t i = 0; i < chunks.size(); ++i) {
      EXPECT_LE(chunks[i].size(), csv::FileTextEncoder::kBufferBytes);
      if (i + 1 < chunks.size()) {
        EXPECT_GT(chunks[i].size(), csv::FileTextEncoder::kBufferBytes - 6);
      }
      joined += chunks[i];
    }
    EXPECT_EQ(joined, c.bytes);
  }
}

TEST(CsvTextTest, NothingReachesASinkAfterItRefused) {
  int calls = 0;
  csv::FileTextEncoder encoder;
  ASSERT_TRUE(encoder.Start(CSV_ENCODING_UTF16, [&calls](std::string_view) { return ++calls < 2; }));
  const std::u16string text(csv::FileTextEncoder::kBufferBytes, u'a');  // two buffers of UTF-16
  for (int i = 0; i < 3; ++i) encoder.Append(text);
  EXPECT_FALSE(encoder.Flush());
  EXPECT_EQ(calls, 2);
}

}  // namespace
