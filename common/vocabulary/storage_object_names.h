// The names of the storage's named kernel objects that processes other than the storage
// library look at. The names are the system's own and must never change.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

// An account's mutex is this prefix followed by the account's name.
inline constexpr WCHAR kAccountMutexPrefix[] = u"Global\\ServiceStorage-Vantyx-";

inline std::u16string AccountMutexObjectName(std::u16string_view account) {
  return kAccountMutexPrefix + std::u16string(account);
}
