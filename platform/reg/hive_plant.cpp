#include "platform/reg/hive_plant.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <map>
#include <mutex>
#include <string_view>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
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

// Moves `name` to a name of its own when it still is the entry `st` describes, then removes
// it there (a folder only when empty). True when the name no longer holds it.
bool MoveAsideAndRemove(int dir, const std::string& name, const struct stat& st, bool* removed) {
  std::string aside;
  if (!SetAsideAt(dir, name, st, &aside)) return false;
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

bool ClearPlantAt(int dir, const std::string& name, const struct stat& st) {
  const SetAsideBudget::Use use = ProcessBudget().Take(RegistryFolder() + "/" + name);
  const std::string whose = " (" + Describe(st) + "; not its user's own)";
  if (use == SetAsideBudget::Use::SetAside) {
    std::string aside;
    if (!SetAsideAt(dir, name, st, &aside)) return false;
    Trace("set aside " + name + whose + " as " + aside);
    return true;
  }
  if (use == SetAsideBudget::Use::RemoveFirst) {
    Trace("removed " + name + whose + "; " + std::to_string(kSetAsidesPerName) +
          " were set aside within the window, later plants at the name are removed");
  }
  bool removed = false;
  return MoveAsideAndRemove(dir, name, st, &removed);
}

bool RemoveOwnPlantAt(int dir, const std::string& name, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return false;
  bool removed = false;
  if (!MoveAsideAndRemove(dir, name, st, &removed)) return false;
  if (removed) Trace("removed own " + name + " (" + Describe(st) + "): no own hive or lock");
  return true;
}

}  // namespace platform::hive
