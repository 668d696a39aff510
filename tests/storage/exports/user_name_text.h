// The account user name that storage_process_helper writes, shared with the tests that
// read it.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace storage_process {

constexpr DWORD kUserNameId = 0x10006;  // setting/account/user_name, a text

// Names of many lengths, so that the account's document grows and shrinks across blocks.
inline std::string UserNameText(int k) {
  return "name-" + std::to_string(k) + "-" + std::string(size_t(k) * 37 % 1500, 'n');
}

}  // namespace storage_process
