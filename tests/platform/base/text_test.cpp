#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

using namespace platform;

TEST(Text, Utf8AndUtf16RoundTrip) {
  const std::u16string samples[] = {u"", u"plain", u"\u5C9A\u5C7F\u574A", u"\U0001F600 pair"};
  for (const auto& s : samples) EXPECT_EQ(Utf8ToUtf16(Utf16ToUtf8(s)), s);
}

TEST(Text, InvalidInputBecomesReplacementCharacter) {
  const std::pair<std::string, std::u16string> utf8[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},               // truncated at the end
      {"\xC0\xAF", u"\uFFFD"},             // overlong
      {"\xED\xA0\x80", u"\uFFFD"},         // encoded surrogate
      {"\xE4\xB8x", u"\uFFFDx"},           // broken sequence
  };
  std::u16string into = u"text held before";
  for (const auto& [in, want] : utf8) {
    EXPECT_EQ(Utf8ToUtf16(in), want);
    Utf8ToUtf16(in, &into);  // the form that reuses a buffer replaces what it held
    EXPECT_EQ(into, want);
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");

  std::u16string out;
  ASSERT_TRUE(MultiByteToWide(936, "\xD6\xD0\xFF", out));
  EXPECT_EQ(out, u"\u4E2D\uFFFD");
}

namespace {

// UTF-8 decoded one sequence at a time by the rule: a lead byte and the continuation bytes
// it calls for give one character, or one U+FFFD where the form is overlong, a surrogate
// or past U+10FFFF; a sequence that another byte breaks is one U+FFFD for the bytes it
// took, a stray byte one U+FFFD, and a sequence that the end cuts one U+FFFD.
std::u16string ModelUtf8(const std::string& in) {
  std::u16string out;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  for (size_t i = 0; i < in.size();) {
    const unsigned c = byte(i);
    const size_t extra = c < 0x80 ? 0 : c >= 0xC0 && c < 0xE0 ? 1 : c >= 0xE0 && c < 0xF0 ? 2 : c >= 0xF0 && c < 0xF8 ? 3 : 9;
    if (extra == 9) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    uint32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    size_t j = 1;
    while (j <= extra && i + j < in.size() && (byte(i + j) & 0xC0) == 0x80) cp = cp << 6 | (byte(i + j++) & 0x3F);
    if (j <= extra) {
      out += u'\uFFFD';
      i += i + j >= in.size() ? in.size() - i : j;
      continue;
    }
    i += j;
    const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\uFFFD';
    } else if (cp < 0x10000) {
      out += char16_t(cp);
    } else {
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

}  // namespace

// Texts drawn from ASCII, every kind of lead byte, continuation bytes and stray bytes,
// with ASCII runs long enough for blocks of sixteen, decode as the rule says.
TEST(Text, Utf8DecodesAsTheRuleSays) {
  const std::string pieces[] = {"a", "0123456789abcdefghijklmnopqrstu", "\x80", "\xBF", "\xC0\xAF", "\xC2\xA9",
                                "\xDF", "\xE0\x80\x80", "\xE4\xB8\xAD", "\xED\xA0\x80", "\xEF\xBF\xBD",
                                "\xE4\xB8", "\xF0\x9F\x98\x80", "\xF4\x90\x80\x80", "\xF5", "\xF8", "\xFF"};
  std::mt19937 random(8);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (size_t count = random() % 24; count > 0; --count) bytes += pieces[random() % std::size(pieces)];
    if (round % 2 == 1 && !bytes.empty()) bytes.resize(random() % bytes.size());  // cut anywhere
    EXPECT_EQ(Utf8ToUtf16(bytes), ModelUtf8(bytes)) << HexText(bytes.data(), bytes.size());
  }
}

TEST(Text, HexTextTwoDigitsPerByteInEitherCase) {
  const unsigned char bytes[] = {0x00, 0x0A, 0xBC, 0xFF};
  EXPECT_EQ(HexText(bytes, sizeof(bytes)), "000abcff");
  EXPECT_EQ(HexText(bytes, sizeof(bytes), platform::HexCase::Upper), "000ABCFF");
  EXPECT_EQ(HexText(bytes, 0), "");
}

TEST(Text, CodePages) {
  std::string bytes;
  ASSERT_TRUE(WideToMultiByte(936, u"\u4E2Dx", bytes));
  EXPECT_EQ(bytes, "\xD6\xD0x");
  ASSERT_TRUE(WideToMultiByte(1252, u"a\u4E2Db", bytes));
  EXPECT_EQ(bytes, "a?b");
  std::u16string wide;
  ASSERT_TRUE(MultiByteToWide(CP_ACP, "\xD6\xD0", wide));  // the default ANSI code page is GBK
  EXPECT_EQ(wide, u"\u4E2D");
  EXPECT_FALSE(MultiByteToWide(99999, "x", wide));
}

TEST(Text, CaseFoldingTouchesOnlyAsciiLetters) {
  EXPECT_EQ(WStrICmp(u"ABC", u"abc"), 0);
  EXPECT_NE(WStrICmp(u"\u00C4", u"\u00E4"), 0);
  EXPECT_LT(WStrICmp(u"ab", u"abc"), 0);
  EXPECT_EQ(WStrNICmp(u"abX", u"ABy", 2), 0);
  EXPECT_TRUE(IEquals(u"Global\\Name", u"global\\NAME"));
  EXPECT_EQ(ToLowerAscii(u"AZ\u00C4"), u"az\u00C4");
  WCHAR buf[4];
  WStrCopy(buf, 4, u"truncate");
  EXPECT_EQ(std::u16string(buf), u"tru");
}

namespace {

// Whole-buffer iconv with the converter's policy: U+FFFD and one byte skipped for a bad
// sequence, U+FFFD and the end for a truncated one (after a character the converter held
// back); '?' for a character the page lacks.
std::u16string ModelDecode(const char* page, const std::string& in) {
  iconv_t cd = iconv_open("UTF-16LE", page);
  std::u16string out;
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char16_t unit[4];
  const auto take = [&](char* dst) { out.append(unit, size_t(dst - reinterpret_cast<char*>(unit)) / 2); };
  bool truncated = false;
  while (left > 0 && !truncated) {
    char* dst = reinterpret_cast<char*>(unit);
    size_t room = sizeof(unit);
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    take(dst);
    if (r == size_t(-1) && errno != E2BIG) {
      truncated = errno == EINVAL;
      if (truncated) break;
      out += u'\uFFFD';
      ++src;
      --left;
    }
  }
  char* dst = reinterpret_cast<char*>(unit);
  size_t room = sizeof(unit);
  iconv(cd, nullptr, nullptr, &dst, &room);
  take(dst);
  if (truncated) out += u'\uFFFD';
  iconv_close(cd);
  return out;
}

std::string ModelEncode(const char* page, const std::u16string& in) {
  iconv_t cd = iconv_open(page, "UTF-16LE");
  std::string out;
  for (size_t i = 0; i < in.size(); ++i) {
    const bool pair = in[i] >= 0xD800 && in[i] <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
                      in[i + 1] <= 0xDFFF;
    char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data() + i));
    size_t left = pair ? 4 : 2;
    char bytes[8];
    char* dst = bytes;
    size_t room = sizeof(bytes);
    if (iconv(cd, &src, &left, &dst, &room) == size_t(-1)) {
      out += '?';
    } else {
      out.append(bytes, sizeof(bytes) - room);
    }
    if (pair) ++i;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

// ASCII runs skip iconv in the ANSI code pages; the result is the one of iconv over the
// whole text, valid, invalid and truncated sequences alike.
TEST(Text, AnsiCodePagesMatchWholeTextConversion) {
  const struct {
    UINT codePage;
    const char* iconvName;
  } pages[] = {{936, "CP936"}, {932, "CP932"}, {1252, "CP1252"}};
  const char16_t kUnits[] = u"aZ ,\"\r\n\x00e9\x4e2d\x6587\x3042\x0e01\xd83d\xde00\xd800\xdc00";
  for (const auto& page : pages) {
    SCOPED_TRACE(page.codePage);
    std::mt19937 random(page.codePage);
    for (int round = 0; round < 300; ++round) {
      std::string bytes(random() % 24, '\0');
      for (char& b : bytes) b = char(random() % 3 ? 0x30 + random() % 0x50 : 0x80 + random() % 0x80);
      std::u16string wide;
      ASSERT_TRUE(MultiByteToWide(page.codePage, bytes, wide));
      EXPECT_EQ(wide, ModelDecode(page.iconvName, bytes));

      std::u16string text(random() % 24, u'\0');
      for (char16_t& c : text) c = kUnits[random() % (std::size(kUnits) - 1)];
      std::string encoded;
      ASSERT_TRUE(WideToMultiByte(page.codePage, text, encoded));
      EXPECT_EQ(encoded, ModelEncode(page.iconvName, text));
    }
  }
}

// The double-byte pages remember what iconv gave for each pair of bytes and each unit:
// every lead byte with every trail byte, and every unit outside the surrogates, come out
// as whole-text iconv gives them, the second time through one converter as the first.
TEST(Text, DoubleBytePagesRememberWhatIconvGave) {
  const struct {
    UINT codePage;
    const char* iconvName;
  } pages[] = {{936, "CP936"}, {932, "CP932"}, {949, "CP949"}, {950, "CP950"}};
  std::string bytes;
  for (int lead = 0x80; lead <= 0xFF; ++lead) {
    for (int trail = 0; trail <= 0xFF; ++trail) bytes += {char(lead), char(trail), ' '};
  }
  std::u16string units;
  for (char32_t unit = 0x80; unit <= 0xFFFF; ++unit) {
    if (unit < 0xD800 || unit > 0xDFFF) units += char16_t(unit);
  }
  units += u"\xD83D\xDE00\xD800x";
  for (const auto& page : pages) {
    SCOPED_TRACE(page.codePage);
    const std::u16string decoded = ModelDecode(page.iconvName, bytes);
    MultiByteToWideDecoder decoder(page.codePage);
    for (int pass = 0; pass < 2; ++pass) {
      std::u16string text;
      decoder.Append(bytes, text);
      decoder.Finish(text);
      EXPECT_EQ(text, decoded) << "pass " << pass;
    }
    const std::string encoded = ModelEncode(page.iconvName, units);
    WideToMultiByteWriter writer(page.codePage);
    for (int pass = 0; pass < 2; ++pass) {
      std::string text;
      writer.Append(units, text);
      EXPECT_EQ(text, encoded) << "pass " << pass;
    }
  }
}

// Pieces give the bytes of their joined text, in code pages with and without the ASCII
// runs and in UTF-8, over texts long enough for the runs' blocks of units.
TEST(Text, WriterPiecesMatchTheJoinedText) {
  const char16_t kUnits[] = u"aZ ,\"\r\n\x00e9\x4e2d\x6587\x3042\x0e01\xd83d\xde00\xd800";
  for (UINT codePage : {936u, 932u, 1252u, 437u, 65001u}) {
    SCOPED_TRACE(codePage);
    std::mt19937 random(codePage);
    for (int round = 0; round < 200; ++round) {
      std::u16string text(random() % 64, u'\0');
      for (char16_t& c : text) c = kUnits[random() % (std::size(kUnits) - 1)];
      std::string whole;
      ASSERT_TRUE(WideToMultiByte(codePage, text, whole));
      WideToMultiByteWriter writer(codePage);
      ASSERT_TRUE(writer.Ok());
      std::string pieces = "kept";
      for (size_t from = 0; from < text.size();) {
        size_t end = std::min(text.size(), from + 1 + random() % 12);
        // Never between the two units of a pair.
        if (end < text.size() && text[end] >= 0xDC00 && text[end] <= 0xDFFF && text[end - 1] >= 0xD800 &&
            text[end - 1] <= 0xDBFF)
          ++end;
        writer.Append(std::u16string_view(text).substr(from, end - from), pieces);
        from = end;
      }
      EXPECT_EQ(pieces, "kept" + whole);
    }
  }
  EXPECT_FALSE(WideToMultiByteWriter(99999).Ok());
}

// A converter that holds a character back to combine it with the next one hands it over
// where its run ends: before the ASCII after it and at the end of the text.
TEST(Text, HeldBackCharactersComeOutInPlace) {
  const struct {
    UINT codePage;
    std::string bytes;
    std::u16string text;
  } cases[] = {
      {1258, "\xC2x", u"\u00C2x"},
      {1258, "a\xC2", u"a\u00C2"},
      {1258, "a\xC2\xEC" "b\xC2", u"a\u1EA4b\u00C2"},  // A with circumflex, then the acute joins it
      {1255, "\xE9", u"\u05D9"},
      {930, "\x0E\x45\x41\x0F\xC1", u"\u4E00A"},         // EBCDIC: shifted into double bytes and out
      {930, "\xC1\x0E\x45", u"A\uFFFD"},
      {1200, std::string("a\0b", 3), u"a\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codePage);
    std::u16string wide;
    ASSERT_TRUE(MultiByteToWide(c.codePage, c.bytes, wide));
    EXPECT_EQ(wide, c.text);
  }
}

// Pieces give the characters of their joined bytes (as whole-buffer iconv does) wherever
// they are cut: at every place into two, and at random into many, some of them empty.
// The pages: GBK (the default), Shift-JIS with trail bytes below 0x80, one that holds
// characters back, EBCDIC with shift states, UTF-16LE, a single-byte page without ASCII
// runs, and UTF-8; each drawn from bytes that start, continue, break and cut characters.
TEST(Text, DecoderPiecesMatchTheWholeText) {
  const struct {
    UINT codePage;
    const char* iconvName;  // whole-buffer iconv gives the same; null: not compared
    std::string bytes;
  } pages[] = {
      {CP_ACP, "CP936", "a,\"\r\n\xD6\xD0\x81\x40\xFF\x80"},
      {932, "CP932", "a\\\x82\xA0\x81\x5C\xA1\xFD"},
      // ASCII passes beside iconv, which would join a letter with an accent after it.
      {1258, nullptr, "ax\xC2\xEC\xCC\xE0"},
      {930, "CP930", std::string("\x0E\x0F\x45\x41\xC1\x40\xFF\x00", 8)},
      {1200, "UTF-16LE", std::string("a\0\xD8\xDC\x4E\x2D", 6)},
      {437, "CP437", "a\x82\xFF\xB0"},
      {CP_UTF8, nullptr, "a\xE4\xB8\xAD\xF0\x9F\x98\x80\xC0\xFF"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.codePage);
    std::mt19937 random(page.codePage + 1);
    for (int round = 0; round < 200; ++round) {
      std::string bytes(random() % 40, '\0');
      for (char& b : bytes) b = page.bytes[random() % page.bytes.size()];
      std::u16string whole;
      ASSERT_TRUE(MultiByteToWide(page.codePage, bytes, whole));
      if (page.codePage == CP_UTF8) {
        EXPECT_EQ(whole, Utf8ToUtf16(bytes));
      }
      if (page.iconvName) {
        EXPECT_EQ(whole, ModelDecode(page.iconvName, bytes));
      }
      const auto decode = [&](const std::vector<size_t>& cuts) {
        MultiByteToWideDecoder decoder(page.codePage);
        std::u16string text = u"kept";
        size_t from = 0;
        for (size_t cut : cuts) {
          decoder.Append(std::string_view(bytes).substr(from, cut - from), text);
          from = cut;
        }
        decoder.Append(std::string_view(bytes).substr(from), text);
        decoder.Finish(text);
        return text;
      };
      for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        EXPECT_EQ(decode({cut}), u"kept" + whole) << HexText(bytes.data(), bytes.size()) << " cut at " << cut;
      }
      std::vector<size_t> cuts;
      for (size_t at = 0; at <= bytes.size(); at += random() % 4) cuts.push_back(at);
      EXPECT_EQ(decode(cuts), u"kept" + whole) << HexText(bytes.data(), bytes.size());
    }
  }
  EXPECT_FALSE(MultiByteToWideDecoder(99999).Ok());
}
