/*
 * Turns a CSV file's bytes into UTF-16 text and cuts that text into lines and records.
 * FileTextDecoder pulls bytes from a source a block at a time, tells a UTF-16 or UTF-8 mark from
 * the code page it is given, and notes bytes the encoding does not know and zero characters.
 * FileLineReader holds the decoded text not yet taken and asks the decoder for more whenever a
 * line or record end is not yet certain. FindRecordEnd passes line ends inside quotes and can
 * resume where it stopped, so growing text is not scanned twice. The search helpers look at eight
 * or thirty-two units at a time with SSE2, four or one elsewhere.
 */
#include "main_program/csv/csv_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/settings/out_text.h"
#include "main_program/csv/encoding_guess.h"
#include "platform/base/convert.h"

namespace csv {

namespace {

bool IsFormulaStart(WCHAR c) { return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r'; }

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// A sign, then only digits, blanks, '-', '(', ')' and '.', with one digit at least.
bool IsPlainNumber(std::u16string_view value) {
  // Example: "+1 (555) 123-4567" is a plain number; "-" alone and "+1x" are not.
  if (value.empty() || (value[0] != u'+' && value[0] != u'-')) return false;
  bool digit = false;
  for (size_t i = 1; i < value.size(); ++i) {
    const WCHAR c = value[i];
    if (c >= u'0' && c <= u'9') digit = true;
    else if (!IsBlank(c) && c != u'-' && c != u'(' && c != u')' && c != u'.') return false;
  }
  return digit;
}

#if !defined(__SSE2__)
// Whether one of the four units in `word` is `unit` (not which one).
bool HasUnit(uint64_t word, WCHAR unit) {
  // The XOR turns each matching 16-bit lane into zero, and the subtract-and-mask test is nonzero
  // exactly when some lane is zero; a borrow can mark the wrong lane, so only whether is told.
  constexpr uint64_t kLow = 0x0001000100010001u, kHigh = 0x8000800080008000u;
  word ^= kLow * unit;
  return (word - kLow) & ~word & kHigh;
}
#endif

// The first of `units` at or after `from`, or npos; eight units at a time where SSE2 is
// there, four elsewhere.
template <class... Units>
size_t FindFirstOf(std::u16string_view text, size_t from, Units... units) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 8 <= text.size(); i += 8) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi16(block, _mm_set1_epi16(short(units))))), ...);
    const unsigned mask = unsigned(_mm_movemask_epi8(hits));
    if (mask != 0) return i + size_t(std::countr_zero(mask)) / 2;
  }
#else
  for (uint64_t word; i + 4 <= text.size(); i += 4) {
    std::memcpy(&word, text.data() + i, 8);
    // A hit only stops the word loop; the scalar loop below then finds the exact unit, and also
    // covers the last units that fill no word.
    if ((HasUnit(word, units) || ...)) break;
  }
#endif
  for (; i < text.size(); ++i) {
    if (((text[i] == units) || ...)) return i;
  }
  return std::u16string_view::npos;
}

// Units a bit mask covers.
constexpr size_t kMaskUnits = 32;

// Bit k: units[k] is `unit`, for kMaskUnits units.
uint32_t UnitBits(const WCHAR* units, WCHAR unit) {
#if defined(__SSE2__)
  const __m128i pattern = _mm_set1_epi16(short(unit));
  // Each half compares sixteen units in two groups of eight, packs the results into sixteen bytes
  // (saturation keeps -1 and 0) and takes one bit per unit; the second half goes to bits 16 to 31.
  // All kMaskUnits units at `units` must be readable.
  const auto half = [&](const WCHAR* at) {
    const __m128i low = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), pattern);
    const __m128i high = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 8)), pattern);
    return uint32_t(_mm_movemask_epi8(_mm_packs_epi16(low, high)));
  };
  return half(units) | half(units + 16) << 16;
#else
  uint32_t bits = 0;
  for (size_t k = 0; k < kMaskUnits; ++k) bits |= uint32_t(units[k] == unit) << k;
  return bits;
#endif
}

size_t LeadingApostrophes(std::u16string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] == u'\'') ++i;
  return i;
}

}  // namespace

// The keys come in the order GetFirstItem and GetNextItem give them for `id` and `parent`; empty
// when the first call finds none.
std::vector<std::u16string> ItemKeys(ISmartStore* store, DWORD id, const WCHAR* parent) {
  std::vector<std::u16string> keys;
  OutText key;
  for (BOOL more = store->GetFirstItem(id, parent, &key.pszText, &key.cchText); more;
       more = store->GetNextItem(&key.pszText, &key.cchText))
    keys.push_back(key.Str());
  return keys;
}

bool NeedsFormulaGuard(std::u16string_view value) {
  // An apostrophe before a formula start needs a guard as well, since DropFormulaGuard strips one
  // such apostrophe on import and would otherwise take the value's own. Examples: =SUM(A1) and '=x
  // need it; +1 555 and 'abc do not.
  const size_t first = LeadingApostrophes(value);
  if (first == value.size() || !IsFormulaStart(value[first])) return false;
  return first > 0 || !IsPlainNumber(value);
}

std::u16string_view DropFormulaGuard(std::u16string_view field) {
  const size_t first = LeadingApostrophes(field);
  // Only one apostrophe is dropped, and only before a formula start: ''=x gives '=x, while 'abc
  // stays as it is.
  if (first == 0 || first == field.size() || !IsFormulaStart(field[first])) return field;
  return field.substr(1);
}

void AppendQuotedField(std::u16string* out, std::u16string_view value) {
  const size_t at = out->size();
  // The string grows by QuotedFieldRoom's bound first, then is cut back to where WriteQuotedField
  // stopped.
  out->resize(at + QuotedFieldRoom(value.size()));
  out->resize(size_t(WriteQuotedField(out->data() + at, value) - out->data()));
}

bool Utf8Check::Feed(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char b = static_cast<unsigned char>(bytes[i]);
    // m_cbMissing, m_low and m_high carry a character cut off at the end of the previous bytes
    // into this call.
    if (m_cbMissing > 0) {
      if (b < m_low || b > m_high) {
        // The character ends unfinished; this byte is looked at again as a start.
        ++m_cBad;
        m_cbMissing = 0;
        m_low = 0x80;
        m_high = 0xBF;
        continue;
      }
      // Only the second byte has a narrowed range; every later continuation byte is 80 to BF.
      if (--m_cbMissing == 0) ++m_cMultiByte;
      m_low = 0x80;
      m_high = 0xBF;
      ++i;
      continue;
    }
    // ASCII eight bytes at a time.
    if (AsciiWordAt(bytes, i)) {
      i += 8;
      continue;
    }
    ++i;
    if (b < 0x80) continue;
    // 80 to BF may stand only after a start byte, C0 and C1 could start only overlong forms, and
    // F5 to FF start nothing.
    if (b < 0xC2 || b > 0xF4) {
      ++m_cBad;
      continue;
    }
    // C2 to DF start two bytes, E0 to EF three, F0 to F4 four.
    m_cbMissing = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    // The second byte's range keeps out overlong forms, surrogates and values past U+10FFFF.
    if (b == 0xE0) m_low = 0xA0;
    if (b == 0xED) m_high = 0x9F;
    if (b == 0xF0) m_low = 0x90;
    if (b == 0xF4) m_high = 0x8F;
  }
  // Stays false once any bad byte was seen, in these bytes or in earlier ones.
  return m_cBad == 0;
}

bool FileTextDecoder::Start(Source source, UINT noMark) {
  // All per-file state is reset, so one decoder can be started again on another source; the block
  // is allocated once and kept.
  m_source = std::move(source);
  m_cbHeld = 0;
  m_decoder.reset();
  m_utf8 = Utf8Check();
  m_bBadBytes = false;
  m_bZeros = false;
  m_bEnded = false;
  if (!m_block) m_block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  // Enough bytes for the longest mark, unless the file is shorter.
  for (size_t got = 1; m_cbHeld < 3 && got > 0; m_cbHeld += got)
    got = m_source(m_block.get() + m_cbHeld, kBlockBytes - m_cbHeld);
  const auto at = [&](size_t i) { return static_cast<unsigned char>(m_block[i]); };
  // FF FE marks UTF-16 little-endian, FE FF big-endian, EF BB BF UTF-8; m_cbSkip drops the mark on
  // the first Fill.
  const bool utf16 = m_cbHeld >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  m_bBigEndian = m_cbHeld >= 2 && at(0) == 0xFE && at(1) == 0xFF;
  const bool utf8 = m_cbHeld >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF;
  m_cbSkip = utf16 || m_bBigEndian ? 2 : utf8 ? 3 : 0;
  // UTF-16 is copied without a decoder, so noMark goes unused.
  if (utf16 || m_bBigEndian) {
    m_dwEncoding = m_bBigEndian ? CSV_ENCODING_UTF16BE : CSV_ENCODING_UTF16;
    return true;
  }
  const UINT page = utf8 ? platform::CP_UTF8 : noMark;
  m_dwEncoding = page == platform::CP_UTF8           ? CSV_ENCODING_UTF8
                 : page == EncodingGuess::kBig5 ? CSV_ENCODING_BIG5
                 : page == EncodingGuess::kWestern ? CSV_ENCODING_WESTERN
                                                        : CSV_ENCODING_ANSI;
  m_decoder.emplace(page);
  // A code page the decoder cannot make ends the text at once: Read then returns false with
  // nothing appended.
  if (m_decoder->Ok()) return true;
  m_bEnded = true;
  return false;
}

void FileTextDecoder::Fill() {
  if (m_cbSkip > 0) {
    std::memmove(m_block.get(), m_block.get() + m_cbSkip, m_cbHeld - m_cbSkip);
    m_cbHeld -= m_cbSkip;
    m_cbSkip = 0;
  }
  // A block still full from Start's reads is decoded before any more is read.
  if (m_cbHeld == kBlockBytes) return;
  const size_t got = m_source(m_block.get() + m_cbHeld, kBlockBytes - m_cbHeld);
  if (got == 0) m_bEnded = true;
  m_cbHeld += got;
}

bool FileTextDecoder::Read(std::u16string* text) {
  if (m_bEnded) return false;
  const size_t from = text->size();
  Fill();
  if (m_decoder) {
    const std::string_view bytes(m_block.get(), m_cbHeld);
    // UTF-8 bytes are checked apart from decoding, until the first bad one is seen.
    if (m_dwEncoding == CSV_ENCODING_UTF8 && !m_bBadBytes) m_bBadBytes = !m_utf8.Feed(bytes);
    m_decoder->Append(bytes, *text);
    // Every held byte has gone to the decoder, so the next Fill starts from an empty block.
    m_cbHeld = 0;
    if (m_bEnded) {
      if (m_dwEncoding == CSV_ENCODING_UTF8) m_bBadBytes = m_bBadBytes || !m_utf8.Finish();
      m_decoder->Finish(*text);
    }
  } else {
    AppendUtf16(text);
  }
  CheckAppended(*text, from);
  // False already on the call that appended the file's last text, so a caller must use that text
  // before it stops.
  return !m_bEnded;
}

void FileTextDecoder::CheckAppended(std::u16string_view text, size_t from) {
  // Every U+FFFD a code page other than UTF-8 gives stands for bytes it does not know.
  if (m_decoder && m_dwEncoding != CSV_ENCODING_UTF8 && !m_bBadBytes) m_bBadBytes = FindUnit(text, u'\uFFFD', from) != text.npos;
  // Both flags stay set once set; only the units this Read appended are searched.
  if (!m_bZeros) m_bZeros = FindUnit(text, u'\0', from) != text.npos;
}

void FileTextDecoder::AppendUtf16(std::u16string* text) {
  // An odd byte waits for the next block; at the end it is a character cut.
  const size_t units = m_cbHeld / 2;
  const size_t at = text->size();
  text->resize(at + units);
  WCHAR* const to = text->data() + at;
  // Bytes are swapped when the file's order is not the machine's: a big-endian file on a
  // little-endian machine, or the reverse.
  const bool swap = m_bBigEndian == (std::endian::native == std::endian::little);
  std::memcpy(to, m_block.get(), units * sizeof(WCHAR));
  if (swap) {
    for (size_t i = 0; i < units; ++i) to[i] = WCHAR((to[i] >> 8) | (to[i] << 8));
  }
  if (m_cbHeld % 2) m_block[0] = m_block[m_cbHeld - 1];
  m_cbHeld %= 2;
  if (m_bEnded && m_cbHeld) {
    *text += u'\uFFFD';
    m_bBadBytes = true;
    m_cbHeld = 0;
  }
}

// The code page is guessed from all the bytes, falling back to CP_ACP, and is used only when there
// is no mark. Returns only whether decoding could start; bad bytes and zeros are not reported.
bool DecodeFileBytes(std::string_view bytes, std::u16string* text) {
  text->clear();
  FileTextDecoder decoder;
  EncodingGuess guess;
  guess.Feed(bytes);
  const bool started = decoder.Start(
      [&bytes](char* to, size_t size) {
        const size_t count = std::min(size, bytes.size());
        if (count > 0) std::memcpy(to, bytes.data(), count);
        bytes.remove_prefix(count);
        return count;
      },
      guess.CodePage().value_or(platform::CP_ACP));
  while (decoder.Read(text)) {
  }
  return started;
}

namespace {

// The line from *pos to `end` (npos: the text's end); *pos moves past its CR, LF or CR LF.
std::u16string_view TakeLine(std::u16string_view text, size_t* pos, size_t end) {
  const size_t start = *pos;
  if (end == std::u16string_view::npos) {
    *pos = text.size();
    return text.substr(start);
  }
  *pos = end + 1;
  // CR LF counts as one line end; a lone CR or LF counts as one each.
  if (text[end] == u'\r' && *pos < text.size() && text[*pos] == u'\n') ++*pos;
  return text.substr(start, end - start);
}

}  // namespace

// Quotes are not looked at. False once *pos is at the text's end, so a final line end is followed
// by no empty line.
bool ReadTextLine(std::u16string_view text, size_t* pos, std::u16string_view* line) {
  if (*pos >= text.size()) return false;
  *line = TakeLine(text, pos, text.find_first_of(u"\r\n", *pos));
  return true;
}

bool ReadRecordLine(std::u16string_view text, size_t* pos, std::u16string_view* line) {
  if (*pos >= text.size()) return false;
  RecordScan scan;
  *line = TakeLine(text, pos, FindRecordEnd(text, *pos, &scan));
  return true;
}

size_t FindRecordEnd(std::u16string_view text, size_t start, RecordScan* scan) {
  // Resumes where an earlier call from the same start stopped: cchScanned units are known, and
  // bQuoted is the quote state after them.
  size_t i = start + scan->cchScanned;
  bool quoted = scan->bQuoted;
#if defined(__SSE2__)
  // Thirty-two units at a time, with a bit for each: a line end counts where the quotes
  // before it, from the record's start, are even.
  for (; i + kMaskUnits <= text.size(); i += kMaskUnits) {
    const WCHAR* const units = text.data() + i;
    const uint32_t ends = UnitBits(units, u'\r') | UnitBits(units, u'\n');
    // Bit k: the quotes up to unit k leave the record inside quotes.
    uint32_t inside = UnitBits(units, u'"');
    // A prefix XOR in five steps makes bit k the parity of the quotes in units 0 to k. Example:
    // with quotes at 1 and 4 and LFs at 3 and 6, bits 1 to 3 are inside, so the LF at 3 is passed
    // and the one at 6 ends the record.
    for (int shift = 1; shift < 32; shift *= 2) inside ^= inside << shift;
    if (quoted) inside = ~inside;
    const uint32_t outside = ends & ~inside;
    if (outside != 0) {
      i += size_t(std::countr_zero(outside));
      // The scan stops on the line end itself, so a resumed call looks at it again.
      scan->cchScanned = i - start;
      scan->bQuoted = false;
      return i;
    }
    // The top bit is the quote state after the block's last unit.
    quoted = inside >> 31;
  }
#endif
  for (; i < text.size(); ++i) {
    const WCHAR c = text[i];
    if (c == u'"') {
      // A doubled quote toggles twice and leaves the state as it was.
      quoted = !quoted;
    } else if (!quoted && (c == u'\r' || c == u'\n')) {
      break;
    }
  }
  scan->cchScanned = i - start;
  scan->bQuoted = quoted;
  // npos when the text ends first; scan keeps where to go on once more text has come.
  return i < text.size() ? i : std::u16string_view::npos;
}

// A CR at the text's very end may be the first half of a CR LF whose LF is still in the file; it
// stands only once a unit follows it or no more text will come.
bool FileLineReader::EndStands(size_t end) const { return m_text[end] == u'\n' || end + 1 < m_text.size() || !m_bMore; }

void FileLineReader::ReadMore() {
  // Drops the text already taken, so offsets count from the line's start again; the text moves, so
  // a line handed out earlier is valid only until the next read.
  m_text.erase(0, m_pos);
  m_pos = 0;
  m_bMore = m_pDecoder->Read(&m_text);
}

bool FileLineReader::ReadTextLine(std::u16string_view* line) {
  size_t end = std::u16string::npos;
  // Units after the line's start already searched, kept while the text grows.
  for (size_t searched = 0;; ReadMore()) {
    end = m_text.find_first_of(u"\r\n", m_pos + searched);
    if ((end != std::u16string::npos && EndStands(end)) || !m_bMore) break;
    // After more text comes, the search goes on at the CR that did not stand, or past all the text
    // when no line end was found.
    searched = (end != std::u16string::npos ? end : m_text.size()) - m_pos;
  }
  // With no text left there is no line, not even an empty one.
  if (m_pos >= m_text.size()) return false;
  *line = TakeLine(m_text, &m_pos, end);
  return true;
}

bool FileLineReader::ReadRecordLine(WCHAR** line, size_t* size) {
  size_t end = std::u16string::npos;
  // A CR that does not stand yet is looked at again once the text has grown.
  for (RecordScan scan;; ReadMore()) {
    // The scan counts from m_pos, which ReadMore makes 0 together with the text it drops, so the
    // scan goes on where it stopped.
    end = FindRecordEnd(m_text, m_pos, &scan);
    if ((end != std::u16string::npos && EndStands(end)) || !m_bMore) break;
  }
  if (m_pos >= m_text.size()) return false;
  // The line is handed out writable where it lies in m_text, without its line end, so the caller
  // can parse it in place.
  WCHAR* const start = m_text.data() + m_pos;
  *size = TakeLine(m_text, &m_pos, end).size();
  *line = start;
  return true;
}

size_t FindUnit(std::u16string_view text, WCHAR unit, size_t from) { return FindFirstOf(text, from, unit); }

size_t QuoteFinder::NextBlock(size_t from) {
  // The block's quote bits stay in m_bits with its bounds in m_base and m_end; past the last whole
  // block the search falls back to FindUnit and leaves them as they were.
  for (; from + kMaskUnits <= m_text.size(); from += kMaskUnits) {
    m_bits = UnitBits(m_text.data() + from, u'"');
    m_base = from;
    m_end = from + kMaskUnits;
    if (m_bits != 0) return from + size_t(std::countr_zero(m_bits));
  }
  return FindUnit(m_text, u'"', from);
}

size_t CountLineEnds(std::u16string_view text) {
  size_t count = 0;
  for (size_t at = FindFirstOf(text, 0, u'\r', u'\n'); at != std::u16string_view::npos;
       at = FindFirstOf(text, at + 1, u'\r', u'\n')) {
    // Example: "a" CR LF "b" LF "c" CR counts 3.
    if (text[at] == u'\r' && at + 1 < text.size() && text[at + 1] == u'\n') ++at;
    ++count;
  }
  return count;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace csv
