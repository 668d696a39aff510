/*
 * Looks up the file's device and inode with stat, then reads /proc/self/smaps line by line. Each
 * mapping's header line decides whether the VmFlags line after it belongs to that file, and each
 * such VmFlags line adds one letter.
 */
#include "tests/support/mapping_advice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace testing_support {

std::string MappingAdvice(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return "<no file>";
  char device[32];
  // smaps writes the device as hex major:minor with two digits each, so major 8 minor 1 becomes
  // 08:01, and a plain string compare finds the file's mappings.
  std::snprintf(device, sizeof(device), "%02x:%02x", ::major(st.st_dev), ::minor(st.st_dev));
  // Each mapping: a line "start-end perms offset major:minor inode [path]", then lines of
  // "Key: value", VmFlags last.
  std::ifstream smaps("/proc/self/smaps");
  std::string line, advice;
  bool ours = false;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first, perms, offset, dev;
    unsigned long long inode = 0;
    fields >> first;
    if (first == "VmFlags:") {
      if (!ours) continue;
      const std::string flags = line + " ";
      advice += flags.find(" rr ") != std::string::npos   ? 'R'
                : flags.find(" sr ") != std::string::npos ? 'S'
                                                          : '-';
    } else if (first.find('-') != std::string::npos && fields >> perms >> offset >> dev >> inode) {
      ours = dev == device && inode == static_cast<unsigned long long>(st.st_ino);
    }
  }
  return advice;
}

}  // namespace testing_support
