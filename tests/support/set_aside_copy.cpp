/*
 * Lists the folder holding `path` and keeps names made of the prefix ".set-aside-<name>-" followed
 * by exactly 16 lowercase hex digits; a path comes back only when exactly one name matches.
 */
#include "tests/support/set_aside_copy.h"

#include <filesystem>

namespace testing_support {

std::string SetAsideCopy(const std::string& path) {
  const std::filesystem::path at(path);
  const std::string prefix = ".set-aside-" + at.filename().string() + "-";
  std::string found;
  int count = 0;
  std::error_code error;
  // A folder that cannot be listed sets `error`, which gives no entries and an empty result.
  for (const auto& entry : std::filesystem::directory_iterator(at.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 16 ||
        name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos)
      continue;
    found = entry.path().string();
    ++count;
  }
  return count == 1 ? found : std::string();
}

}  // namespace testing_support
