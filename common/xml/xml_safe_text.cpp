#include "common/xml/xml_safe_text.h"

#include <algorithm>
#include <cstdint>

#include "platform/base/convert.h"

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// The character that a reference at the front of `text` ("&#10;", "&#x1F;") stands for,
// and the reference's length; 0 when no reference starts there.
size_t ReadReference(std::u16string_view text, uint32_t* c) {
  if (text.substr(0, 2) != u"&#") return 0;
  size_t i = 2;
  const bool hex = i < text.size() && text[i] == u'x';
  if (hex) ++i;
  const size_t first = i;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    const char16_t d = text[i];
    uint32_t digit;
    if (d >= u'0' && d <= u'9') {
      digit = d - u'0';
    } else if (hex && d >= u'a' && d <= u'f') {
      digit = d - u'a' + 10;
    } else if (hex && d >= u'A' && d <= u'F') {
      digit = d - u'A' + 10;
    } else {
      break;
    }
    value = std::min<uint32_t>(value * (hex ? 16 : 10) + digit, 0x110000);  // past the last character
  }
  if (i == first || i == text.size() || text[i] != u';') return 0;
  *c = value;
  return i + 1;
}

// Sections that read no references, by their opening and closing text.
struct RawSection {
  std::u16string_view open, close;
};
constexpr RawSection kRawSections[] = {{u"<![CDATA[", u"]]>"}, {u"<!--", u"-->"}, {u"<?", u"?>"}};

// Writes the markup at the front of `rest`, which starts with "<" or "&", made safe;
// the number of characters taken.
size_t TakeMarkup(std::u16string_view rest, std::u16string* out) {
  for (const RawSection& section : kRawSections) {
    if (rest.substr(0, section.open.size()) != section.open) continue;
    const size_t close = rest.find(section.close, section.open.size());
    const size_t taken = close == std::u16string_view::npos ? rest.size() : close + section.close.size();
    *out += XmlSafeText(rest.substr(0, taken));
    return taken;
  }
  uint32_t c = 0;
  if (const size_t taken = ReadReference(rest, &c)) {
    if (IsXmlChar(c)) {
      *out += rest.substr(0, taken);
    } else {
      *out += kReplacement;
    }
    return taken;
  }
  *out += rest[0];
  return 1;
}

}  // namespace

std::u16string XmlSafeText(std::u16string_view text) {
  std::u16string safe(text);
  for (size_t i = 0; i < safe.size(); ++i) {
    const char16_t c = safe[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF, low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < safe.size() && safe[i + 1] >= 0xDC00 && safe[i + 1] <= 0xDFFF) {
      ++i;  // a whole pair
      continue;
    }
    if (high || low || !IsXmlChar(c)) safe[i] = kReplacement;
  }
  return safe;
}

std::string XmlSafeDocument(std::string_view utf8) {
  // Bytes that are no UTF-8 (also an encoded surrogate) come out of the decoding as U+FFFD.
  const std::u16string text = platform::Utf8ToUtf16(utf8);
  const std::u16string_view all(text);
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < all.size()) {
    const size_t special = std::min(all.find_first_of(u"<&", i), all.size());
    out += XmlSafeText(all.substr(i, special - i));
    i = special;
    if (i < all.size()) i += TakeMarkup(all.substr(i), &out);
  }
  return platform::Utf16ToUtf8(out);
}

