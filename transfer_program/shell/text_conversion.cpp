/*
 * Implements the text helpers, mostly as thin wrappers over the platform's conversions. Each
 * std::u16string overload passes its c_str() to the pointer overload, so conversion stops at the
 * first zero.
 */
#include "transfer_program/shell/text_conversion.h"

#include <cstdlib>

#include "common/text/percent_encoding.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"

namespace {

// A null pointer gives an empty string without calling the converter.
std::string ToCodePage(UINT codePage, const WCHAR* text) {
  if (!text) return {};
  std::string bytes;
  platform::WideToMultiByte(codePage, std::u16string_view(text), bytes);
  return bytes;
}

}  // namespace

std::string UrlEncode(std::string_view bytes) { return PercentEncode(bytes, kAlphanumericFormSet); }

std::string WideToAnsi(const WCHAR* text) { return ToCodePage(platform::CP_ACP, text); }
std::string WideToAnsi(const std::u16string& text) { return WideToAnsi(text.c_str()); }
std::string WideToUtf8(const WCHAR* text) { return ToCodePage(platform::CP_UTF8, text); }
std::string WideToUtf8(const std::u16string& text) { return WideToUtf8(text.c_str()); }

// Trims the converted text in two steps. The bytes EF BB BF 41 00 42 convert to U+FEFF, 'A', zero,
// 'B'. Cutting at the zero leaves U+FEFF and 'A', and dropping the leading mark gives "A".
std::u16string Utf8ToWide(const char* bytes, size_t length) {
  if (!bytes || length == 0) return {};
  std::u16string wide = platform::Utf8ToUtf16(std::string_view(bytes, length));
  const size_t nul = wide.find(u'\0');
  if (nul != std::u16string::npos) wide.resize(nul);
  if (!wide.empty() && wide.front() == u'\uFEFF') wide.erase(0, 1);
  return wide;
}

std::u16string Utf8ToWide(const std::string& bytes) { return Utf8ToWide(bytes.data(), bytes.size()); }

// Rewrites each character through FoldUpper, stopping at the terminating zero.
HRESULT MakeUpperString(WCHAR* text) {
  if (!text) return E_FAIL;
  for (; *text; ++text) *text = platform::FoldUpper(*text);
  return S_OK;
}

void SafeFree(void* block) {
  if (block) std::free(block);
}
