/*
 * Shortens a name longer than a limit by keeping a prefix and appending '+' and an uppercase
 * SHA-256 hex digest of the whole name, so long names with the same prefix still differ. The
 * UTF-16 form hashes the name's little-endian bytes, lowercased first when the case is folded. The
 * UTF-8 form hashes its bytes as given. Neither cut splits a code point.
 */
#include "platform/fs/fit_name.h"

#include <vector>

#include "platform/base/convert.h"
#include "platform/base/types.h"
#include "platform/base/wstr.h"
#include "platform/crypto/sha256.h"

namespace platform {

namespace {

std::string DigestHex(const void* bytes, size_t size) {
  BYTE digest[kSha256DigestSize];
  if (!Sha256Digest(bytes, size, digest)) return {};
  return HexText(digest, sizeof(digest), HexCase::Upper);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string NameDigestHex(std::u16string_view name) {
  std::vector<unsigned char> bytes;
  bytes.reserve(name.size() * 2);
  // Example: u"A" contributes the bytes 0x41, 0x00.
  for (char16_t c : name) {
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  }
  return DigestHex(bytes.data(), bytes.size());
}

std::u16string FitName(std::u16string_view name, size_t limit, NameCase nameCase) {
  if (name.size() <= limit) return std::u16string(name);
  const std::string hex = NameDigestHex(nameCase == NameCase::Folded ? ToLowerAscii(name) : std::u16string(name));
  // Empty when hashing failed or the limit leaves no room for a prefix.
  if (hex.empty() || limit <= kNameDigestLength) return {};
  size_t keep = limit - kNameDigestLength;
  // A high surrogate as the last kept unit would lose its low half, so it is dropped as well.
  if (IsHighSurrogate(name[keep - 1])) --keep;
  std::u16string out(name.substr(0, keep));
  out += u'+';
  for (char c : hex) out += char16_t(c);
  return out;
}

std::string FitUtf8Name(std::string_view name, size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const std::string hex = DigestHex(name.data(), name.size());
  if (hex.empty() || limit <= kNameDigestLength) return {};
  size_t keep = limit - kNameDigestLength;
  while (keep > 0 && IsUtf8Continuation(name[keep])) --keep;  // name[keep] starts the cut-off part
  std::string out(name.substr(0, keep));
  out += '+';
  out += hex;
  return out;
}

}  // namespace platform
