// A text received through the string out-convention of ISmartStore: the callee replaces
// the array when it is too small, and the holder frees the last one.
#pragma once

#include <string>

#include "platform/base/types.h"

struct OutText {
  OutText() = default;
  ~OutText() { delete[] pszText; }
  OutText(const OutText&) = delete;
  OutText& operator=(const OutText&) = delete;

  std::u16string Str() const { return pszText ? std::u16string(pszText, cchText) : std::u16string(); }

  WCHAR* pszText = nullptr;
  DWORD cchText = 0;
};
