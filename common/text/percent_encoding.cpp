/*
 * Encodes the bytes one at a time into a new string; the set decides which bytes besides ASCII
 * letters and digits pass unchanged.
 */
#include "common/text/percent_encoding.h"

namespace {

bool IsAsciiAlnum(unsigned char b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

}  // namespace

std::string PercentEncode(std::string_view bytes, const PercentSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (IsAsciiAlnum(b) || set.kept.find(c) != std::string_view::npos) {
      out += c;
    } else if (b == ' ' && set.blankAsPlus) {
      out += '+';
    } else {
      out += '%';
      // Example: byte 0xE9 becomes "%E9", and a blank without blankAsPlus becomes "%20".
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}
