/*
 * Checks how CTextLineReader splits a UTF-16 little-endian byte stream into lines. StreamOf packs
 * text into an in-memory stream, and Lines calls ReadTextLine a fixed number of times on one
 * reader, noting nullopt wherever it returns null. The cases cover CR, LF and CRLF breaks, a
 * missing last break, a trailing odd byte, long lines, and lines past kMaxLineLength that come
 * back in pieces.
 */
#include "main_program/csv/text_line_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/streams/stream_buffer.h"

namespace {

using platform::ComPtr;

// Each char16_t is written low byte first, so the stream holds UTF-16LE. With oddByte set, one
// extra byte leaves half a code unit at the end.
ComPtr<CStreamBuffer> StreamOf(const std::u16string& text, bool oddByte = false) {
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(stream->InitData(0), S_OK);
  std::string bytes;
  for (char16_t c : text) {
    bytes += char(c & 0xFF);
    bytes += char(c >> 8);
  }
  if (oddByte) bytes += 'x';
  EXPECT_EQ(stream->Write(bytes.data(), DWORD(bytes.size())), bytes.size());
  EXPECT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
  return stream;
}

// One reader serves every call, so any state it keeps between calls is exercised. Each returned
// pointer is copied into a string before the next call.
std::vector<std::optional<std::u16string>> Lines(IBasicStream* stream, size_t calls) {
  CTextLineReader reader;
  std::vector<std::optional<std::u16string>> lines;
  for (size_t i = 0; i < calls; ++i) {
    const WCHAR* line = reader.ReadTextLine(stream);
    lines.push_back(line ? std::optional<std::u16string>(line) : std::nullopt);
  }
  return lines;
}

using L = std::vector<std::optional<std::u16string>>;

// Each want list is one entry longer than the lines, so the trailing null is checked too. In the
// first case, "a\r\nb\rc\n\n" gives a, b, c and "" (CRLF is one break, the last LF ends an empty
// line). In the fourth, "\r\r\n\n" gives three empty lines: CR, CRLF, LF.
TEST(TextLineReader, LineBreaksTable) {
  struct {
    const char16_t* text;
    L want;
  } cases[] = {
      {u"a\r\nb\rc\n\n", L{u"a", u"b", u"c", u"", std::nullopt}},
      {u"", L{std::nullopt, std::nullopt}},
      {u"last", L{u"last", std::nullopt}},
      {u"\r\r\n\n", L{u"", u"", u"", std::nullopt}},
      {u"\u4e2d\u6587,x\n", L{u"\u4e2d\u6587,x", std::nullopt}},
      {u"a\r", L{u"a", std::nullopt}},
  };
  for (const auto& c : cases) {
    auto stream = StreamOf(c.text);
    EXPECT_EQ(Lines(stream.Get(), c.want.size()), c.want);
  }
  // A single odd byte at the end ends the last line.
  auto odd = StreamOf(u"ab", true);
  EXPECT_EQ(Lines(odd.Get(), 2), (L{u"ab", std::nullopt}));
  CTextLineReader reader;
  // A null stream yields null instead of a line.
  EXPECT_EQ(reader.ReadTextLine(nullptr), nullptr);
}

// The marks at 1023 and 1024 make any dropped, doubled or swapped character where a long line is
// joined show up in the comparison.
TEST(TextLineReader, LongLinesComeBackWhole) {
  std::u16string longLine(5000, u'x');
  longLine[1023] = u'y';
  longLine[1024] = u'z';
  auto stream = StreamOf(longLine + u"\r\nshort");
  EXPECT_EQ(Lines(stream.Get(), 3), (L{longLine, u"short", std::nullopt}));
}

// With cap + 3 characters, the first call returns exactly cap of them, the second the remaining
// "qqq", and the third null: the LF closes the remainder and no empty line follows.
TEST(TextLineReader, ALineBeyondTheCapComesInPieces) {
  const DWORD cap = CTextLineReader::kMaxLineLength;
  auto stream = StreamOf(std::u16string(cap + 3, u'q') + u"\n");
  CTextLineReader reader;
  const WCHAR* line = reader.ReadTextLine(stream.Get());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::char_traits<char16_t>::length(line), cap);
  line = reader.ReadTextLine(stream.Get());
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(std::u16string(line), u"qqq");
  EXPECT_EQ(reader.ReadTextLine(stream.Get()), nullptr);
}

}  // namespace
