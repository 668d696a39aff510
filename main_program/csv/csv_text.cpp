#include "main_program/csv/csv_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cstring>

#include "common/settings/out_text.h"
#include "platform/base/convert.h"

namespace csv {

namespace {

bool IsFormulaStart(WCHAR c) { return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\t' || c == u'\r'; }

bool IsBlank(WCHAR c) { return c == u' ' || c == u'\t'; }

// A sign, then only digits, blanks, '-', '(', ')' and '.', with one digit at least.
bool IsPlainNumber(std::u16string_view value) {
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

std::vector<std::u16string> ItemKeys(ISmartStore* store, DWORD id, const WCHAR* parent) {
  std::vector<std::u16string> keys;
  OutText key;
  for (BOOL more = store->GetFirstItem(id, parent, &key.pszText, &key.cchText); more;
       more = store->GetNextItem(&key.pszText, &key.cchText))
    keys.push_back(key.Str());
  return keys;
}

bool NeedsFormulaGuard(std::u16string_view value) {
  const size_t first = LeadingApostrophes(value);
  if (first == value.size() || !IsFormulaStart(value[first])) return false;
  return first > 0 || !IsPlainNumber(value);
}

std::u16string_view DropFormulaGuard(std::u16string_view field) {
  const size_t first = LeadingApostrophes(field);
  if (first == 0 || first == field.size() || !IsFormulaStart(field[first])) return field;
  return field.substr(1);
}

WCHAR* WriteQuotedField(WCHAR* out, std::u16string_view value) {
  const auto copy = [&out](std::u16string_view part) { out = std::copy(part.begin(), part.end(), out); };
  *out++ = u'"';
  if (!value.empty() && (value[0] == u'\'' || IsFormulaStart(value[0])) && NeedsFormulaGuard(value)) *out++ = u'\'';
  size_t from = 0;
  for (size_t quote = FindUnit(value, u'"'); quote != std::u16string_view::npos; quote = FindUnit(value, u'"', from)) {
    copy(value.substr(from, quote + 1 - from));
    *out++ = u'"';
    from = quote + 1;
  }
  copy(value.substr(from));
  *out++ = u'"';
  return out;
}

void AppendQuotedField(std::u16string* out, std::u16string_view value) {
  const size_t at = out->size();
  out->resize(at + QuotedFieldRoom(value.size()));
  out->resize(size_t(WriteQuotedField(out->data() + at, value) - out->data()));
}

void LineBuffer::Grow(size_t units) {
  const size_t room = std::max({units, 2 * m_cchRoom, size_t(1024)});
  auto text = std::make_unique_for_overwrite<WCHAR[]>(room);
  if (m_cchUsed > 0) std::memcpy(text.get(), m_text.get(), m_cchUsed * sizeof(WCHAR));
  m_text = std::move(text);
  m_cchRoom = room;
}

bool FileTextDecoder::Start(Source source) {
  m_source = std::move(source);
  m_cbHeld = 0;
  m_decoder.reset();
  m_bEnded = false;
  if (!m_block) m_block = std::make_unique_for_overwrite<char[]>(kBlockBytes);
  // Enough bytes for the longest mark, unless the file is shorter.
  for (size_t got = 1; m_cbHeld < 3 && got > 0; m_cbHeld += got)
    got = m_source(m_block.get() + m_cbHeld, kBlockBytes - m_cbHeld);
  const auto at = [&](size_t i) { return static_cast<unsigned char>(m_block[i]); };
  const bool utf16 = m_cbHeld >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  const bool utf8 = m_cbHeld >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF;
  m_cbSkip = utf16 ? 2 : utf8 ? 3 : 0;
  if (utf16) return true;
  m_decoder.emplace(utf8 ? platform::CP_UTF8 : platform::CP_ACP);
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
    m_decoder->Append(std::string_view(m_block.get(), m_cbHeld), *text);
    m_cbHeld = 0;
    if (m_bEnded) m_decoder->Finish(*text);
  } else {
    AppendUtf16(text);
  }
  const size_t zero = FindUnit(*text, u'\0', from);
  if (zero != std::u16string::npos) {
    text->resize(zero);
    m_bEnded = true;
  }
  return !m_bEnded;
}

void FileTextDecoder::AppendUtf16(std::u16string* text) {
  // An odd byte waits for the next block; at the end it is dropped.
  const size_t units = m_cbHeld / 2;
  const size_t at = text->size();
  text->resize(at + units);
  WCHAR* const to = text->data() + at;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(to, m_block.get(), units * sizeof(WCHAR));
  } else {
    const auto byte = [&](size_t i) { return WCHAR(static_cast<unsigned char>(m_block[i])); };
    for (size_t i = 0; i < units; ++i) to[i] = WCHAR(byte(2 * i) | (byte(2 * i + 1) << 8));
  }
  if (m_cbHeld % 2) m_block[0] = m_block[m_cbHeld - 1];
  m_cbHeld %= 2;
}

bool DecodeFileBytes(std::string_view bytes, std::u16string* text) {
  text->clear();
  FileTextDecoder decoder;
  const bool started = decoder.Start([&bytes](char* to, size_t size) {
    const size_t count = std::min(size, bytes.size());
    if (count > 0) std::memcpy(to, bytes.data(), count);
    bytes.remove_prefix(count);
    return count;
  });
  while (decoder.Read(text)) {
  }
  return started;
}

bool FileTextEncoder::Start(DWORD encoding, Sink sink) {
  m_encoding = DWORD(-1);
  m_sink = std::move(sink);
  m_cbUsed = 0;
  m_bDrainEachPiece = false;
  m_bRefused = false;
  m_ansi.reset();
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
  m_bDrainEachPiece = true;
  Drain();
  return started;
}

void FileTextEncoder::Append(std::u16string_view text) {
  switch (m_encoding) {
    case CSV_ENCODING_ANSI: {
      if (m_bEnded) return;
      const size_t zero = FindUnit(text, u'\0');
      m_bEnded = zero != text.npos;
      m_ansiBytes.clear();
      m_ansi->Append(m_bEnded ? text.substr(0, zero) : text, m_ansiBytes);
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
      return;
  }
  if (m_bDrainEachPiece) Drain();
}

bool FileTextEncoder::Flush() {
  Drain();
  return !m_bRefused;
}

void FileTextEncoder::Drain() {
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
      const __m128i above = _mm_and_si128(_mm_or_si128(low, high), _mm_set1_epi16(short(0xFF80)));
      if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(low, high));
    }
#endif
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
    if (IsHighSurrogate(WCHAR(c)) && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      *out++ = char(0xF0 | (c >> 18));
      *out++ = char(0x80 | ((c >> 12) & 0x3F));
      *out++ = char(0x80 | ((c >> 6) & 0x3F));
      *out++ = char(0x80 | (c & 0x3F));
      continue;
    }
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

void FileTextEncoder::AppendUtf8(std::u16string_view text) {
  while (!text.empty()) {
    // Room for two units at least, so that a pair is never cut below.
    if (kBufferBytes - m_cbUsed < 6) Drain();
    size_t take = std::min(text.size(), (kBufferBytes - m_cbUsed) / 3);
    if (take < text.size() && IsHighSurrogate(text[take - 1])) --take;
    char* const at = m_buffer.get() + m_cbUsed;
    m_cbUsed += size_t(EncodeUtf8(text.substr(0, take), at) - at);
    text.remove_prefix(take);
  }
}

void FileTextEncoder::AppendUtf16(std::u16string_view text) {
  if constexpr (std::endian::native == std::endian::little) {
    Put(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(WCHAR)));
  } else {
    for (WCHAR c : text) {
      const char bytes[2] = {char(c & 0xFF), char(c >> 8)};
      Put(std::string_view(bytes, 2));
    }
  }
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
  if (text[end] == u'\r' && *pos < text.size() && text[*pos] == u'\n') ++*pos;
  return text.substr(start, end - start);
}

}  // namespace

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
    for (int shift = 1; shift < 32; shift *= 2) inside ^= inside << shift;
    if (quoted) inside = ~inside;
    const uint32_t outside = ends & ~inside;
    if (outside != 0) {
      i += size_t(std::countr_zero(outside));
      scan->cchScanned = i - start;
      scan->bQuoted = false;
      return i;
    }
    quoted = inside >> 31;
  }
#endif
  for (; i < text.size(); ++i) {
    const WCHAR c = text[i];
    if (c == u'"') {
      quoted = !quoted;
    } else if (!quoted && (c == u'\r' || c == u'\n')) {
      break;
    }
  }
  scan->cchScanned = i - start;
  scan->bQuoted = quoted;
  return i < text.size() ? i : std::u16string_view::npos;
}

bool FileLineReader::EndStands(size_t end) const { return m_text[end] == u'\n' || end + 1 < m_text.size() || !m_bMore; }

void FileLineReader::ReadMore() {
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
    searched = (end != std::u16string::npos ? end : m_text.size()) - m_pos;
  }
  if (m_pos >= m_text.size()) return false;
  *line = TakeLine(m_text, &m_pos, end);
  return true;
}

bool FileLineReader::ReadRecordLine(WCHAR** line, size_t* size) {
  size_t end = std::u16string::npos;
  // A CR that does not stand yet is looked at again once the text has grown.
  for (RecordScan scan;; ReadMore()) {
    end = FindRecordEnd(m_text, m_pos, &scan);
    if ((end != std::u16string::npos && EndStands(end)) || !m_bMore) break;
  }
  if (m_pos >= m_text.size()) return false;
  WCHAR* const start = m_text.data() + m_pos;
  *size = TakeLine(m_text, &m_pos, end).size();
  *line = start;
  return true;
}

size_t FindUnit(std::u16string_view text, WCHAR unit, size_t from) { return FindFirstOf(text, from, unit); }

size_t QuoteFinder::NextBlock(size_t from) {
  for (; from + kMaskUnits <= m_text.size(); from += kMaskUnits) {
    m_bits = UnitBits(m_text.data() + from, u'"');
    m_base = from;
    m_end = from + kMaskUnits;
    if (m_bits != 0) return from + size_t(std::countr_zero(m_bits));
  }
  return FindUnit(m_text, u'"', from);
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace csv
