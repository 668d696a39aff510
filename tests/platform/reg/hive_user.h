// User A of the hive tests: user 65534, in a process of its own that writes through the
// registry (hive_user_helper), and the key its login keeps.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/fs/roots.h"
#include "tests/support/child_process.h"

namespace hive_test {

constexpr uid_t kNobody = 65534;
constexpr char16_t kAccountKey[] = u"Software\\Vantyx\\Login\\a@example.com";

// A's process: user 65534 with the registry folder's group.
inline testing_support::ChildProcess StartA() {
  struct stat folder {};
  (void)::stat(platform::RegistryFolder().c_str(), &folder);
  return testing_support::ChildProcess::Start("hive_user_helper", {std::to_string(kNobody), std::to_string(folder.st_gid)});
}

}  // namespace hive_test
