// The hive files of the registry folder: one per user, "<user>.hive", read whole from one
// open file and written whole to a new file renamed into place. The folder is writable by
// the product group and sticky, so a member can add files there but not remove or rename
// another's. What is read is checked before it is parsed; the service (root) writes a hive
// only over the file it read, with that file's owner.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"
#include "platform/reg/hive_format.h"

namespace platform::hive {

// Whose hive file is read: any that lies at the hive's name, only one that is the user's
// own (IsOwnHiveFile), or only one that is the calling process's own (IsSelfHiveFile: the
// current user's hive, also for a user the passwd database does not name).
enum class HiveCheck { None, Owner, Self };

// A user name that can name a hive file.
bool ValidHiveName(std::string_view user);

// The name of the hive of `uid`: its passwd name, or "uid<N>" when it has none that can
// name a hive.
std::string HiveUserName(uid_t uid);
// The uid whose hive `user` names (the passwd database's, else HiveUserName's "uid<N>");
// false when no uid has a hive of that name.
bool HiveUserUid(const std::string& user, uid_t* uid);

// Whether the file `st` is the own hive of `user` (hive_plant.h): a regular file of one
// link within kMaxHiveBytes owned by the uid whose hive the name names (HiveUserUid), that
// no one else may write (platform/fs/held_folder.h, Writers::Owner).
bool IsOwnHiveFile(const std::string& user, const struct stat& st);

// Whether the file `st` is the calling process's own hive: as IsOwnHiveFile, with the
// effective uid as the owner.
bool IsSelfHiveFile(const struct stat& st);

// The users that have a hive file in the registry folder, from one reading of the folder:
// sorted, each name once, so that a scan over them neither skips nor repeats a hive when
// names come and go meanwhile. As root, a plant (hive_plant.h) at a known user's hive or
// lock name (KnownHiveUsers) is first cleared (ClearPlantAt), so that the user's own first
// write can take the name.
std::vector<std::string> ListHiveUsers();

// A local user whose hive may lie in the registry folder.
struct KnownHiveUser {
  std::string user;  // the hive's name (HiveUserName)
  uid_t uid;
};
// The users of the passwd database and the calling process's own user, by hive name:
// sorted, each name once.
std::vector<KnownHiveUser> KnownHiveUsers();
// The known users (KnownHiveUsers) that have a file at their hive's name, sorted: one
// look-up per known name, so that its cost does not grow with the files that members put
// in the folder. As root, the plants at the known users' hive and lock names are cleared
// first, as in ListHiveUsers.
std::vector<std::string> ListOwnHiveUsers();

// As root: clears the entry `name` of the registry folder `dir` (ClearPlantAt) when it lies
// at a known user's hive or lock name (HiveUserUid) and is not that user's own hive or lock.
// True when it was cleared.
bool ClearIfPlant(int dir, const std::string& name);

// A user's write that meets a plant at its own hive or lock name, whatever the plant's
// kind or mode, gives root's watch (hive_watch.h) this long to set it aside before it
// fails; a plant of the user's own it removes at once.
inline constexpr unsigned kForeignWaitMs = 2000;

// The file a hive was read from, held open so that no other file can take its identity
// (device and inode) while the hive is changed and written back.
struct HiveSource {
  UniqueFd fd;
  struct stat st {};
};

// Reads the hive of `user`; *from (when given) receives the file it was read from.
// ERROR_FILE_NOT_FOUND when there is none or (HiveCheck::Self) what lies at the name is not
// the caller's own hive (a link, a folder, a file it may not read included), ERROR_ACCESS_DENIED for a link or (HiveCheck::Owner) a file that is not
// the user's own, ERROR_BADDB for anything that is
// not a whole hive within the limits; the file is checked before it is read.
LONG LoadHive(const std::string& user, RegNode* root, HiveCheck check = HiveCheck::None, HiveSource* from = nullptr);

// Writes the hive of `user` to a new owner-only file and renames it into place, so a
// reader sees the old hive or the new one, never a part. `from` is the file the hive was
// loaded from: only that file is replaced (ERROR_KEY_DELETED when it is gone or another
// lies there), and a save by root gives the new file its owner. Without `from` the
// current user's own hive is made, only where no file lies (ERROR_FILE_EXISTS) once a
// plant there went (kForeignWaitMs), or over the empty hive of the user's own that root
// put there in exchange for a plant (hive_plant.h).
LONG SaveHive(const std::string& user, const RegNode& root, const HiveSource* from);

// The registry folder, made when missing: the levels above it 0755, the folder itself
// 03770 with the product group.
bool MakeRegistryFolder();

// A result for an errno of the hive files.
LONG ErrnoResult(int err);

// Serialises the writers of one hive, across processes, for one read-change-write. The
// lock file "<user>.hive.lock" holds nothing; it is the user's own, mode 0600, so that
// only the user and root can hold it, and the lock is held only while the name still
// holds the file locked. Held is false (errno EACCES) when a plant lies at its name that
// did not go within kForeignWaitMs; root clears a plant instead of waiting. Root's
// service and commands wait for the lock at most 10 s and not past a stop of the service
// (the user may hold its own lock): Held is then false with errno ETIMEDOUT.
class HiveWriteLock {
 public:
  explicit HiveWriteLock(const std::string& user);
  bool Held() const { return m_fd.Valid(); }

 private:
  UniqueFd m_fd;
};

}  // namespace platform::hive
