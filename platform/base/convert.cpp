#include "platform/base/convert.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace platform {

static_assert(std::is_same_v<iconv_t, void*>, "WideToMultiByteWriter keeps the descriptor as void*");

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

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out += char16_t(cp);
  } else {
    cp -= 0x10000;
    out += char16_t(0xD800 + (cp >> 10));
    out += char16_t(0xDC00 + (cp & 0x3FF));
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

class Iconv {
 public:
  Iconv(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Iconv() {
    if (Ok()) iconv_close(m_cd);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  iconv_t Get() const { return m_cd; }

 private:
  iconv_t m_cd;
};

// Windows ANSI code pages in which a byte below 0x80 is always ASCII and never part of a
// longer character, so runs of ASCII pass through without iconv.
bool AsciiTransparent(UINT codePage) {
  if (codePage == CP_ACP) codePage = AnsiCodePage();
  return codePage == 874 || codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 ||
         (codePage >= 1250 && codePage <= 1258);
}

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

// The end of the run of units below 0x80 that starts at `from`, four units at a time.
size_t AsciiEnd(std::u16string_view in, size_t from) {
  size_t i = from;
  for (uint64_t word; i + 4 <= in.size(); i += 4) {
    std::memcpy(&word, in.data() + i, 8);
    if (word & 0xFF80FF80FF80FF80u) break;
  }
  while (i < in.size() && in[i] < 0x80) ++i;
  return i;
}

void AppendWidened(std::u16string& out, std::string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  char16_t* to = out.data() + at;
  for (size_t i = 0; i < ascii.size(); ++i) to[i] = char16_t(static_cast<unsigned char>(ascii[i]));
}

void AppendNarrowed(std::string& out, std::u16string_view ascii) {
  const size_t at = out.size();
  out.resize(at + ascii.size());
  char* to = out.data() + at;
  for (size_t i = 0; i < ascii.size(); ++i) to[i] = char(ascii[i]);
}

// Converts one run with an open descriptor; invalid sequences become U+FFFD.
void DecodeRun(iconv_t cd, std::string_view in, std::u16string& out) {
  char* src = const_cast<char*>(in.data());
  size_t left = in.size();
  char16_t buf[512];
  while (left > 0) {
    char* dst = reinterpret_cast<char*>(buf);
    size_t room = sizeof(buf);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(buf, (sizeof(buf) - room) / sizeof(char16_t));
    if (r == size_t(-1)) {
      if (errno == E2BIG) continue;
      out += kReplacement;  // EILSEQ or a truncated sequence at the end
      if (errno == EINVAL) break;
      ++src;
      --left;
    }
  }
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
  size_t i = 0;
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < s.size()) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      const size_t end = AsciiEnd(s, i);
      AppendWidened(out, s.substr(i, end - i));
      i = end;
      continue;
    }
    int extra = 0;
    uint32_t cp = 0, min = 0;
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; min = 0x80; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; min = 0x800; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; min = 0x10000; }
    else { out += kReplacement; ++i; continue; }
    size_t j = 1;
    for (; j <= size_t(extra); ++j) {
      if (i + j >= s.size() || (byte(i + j) & 0xC0) != 0x80) break;
      cp = (cp << 6) | (byte(i + j) & 0x3F);
    }
    if (j <= size_t(extra)) {  // truncated sequence: replace what was consumed
      out += kReplacement;
      i += j;
      continue;
    }
    i += j;
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += kReplacement;
    } else {
      AppendUtf16(out, cp);
    }
  }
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
  if (codePage == CP_UTF8 || (codePage == CP_ACP && AnsiCodePage() == CP_UTF8)) {
    out = Utf8ToUtf16(in);
    return true;
  }
  Iconv cd("UTF-16LE", IconvName(codePage).c_str());
  if (!cd.Ok()) return false;
  if (!AsciiTransparent(codePage)) {
    DecodeRun(cd.Get(), in, out);
    return true;
  }
  out.reserve(in.size());
  const auto high = [&](size_t i) { return static_cast<unsigned char>(in[i]) >= 0x80; };
  size_t i = 0;
  while (i < in.size()) {
    const size_t ascii = AsciiEnd(in, i);
    AppendWidened(out, in.substr(i, ascii - i));
    i = ascii;
    if (i == in.size()) break;
    // A byte below 0x80 is never a lead byte, so one that follows another such byte
    // starts a character: the run ends there.
    size_t end = i + 1;
    while (end < in.size() && (high(end) || high(end - 1))) ++end;
    DecodeRun(cd.Get(), in.substr(i, end - i), out);
    i = end;
  }
  return true;
}

WideToMultiByteWriter::WideToMultiByteWriter(UINT codePage) {
  m_bUtf8 = codePage == CP_UTF8 || (codePage == CP_ACP && AnsiCodePage() == CP_UTF8);
  if (m_bUtf8) return;
  m_bAsciiRuns = AsciiTransparent(codePage);
  m_cd = iconv_open(IconvName(codePage).c_str(), "UTF-16LE");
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
    if (end > ascii) EncodeRun(m_cd, in.substr(ascii, end - ascii), out);
    i = end;
  }
}

bool WideToMultiByte(UINT codePage, std::u16string_view in, std::string& out) {
  out.clear();
  WideToMultiByteWriter writer(codePage);
  if (!writer.Ok()) return false;
  out.reserve(in.size());
  writer.Append(in, out);
  return true;
}

std::string HexText(const void* bytes, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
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
