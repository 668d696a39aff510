// The encoding of a CSV file without a mark, told from all of its bytes: UTF-8 when
// Utf8Check::ReadAsUtf8 says so, else the double-byte or Western code page whose reading
// looks like text.
//
// A line alone cannot tell: Big5's and Windows-1252's bytes are mostly valid GBK too, only
// as other characters (陳家豪 becomes 朝產花, Jürgen J黵gen). The file as a whole can. GBK
// text from a simplified-Chinese user is made of the characters GB2312 holds (punctuation
// rows A1-A3, hanzi rows B0-F7, both bytes from A1); Big5 text read as GBK lands, with about
// half of its characters, on trail bytes below A1 or on the kana, Greek and box rows, and a
// Western letter before an ASCII one makes a rare GBK character or no character at all.
// Big5's own text keeps to its symbol and frequent-hanzi rows (leads A1-C6). So:
//   - GBK when its common characters are four fifths at least of what is not ASCII, or when
//     fewer than two places tell otherwise (a stray byte among ASCII, a rare name);
//   - else Big5 when, read so, the same holds of Big5's common characters;
//   - else Windows-1252 when none of its five undefined bytes (81 8D 8F 90 9D) is there;
//   - else none: the import stores nothing and says so.
// The guess is made only where the ANSI code page is GBK (936).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "main_program/csv/csv_text.h"

namespace csv {

class EncodingGuess {
 public:
  static constexpr UINT kBig5 = 950;
  static constexpr UINT kWestern = 1252;

  // The file's next bytes; a character may be cut between pieces.
  void Feed(std::string_view bytes);
  // The code page the file is read in: CP_UTF8, CP_ACP, kBig5 or kWestern; none when its
  // bytes are in none of them.
  std::optional<UINT> CodePage() const;

 private:
  // A double-byte page's walk: a lead byte waiting for its trail, and what was found.
  struct DoubleByte {
    unsigned char lead = 0;
    uint64_t common = 0;  // characters of the rows that page's text is made of
    uint64_t other = 0;   // valid characters elsewhere
    uint64_t bad = 0;     // bytes that make no character
    bool LooksLikeText() const { return other + bad < 2 || common >= 4 * (other + bad); }
  };
  // Walks the bytes as the page's; `westernBad`, when given, counts Windows-1252's
  // undefined bytes on the way (every byte is looked at once, as a start or as a trail).
  static void Walk(DoubleByte* page, std::string_view bytes, bool (*isCommon)(unsigned char, unsigned char),
                   bool (*isTrail)(unsigned char), uint64_t* westernBad);

  Utf8Check m_utf8;
  DoubleByte m_gbk;
  DoubleByte m_big5;
  uint64_t m_cWesternBad = 0;
};

}  // namespace csv
