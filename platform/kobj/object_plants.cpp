#include "platform/kobj/object_plants.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/debug/event_log.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/trusted_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/object_directory.h"

namespace platform {

namespace {

constexpr char kWakeFile[] = "wake";
constexpr char kSetAsidePrefix[] = ".set-aside-";

// "uid U, mode M, N links" of `st`, the mode in octal.
std::string Describe(const struct stat& st) {
  char mode[16];
  const auto end = std::to_chars(mode, mode + sizeof(mode), unsigned(st.st_mode), 8).ptr;
  return "uid " + std::to_string(st.st_uid) + ", mode " + std::string(mode, end) + ", " +
         std::to_string(st.st_nlink) + " links";
}

const char* WhatIsIt(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return "a link";
  if (S_ISDIR(st.st_mode)) return "a folder";
  return "no regular file";
}

// Whether the object `name` keeps its file at the entry `file`. A user's own object's file
// name carries its maker's uid, so only its kind of prefix is compared.
bool NamesEntry(const std::u16string& name, const std::string& file) {
  const std::string own = KernelObjectFileName(name);
  if (own.empty()) return false;
  if (own[0] == 'g') return own == file;
  const size_t dot = own.find('.'), fileDot = file.find('.');
  return file[0] == 'u' && fileDot != std::string::npos && own.compare(dot, std::string::npos, file, fileDot) == 0;
}

// Whether every member may open the file: the group may read and write it, and its group is
// the directory's or the product group, which root gives the files it holds.
bool OpenToTheGroup(int directory, const struct stat& st) {
  if (IsGroupWritableIn(directory, st)) return true;
  const long product = ProductGroupId();
  return product >= 0 && st.st_gid == gid_t(product) && (st.st_mode & 0060) == 0060;
}

// Why the regular file open as `fd` (`st`) is a plant at `file`, or null when it is whole.
// *held tells whether another process holds it as an object.
const char* PlantReason(int directory, const std::string& file, int fd, const struct stat& st,
                        const KernelObjectKind* kind, bool* held) {
  ObjectFileHeader header;
  const bool read = ReadObjectFileHeader(fd, &header);
  if (read && header.earlier) return nullptr;
  *held = ObjectHeldByOthers(fd) > 0;
  const bool ownName = read && header.current && NamesEntry(header.name, file);
  if (st.st_nlink > 1 && !ownName) return "a second name of another file";
  if (!OpenToTheGroup(directory, st)) return "a file the group may not open";
  if (*held && read && header.current && !ownName) return "an object of another name";
  if (*held && ownName && kind && header.kind != uint32_t(*kind)) return "an object of the other kind";
  return nullptr;
}

// One event-log line (root's), and the debugger output.
void ReportCleared(const std::string& file, const struct stat& st, const char* why, const std::string& aside,
                   bool removed) {
  const std::string entry = KernelObjectDirectory() + "/" + file;
  const std::u16string text =
      removed ? Format(u"kernel object directory: removed %S (%S): %S, not an object's file", entry.c_str(),
                       Describe(st).c_str(), why)
              : Format(u"kernel object directory: set aside %S (%S) as %S: %S, not an object's file", entry.c_str(),
                       Describe(st).c_str(), aside.c_str(), why);
  OutputDebugString(text + u"\n");
  ReportToEventLog(kObjectEventSource, EVENTLOG_WARNING_TYPE, {kObjectEventSource, text.c_str()});
}

// Renames the entry aside when it still is `st`, then removes it there (a folder only when
// empty). True when the name no longer holds it.
bool SetAsideAndRemove(int directory, const std::string& file, const struct stat& st, const char* why) {
  std::string aside;
  if (!SetAsideAt(directory, file, st, &aside)) return false;
  const bool removed = ::unlinkat(directory, aside.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
  ReportCleared(file, st, why, aside, removed);
  return true;
}

}  // namespace

bool ClearObjectPlant(int directory, const std::string& file, const KernelObjectKind* kind) {
  if (::geteuid() != 0 || !IsBaseName(file) || file.starts_with(kSetAsidePrefix)) return false;
  struct stat st;
  if (::fstatat(directory, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return SetAsideAndRemove(directory, file, st, WhatIsIt(st));
  if (file == kWakeFile) return false;
  const UniqueFd fd(::openat(directory, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!fd || ::fstat(fd.Get(), &opened) != 0 || !IsSameFile(opened, st)) {
    return false;  // changed since: looked at again on the next pass
  }
  bool held = false;
  const char* why = PlantReason(directory, file, fd.Get(), opened, kind, &held);
  if (!why) return false;
  if (held) return SetAsideAndRemove(directory, file, opened, why);
  // Nobody holds it: an opener that has just made it may not have set its mode yet. Under
  // the guard it finds the file gone and makes it again.
  if (!TakeObjectGuardNow(fd.Get())) return false;
  const bool cleared = ObjectHeldByOthers(fd.Get()) == 0 && SetAsideAndRemove(directory, file, opened, why);
  LetObjectGuardGo(fd.Get());
  return cleared;
}

unsigned ClearKernelObjectPlants() {
  if (::geteuid() != 0) return 0;
  const int directory = OpenKernelObjectDirectory(false);
  if (directory < 0) return 0;
  std::vector<std::string> names;
  {
    const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return 0;
    DIR* dir = ::fdopendir(listing);
    if (!dir) {
      ::close(listing);
      return 0;
    }
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && !name.starts_with(kSetAsidePrefix)) names.push_back(name);
    }
    ::closedir(dir);
  }
  unsigned cleared = 0;
  for (const std::string& name : names) {
    if (ClearObjectPlant(directory, name)) ++cleared;
  }
  return cleared;
}

}  // namespace platform
