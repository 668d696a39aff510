// What may lie at a user's hive and lock names in the registry folder ("<user>.hive",
// "<user>.hive.lock"), and what becomes of anything else there: a plant.
//
// Only the user's own hive or lock stays at its name: a regular file of one link, owned by
// the uid the name names, that no one else may write (a hive no larger than kMaxHiveBytes)
// and, for a lock, that no one else may open either (mode 0600 or less), since whoever
// opens a lock can hold it. Anything else is a plant: another uid's entry, a second link
// of a file (also one of the user's own that a member linked there), a file group or others
// may write, a folder, a fifo, a symbolic link.
//
// Root sets a plant aside (ClearPlantAt) as it is, under ".set-aside-<name>-<16 random hex
// digits>" beside it (a name no member can take first), one trace line each. It does so in
// one step with the user's own entry (for every user but root, whose own programs clear
// their plants themselves): root makes the user's own lock (empty, 0600) or an
// empty hive of the user's (0600) at that set-aside name first and exchanges the two names
// (renameat2 RENAME_EXCHANGE), so the name holds the user's own at once and no re-plant can
// take it between root's set-aside and the user's write; in the sticky folder only the user
// and root can then replace it. Where the folder cannot exchange names the plant goes
// alone and the user's next write takes the free name. A user's program sets only its own
// plants aside (RemoveOwnPlantAt, for its own file that fails the checks) and removes them.
//
// Re-plants are bounded: in each registry folder root keeps at most kSetAsidesPerName
// set-aside entries per name and kSetAsideWindow; a later plant in the window is removed
// instead (moved to a name of its own first, so that only that entry goes), with one trace
// line per window. A folder a member filled is only set aside, as root walks no member's
// tree. So a member who re-plants in a loop costs root a look-up, a rename and an unlink
// per plant and leaves at most kSetAsidesPerName set-aside entries per name and window.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <string>

namespace platform::hive {

enum class HiveEntry { None, Hive, Lock };

// Which name of a user `name` is, and that user's hive name (*user); None for any other name.
HiveEntry HiveEntryOf(const std::string& name, std::string* user);

// Whether `st` is `owner`'s own hive or lock, as above.
bool IsOwnEntry(HiveEntry entry, const struct stat& st, uid_t owner);

inline constexpr unsigned kSetAsidesPerName = 8;
inline constexpr std::chrono::minutes kSetAsideWindow{60};

// As root: sets the plant `name` of the registry folder `dir` aside, or removes it once the
// name's set-asides of the window are used up, when it still is the entry `st` describes;
// either way `owner`'s own entry takes the name in the same step where the folder allows.
// True when the name no longer holds it.
bool ClearPlantAt(int dir, const std::string& name, const struct stat& st, uid_t owner);

// A user's program: removes its own entry `name` of the registry folder `dir` that is no
// own hive or lock (`st`, owned by the caller), when it still is that entry. True when the
// name no longer holds it (a folder with entries stays set aside, the caller's own).
bool RemoveOwnPlantAt(int dir, const std::string& name, const struct stat& st);

}  // namespace platform::hive
