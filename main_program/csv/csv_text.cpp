#include "main_program/csv/csv_text.h"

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

size_t LeadingApostrophes(std::u16string_view value) {
  size_t i = 0;
  while (i < value.size() && value[i] == u'\'') ++i;
  return i;
}

void EndAtZero(std::u16string* text) {
  const size_t zero = FindUnit(*text, u'\0');
  if (zero != std::u16string::npos) text->resize(zero);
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

void AppendQuotedField(std::u16string* out, std::u16string_view value) {
  out->push_back(u'"');
  if (NeedsFormulaGuard(value)) out->push_back(u'\'');
  size_t from = 0;
  for (size_t quote = FindUnit(value, u'"'); quote != std::u16string_view::npos; quote = FindUnit(value, u'"', from)) {
    out->append(value.substr(from, quote + 1 - from));
    out->push_back(u'"');
    from = quote + 1;
  }
  out->append(value.substr(from));
  out->push_back(u'"');
}

char* FileText::Reserve(size_t size) {
  m_pText = nullptr;
  m_cchText = 0;
  m_decoded.clear();
  // Not zero-filled: only the bytes read are looked at.
  m_bytes = std::make_unique_for_overwrite<WCHAR[]>(size / 2 + 1);
  return reinterpret_cast<char*>(m_bytes.get());
}

bool FileText::Decode(size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(m_bytes.get()), size);
  const auto at = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (size >= 2 && at(0) == 0xFF && at(1) == 0xFE) {
    // Read where it lies: the body starts at the second unit of the buffer.
    m_pText = m_bytes.get() + 1;
    m_cchText = (size - 2) / 2;
    if constexpr (std::endian::native != std::endian::little) {
      for (size_t i = 0; i < m_cchText; ++i) m_pText[i] = WCHAR(at(2 + 2 * i) | (at(3 + 2 * i) << 8));
    }
    m_cchText = std::min(m_cchText, FindUnit(std::u16string_view(m_pText, m_cchText), u'\0'));
    return true;
  }
  if (size >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
    // In UTF-8 only a zero byte decodes to a zero character, so the bytes after the first
    // one need no decoding.
    const std::string_view body = bytes.substr(3);
    const void* zero = std::memchr(body.data(), 0, body.size());
    m_decoded =
        platform::Utf8ToUtf16(zero ? body.substr(0, size_t(static_cast<const char*>(zero) - body.data())) : body);
  } else if (!platform::MultiByteToWide(platform::CP_ACP, bytes, m_decoded)) {
    m_decoded.clear();
    return false;
  } else {
    EndAtZero(&m_decoded);
  }
  m_bytes.reset();
  m_pText = m_decoded.data();
  m_cchText = m_decoded.size();
  return true;
}

bool DecodeFileBytes(std::string_view bytes, std::u16string* text) {
  FileText file;
  char* const room = file.Reserve(bytes.size());
  if (!bytes.empty()) std::memcpy(room, bytes.data(), bytes.size());
  const bool decoded = file.Decode(bytes.size());
  text->assign(file.Data() ? file.Data() : u"", file.Size());
  return decoded;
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
    // Four ASCII units at a time.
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

bool ReadTextLine(std::u16string_view text, size_t* pos, std::u16string_view* line) {
  const size_t start = *pos;
  if (start >= text.size()) return false;
  const size_t end = text.find_first_of(u"\r\n", start);
  if (end == std::u16string_view::npos) {
    *line = text.substr(start);
    *pos = text.size();
    return true;
  }
  *line = text.substr(start, end - start);
  *pos = end + 1;
  if (text[end] == u'\r' && *pos < text.size() && text[*pos] == u'\n') ++*pos;
  return true;
}

bool ReadRecordLine(std::u16string_view text, size_t* pos, std::u16string_view* line) {
  const size_t start = *pos;
  if (start >= text.size()) return false;
  size_t i = start;
  while (i < text.size()) {
    const WCHAR c = text[i];
    if (c == u'"') {
      // Everything up to the closing quote belongs to the record.
      const size_t close = FindUnit(text, u'"', i + 1);
      if (close == std::u16string_view::npos) break;
      i = close + 1;
    } else if (c == u'\n' || c == u'\r') {
      *line = text.substr(start, i - start);
      *pos = i + 1;
      if (c == u'\r' && *pos < text.size() && text[*pos] == u'\n') ++*pos;
      return true;
    } else {
      ++i;
    }
  }
  *line = text.substr(start);
  *pos = text.size();
  return true;
}

size_t FindUnit(std::u16string_view text, WCHAR unit, size_t from) {
  constexpr uint64_t kLow = 0x0001000100010001u, kHigh = 0x8000800080008000u;
  const uint64_t pattern = kLow * unit;
  size_t i = from;
  for (uint64_t word; i + 4 <= text.size(); i += 4) {
    std::memcpy(&word, text.data() + i, 8);
    word ^= pattern;
    // Nonzero exactly when one of the four units is zero.
    if ((word - kLow) & ~word & kHigh) break;
  }
  for (; i < text.size(); ++i) {
    if (text[i] == unit) return i;
  }
  return std::u16string_view::npos;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = 0, last = text.size();
  while (first < last && IsBlank(text[first])) ++first;
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

}  // namespace csv
