/*
 * Turns UTF-16 text into a CSV file's bytes in the ANSI code page, UTF-8 with its mark or UTF-16LE
 * with its mark, and writes one quoted field with the formula guard. Start picks the encoding,
 * resets all state and puts the mark. Convert encodes the text gathered in m_pending into a fixed
 * byte buffer through Put, AppendUtf8 or AppendUtf16. Drain hands the buffer to the sink. Once the
 * sink refuses, later bytes are dropped and Flush answers false.
 */
#include "main_program/csv/file_text_encoder.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "main_program/csv/csv_text.h"

namespace csv {

// Example: 1024 units of room and 1500 needed give max(1500, 2048, 1024) = 2048. The used units
// are copied over and the rest is left unset.
void LineBuffer::Grow(size_t units) {
  const size_t room = std::max({units, 2 * m_cchRoom, size_t(1024)});
  auto text = std::make_unique_for_overwrite<WCHAR[]>(room);
  if (m_cchUsed > 0) std::memcpy(text.get(), m_text.get(), m_cchUsed * sizeof(WCHAR));
  m_text = std::move(text);
  m_cchRoom = room;
}

namespace {

bool IsHighSurrogate(WCHAR c) { return c >= 0xD800 && c <= 0xDBFF; }

// Writes the text as UTF-8 at `out` (three bytes a unit at the most) and returns the end.
// An unpaired surrogate becomes U+FFFD.
char* EncodeUtf8(std::u16string_view text, char* out) {
  for (size_t i = 0; i < text.size(); ++i) {
    // ASCII sixteen units at a time where SSE2 is there, then four.
#if defined(__SSE2__)
    for (; i + 16 <= text.size(); i += 16, out += 16) {
      const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
      const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i + 8));
      // Any unit of 0x80 or more leaves a bit set, so all sixteen mask bytes compare equal to zero
      // only when every unit is ASCII; the saturating pack then keeps each byte exact.
      const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(short(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    }
#endif
    // Eight bytes are four UTF-16 units, and the mask holds the bits of each unit above 0x7F.
    for (uint64_t word; i + 4 <= text.size(); i += 4, out += 4) {
      std::memcpy(&word, text.data() + i, 8);
      if (word & 0xFF80FF80FF80FF80u) break;
      for (size_t k = 0; k < 4; ++k) out[k] = char(text[i + k]);
    }
    if (i == text.size()) break;
    uint32_t c = text[i];
    if (c < 0x80) {
      *out++ = char(c);
      continue;
    }
    // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes.
    if (IsHighSurrogate(WCHAR(c)) && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *out++ = char(0xF0 | (c >> 18));
      *out++ = char(0x80 | ((c >> 12) & 0x3F));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
      continue;
    }
    // A lone surrogate reaches here and becomes U+FFFD, written as three bytes.
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    if (c < 0x800) {
      *out++ = char(0xC0 | (c >> 6));
    } else {
      *out++ = char(0xE0 | (c >> 12));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
    }
    *out++ = char(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

WCHAR* WriteQuotedField(WCHAR* out, std::u16string_view value) {
  *out++ = u'"';
  // The units that can open a guarded value: TAB, CR, '\'', '+', '-', '=' and '@', a bit
  // each from TAB on.
  constexpr auto bit = [](WCHAR c) { return uint64_t(1) << (c - u'\t'); };
  // The bit offsets run from TAB (9) to '@' (0x40), 55 at most, so they fit in 64 bits. The range
  // check below keeps the shift in bounds, and the mask spares most values the full
  // NeedsFormulaGuard test.
  constexpr uint64_t kOpeners = bit(u'\t') | bit(u'\r') | bit(u'\'') | bit(u'+') | bit(u'-') | bit(u'=') | bit(u'@');
  const WCHAR first = value.empty() ? 0 : value[0];
  if (first >= u'\t' && first <= u'@' && (kOpeners & bit(first)) && NeedsFormulaGuard(value)) *out++ = u'\'';
  const WCHAR* in = value.data();
  const WCHAR* const end = in + value.size();
#if defined(__SSE2__)
  // Eight units at a time, stored whole: a block with a quote is taken up to it, and the
  // units stored past it are written again further on, never beyond the field's end.
  for (const __m128i quote = _mm_set1_epi16(short(u'"')); end - in >= 8;) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), block);
    const unsigned quotes = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(block, quote)));
    if (quotes == 0) {
      in += 8;
      out += 8;
      continue;
    }
    // Each unit gives two mask bits. Example: a quote at unit 3 sets bits 6 and 7, so 6 / 2 + 1 =
    // 4 units are taken through the quote, and then its double is written.
    const size_t through = size_t(std::countr_zero(quotes)) / 2 + 1;
    in += through;
    out += through;
    *out++ = u'"';
  }
#endif
  for (; in < end; ++in) {
    *out++ = *in;
    if (*in == u'"') *out++ = u'"';
  }
  *out++ = u'"';
  return out;
}

bool FileTextEncoder::Start(DWORD encoding, Sink sink) {
  // Cleared first, so a failed Start leaves Convert in its default case, writing nothing.
  m_encoding = DWORD(-1);
  m_sink = std::move(sink);
  m_cbUsed = 0;
  m_bDrainEachPiece = false;
  m_bRefused = false;
  m_ansi.reset();
  m_pending.Clear();
  m_bEnded = false;
  switch (encoding) {
    case CSV_ENCODING_ANSI:
      m_ansi.emplace(platform::CP_ACP);
      if (!m_ansi->Ok()) return false;
      break;
    case CSV_ENCODING_UTF8:
    case CSV_ENCODING_UTF16:
      break;
    default:
      return false;
  }
  // The buffer is made once and kept across Starts.
  if (!m_buffer) m_buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
  if (encoding == CSV_ENCODING_UTF8) Put("\xEF\xBB\xBF");
  if (encoding == CSV_ENCODING_UTF16) Put("\xFF\xFE");
  m_encoding = encoding;
  return true;
}

bool FileTextEncoder::Start(DWORD encoding, std::string* bytes) {
  bytes->clear();
  const bool started = Start(encoding, [bytes](std::string_view piece) {
    bytes->append(piece);
    return true;
  });
  // Set after Start, which clears it; the Drain then moves the mark into *bytes at once.
  m_bDrainEachPiece = true;
  Drain();
  return started;
}

void FileTextEncoder::Convert() {
  const std::u16string_view text = m_pending.Text();
  m_pending.Clear();
  switch (m_encoding) {
    case CSV_ENCODING_ANSI: {
      // ANSI output stops at the first zero character. The text from it on, and every later piece,
      // is dropped.
      if (m_bEnded || text.empty()) break;
      const size_t zero = FindUnit(text, u'\0');
      m_bEnded = zero != text.npos;
      m_ansiBytes.clear();
      m_ansi->Append(text.substr(0, zero), m_ansiBytes);
      Put(m_ansiBytes);
      break;
    }
    case CSV_ENCODING_UTF8:
      AppendUtf8(text);
      break;
    case CSV_ENCODING_UTF16:
      AppendUtf16(text);
      break;
    default:
      break;
  }
  if (m_bDrainEachPiece) Drain();
}

bool FileTextEncoder::Flush() {
  Convert();
  Drain();
  return !m_bRefused;
}

void FileTextEncoder::Drain() {
  // After a refusal the buffered bytes are still discarded, so the buffer keeps emptying.
  if (m_cbUsed > 0 && !m_bRefused) m_bRefused = !m_sink(std::string_view(m_buffer.get(), m_cbUsed));
  m_cbUsed = 0;
}

void FileTextEncoder::Put(std::string_view bytes) {
  while (!bytes.empty()) {
    if (m_cbUsed == kBufferBytes) Drain();
    const size_t count = std::min(bytes.size(), kBufferBytes - m_cbUsed);
    std::memcpy(m_buffer.get() + m_cbUsed, bytes.data(), count);
    m_cbUsed += count;
    bytes.remove_prefix(count);
  }
}

void FileTextEncoder::AppendUtf8(std::u16string_view text) {
  while (!text.empty()) {
    // Room for two units at least, so that a pair is never cut below.
    if (kBufferBytes - m_cbUsed < 6) Drain();
    size_t take = std::min(text.size(), (kBufferBytes - m_cbUsed) / 3);
    // A high surrogate that would end this round waits for the next round, so its pair is encoded
    // together. Example: 7 bytes free give take = 2; if unit 1 is high, take becomes 1.
    if (take < text.size() && IsHighSurrogate(text[take - 1])) --take;
    char* const at = m_buffer.get() + m_cbUsed;
    m_cbUsed += size_t(EncodeUtf8(text.substr(0, take), at) - at);
    text.remove_prefix(take);
  }
}

void FileTextEncoder::AppendUtf16(std::u16string_view text) {
  // On a little-endian machine the units' bytes already are UTF-16LE; otherwise each unit is
  // written low byte first.
  if constexpr (std::endian::native == std::endian::little) {
    Put(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR)));
  } else {
    for (WCHAR c : text) {
      const char bytes[2] = {char(c & 0xFF), char(c >> 8)};
      Put(std::string_view(bytes, 2));
    }
  }
}

}  // namespace csv
