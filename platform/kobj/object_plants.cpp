#include "platform/kobj/object_plants.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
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
#include "platform/kobj/object_file.h"

namespace platform {

namespace {

constexpr char kWakeFile[] = "wake";
constexpr char kSetAsidePrefix[] = ".set-aside-";

// "uid U, mode M, N links" of `st`, the mode in octal.
std::string Describe(const struct stat& st) {
  char mode[16];
  const auto end = std::to_chars(mode, mode + sizeof(mode), unsigned(st.st_mode), 8).ptr;
  return "uid " + std::to_string(st.st_uid) + ", mode " + std::string(mode, end) + ", " + std::to_string(st.st_nlink) +
         " links";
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

// Why the regular file open as `fd` (`st`), which nobody holds, is a plant at `file`, or
// null when it is whole.
const char* PlantReason(int directory, const std::string& file, int fd, const struct stat& st) {
  if (st.st_nlink > 1) {
    ObjectFileHeader header;
    if (!ReadObjectFileHeader(fd, &header) || !header.current || !NamesEntry(header.name, file)) {
      return "a second name of another file";
    }
  }
  if (!OpenToTheGroup(directory, st)) return "a file the group may not open";
  return nullptr;
}

// Where the lines about what a pass cleared go: one each while `named` lasts, then counted.
struct ClearLines {
  size_t named = SIZE_MAX;
  size_t unnamed = 0;
  // Whether the next line is written.
  bool Take() {
    if (named == 0) {
      ++unnamed;
      return false;
    }
    --named;
    return true;
  }
};

// One event-log line (root's), and the debugger output.
void ReportLine(const std::u16string& text) {
  OutputDebugString(text + u"\n");
  ReportToEventLog(kObjectEventSource, EVENTLOG_WARNING_TYPE, {kObjectEventSource, text.c_str()});
}

void ReportCleared(const std::string& file, const struct stat& st, const char* why, const std::string& aside,
                   bool removed, ClearLines* lines) {
  if (!lines->Take()) return;
  const std::string entry = KernelObjectDirectory() + "/" + file;
  ReportLine(removed ? Format(u"kernel object directory: removed %S (%S): %S, not an object's file", entry.c_str(),
                              Describe(st).c_str(), why)
                     : Format(u"kernel object directory: set aside %S (%S) as %S: %S, not an object's file",
                              entry.c_str(), Describe(st).c_str(), aside.c_str(), why));
}

// Renames the entry aside when it still is `st`, then removes it there (a folder only when
// empty). True when the name no longer holds it.
bool SetAsideAndRemove(int directory, const std::string& file, const struct stat& st, const char* why,
                       ClearLines* lines) {
  std::string aside;
  if (!SetAsideAt(directory, file, st, &aside)) return false;
  const bool removed = ::unlinkat(directory, aside.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
  ReportCleared(file, st, why, aside, removed, lines);
  return true;
}

// A held file of one name that the group may not open (its maker narrowed its mode) is
// made root's, the group's and 0660 in place: its holders keep it, and every member opens
// it again.
void OpenHeldFileToTheGroup(int directory, const std::string& file, int fd, const struct stat& st, ClearLines* lines) {
  KeepSharedAsRoot(directory, fd);
  struct stat now;
  if (::fstat(fd, &now) != 0 || !OpenToTheGroup(directory, now) || !lines->Take()) return;
  const std::string entry = KernelObjectDirectory() + "/" + file;
  ReportLine(
      Format(u"kernel object directory: made %S (%S) root's and the group's again: held, and the group "
             u"could not open it",
             entry.c_str(), Describe(st).c_str()));
}

// Whether `st` changed (made, renamed, linked) before `since`.
bool ChangedBefore(const struct stat& st, const struct timespec& since) {
  return st.st_ctim.tv_sec < since.tv_sec || (st.st_ctim.tv_sec == since.tv_sec && st.st_ctim.tv_nsec < since.tv_nsec);
}

// An entry at a set-aside name: no object's name, so nothing but a plant. Root's own
// set-asides are removed as they are made; what is left there (a member's entry made at
// such a name, or a folder root set aside with entries in it) and changed before the pass
// began (not one another root process is setting aside now) is removed in place: a file
// only while nobody holds it, a folder only when empty (root walks no member's tree).
bool ClearSetAsideAt(int directory, const std::string& file, const struct timespec& passBegan, ClearLines* lines) {
  struct stat st;
  if (::fstatat(directory, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !ChangedBefore(st, passBegan)) return false;
  if (S_ISREG(st.st_mode)) {
    const UniqueFd fd(::openat(directory, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened;
    if (!fd || ::fstat(fd.Get(), &opened) != 0 || !IsSameFile(opened, st) || ObjectHeldByOthers(fd.Get()) != 0) {
      return false;
    }
  }
  if (::unlinkat(directory, file.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) return false;
  if (lines->Take()) {
    const std::string entry = KernelObjectDirectory() + "/" + file;
    ReportLine(Format(u"kernel object directory: removed %S (%S): %S left at a set-aside name", entry.c_str(),
                      Describe(st).c_str(), S_ISREG(st.st_mode) ? "a file" : WhatIsIt(st)));
  }
  return true;
}

constexpr char kSecondNameOfAnother[] = "a second name of an object held by another name";

// Whether the file open as `fd` (`st`) at `file`, which others hold, is another entry's
// object there through a second name.
bool IsSecondNameOfAnother(int fd, const std::string& file, const struct stat& st) {
  return st.st_nlink > 1 && HeldAsName(fd, file, st) == HeldName::kAnother;
}

// Sets the plant open as `fd` (`opened`) at `file` aside under its guard, while it still is
// what it was (`secondName`: a second name of another entry's object; else a file nobody
// holds): an opener that has just made it, before it set its mode, finds it gone when it
// takes the guard and makes it again; one that holds it meanwhile keeps it, and one that
// opened it by this second name finds the name gone and makes its own object.
bool ClearUnderGuard(int directory, const std::string& file, int fd, const struct stat& opened, bool secondName,
                     const char* why, ClearLines* lines) {
  if (!TakeObjectGuardNow(fd)) return false;
  struct stat now;
  const bool still = secondName ? ::fstat(fd, &now) == 0 && IsSecondNameOfAnother(fd, file, now)
                                : ObjectHeldByOthers(fd) == 0;
  const bool cleared = still && SetAsideAndRemove(directory, file, opened, why, lines);
  LetObjectGuardGo(fd);
  return cleared;
}

// The entry whose object the file open as `fd` (`st`) is by its header's name, where that
// name is machine-wide and the file's holders hold it as that entry's (the header only
// proposes, the locks tell); empty otherwise.
std::string HeldEntry(int fd, const struct stat& st) {
  ObjectFileHeader header;
  if (!ReadObjectFileHeader(fd, &header) || !header.current || !header.name.starts_with(u"Global\\")) return {};
  std::string entry = KernelObjectFileName(header.name);
  return !entry.empty() && HeldAsName(fd, entry, st) == HeldName::kThis ? entry : std::string();
}

// A held file of one link at `file` that its holders hold as another entry's alone: its
// maker renamed their object's file here. Under its guard it goes back to that entry where
// the entry is free (and becomes root's, so that its maker cannot move it again), and is set
// aside otherwise, never removed (its holders keep it there until they let go). True when
// `file` no longer holds it.
bool ReturnRenamed(int directory, const std::string& file, int fd, const struct stat& opened, ClearLines* lines) {
  if (!TakeObjectGuardNow(fd)) return false;
  struct stat now;
  bool cleared = false;
  if (::fstat(fd, &now) == 0 && now.st_nlink == 1 && HeldAsName(fd, file, now) == HeldName::kAnother &&
      NameIsFile(directory, file, fd)) {
    const std::string entry = HeldEntry(fd, now);
    std::string aside;
    if (!entry.empty() && ::renameat2(directory, file.c_str(), directory, entry.c_str(), RENAME_NOREPLACE) == 0) {
      KeepSharedAsRoot(directory, fd);
      cleared = true;
      if (lines->Take()) {
        const std::string at = KernelObjectDirectory() + "/" + file;
        ReportLine(Format(u"kernel object directory: moved %S (%S) back to %S: a held object's file renamed",
                          at.c_str(), Describe(opened).c_str(), entry.c_str()));
      }
    } else if (SetAsideAt(directory, file, opened, &aside)) {
      cleared = true;
      ReportCleared(file, opened, "a held object's file renamed, its own name taken", aside, false, lines);
    }
  }
  LetObjectGuardGo(fd);
  return cleared;
}

// A held file of one link at `file`: held as this entry's, it is made root's, the group's
// and 0660 in place (a line when its maker had closed it to the group), so that the maker of
// a machine-wide object's file can no longer remove or rename it; held as another entry's
// alone, ReturnRenamed.
bool KeepHeldFile(int directory, const std::string& file, int fd, const struct stat& opened, ClearLines* lines) {
  switch (HeldAsName(fd, file, opened)) {
    case HeldName::kAnother:
      return ReturnRenamed(directory, file, fd, opened, lines);
    case HeldName::kThis:
      if (!OpenToTheGroup(directory, opened)) {
        OpenHeldFileToTheGroup(directory, file, fd, opened, lines);
      } else if (file.starts_with("g.")) {
        KeepSharedAsRoot(directory, fd);
      }
      return false;
    default:
      return false;
  }
}

// Clears the entry `file` when it is a plant, as ClearObjectPlant says.
bool ClearAt(int directory, const std::string& file, ClearLines* lines) {
  if (::geteuid() != 0 || !IsBaseName(file) || file.starts_with(kSetAsidePrefix)) return false;
  struct stat st;
  if (::fstatat(directory, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISREG(st.st_mode)) return SetAsideAndRemove(directory, file, st, WhatIsIt(st), lines);
  if (file == kWakeFile) return false;
  const UniqueFd fd(::openat(directory, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened;
  if (!fd || ::fstat(fd.Get(), &opened) != 0 || !IsSameFile(opened, st)) {
    return false;  // changed since: looked at again on the next pass
  }
  // Held as this entry's: an object, whatever its bytes say. Held as another's alone, a
  // second name of it is no object's here: only that name goes, the file keeps its own.
  if (const int held = ObjectHeldByOthers(fd.Get()); held != 0) {
    if (held > 0 && IsSecondNameOfAnother(fd.Get(), file, opened)) {
      return ClearUnderGuard(directory, file, fd.Get(), opened, true, kSecondNameOfAnother, lines);
    }
    return held > 0 && opened.st_nlink == 1 && KeepHeldFile(directory, file, fd.Get(), opened, lines);
  }
  const char* why = PlantReason(directory, file, fd.Get(), opened);
  return why && ClearUnderGuard(directory, file, fd.Get(), opened, false, why, lines);
}

// A stop asked for, looked at no more often than every kStopInterval; once seen it holds.
class PassStop {
 public:
  explicit PassStop(const std::function<bool()>& asked) : m_asked(asked) {}
  bool operator()() {
    if (m_stopped || !m_asked) return m_stopped;
    const auto now = std::chrono::steady_clock::now();
    if (now < m_next) return false;
    m_next = now + kStopInterval;
    m_stopped = m_asked();
    return m_stopped;
  }

 private:
  static constexpr std::chrono::milliseconds kStopInterval{20};
  const std::function<bool()>& m_asked;
  std::chrono::steady_clock::time_point m_next{};
  bool m_stopped = false;
};

// Up to `count` names of the directory's listing after the first `skip` (dot entries left
// out). *end tells whether the listing ended; a stop ends it early.
std::vector<std::string> ListNames(int directory, size_t skip, size_t count, PassStop& stop, bool* end) {
  std::vector<std::string> names;
  *end = false;
  const int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  size_t seen = 0;
  while (names.size() < count && !stop()) {
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      *end = true;
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || seen++ < skip) continue;
    try {
      names.emplace_back(name);
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  ::closedir(dir);
  return names;
}

}  // namespace

bool ClearObjectPlant(int directory, const std::string& file) {
  ClearLines lines;
  return ClearAt(directory, file, &lines);
}

ObjectPlantPasses::Outcome ObjectPlantPasses::Run(const std::function<bool()>& stopAsked) {
  Outcome outcome;
  if (::geteuid() != 0) return outcome;
  const int directory = OpenKernelObjectDirectory(false);
  if (directory < 0) return outcome;
  struct timespec began {};
  ::clock_gettime(CLOCK_REALTIME, &began);
  PassStop stop(stopAsked);
  bool end = false;
  const std::vector<std::string> names = ListNames(directory, m_resumeAt, m_bounds.entries, stop, &end);
  ClearLines lines{m_bounds.lines};
  for (const std::string& name : names) {
    if (outcome.cleared >= m_bounds.clears || stop()) break;
    ++outcome.looked;
    const bool cleared = name.starts_with(kSetAsidePrefix)
                             ? IsBaseName(name) && ClearSetAsideAt(directory, name, began, &lines)
                             : ClearAt(directory, name, &lines);
    if (cleared) ++outcome.cleared;
  }
  outcome.stopped = stop();
  // What was cleared left the listing; the next pass goes on after what was looked at.
  m_resumeAt = end && outcome.looked == names.size() ? 0 : m_resumeAt + outcome.looked - outcome.cleared;
  if (lines.unnamed > 0) {
    ReportLine(
        Format(u"kernel object directory: %I64u more entries cleared or made the group's in this pass, not "
               u"named one by one",
               UINT64(lines.unnamed)));
  }
  return outcome;
}

}  // namespace platform
