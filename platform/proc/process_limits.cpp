/*
 * Two descriptor checks. One probes by really opening descriptors and closing them again, to tell
 * why a new descriptor could not be had. The other lifts the soft RLIMIT_NOFILE to the hard limit.
 */
#include "platform/proc/process_limits.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

std::string DescriptorShortage(size_t needed) {
  std::vector<int> probes;
  int error = 0;
  while (probes.size() < needed) {
    // The first probe opens the root folder; later probes duplicate it, taking a slot without
    // touching the file system again. Every probe is closed before returning.
    const int fd = probes.empty() ? ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                                  : ::fcntl(probes.front(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
      error = errno;
      break;
    }
    probes.push_back(fd);
  }
  for (const int fd : probes) ::close(fd);
  if (probes.size() == needed) return {};
  // Only exhaustion errors name a cause; any other failure returns empty, the same as success.
  return error == EMFILE || error == ENFILE || error == ENOMEM ? std::strerror(error) : std::string();
}

unsigned long RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t was = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // When the raise is refused, the old soft limit is restored and returned, not the hard one.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = was;
  }
  return static_cast<unsigned long>(limit.rlim_cur);
}

}  // namespace platform
