// The text layer of the CSV engines: file bytes to and from UTF-16, the line readers, the
// quoting of one field and the guard against formulas.
//
// A CSV file as the engines write and read it:
//   [mark] header-line CRLF { record-line CRLF }
//   mark:    none (ANSI code page), EF BB BF (UTF-8) or FF FE (UTF-16 little-endian)
//   line:    field { separator field }
//   field:   '"' text with every '"' doubled '"'   (an empty, unquoted field: no value)
// Inside quotes a record may hold CR and LF. A text ends at its first zero character.
//
// Formula guard: a value that begins with '=', '+', '-', '@', TAB or CR, and is not a plain
// number (a sign, then only digits, blanks, '-', '(', ')', '.', with one digit at least),
// is written with a leading apostrophe inside its quotes, so a spreadsheet shows it as
// text. A value that already begins with apostrophes before such a character gets one
// more. The import drops one apostrophe from a field of that shape, so the engines' own
// files read back unchanged.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings/smart_store.h"
#include "platform/base/convert.h"

enum : DWORD { CSV_ENCODING_ANSI = 0, CSV_ENCODING_UTF8 = 1, CSV_ENCODING_UTF16 = 2 };

namespace csv {

// The keys of a list setting, in document order.
std::vector<std::u16string> ItemKeys(ISmartStore* store, DWORD id, const WCHAR* parent);

// True when the value is written with a leading apostrophe.
bool NeedsFormulaGuard(std::u16string_view value);
// The field as read, without the apostrophe the export added.
std::u16string_view DropFormulaGuard(std::u16string_view field);

// Appends '"', the value with its quotes doubled (and the guard), '"'.
void AppendQuotedField(std::u16string* out, std::u16string_view value);

// The text of a file's bytes, held where the importer may write into it: a UTF-16 body
// in the buffer the file was read into, any other text decoded beside it. FF FE is
// UTF-16LE, EF BB BF UTF-8, anything else (also a file shorter than a mark) the ANSI code
// page. Bad bytes become U+FFFD; an odd last byte of UTF-16 is dropped; the text ends at
// its first zero character. One unit past the text's end may be set to zero.
class FileText {
 public:
  // Room for `size` bytes of the file; Decode then takes the bytes read into it.
  char* Reserve(size_t size);
  // False only for an unknown code page; the text is then empty.
  bool Decode(size_t size);
  WCHAR* Data() const { return m_pText; }
  size_t Size() const { return m_cchText; }

 private:
  std::unique_ptr<WCHAR[]> m_bytes;  // in units, so that a UTF-16 body is aligned
  std::u16string m_decoded;
  WCHAR* m_pText = nullptr;
  size_t m_cchText = 0;
};
// The same for bytes held elsewhere, into `text`.
bool DecodeFileBytes(std::string_view bytes, std::u16string* text);

// The text as file bytes of an encoding, written piece by piece: Start writes the mark,
// and the pieces come out as their joined text would. ANSI ends at the first zero
// character (nothing after it is written) and writes '?' for a character the code page
// lacks. A piece must not end between the two units of a surrogate pair.
class FileTextEncoder {
 public:
  // Takes the bytes a buffer at a time; false when they could not be written.
  using Sink = std::function<bool(std::string_view bytes)>;
  static constexpr size_t kBufferBytes = size_t(1) << 18;

  // Writes the mark into a buffer of kBufferBytes that goes to `sink` whenever it is full,
  // and at Flush. False for an unknown encoding or code page; then nothing is written.
  bool Start(DWORD encoding, Sink sink);
  // The same into `bytes`, cleared first, with every piece appended to it as it comes.
  bool Start(DWORD encoding, std::string* bytes);
  void Append(std::u16string_view text);
  // Hands on what the buffer holds. False when the sink refused bytes; after a refusal
  // nothing more reaches it.
  bool Flush();

 private:
  void Put(std::string_view bytes);
  void AppendUtf8(std::u16string_view text);
  void AppendUtf16(std::u16string_view text);
  void Drain();

  DWORD m_encoding = DWORD(-1);
  Sink m_sink;
  std::unique_ptr<char[]> m_buffer;
  size_t m_cbUsed = 0;
  bool m_bDrainEachPiece = false;
  bool m_bRefused = false;
  std::optional<platform::WideToMultiByteWriter> m_ansi;
  std::string m_ansiBytes;  // one piece in the code page
  bool m_bEnded = false;
};

// Lines of an in-memory text; *pos is where the next read starts. Both answer false at the
// end of the text, when no character is left.
// A line that ends at CR, LF or CR LF, without regard to quotes (a header line).
bool ReadTextLine(std::u16string_view text, size_t* pos, std::u16string_view* line);
// A record: every '"' toggles quoting, and CR and LF inside quotes belong to it; outside,
// LF ends it, and CR ends it taking a following LF with it. An unterminated quote runs to
// the end of the text.
bool ReadRecordLine(std::u16string_view text, size_t* pos, std::u16string_view* line);

// The first `unit` at or after `from`, or npos; four units at a time.
size_t FindUnit(std::u16string_view text, WCHAR unit, size_t from = 0);

// Without spaces and tabs at both ends.
std::u16string_view TrimBlanks(std::u16string_view text);

}  // namespace csv
