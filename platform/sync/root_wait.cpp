/*
 * Tells whether root's waits are bounded in this process, from the effective user and two
 * environment variables.
 */
#include "platform/sync/root_wait.h"

#include <unistd.h>

#include <cstdlib>

namespace platform {

bool RootWaitsAreBounded() {
  return ::geteuid() == 0 &&
         (std::getenv("VANTYX_SERVICE_NAME") != nullptr || std::getenv(kRootCommandVariable) != nullptr);
}

void BoundThisRootCommandsWaits() {
  // Only root is marked; setenv's result is ignored.
  if (::geteuid() == 0) (void)::setenv(kRootCommandVariable, "1", 1);
}

}  // namespace platform
