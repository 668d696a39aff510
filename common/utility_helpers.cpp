#include "common/utility_helpers.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/module_path.h"

WCHAR* DuplicateString(const WCHAR* text) { return platform::WStrDup(text); }

HRESULT GetModuleFolder(WCHAR* buffer, DWORD* count) {
  if (!buffer || !count) return E_INVALIDARG;
  std::u16string folder = platform::Utf8ToUtf16(platform::GetExecutableFolder());
  if (folder.empty()) return E_FAIL;
  if (folder.size() + 1 > *count) {
    platform::SetLastError(platform::ERROR_INSUFFICIENT_BUFFER);
    return E_FAIL;
  }
  folder.copy(buffer, folder.size());
  buffer[folder.size()] = 0;
  *count = DWORD(folder.size());
  return S_OK;
}

WCHAR* MultiByteToWideString(const char* bytes, UINT codePage, int count) {
  if (!bytes || count == 0) return nullptr;
  size_t n = count < 0 ? std::strlen(bytes) : size_t(count);
  std::u16string wide;
  if (!platform::MultiByteToWide(codePage, std::string_view(bytes, n), wide)) return nullptr;
  // An explicit count may include terminators; the result ends at the first one.
  size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  if (wide.empty() && count >= 0) return nullptr;
  return platform::WStrDup(wide);
}

UINT NextPrime(UINT n) {
  // Largest prime below 2^32: the answer for every n whose next prime would not fit.
  constexpr uint64_t kLargest = 4294967291u;
  uint64_t c = (uint64_t(n) & ~uint64_t(1)) + 3;
  for (; c <= kLargest; c += 2) {
    bool prime = true;
    // A composite odd number has an odd divisor no larger than its square root, which is
    // below its half, so this gives the same answers as trying every divisor up to the half.
    for (uint64_t d = 3; d * d <= c; d += 2) {
      if (c % d == 0) {
        prime = false;
        break;
      }
    }
    if (prime) return UINT(c);
  }
  return UINT(kLargest);
}

namespace {

BOOL IsNumberText(const WCHAR* text, DWORD count, BOOL minusAllowed, bool pointAllowed) {
  if (!text || count == 0) return FALSE;
  DWORD i = 0;
  while (i < count && text[i] == u' ') ++i;
  if (i == count || text[i] == 0) return FALSE;  // blanks only
  if (minusAllowed && text[i] == u'-') ++i;
  for (; i < count && text[i] != 0; ++i) {
    WCHAR c = text[i];
    if (c >= u'0' && c <= u'9') continue;
    if (pointAllowed && c == u'.') continue;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

BOOL IsIntegerText(const WCHAR* text, DWORD count, BOOL minusAllowed) {
  return IsNumberText(text, count, minusAllowed, false);
}

BOOL IsDecimalNumberText(const WCHAR* text, DWORD count) { return IsNumberText(text, count, TRUE, true); }

HRESULT MakeLowerString(WCHAR* text) {
  if (!text) return E_FAIL;
  for (; *text; ++text) *text = platform::FoldLower(*text);
  return S_OK;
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
