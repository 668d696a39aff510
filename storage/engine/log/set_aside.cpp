/*
 * Moves a file that recovery will not use out of its way and reports the move once to the trace
 * log and once to the system event log. SetAside renames the path in place with a random tag of 16
 * hex digits appended. SetPlantAside leaves the rename to platform::SetAsideAt on a held folder
 * descriptor and adds the entry's owner, mode and link count to both lines. Both pass the path
 * through Shown, so a report names the folder where it now is rather than a descriptor path.
 */
#include "storage/engine/log/set_aside.h"

#include <charconv>
#include <cstdio>
#include <random>
#include <string_view>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/file_io.h"
#include "platform/fs/held_folder.h"
#include "platform/debug/event_log.h"

namespace {

// The path as a person can open it: one through a held folder's descriptor names the folder
// where it now is.
std::string Shown(const std::string& path) {
  constexpr std::string_view kThrough = "/proc/self/fd/";
  if (path.compare(0, kThrough.size(), kThrough) != 0) return path;
  const size_t slash = path.find('/', kThrough.size());
  int fd = -1;
  const char* digits = path.data() + kThrough.size();
  const char* end = path.data() + (slash == std::string::npos ? path.size() : slash);
  // Only a whole non-negative number between the prefix and the next slash counts.
  // "/proc/self/fd/7/db" gives descriptor 7 and keeps "/db" as the rest; "/proc/self/fd/7x/db"
  // stops parsing at the x and is returned unchanged.
  if (std::from_chars(digits, end, fd).ptr != end || fd < 0) return path;
  const std::string folder = platform::CurrentPathOf(fd);
  return folder.empty() ? path : folder + path.substr(end - path.data());
}

}  // namespace

bool SetAside(const std::string& path, const char16_t* what, const char16_t* why) {
  std::random_device random;
  char hex[17];
  std::snprintf(hex, sizeof(hex), "%016llx",
                static_cast<unsigned long long>((static_cast<uint64_t>(random()) << 32) ^ random()));
  const std::string aside = path + "-set-aside-" + hex;
  const bool renamed = platform::Io().Rename(path.c_str(), aside.c_str()) == 0;
  // When the rename fails, the reports name the original path, where the file still lies.
  const std::u16string shown = platform::Utf8ToUtf16(Shown(renamed ? aside : path));
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"a %s %s and was set aside: %s\r\n", what, why, shown.c_str());
  const std::u16string line =
      platform::Format(u"The %s %s %s and was set aside; the database opens without it.", what, shown.c_str(), why);
  platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
  return renamed;
}

bool SetPlantAside(int folder, const std::string& name, const struct stat& st, const char16_t* what,
                   const char16_t* why) {
  std::string aside;
  // Nothing is reported when the rename did not happen.
  if (!platform::SetAsideAt(folder, name, st, &aside)) return false;
  char mode[16];
  // Written in base 8, so a regular file of mode 0644 shows as 100644.
  const auto end = std::to_chars(mode, mode + sizeof(mode), unsigned(st.st_mode), 8).ptr;
  const std::u16string described =
      platform::Utf8ToUtf16("uid " + std::to_string(st.st_uid) + ", mode " + std::string(mode, end) + ", " +
                            std::to_string(st.st_nlink) + " links");
  const std::u16string shown = platform::Utf8ToUtf16(Shown(platform::PathThroughDescriptor(folder, name)));
  const std::u16string asideShown = platform::Utf8ToUtf16(aside);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s at the %s's name (%s) set aside as %s: %s\r\n", why, what,
              described.c_str(), asideShown.c_str(), shown.c_str());
  const std::u16string line =
      platform::Format(u"The entry at the %s's name %s is %s (%s), not a whole %s: it was set aside as %s.", what,
                       shown.c_str(), why, described.c_str(), what, asideShown.c_str());
  platform::ReportToEventLog(u"VantyxStorage", platform::EVENTLOG_WARNING_TYPE, {line.c_str()});
  return true;
}
