// The text layer of the CSV engines: file bytes to UTF-16 (and back: file_text_encoder.h),
// the line readers, the quoting of one field and the guard against formulas.
//
// A CSV file as the export writes it:
//   [mark] header-line CRLF { record-line CRLF }
//   mark:    none (ANSI code page), EF BB BF (UTF-8) or FF FE (UTF-16 little-endian)
//   line:    field { separator field }
//   field:   '"' text with every '"' doubled '"'   (an empty, unquoted field: no value)
// Inside quotes a record may hold CR and LF. The import leaves out a record that holds a
// zero character. It also reads what spreadsheets and phones write (csv_record.h): fields quoted
// only where needed, lines ended by LF alone, and a file without a mark in UTF-8 when its
// bytes are UTF-8 but for a few (Utf8Check::ReadAsUtf8).
//
// Formula guard: a value that begins with '=', '+', '-', '@', TAB or CR, and is not a plain
// number (a sign, then only digits, blanks, '-', '(', ')', '.', with one digit at least),
// is written with a leading apostrophe inside its quotes, so a spreadsheet shows it as
// text. A value that already begins with apostrophes before such a character gets one
// more. The import drops one apostrophe from a field of that shape, so the engines' own
// files read back unchanged.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/smart_store.h"
#include "main_program/csv/file_text_encoder.h"
#include "platform/base/convert.h"

namespace csv {

// The keys of a list setting, in document order.
std::vector<std::u16string> ItemKeys(ISmartStore* store, DWORD id, const WCHAR* parent);

// True when the value is written with a leading apostrophe.
bool NeedsFormulaGuard(std::u16string_view value);
// The field as read, without the apostrophe the export added.
std::u16string_view DropFormulaGuard(std::u16string_view field);

// WriteQuotedField (file_text_encoder.h) appended to `out`.
void AppendQuotedField(std::u16string* out, std::u16string_view value);

// Whether the eight bytes from `i` are there and all ASCII.
inline bool AsciiWordAt(std::string_view bytes, size_t i) {
  uint64_t word;
  return i + 8 <= bytes.size() && (std::memcpy(&word, bytes.data() + i, 8), (word & 0x8080808080808080u) == 0);
}

// Whether bytes are UTF-8 (no overlong forms, surrogates or values past U+10FFFF), fed a
// piece at a time; a character may be cut between pieces. Past a byte that is not UTF-8
// the check goes on at the next byte that may start a character, counting such places
// and the characters of more than one byte it found whole.
class Utf8Check {
 public:
  // False once a byte was not UTF-8.
  bool Feed(std::string_view bytes);
  // Whether everything fed was UTF-8, the end included.
  bool Finish() const { return m_cBad == 0 && m_cbMissing == 0; }
  // Whether bytes without a mark are read as UTF-8: when all of them are but for a cut
  // character at the end, or when its characters of more than one byte outnumber the
  // places that are not UTF-8 (a cut or stray byte among UTF-8 text). ANSI (GBK) text is
  // seldom UTF-8 for more than one character in several.
  bool ReadAsUtf8() const { return m_cBad == 0 || m_cMultiByte > m_cBad + (m_cbMissing > 0 ? 1 : 0); }

 private:
  uint64_t m_cBad = 0;         // places where a byte was not UTF-8
  uint64_t m_cMultiByte = 0;   // whole characters of two to four bytes
  int m_cbMissing = 0;         // continuation bytes the current character still needs
  unsigned char m_low = 0x80;  // the range the next continuation byte must lie in
  unsigned char m_high = 0xBF;
};

// The text of a file's bytes, decoded a block at a time. FF FE is UTF-16LE, FE FF UTF-16BE,
// EF BB BF UTF-8, anything else (also a file shorter than a mark) the code page the caller
// found for a file without a mark (EncodingGuess: UTF-8, the ANSI code page, Big5 or
// Windows-1252). Bytes
// that are not valid in the encoding read (also a character the end cuts, and an odd last
// byte of UTF-16) become U+FFFD, and BadBytes tells that it happened; Zeros tells whether
// a zero character came out. A block's text is its bytes' share of the whole text's: a character that a
// block cuts comes out with the block that completes it.
class FileTextDecoder {
 public:
  // Hands over up to `size` of the file's next bytes at `bytes`; 0 at its end.
  using Source = std::function<size_t(char* bytes, size_t size)>;
  static constexpr size_t kBlockBytes = size_t(1) << 16;

  // Reads the file's first bytes for its mark; `noMark` is the code page of a file
  // without one. False only for an unknown code page.
  bool Start(Source source, UINT noMark = platform::CP_ACP);
  // Appends the text of the next block to *text. False once the text has ended; the call
  // that meets the end may still append.
  bool Read(std::u16string* text);
  // The encoding read (CSV_ENCODING_*).
  DWORD Encoding() const { return m_dwEncoding; }
  // Whether bytes that are not valid in the encoding read have come out as U+FFFD so far.
  // Until then every U+FFFD of the text is one that valid bytes spell.
  bool BadBytes() const { return m_bBadBytes; }
  // Whether the text so far holds a zero character.
  bool Zeros() const { return m_bZeros; }

 private:
  // Reads the file's next bytes into the block, after those it holds.
  void Fill();
  void AppendUtf16(std::u16string* text);
  // Looks at the text a Read appended from `from` for zero characters, and for a U+FFFD
  // the ANSI code page gave.
  void CheckAppended(std::u16string_view text, size_t from);

  Source m_source;
  std::unique_ptr<char[]> m_block;
  size_t m_cbHeld = 0;  // bytes in the block not decoded yet
  size_t m_cbSkip = 0;  // the mark, before the first block's text
  std::optional<platform::MultiByteToWideDecoder> m_decoder;  // none: UTF-16LE
  DWORD m_dwEncoding = CSV_ENCODING_ANSI;
  Utf8Check m_utf8;  // the bytes decoded as UTF-8
  bool m_bBadBytes = false;
  bool m_bZeros = false;
  bool m_bEnded = false;
  bool m_bBigEndian = false;  // UTF-16BE
};
// The whole text of bytes held elsewhere, into `text`; without a mark, in the code page
// EncodingGuess finds (the ANSI code page when it finds none). False only for an unknown
// code page.
bool DecodeFileBytes(std::string_view bytes, std::u16string* text);

// Lines of an in-memory text; *pos is where the next read starts. Both answer false at the
// end of the text, when no character is left.
// A line that ends at CR, LF or CR LF, without regard to quotes (a header line).
bool ReadTextLine(std::u16string_view text, size_t* pos, std::u16string_view* line);
// A record: every '"' toggles quoting, and CR and LF inside quotes belong to it; outside,
// LF ends it, and CR ends it taking a following LF with it. An unterminated quote runs to
// the end of the text.
bool ReadRecordLine(std::u16string_view text, size_t* pos, std::u16string_view* line);

// How far the search for a record's end got: the units looked at from the record's start,
// and whether they end inside quotes.
struct RecordScan {
  size_t cchScanned = 0;
  bool bQuoted = false;
};
// The CR or LF that ends the record starting at `start` (as ReadRecordLine reads it), or
// npos when the text ends first; *scan, fresh for a new record, lets the search go on
// where it stopped once the text has grown.
size_t FindRecordEnd(std::u16string_view text, size_t start, RecordScan* scan);

// The header line and the record lines of a file's text, decoded a block at a time; each
// line comes out whole, however the blocks cut it, where the caller may write into it
// (and one unit past it) until the next read.
class FileLineReader {
 public:
  explicit FileLineReader(FileTextDecoder* decoder) : m_pDecoder(decoder) {}
  // The next line as ReadTextLine reads it.
  bool ReadTextLine(std::u16string_view* line);
  // The next record as ReadRecordLine reads it.
  bool ReadRecordLine(WCHAR** line, size_t* size);
  // The text decoded after the current position, for a reader that finds a record's end
  // itself, and whether more text may follow it; Skip moves past `count` units of it.
  WCHAR* Unread(size_t* size, bool* more) {
    *size = m_text.size() - m_pos;
    *more = m_bMore;
    return m_text.data() + m_pos;
  }
  void Skip(size_t count) { m_pos += count; }
  // FileTextDecoder::BadBytes and Zeros of the text read so far.
  bool BadBytes() const { return m_pDecoder->BadBytes(); }
  bool Zeros() const { return m_pDecoder->Zeros(); }
  // Goes back into the line or record read last, to `at`, which lies in it.
  void Resume(const WCHAR* at) { m_pos = size_t(at - m_text.data()); }

 private:
  // Drops the text before the current line and appends the next block's text.
  void ReadMore();
  // Whether the line end found at `end` stands: a CR that ends the text so far may yet
  // take an LF with it.
  bool EndStands(size_t end) const;

  FileTextDecoder* m_pDecoder;
  std::u16string m_text;
  size_t m_pos = 0;
  bool m_bMore = true;
};

// The first `unit` at or after `from`, or npos; several units at a time.
size_t FindUnit(std::u16string_view text, WCHAR unit, size_t from = 0);

// The quote characters of a text one after another, found 32 units at a time: a
// search that starts inside the block looked at last answers from its bits. The units
// from where a search starts on must be as they were when the finder read them.
class QuoteFinder {
 public:
  explicit QuoteFinder(std::u16string_view text) : m_text(text) {}
  // The first quote at or after `from`, or npos.
  size_t Next(size_t from) {
    if (from >= m_base && from < m_end) {
      const uint32_t rest = m_bits & (~uint32_t(0) << (from - m_base));
      if (rest != 0) return m_base + size_t(std::countr_zero(rest));
    }
    return NextBlock(from < m_base ? from : std::max(from, m_end));
  }

 private:
  // Reads blocks from `from` on until one holds a quote.
  size_t NextBlock(size_t from);

  std::u16string_view m_text;
  size_t m_base = 0;
  size_t m_end = 0;     // the block [m_base, m_end) that m_bits describe
  uint32_t m_bits = 0;  // bit k: a quote at m_base + k
};

// The lines a text's line ends end: LF, CR LF and a CR alone each count once.
size_t CountLineEnds(std::u16string_view text);

// Without spaces and tabs at both ends.
std::u16string_view TrimBlanks(std::u16string_view text);

}  // namespace csv
