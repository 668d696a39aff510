#include "platform/proc/process_limits.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string DescriptorShortage() {
  const int probe = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (probe >= 0) {
    ::close(probe);
    return {};
  }
  const int error = errno;
  return error == EMFILE || error == ENFILE || error == ENOMEM ? std::strerror(error) : std::string();
}

}  // namespace platform
