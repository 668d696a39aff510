#include "common/text/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each byte, -1 for anything outside the alphabet (bytes above 0x7F included).
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> values{};
  values.fill(-1);
  for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = int8_t(i);
  return values;
}();

}  // namespace

std::string Base64Encode(const void* bytes, size_t count) {
  std::string out;
  if (!bytes || count == 0) return out;
  const auto* p = static_cast<const unsigned char*>(bytes);
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    uint32_t group = (uint32_t(p[i]) << 16) | (uint32_t(p[i + 1]) << 8) | p[i + 2];
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += kAlphabet[(group >> 6) & 0x3F];
    out += kAlphabet[group & 0x3F];
  }
  size_t rest = count - i;
  if (rest > 0) {
    uint32_t group = uint32_t(p[i]) << 16;
    if (rest == 2) group |= uint32_t(p[i + 1]) << 8;
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += '=';
  }
  return out;
}

std::string Base64Decode(std::string_view text) {
  std::string out;
  Base64Decode(text, &out);
  return out;
}

void Base64Decode(std::string_view text, std::string* bytes) {
  // Written through a pointer into room sized for the whole text: the decoder runs once
  // per field of every synchronised record.
  bytes->resize(text.size() / 4 * 3 + 2);
  char* out = bytes->data();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* const end = p + text.size();
  // Whole groups of four alphabet characters first; the first foreign one drops to the
  // character loop below, which stops there.
  for (; end - p >= 4; p += 4) {
    const int a = kValues[p[0]], b = kValues[p[1]], c = kValues[p[2]], d = kValues[p[3]];
    if ((a | b | c | d) < 0) break;
    const uint32_t group = (uint32_t(a) << 18) | (uint32_t(b) << 12) | (uint32_t(c) << 6) | uint32_t(d);
    *out++ = char((group >> 16) & 0xFF);
    *out++ = char((group >> 8) & 0xFF);
    *out++ = char(group & 0xFF);
  }
  uint32_t group = 0;
  int filled = 0;
  for (; p != end; ++p) {
    const int v = kValues[*p];
    if (v < 0) break;  // "=" and every foreign character end the text
    group = (group << 6) | uint32_t(v);
    if (++filled == 4) {
      *out++ = char((group >> 16) & 0xFF);
      *out++ = char((group >> 8) & 0xFF);
      *out++ = char(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    *out++ = char((group >> 4) & 0xFF);
  } else if (filled == 3) {
    *out++ = char((group >> 10) & 0xFF);
    *out++ = char((group >> 2) & 0xFF);
  }
  bytes->resize(size_t(out - bytes->data()));
}
