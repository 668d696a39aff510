// The encoding of a file without a mark, told from all of its bytes.
#include "main_program/csv/encoding_guess.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/base/convert.h"

namespace {

// Converts the text to the code page and fails the test if it cannot.
std::string InPage(UINT page, std::u16string_view text) {
  std::string bytes;
  EXPECT_TRUE(platform::WideToMultiByte(page, text, bytes));
  return bytes;
}

// A file of ASCII alone, or of valid UTF-8, reads as UTF-8, and GBK reads as the ANSI page. Big5
// still wins when every pair is also valid GBK, while a sample too small to show otherwise stays
// ANSI. Shift-JIS bytes that Windows-1252 leaves undefined give no page at all.
TEST(EncodingGuessTest, TheWholeFileTellsItsCodePage) {
  constexpr UINT kAnsi = platform::CP_ACP, kUtf8 = platform::CP_UTF8;
  constexpr UINT kBig5 = csv::EncodingGuess::kBig5, kWestern = csv::EncodingGuess::kWestern;
  const std::u16string names = u"姓,名\r\n陈,家豪\r\n杨,雅婷\r\n张,伟\r\n";
  const struct {
    const char* name;
    std::string bytes;
    std::optional<UINT> page;  // none: in no encoding read
  } cases[] = {
      {"ASCII alone", "a,b\r\n1,2\r\n", kUtf8},
      {"UTF-8", platform::Utf16ToUtf8(names), kUtf8},
      {"GBK", InPage(936, names), kAnsi},
      {"GBK with a rare character in a name", InPage(936, names + u"王,堃\r\n"), kAnsi},
      {"a rare GBK character alone: too little tells otherwise", InPage(936, u"王,堃\r\n"), kAnsi},
      {"one Western letter alone: too little tells otherwise", InPage(1252, u"Café,1\r\n"), kAnsi},
      {"Big5, each pair valid GBK too", InPage(950, u"姓,名\r\n陳,家豪\r\n楊,雅婷\r\n張,偉\r\n"), kBig5},
      {"Windows-1252", InPage(1252, u"Müller,Jürgen,Bäckerei\r\nSchön,Jörg,Café\r\n"), kWestern},
      {"Shift-JIS, with bytes Windows-1252 does not define", InPage(932, u"山田,太郎,同僚、友人。\r\n"),
       std::nullopt},
      {"GBK cut inside its last character", InPage(936, names).substr(0, InPage(936, names).size() - 3), kAnsi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Fed in pieces of one byte too: a character cut between pieces counts once.
    for (size_t piece : {c.bytes.size() + 1, size_t(1)}) {
      csv::EncodingGuess guess;
      for (size_t at = 0; at < c.bytes.size(); at += piece) guess.Feed(std::string_view(c.bytes).substr(at, piece));
      EXPECT_EQ(guess.CodePage(), c.page);
    }
  }
}

}  // namespace
