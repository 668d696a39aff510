#include "platform/reg/hive_plant.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/reg/hive_format.h"

namespace platform::hive {

namespace {

constexpr std::string_view kHiveEnd = ".hive";
constexpr std::string_view kLockEnd = ".hive.lock";

// Which names of a user may hold an own hive or lock (and no hive of its own: a user name
// is never empty and never starts with a dot).
bool UserPart(const std::string& name, std::string_view end, std::string* user) {
  if (!name.ends_with(end) || name.size() == end.size() || name[0] == '.') return false;
  *user = name.substr(0, name.size() - end.size());
  return true;
}

// The set-asides root made per name and window, in this process. Names of every registry
// folder the process used (each VANTYX_ROOT has its own), at most kMaxNames of them: a
// member may make any number of "uid<N>" names, and a name past the table's room gets no
// set-aside (its plants are removed).
class SetAsideBudget {
 public:
  enum class Use { SetAside, Remove, RemoveFirst };

  Use Take(const std::string& key) {
    const auto now = std::chrono::steady_clock::now();
    const std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_windows.find(key);
    if (it != m_windows.end() && now - it->second.start >= kSetAsideWindow) {
      m_windows.erase(it);
      it = m_windows.end();
    }
    if (it == m_windows.end()) {
      if (m_windows.size() >= kMaxNames) Prune(now);
      if (m_windows.size() >= kMaxNames) return Use::Remove;
      it = m_windows.emplace(key, Window{now, 0, false}).first;
    }
    Window& w = it->second;
    if (w.used < kSetAsidesPerName) {
      ++w.used;
      return Use::SetAside;
    }
    if (w.toldRemoval) return Use::Remove;
    w.toldRemoval = true;
    return Use::RemoveFirst;
  }

 private:
  static constexpr size_t kMaxNames = 1024;

  struct Window {
    std::chrono::steady_clock::time_point start;
    unsigned used;
    bool toldRemoval;
  };

  void Prune(std::chrono::steady_clock::time_point now) {
    for (auto it = m_windows.begin(); it != m_windows.end();) {
      it = now - it->second.start >= kSetAsideWindow ? m_windows.erase(it) : std::next(it);
    }
  }

  std::mutex m_lock;
  std::map<std::string, Window> m_windows;
};

SetAsideBudget& ProcessBudget() {
  static SetAsideBudget budget;
  return budget;
}

void Trace(const std::string& line) { OutputDebugString(Utf8ToUtf16("registry: " + line + "\n")); }

// "uid U, mode M, N links" of `st`, the mode in octal.
std::string Describe(const struct stat& st) {
  char mode[16];
  const auto end = std::to_chars(mode, mode + sizeof(mode), unsigned(st.st_mode), 8).ptr;
  return "uid " + std::to_string(st.st_uid) + ", mode " + std::string(mode, end) + ", " +
         std::to_string(st.st_nlink) + " links";
}

// Root's stand-in for `owner`'s own entry `entry` (an empty hive, or a lock), made under
// `name`'s set-aside name in `dir` and the owner's before anything takes a name with it;
// synced, so that what a power cut leaves at the name is whole. *aside gets its name, *made
// its status.
bool MakeStandIn(int dir, const std::string& name, HiveEntry entry, uid_t owner, std::string* aside,
                 struct stat* made) {
  std::string random;
  if (!RandomNameHex(&random)) return false;
  *aside = ".set-aside-" + name + "-" + random;
  const UniqueFd fd(::openat(dir, aside->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.Valid()) return false;
  const std::string bytes = entry == HiveEntry::Hive ? EncodeHive(RegNode{}) : std::string();
  const bool whole = ::fchmod(fd.Get(), 0600) == 0 && ::fchown(fd.Get(), owner, gid_t(-1)) == 0 &&
                     ::write(fd.Get(), bytes.data(), bytes.size()) == ssize_t(bytes.size()) &&
                     ::fsync(fd.Get()) == 0 && ::fstat(fd.Get(), made) == 0;
  if (!whole) (void)::unlinkat(dir, aside->c_str(), 0);
  return whole;
}

// Puts `owner`'s own entry at `name` in place of the plant `st` in one step (the two names
// exchanged), so that no other plant can take the name between a set-aside and the user's
// write: the plant lies at *aside then. False, with nothing changed, when the name no
// longer held the plant or the folder cannot exchange names.
bool ExchangeForOwn(int dir, const std::string& name, const struct stat& st, uid_t owner, std::string* aside) {
  std::string user;
  const HiveEntry entry = HiveEntryOf(name, &user);
  struct stat standIn, now, moved;
  // Root's own entries are made by root's own programs, which clear their plants themselves.
  if (entry == HiveEntry::None || owner == 0 || !MakeStandIn(dir, name, entry, owner, aside, &standIn)) return false;
  if (::fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(now, st) &&
      ::renameat2(dir, aside->c_str(), dir, name.c_str(), RENAME_EXCHANGE) == 0) {
    if (::fstatat(dir, aside->c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(moved, st)) return true;
    // Another entry took the name after it was looked at: it goes back.
    (void)::renameat2(dir, aside->c_str(), dir, name.c_str(), RENAME_EXCHANGE);
  }
  if (::fstatat(dir, aside->c_str(), &moved, AT_SYMLINK_NOFOLLOW) == 0 && IsSameFile(moved, standIn))
    (void)::unlinkat(dir, aside->c_str(), 0);
  return false;
}

// Sets the plant aside: in exchange for `owner`'s own entry where the folder allows, else
// alone (the user's next write then takes the free name).
bool SetPlantAside(int dir, const std::string& name, const struct stat& st, uid_t owner, std::string* aside) {
  return ExchangeForOwn(dir, name, st, owner, aside) || SetAsideAt(dir, name, st, aside);
}

// Moves `name` to a name of its own when it still is the entry `st` describes (as
// SetPlantAside, for `owner` when given), then removes it there (a folder only when empty).
// True when the name no longer holds it.
bool MoveAsideAndRemove(int dir, const std::string& name, const struct stat& st, std::optional<uid_t> owner,
                        bool* removed) {
  std::string aside;
  if (!(owner ? SetPlantAside(dir, name, st, *owner, &aside) : SetAsideAt(dir, name, st, &aside))) return false;
  *removed = ::unlinkat(dir, aside.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) == 0;
  if (!*removed) Trace("set aside " + name + " as " + aside + " (a folder with entries)");
  return true;
}

}  // namespace

HiveEntry HiveEntryOf(const std::string& name, std::string* user) {
  if (UserPart(name, kLockEnd, user)) return HiveEntry::Lock;
  if (UserPart(name, kHiveEnd, user)) return HiveEntry::Hive;
  return HiveEntry::None;
}

bool IsOwnEntry(HiveEntry entry, const struct stat& st, uid_t owner) {
  if (!IsOneLinkFile(st) || !IsTrustedAs(st, owner, Writers::Owner)) return false;
  switch (entry) {
    case HiveEntry::Hive:
      return st.st_size >= 0 && size_t(st.st_size) <= kMaxHiveBytes;
    case HiveEntry::Lock:
      return (st.st_mode & 077) == 0;
    case HiveEntry::None:
      break;
  }
  return false;
}

bool ClearPlantAt(int dir, const std::string& name, const struct stat& st, uid_t owner) {
  const SetAsideBudget::Use use = ProcessBudget().Take(RegistryFolder() + "/" + name);
  const std::string whose = " (" + Describe(st) + "; not its user's own)";
  if (use == SetAsideBudget::Use::SetAside) {
    std::string aside;
    if (!SetPlantAside(dir, name, st, owner, &aside)) return false;
    Trace("set aside " + name + whose + " as " + aside);
    return true;
  }
  if (use == SetAsideBudget::Use::RemoveFirst) {
    Trace("removed " + name + whose + "; " + std::to_string(kSetAsidesPerName) +
          " were set aside within the window, later plants at the name are removed");
  }
  bool removed = false;
  return MoveAsideAndRemove(dir, name, st, owner, &removed);
}

bool RemoveOwnPlantAt(int dir, const std::string& name, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return false;
  bool removed = false;
  if (!MoveAsideAndRemove(dir, name, st, std::nullopt, &removed)) return false;
  if (removed) Trace("removed own " + name + " (" + Describe(st) + "): no own hive or lock");
  return true;
}

}  // namespace platform::hive
