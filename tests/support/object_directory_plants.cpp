/*
 * Plants entries that share one name prefix in the kernel object directory, counts how many of
 * them are still there, and collects the event-log strings about that directory. Sharing the
 * prefix keeps the count to the plants alone.
 */
#include "tests/support/object_directory_plants.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/debug/event_log.h"
#include "platform/fs/roots.h"
#include "platform/kobj/object_directory.h"

namespace testing_support {

namespace {
constexpr char kPlantPrefix[] = "g.plant-";
}  // namespace

size_t MakeObjectDirectoryPlants(size_t count) {
  const std::string directory = platform::KernelObjectDirectory();
  size_t made = 0;
  for (size_t n = 0; n < count; ++n) {
    const std::string path = directory + "/" + kPlantPrefix + std::to_string(n);
    bool ok = false;
    // n % 4 picks the kind in turn, so count 6 makes links at 0 and 4, fifos at 1 and 5, a folder
    // at 2 and a file at 3.
    switch (n % 4) {
      case 0:
        ok = ::symlink("/proc/self/fd/0", path.c_str()) == 0;
        break;
      case 1:
        ok = ::mkfifo(path.c_str(), 0600) == 0;
        break;
      case 2:
        ok = ::mkdir(path.c_str(), 0700) == 0;
        break;
      case 3: {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0 && ::fchmod(fd, 0600) == 0;
        if (fd >= 0) ::close(fd);
        break;
      }
    }
    // Any create that fails, such as one at a name already taken, adds 0, so the result can fall
    // short of count.
    made += ok;
  }
  return made;
}

size_t ObjectDirectoryPlantsLeft() {
  DIR* dir = ::opendir(platform::KernelObjectDirectory().c_str());
  if (!dir) return 0;
  size_t left = 0;
  while (const dirent* entry = ::readdir(dir)) left += std::string_view(entry->d_name).starts_with(kPlantPrefix);
  ::closedir(dir);
  return left;
}

std::vector<std::u16string> ObjectDirectoryLines(size_t from) {
  std::vector<std::u16string> lines;
  const std::vector<platform::EventLogEntry> log = platform::ReadEventLog();
  for (size_t i = from; i < log.size(); ++i) {
    for (const std::u16string& text : log[i].strings) {
      if (text.starts_with(u"kernel object directory:")) lines.push_back(text);
    }
  }
  return lines;
}

}  // namespace testing_support
