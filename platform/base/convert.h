// Text conversions: UTF-8, UTF-16 and code pages (through iconv).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

constexpr UINT CP_ACP = 0;
constexpr UINT CP_UTF8 = 65001;

// Invalid input becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view s);
// The same into `out`, replacing what it held.
void Utf8ToUtf16(std::string_view s, std::u16string* out);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::u16string_view s);

// The bytes as hexadecimal digits, two per byte, lower case unless asked otherwise.
enum class HexCase { Lower, Upper };
std::string HexText(const void* bytes, size_t size, HexCase hexCase = HexCase::Lower);

// The code page that CP_ACP stands for: 936 (GBK) unless VANTYX_ANSI_CODEPAGE names another.
UINT AnsiCodePage();

// Converts bytes of a code page to UTF-16; invalid sequences become U+FFFD.
// False only for an unknown code page.
bool MultiByteToWide(UINT codePage, std::string_view in, std::u16string& out);

// MultiByteToWide piece by piece with one converter: the pieces' characters are those of
// the pieces joined, wherever they are cut. The bytes of a character that a piece ends
// inside are held until the next piece completes it; Finish ends the text.
class MultiByteToWideDecoder {
 public:
  explicit MultiByteToWideDecoder(UINT codePage);
  ~MultiByteToWideDecoder();
  MultiByteToWideDecoder(const MultiByteToWideDecoder&) = delete;
  MultiByteToWideDecoder& operator=(const MultiByteToWideDecoder&) = delete;

  // False for an unknown code page.
  bool Ok() const;
  // Appends the characters the piece completes to `out`.
  void Append(std::string_view in, std::u16string& out);
  // Appends what the end of the text gives: U+FFFD for the bytes of a cut character, and
  // a character the converter still held back.
  void Finish(std::u16string& out);

 private:
  void AppendUtf8(std::string_view in, std::u16string& out);
  void AppendRuns(std::string_view in, std::u16string& out);
  // Converts the held bytes and then `in` through iconv, holding the bytes of a
  // character that `in` ends inside.
  void Feed(std::string_view in, std::u16string& out);
  // From `i`, which starts a character outside a run, the ASCII and the double-byte
  // characters known in m_pairs, up to the first byte that needs more; returns where it
  // stopped.
  size_t AppendKnown(std::string_view in, size_t i, std::u16string& out);
  // The character of lead byte `lead` and trail byte `trail` as iconv gives it, or
  // kNotAPair when those two bytes are not one character of one unit.
  char16_t LearnPair(unsigned char lead, unsigned char trail);
  // Ends a stretch of iconv input.
  void EndRun(std::u16string& out);

  bool m_bUtf8 = false;
  bool m_bAsciiRuns = false;
  bool m_bHoldsBack = false;  // the converter may hold a character back
  void* m_cd = reinterpret_cast<void*>(-1);  // the iconv descriptor
  std::string m_held;
  // With ASCII runs: the last piece ended inside a run that goes through iconv, and
  // whether its last byte was 0x80 or above.
  bool m_bInRun = false;
  bool m_bLastHigh = false;
  // Double-byte pages: the character of each lead byte (from 0x80) and trail byte that
  // iconv has given so far, 0 where not asked yet.
  bool m_bPairs = false;
  std::unique_ptr<char16_t[]> m_pairs;
};
// Converts UTF-16 to a code page; characters it cannot hold become '?'.
bool WideToMultiByte(UINT codePage, std::u16string_view in, std::string& out);

// WideToMultiByte piece by piece with one converter: the pieces' bytes are those of the
// pieces joined, as long as no piece ends between the two units of a surrogate pair.
class WideToMultiByteWriter {
 public:
  explicit WideToMultiByteWriter(UINT codePage);
  ~WideToMultiByteWriter();
  WideToMultiByteWriter(const WideToMultiByteWriter&) = delete;
  WideToMultiByteWriter& operator=(const WideToMultiByteWriter&) = delete;

  // False for an unknown code page.
  bool Ok() const;
  // Appends the piece's bytes to `out`.
  void Append(std::u16string_view in, std::string& out);

 private:
  // A run of units from 0x80: those with bytes in m_units from there, the rest through iconv.
  void EncodeUnits(std::u16string_view in, std::string& out);
  // The bytes of unit `unit` (not a surrogate) as iconv gives them, in the form m_units
  // keeps; kNoBytes when they do not fit it.
  uint16_t LearnUnit(char16_t unit);

  bool m_bUtf8 = false;
  bool m_bAsciiRuns = false;
  void* m_cd = reinterpret_cast<void*>(-1);  // the iconv descriptor
  // Double-byte pages: the bytes of each unit iconv has given so far, 0 where not asked
  // yet; a lead byte (0x81 and above) and a trail byte, or one byte in the low half.
  bool m_bUnits = false;
  std::unique_ptr<uint16_t[]> m_units;
};

}  // namespace platform
