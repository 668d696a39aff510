#include "platform/base/convert.h"

#include <iconv.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<iconv_t, void*>, "the converters keep the descriptor as void*");

namespace {

constexpr char16_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string IconvName(UINT codePage) {
  if (codePage == CP_ACP) codePage = AnsiCodePage();
  if (codePage == CP_UTF8) return "UTF-8";
  if (codePage == 1200) return "UTF-16LE";
  if (codePage == 20127) return "ASCII";
  if (codePage == 28591) return "ISO-8859-1";
  return "CP" + std::to_string(codePage);
}

// Windows ANSI code pages in which a byte below 0x80 is always ASCII and never part of a
// longer character, so runs of ASCII pass through without iconv.
bool AsciiTransparent(UINT codePage) {
  if (codePage == CP_ACP) codePage = AnsiCodePage();
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         (codePage >= 1250 && codePage <= 1258);
}

// The double-byte pages, whose converters keep no state: a character's bytes are the same
// wherever it stands, so a converter may remember them.
bool DoubleBytePage(UINT codePage) {
  if (codePage == CP_ACP) codePage = AnsiCodePage();
  return codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950;
}

// What the remembered characters and bytes hold where two bytes are not one character,
// or a unit's bytes are not one byte or a lead and a trail byte: neither is a value
// either could have otherwise.
constexpr char16_t kNotAPair = 1;
constexpr uint16_t kNoBytes = 0xFFFF;

bool IsSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDFFF; }

// The end of the run of bytes below 0x80 that starts at `from`, eight bytes at a time.
size_t AsciiEnd(std::string_view in, size_t from) {
  size_t i = from;
  for (uint64_t word; i + 8 <= in.size(); i += 8) {
    std::memcpy(&word, in.data() + i, 8);
    if (word & 0x8080808080808080u) break;
  }
  while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80) ++i;
  return i;
}

// The end of the run of units below 0x80 that starts at `from`, eight units at a time
// where SSE2 is there, then four.
size_t AsciiEnd(std::u16string_view in, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  for (; i + 8 <= in.size(); i += 8) {
    const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
    const __m128i above = _mm_and_si128(units, _mm_set1_epi16(short(0xFF80)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi16(above, _mm_setzero_si128())) != 0xFFFF) break;
  }
#endif
  for (uint64_t word; i + 4 <= in.size(); i += 4) {
    std::memcpy(&word, in.data() + i, 8);
    if (word & 0xFF80FF80FF80FF80u) break;
  }
  while (i < in.size() && in[i] < 0x80) ++i;
  return i;
}

// The end of the run that starts at `from` with a byte of 0x80 or above: the first byte
// below 0x80 that follows another such byte, since a byte below 0x80 is never a lead byte
// and so starts a character there. Sixteen bytes at a time where SSE2 is there.
size_t RunEnd(std::string_view in, size_t from) {
  const auto high = [&](size_t i) { return static_cast<unsigned char>(in[i]) >= 0x80; };
  size_t end = from + 1;
#if defined(__SSE2__)
  for (; end + 16 <= in.size(); end += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + end));
    const unsigned highs = unsigned(_mm_movemask_epi8(bytes));
    const unsigned before = highs << 1 | unsigned(high(end - 1));
    const unsigned ends = ~(highs | before) & 0xFFFFu;
    if (ends != 0) return end + size_t(std::countr_zero(ends));
  }
#endif
  while (end < in.size() && (high(end) || high(end - 1))) ++end;
  return end;
}

void AppendNarrowed(std::string& out, std::u16string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  char* to = out.data() + at;
  for (size_t i = 0; i < ascii.size(); ++i) to[i] = char(ascii[i]);
}

// Converts `in` with an open descriptor, an invalid sequence becoming U+FFFD for its first
// byte; stops before a character that the end cuts. Returns the bytes used.
size_t DecodeSome(iconv_t cd, std::string_view in, std::u16string& out) {
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char16_t buf[512];
  while (left > 0) {
    char* dst = reinterpret_cast<char*>(buf);
    size_t room = sizeof(buf);
    const size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, (sizeof(buf) - room) / sizeof(char16_t));
    if (r != size_t(-1) || errno == E2BIG) continue;
    if (errno == EINVAL) break;
    out += kReplacement;
    ++src;
    --left;
  }
  return in.size() - left;
}

// Widens the ASCII bytes b[i..] up to the first other byte or `n` at `to`, which has room
// for a unit for each of the n - i bytes, and moves `to` past them; returns where it
// stopped. Sixteen bytes at a time where SSE2 is there, widened whole and taken up to the
// first byte that is not ASCII: the units stored past it lie within the room.
size_t WidenAscii(const unsigned char* b, size_t i, size_t n, char16_t*& to) {
  if (i < n && b[i] >= 0x80) return i;
#if defined(__SSE2__)
  for (const __m128i zero = _mm_setzero_si128(); i + 16 <= n;) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_unpacklo_epi8(bytes, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 8), _mm_unpackhi_epi8(bytes, zero));
    const unsigned high = unsigned(_mm_movemask_epi8(bytes));
    const size_t ascii = high != 0 ? size_t(std::countr_zero(high)) : 16;
    i += ascii;
    to += ascii;
    if (high != 0) return i;
  }
#endif
  while (i < n && b[i] < 0x80) *to++ = char16_t(b[i++]);
  return i;
}

// Appends ASCII bytes as their units.
void AppendWidened(std::u16string& out, std::string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  char16_t* to = out.data() + at;
  WidenAscii(reinterpret_cast<const unsigned char*>(ascii.data()), 0, ascii.size(), to);
}

// Decodes UTF-8 up to a sequence that the end cuts; returns the bytes used. A broken
// sequence becomes one U+FFFD for the bytes it took, as does an overlong form, a
// surrogate or a value past U+10FFFF. The units are written in place: never more of
// them than bytes.
size_t DecodeUtf8(std::string_view s, std::u16string& out) {
  const size_t at = out.size(), n = s.size();
  out.resize(at + n);
  char16_t* const first = out.data() + at;
  char16_t* to = first;
  const auto* const b = reinterpret_cast<const unsigned char*>(s.data());
  size_t i = 0;
  while (i < n) {
    if (b[i] < 0x80) {
      i = WidenAscii(b, i, n, to);
      continue;
    }
    const unsigned c = b[i];
    // The common case of three bytes on its own path.
    if ((c & 0xF0) == 0xE0 && i + 2 < n && (b[i + 1] & 0xC0) == 0x80 && (b[i + 2] & 0xC0) == 0x80) {
      const unsigned cp = (c & 0x0F) << 12 | (b[i + 1] & 0x3F) << 6 | (b[i + 2] & 0x3F);
      *to++ = cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF) ? kReplacement : char16_t(cp);
      i += 3;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { *to++ = kReplacement; ++i; continue; }
    size_t j = 1;
    for (; j <= size_t(extra); ++j) {
      if (i + j >= n || (b[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b[i + j] & 0x3F);
    }
    if (j <= size_t(extra)) {
      if (i + j >= n) break;  // cut by the end
      *to++ = kReplacement;   // broken sequence: replace what was consumed
      i += j;
      continue;
    }
    i += j;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      *to++ = kReplacement;
    } else if (cp < 0x10000) {
      *to++ = char16_t(cp);
    } else {
      cp -= 0x10000;
      *to++ = char16_t(0xD800 + (cp >> 10));
      *to++ = char16_t(0xDC00 + (cp & 0x3FF));
    }
  }
  out.resize(at + size_t(to - first));
  return i;
}

// Converts one run with an open descriptor; characters the code page lacks become '?'.
void EncodeRun(iconv_t cd, std::u16string_view in, std::string& out) {
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in.data()));
  size_t left = in.size() * sizeof(char16_t);
  char buf[1024];
  while (left > 0) {
    char* dst = buf;
    size_t room = sizeof(buf);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, sizeof(buf) - room);
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      out += '?';
      if (errno == EINVAL) break;
      // Skip the unit, and its low surrogate when it is a pair; a unit after an unpaired
      // high surrogate is converted on its own.
      const char16_t* u = reinterpret_cast<const char16_t*>(src);
      const bool pair = left >= 4 && u[0] >= 0xD800 && u[0] <= 0xDBFF && u[1] >= 0xDC00 && u[1] <= 0xDFFF;
      size_t skip = pair ? 4 : 2;
      src += skip;
      left -= std::min(left, skip);
    }
  }
}

}  // namespace

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  Utf8ToUtf16(s, &out);
  return out;
}

void Utf8ToUtf16(std::string_view s, std::u16string* text) {
  std::u16string& out = *text;
  out.clear();
  out.reserve(s.size());
  // A sequence cut by the end is replaced as a whole.
  if (DecodeUtf8(s, out) < s.size()) out += kReplacement;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    AppendUtf8(out, c);
  }
  return out;
}

UINT AnsiCodePage() {
  if (const char* v = std::getenv("VANTYX_ANSI_CODEPAGE")) {
    UINT cp = 0;
    auto [p, ec] = std::from_chars(v, v + std::strlen(v), cp);
    if (ec == std::errc() && *p == 0 && cp != 0) return cp;
  }
  return 936;
}

bool MultiByteToWide(UINT codePage, std::string_view in, std::u16string& out) {
  out.clear();
  MultiByteToWideDecoder decoder(codePage);
  if (!decoder.Ok()) return false;
  out.reserve(in.size());
  decoder.Append(in, out);
  decoder.Finish(out);
  return true;
}

MultiByteToWideDecoder::MultiByteToWideDecoder(UINT codePage) {
  m_bUtf8 = codePage == CP_UTF8 || (codePage == CP_ACP && AnsiCodePage() == CP_UTF8);
  if (m_bUtf8) return;
  m_bAsciiRuns = AsciiTransparent(codePage);
  // Of the pages with ASCII runs, the Hebrew and the Vietnamese one join a letter with the
  // accents after it, so their converter holds a letter back until the next character.
  const UINT page = codePage == CP_ACP ? AnsiCodePage() : codePage;
  m_bHoldsBack = page == 1255 || page == 1258;
  m_cd = iconv_open("UTF-16LE", IconvName(codePage).c_str());
  m_bPairs = DoubleBytePage(codePage) && m_cd != reinterpret_cast<iconv_t>(-1);
}

MultiByteToWideDecoder::~MultiByteToWideDecoder() {
  if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
}

bool MultiByteToWideDecoder::Ok() const { return m_bUtf8 || m_cd != reinterpret_cast<iconv_t>(-1); }

void MultiByteToWideDecoder::Append(std::string_view in, std::u16string& out) {
  if (m_bUtf8) {
    AppendUtf8(in, out);
  } else if (m_bAsciiRuns) {
    AppendRuns(in, out);
  } else {
    Feed(in, out);
  }
}

void MultiByteToWideDecoder::Finish(std::u16string& out) {
  if (m_bUtf8) {
    if (!m_held.empty()) out += kReplacement;
    m_held.clear();
  } else if (!m_bAsciiRuns || m_bInRun) {
    EndRun(out);
  }
}

void MultiByteToWideDecoder::AppendUtf8(std::string_view in, std::u16string& out) {
  // The sequence the last piece cut: completed byte by byte, or replaced where a byte
  // that does not continue it breaks it.
  while (!m_held.empty() && !in.empty()) {
    if ((static_cast<unsigned char>(in[0]) & 0xC0) != 0x80) {
      out += kReplacement;
      m_held.clear();
      break;
    }
    m_held += in[0];
    in.remove_prefix(1);
    if (DecodeUtf8(m_held, out) == m_held.size()) m_held.clear();
  }
  if (!m_held.empty()) return;
  m_held.assign(in.substr(DecodeUtf8(in, out)));
}

void MultiByteToWideDecoder::AppendRuns(std::string_view in, std::u16string& out) {
  const auto high = [&](size_t i) { return static_cast<unsigned char>(in[i]) >= 0x80; };
  size_t i = 0;
  if (m_bInRun) {
    // The run goes on while a byte, or the one before it, is 0x80 or above.
    size_t end = 0;
    while (end < in.size() && (high(end) || (end == 0 ? m_bLastHigh : high(end - 1)))) ++end;
    Feed(in.substr(0, end), out);
    if (end == in.size()) {
      if (end > 0) m_bLastHigh = high(end - 1);
      return;
    }
    EndRun(out);
    i = end;
  }
  while (i < in.size()) {
    if (m_bPairs) {
      i = AppendKnown(in, i, out);
      if (i == in.size()) break;
    }
    const size_t ascii = AsciiEnd(in, i);
    AppendWidened(out, in.substr(i, ascii - i));
    i = ascii;
    if (i == in.size()) break;
    const size_t end = RunEnd(in, i);
    Feed(in.substr(i, end - i), out);
    if (end == in.size()) {
      m_bInRun = true;
      m_bLastHigh = high(end - 1);
      return;
    }
    EndRun(out);
    i = end;
  }
}

void MultiByteToWideDecoder::Feed(std::string_view in, std::u16string& out) {
  // The character the last piece cut, completed from the first bytes of this one.
  constexpr size_t kJoinBytes = 16;
  while (!m_held.empty() && !in.empty()) {
    const size_t held = m_held.size();
    const size_t take = std::min(in.size(), kJoinBytes);
    m_held.append(in.substr(0, take));
    const size_t used = DecodeSome(m_cd, m_held, out);
    if (used >= held) {
      in.remove_prefix(used - held);  // what was not used is read again from `in`
      m_held.clear();
    } else {
      m_held.erase(0, used);
      in.remove_prefix(take);
    }
  }
  if (!m_held.empty()) return;
  m_held.assign(in.substr(DecodeSome(m_cd, in, out)));
}

size_t MultiByteToWideDecoder::AppendKnown(std::string_view in, size_t i, std::u16string& out) {
  if (!m_pairs) m_pairs = std::make_unique<char16_t[]>(0x80 * 0x100);
  const auto* const b = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  char16_t units[2048];
  for (;;) {
    // A pass takes at most as many bytes as `units` holds (a pair may reach one further).
    const size_t stop = std::min(n, i + std::size(units));
    char16_t* to = units;
    bool stuck = false;
    while (i < stop) {
      i = WidenAscii(b, i, stop, to);
      if (i >= stop) break;
      char16_t* const known = i + 1 < n ? &m_pairs[size_t(b[i] - 0x80) << 8 | b[i + 1]] : nullptr;
      if (known && *known == 0) *known = LearnPair(b[i], b[i + 1]);
      if (!known || *known == kNotAPair) {
        stuck = true;
        break;
      }
      *to++ = *known;
      i += 2;
    }
    out.append(units, size_t(to - units));
    if (stuck || i >= n) return i;
  }
}

char16_t MultiByteToWideDecoder::LearnPair(unsigned char lead, unsigned char trail) {
  char bytes[2] = {char(lead), char(trail)};
  char* src = bytes;
  size_t left = sizeof(bytes);
  char16_t units[4];
  char* dst = reinterpret_cast<char*>(units);
  size_t room = sizeof(units);
  const size_t r = iconv(m_cd, &src, &left, &dst, &room);
  iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
  const bool one = r != size_t(-1) && left == 0 && sizeof(units) - room == sizeof(char16_t);
  return one && units[0] > kNotAPair && !IsSurrogate(units[0]) ? units[0] : kNotAPair;
}

void MultiByteToWideDecoder::EndRun(std::u16string& out) {
  if (m_bHoldsBack || !m_bAsciiRuns) {
    // The end of the input hands over a character the converter held back.
    char16_t buf[16];
    char* dst = reinterpret_cast<char*>(buf);
    size_t room = sizeof(buf);
    iconv(m_cd, nullptr, nullptr, &dst, &room);
    out.append(buf, (sizeof(buf) - room) / sizeof(char16_t));
  }
  if (!m_held.empty()) out += kReplacement;  // a truncated sequence
  m_held.clear();
  m_bInRun = false;
}

WideToMultiByteWriter::WideToMultiByteWriter(UINT codePage) {
  m_bUtf8 = codePage == CP_UTF8 || (codePage == CP_ACP && AnsiCodePage() == CP_UTF8);
  if (m_bUtf8) return;
  m_bAsciiRuns = AsciiTransparent(codePage);
  m_cd = iconv_open(IconvName(codePage).c_str(), "UTF-16LE");
  m_bUnits = DoubleBytePage(codePage) && m_cd != reinterpret_cast<iconv_t>(-1);
}

WideToMultiByteWriter::~WideToMultiByteWriter() {
  if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
}

bool WideToMultiByteWriter::Ok() const { return m_bUtf8 || m_cd != reinterpret_cast<iconv_t>(-1); }

void WideToMultiByteWriter::Append(std::u16string_view in, std::string& out) {
  if (m_bUtf8) {
    out += Utf16ToUtf8(in);
    return;
  }
  if (!m_bAsciiRuns) {
    EncodeRun(m_cd, in, out);
    return;
  }
  size_t i = 0;
  while (i < in.size()) {
    const size_t ascii = AsciiEnd(in, i);
    AppendNarrowed(out, in.substr(i, ascii - i));
    size_t end = ascii;
    while (end < in.size() && in[end] >= 0x80) ++end;
    if (end > ascii) EncodeUnits(in.substr(ascii, end - ascii), out);
    i = end;
  }
}

void WideToMultiByteWriter::EncodeUnits(std::u16string_view in, std::string& out) {
  if (!m_bUnits) {
    EncodeRun(m_cd, in, out);
    return;
  }
  if (!m_units) m_units = std::make_unique<uint16_t[]>(0x10000);
  char bytes[4096];
  size_t used = 0;
  for (size_t i = 0; i < in.size();) {
    uint16_t known = IsSurrogate(in[i]) ? kNoBytes : m_units[in[i]];
    if (known == 0) known = m_units[in[i]] = LearnUnit(in[i]);
    if (known != kNoBytes) {
      if (used + 2 > sizeof(bytes)) {
        out.append(bytes, used);
        used = 0;
      }
      if (known > 0xFF) bytes[used++] = char(known >> 8);
      bytes[used++] = char(known & 0xFF);
      ++i;
      continue;
    }
    // Surrogates, and units whose bytes are not kept, go to iconv as they stand.
    out.append(bytes, used);
    used = 0;
    size_t end = i + 1;
    while (end < in.size() && (IsSurrogate(in[end]) || m_units[in[end]] == kNoBytes)) ++end;
    EncodeRun(m_cd, in.substr(i, end - i), out);
    i = end;
  }
  out.append(bytes, used);
}

uint16_t WideToMultiByteWriter::LearnUnit(char16_t unit) {
  std::string bytes;
  EncodeRun(m_cd, std::u16string_view(&unit, 1), bytes);
  iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  if (bytes.size() == 1 && byte(0) != 0) return byte(0);
  if (bytes.size() == 2 && byte(0) >= 0x81 && byte(0) <= 0xFE) return uint16_t(byte(0) << 8 | byte(1));
  return kNoBytes;
}

bool WideToMultiByte(UINT codePage, std::u16string_view in, std::string& out) {
  out.clear();
  WideToMultiByteWriter writer(codePage);
  if (!writer.Ok()) return false;
  out.reserve(in.size());
  writer.Append(in, out);
  return true;
}

std::string HexText(const void* bytes, size_t size, HexCase hexCase) {
  const char* kDigits = hexCase == HexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
  const auto* b = static_cast<const unsigned char*>(bytes);
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    text += kDigits[b[i] >> 4];
    text += kDigits[b[i] & 15];
  }
  return text;
}

}  // namespace platform
