/*
 * Makes a uniquely named folder under the system temp directory and points VANTYX_ROOT at it. The
 * destructor puts back the earlier VANTYX_ROOT, or removes it when there was none, and then
 * deletes the tree.
 */
#include "tests/support/temp_root.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "tests/support/env_writer.h"

namespace testing_support {

TempRoot::TempRoot() {
  std::string base = std::filesystem::temp_directory_path().string() + "/vantyx-test-XXXXXX";
  // mkdtemp overwrites the six X's in place, so `base` must be a writable buffer.
  if (!mkdtemp(base.data())) throw std::runtime_error("mkdtemp failed");
  m_path = base;
  if (const char* prev = getenv("VANTYX_ROOT")) {
    m_hadPrevious = true;
    m_previous = prev;
  }
  WriteEnv("VANTYX_ROOT", m_path.c_str());
}

TempRoot::~TempRoot() {
  WriteEnv("VANTYX_ROOT", m_hadPrevious ? m_previous.c_str() : nullptr);
  RemoveTree(m_path);
}

void RemoveTree(const std::string& path) {
  std::error_code ec;
  // Restore write access first so read-only test folders can be removed.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Any failure sets `ec`, which ends the walk; the root's own access and remove_all are still
    // tried afterwards.
    if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                           std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path, ec);
}

}  // namespace testing_support
