// FileTextEncoder: UTF-16 text as the bytes of a CSV file's encoding (see csv_text.h for
// the file's form), written into a fixed buffer that goes to its sink whenever it fills.
// The quoting of one field is here too: the export's fields reach the encoder one by one.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/convert.h"

// From 3 on, encodings the import reads and the export never writes: UTF-16 big-endian
// (with its mark FE FF), and for a file without a mark Big5 and Windows-1252
// (encoding_guess.h).
enum : DWORD {
  CSV_ENCODING_ANSI = 0,
  CSV_ENCODING_UTF8 = 1,
  CSV_ENCODING_UTF16 = 2,
  CSV_ENCODING_UTF16BE = 3,
  CSV_ENCODING_BIG5 = 4,
  CSV_ENCODING_WESTERN = 5,
};

namespace csv {

// Text built in place: Room makes space at its end for the caller to write into, without
// clearing it; Commit takes the end of what was written. The space only grows, so a
// buffer kept for a whole run allocates a few times at its start and never after.
class LineBuffer {
 public:
  WCHAR* Room(size_t units) {
    if (m_cchUsed + units > m_cchRoom) Grow(m_cchUsed + units);
    return m_text.get() + m_cchUsed;
  }
  void Commit(WCHAR* end) { m_cchUsed = size_t(end - m_text.get()); }
  void Clear() { m_cchUsed = 0; }
  size_t Size() const { return m_cchUsed; }
  std::u16string_view Text() const { return std::u16string_view(m_text.get(), m_cchUsed); }

 private:
  void Grow(size_t units);

  std::unique_ptr<WCHAR[]> m_text;
  size_t m_cchUsed = 0;
  size_t m_cchRoom = 0;
};

// Units WriteQuotedField may write for a value of `size` units.
constexpr size_t QuotedFieldRoom(size_t size) { return 2 * size + 3; }
// Writes '"', the value with its quotes doubled (and the formula guard, csv_text.h), '"'
// at `out`, which has room for QuotedFieldRoom(value.size()) units; returns the end.
WCHAR* WriteQuotedField(WCHAR* out, std::u16string_view value);

// The text as file bytes of an encoding, written piece by piece: Start writes the mark,
// and the pieces come out as their joined text would. ANSI ends at the first zero
// character (nothing after it is written) and writes '?' for a character the code page
// lacks. A piece must not end between the two units of a surrogate pair.
//
// The pieces gather as UTF-16 text and go into the file's encoding kPendingUnits at a
// time (or at Flush), so that a field costs no more than writing it into that text.
class FileTextEncoder {
 public:
  // Takes the bytes a buffer at a time; false when they could not be written.
  using Sink = std::function<bool(std::string_view bytes)>;
  static constexpr size_t kBufferBytes = size_t(1) << 18;
  static constexpr size_t kPendingUnits = size_t(1) << 14;

  // Writes the mark into a buffer of kBufferBytes that goes to `sink` whenever it is full,
  // and at Flush. False for an unknown encoding or code page; then nothing is written.
  bool Start(DWORD encoding, Sink sink);
  // The same into `bytes`, cleared first, with every piece appended to it as it comes.
  bool Start(DWORD encoding, std::string* bytes);
  void Append(std::u16string_view text) {
    WCHAR* const out = m_pending.Room(text.size());
    // Separators and line ends are a unit or two: stored without a call.
    if (text.size() <= 2) {
      if (!text.empty()) out[0] = text[0];
      if (text.size() == 2) out[1] = text[1];
    } else {
      std::memcpy(out, text.data(), text.size() * sizeof(WCHAR));
    }
    m_pending.Commit(out + text.size());
    PieceDone();
  }
  // The value as one field, a piece of its own, as WriteQuotedField writes it.
  void AppendQuotedField(std::u16string_view value) {
    m_pending.Commit(WriteQuotedField(m_pending.Room(QuotedFieldRoom(value.size())), value));
    PieceDone();
  }
  // Hands on what the buffer holds. False when the sink refused bytes; after a refusal
  // nothing more reaches it.
  bool Flush();

 private:
  void PieceDone() {
    if (m_bDrainEachPiece || m_pending.Size() >= kPendingUnits) Convert();
  }
  // The gathered text into the buffer, in the file's encoding.
  void Convert();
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
  LineBuffer m_pending;  // text not in the buffer yet
  std::optional<platform::WideToMultiByteWriter> m_ansi;
  std::string m_ansiBytes;  // the gathered text in the code page
  bool m_bEnded = false;
};

}  // namespace csv
