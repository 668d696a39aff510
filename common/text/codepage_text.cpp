/*
 * Wraps the platform's code-page conversions so that they return newly allocated, zero-terminated
 * strings, and looks up three-letter language codes in a fixed table.
 */
#include "common/text/codepage_text.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/wstr.h"

char* WideToMultiByteString(const WCHAR* text, UINT codePage, int count) {
  if (!text) return nullptr;
  // Count -1 converts up to the terminator and a positive count converts that many units; 0 or any
  // other negative count converts nothing and yields an empty string.
  size_t n = count == -1 ? platform::WStrLen(text) : (count > 0 ? size_t(count) : 0);
  std::string bytes;
  // An allocation failure inside the conversion becomes a null result instead of an exception.
  try {
    platform::WideToMultiByte(codePage, std::u16string_view(text, n), bytes);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  char* out = new (std::nothrow) char[bytes.size() + 1];
  if (!out) return nullptr;
  bytes.copy(out, bytes.size());
  out[bytes.size()] = 0;
  return out;
}

WCHAR* MultiByteToWideString(const char* bytes, UINT codePage, int count) {
  if (!bytes || count == 0) return nullptr;
  size_t n = count < 0 ? std::strlen(bytes) : size_t(count);
  std::u16string wide;
  if (!platform::MultiByteToWide(codePage, std::string_view(bytes, n), wide)) return nullptr;
  // An explicit count may include terminators; the result ends at the first one.
  size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  // With a negative count, an empty result is still returned as an empty string; only an explicit
  // count turns an empty result into null.
  if (wide.empty() && count >= 0) return nullptr;
  return platform::WStrDup(wide);
}

const WCHAR* LanguageCodeFromLcid(LCID lcid) {
  static constexpr struct {
    LCID id;
    const WCHAR* code;
  } kTable[] = {
      {0x804, u"CHS"}, {0x409, u"WWE"}, {0x404, u"CHT"}, {0xC04, u"ZZH"}, {0x411, u"JPN"},
      {0x412, u"KOR"}, {0x407, u"GER"}, {0x40C, u"FRA"}, {0x40A, u"ESP"}, {0x419, u"RUS"},
  };
  for (const auto& row : kTable) {
    if (row.id == lcid) return row.code;
  }
  return nullptr;
}
