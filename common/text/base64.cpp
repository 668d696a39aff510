#include "common/text/base64.h"

#include <cstdint>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, -1 for anything else (bytes above 0x7F included).
int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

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
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t group = 0;
  int filled = 0;
  for (char ch : text) {
    int v = DecodeChar(static_cast<unsigned char>(ch));
    if (v < 0) break;  // "=" and every foreign character end the text
    group = (group << 6) | uint32_t(v);
    if (++filled == 4) {
      out += char((group >> 16) & 0xFF);
      out += char((group >> 8) & 0xFF);
      out += char(group & 0xFF);
      group = 0;
      filled = 0;
    }
  }
  if (filled == 2) {
    out += char((group >> 4) & 0xFF);
  } else if (filled == 3) {
    out += char((group >> 10) & 0xFF);
    out += char((group >> 2) & 0xFF);
  }
  return out;
}
