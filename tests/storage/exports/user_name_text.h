// The user names storage_process_helper's "rename" writes, shared with the tests that read them.
#pragma once

#include <string>

namespace storage_process {

// Names of many lengths, so that the account's document grows and shrinks across blocks.
inline std::string UserNameText(int k) {
  return "name-" + std::to_string(k) + "-" + std::string(size_t(k) * 37 % 1500, 'n');
}

}  // namespace storage_process
