// Folders held by descriptor, and what root accepts at each place it trusts. Every name in
// a held folder is looked at, opened, made and removed relative to it, so nothing a member
// of the product group renames or links on the way is followed.
//
// What root (the service) accepts, per place: the owner, who besides the owner may write
// (Writers below), links and the sticky bit.
//
//   place                        owner  mode  writers  why
//   documents                    root   3770  Group    made by the install; group-writable
//                                                      because every member's programs write
//                                                      the database there; sticky, so that a
//                                                      member renames or removes only its own
//   Vantyx, Orbeam, Temp         root   3770  Group    the same: members make their files there,
//                                                      and root's database, log and AutoUpdate
//                                                      stay in place
//   岚屿坊文件接收 (in Vantyx)    root   3770  Group    the shared LAN receive folder, made by the
//                                                      install; each member's program makes its
//                                                      own folders there (sticky) and takes the
//                                                      folder only as the install made it
//                                                      (HoldInstalledPlace), never making it
//   AutoUpdate                   root   2750  Owner    members read the installer and the
//                                                      setting; only root writes, so no member
//                                                      can replace what another user is offered
//   registry (platform/reg)      root   3770  Group    sticky: each user keeps a hive of their own
//   kernel objects (platform/    root   3770  Group    members make their objects there (sticky:
//     kobj), in run/vantyx       root   0755  Owner    each file stays its maker's); the folder
//                                                      above it is root's alone
//   a file root reads or runs    root   -     Owner    one link; the folders on the way root's
//     (trusted_file.h)                                 and Owner, or Sticky (as /tmp)
//   installer, setting           root   0640  Owner    one link, in AutoUpdate
//
// A user's own file or folder (a hive, a download folder) follows the Owner rule with the
// user as owner. What a user receives is the user's alone: its folders 0700 (HoldOwnFolder)
// and its files 0600 (received_file.h), whatever the umask or the parent's set-group bit. Files and folders of a place never have a link at their name: each is
// opened without following one, and a link or a non-folder is refused.
//
// A level root makes gets the product group and its mode; a level of root's own keeps a
// stricter mode, is tightened to its place's when looser, gets the sticky bit when its place
// has it and the group may write it, and is refused when others may write it. Root never
// takes over a level it did not make, empty or not (a member may still be writing into a
// folder that is empty for a moment, or rename a private folder into place without any
// right on the folder itself): another user's folder is set aside as it is (SetAsideAt),
// named to the caller, and root makes its own level in its place; so is another user's link
// or file at a level's name. A process that is not
// root uses a level that is its own, root's or in its parent's group, and not writable by
// others.
//
// `documents` differs from the levels below it only in that root never makes or takes it
// over: it is the install's (platform/svc/machine_places.h), and root refuses it unless it
// is root's. Who may write what (Writers) and which files root trusts: trusted_file.h.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/base/types.h"
#include "platform/fs/trusted_file.h"
#include "platform/fs/unique_fd.h"

namespace platform {

// One path component: not empty, ".", ".." or longer than NAME_MAX, no '/' or NUL.
bool IsBaseName(const std::string& name);

// Takes fd's whole-file exclusive lock (flock), waiting as long as another holds it; false
// with errno set on an error other than an interruption.
bool LockWholeFile(int fd);

// A folder held open; names in it are looked at and opened relative to it.
class HeldFolder {
 public:
  enum class Entry { Missing, File, Other };  // File: a regular file of one link

  // The folder at `path`. ERROR_PATH_NOT_FOUND when it is missing, a link or no folder.
  DWORD Open(const std::string& path);
  // The folder at `path`, every component opened below the one before without following
  // a link. ERROR_PATH_NOT_FOUND when a component is missing, ERROR_ACCESS_DENIED when one
  // is a link, no folder or closed to the caller.
  DWORD OpenEachLevel(const std::string& path);
  // The folder `name` inside `parent`, made (0777 less the umask) when missing and
  // `create` is set. Errors as Open; ERROR_INVALID_PARAMETER for a name that is no base name.
  DWORD OpenChild(const HeldFolder& parent, const std::string& name, bool create);
  bool Valid() const { return m_fd.Valid(); }
  int Descriptor() const { return m_fd.Get(); }
  // The same folder held a second time (ERROR_* code on failure).
  DWORD Duplicate(HeldFolder* copy) const;

  // What lies at `name`, never followed; the size of a File in *size.
  Entry Probe(const std::string& name, uint64_t* size = nullptr) const;
  // The names in the folder, "." and ".." left out.
  std::vector<std::string> Names() const;
  // Removes the file `name`; true when it is gone.
  bool Remove(const std::string& name) const;
  // Holds the folder's exclusive lock (flock) until the folder is closed, so that
  // reservations made in it by other threads and processes wait for this one.
  bool Lock() const;
  // A path that reaches the folder (with `name`: that name in it) through this process's
  // descriptor, for openers that take a path; it names the folder that was checked
  // whatever is renamed on the way meanwhile. Valid while the folder is held.
  std::string PathThrough(const std::string& name = {}) const;
  // The folder's path as it is now (links resolved), empty when it cannot be read.
  std::string CurrentPath() const;
  // True when `path` (links followed) is this folder.
  bool IsFolderAt(const std::string& path) const;
  // Opens the file `name` for reading without following a link; an invalid descriptor
  // when it cannot be opened.
  UniqueFd OpenFile(const std::string& name) const;
  // True when the folder is root's and no one else may write in it.
  bool IsRootsAlone() const;
  // True when `name` is a regular file of one link of the caller's own.
  bool IsOwnFile(const std::string& name) const;
  // Gives the file `name`, the caller's own, the product group (else the folder's) and
  // `mode`; it is made empty first when missing. False when it cannot be made, is not a
  // regular file of one link or is someone else's.
  bool SettleOwnFile(const std::string& name, unsigned mode) const;

 private:
  UniqueFd m_fd;
};

// The place rules above.
inline constexpr unsigned kSharedLevelMode = 03770;
inline constexpr unsigned kRootsLevelMode = 02750;

// The path that reaches what the descriptor `fd` holds (with `name`: that name in the
// folder it holds) through this process's descriptor table, for openers that take a path.
// The one place such a path is built.
std::string PathThroughDescriptor(int fd, const std::string& name = {});
// The path of what `fd` holds as it is now (links resolved), empty when it cannot be read.
std::string CurrentPathOf(int fd);

// Opens the level `name` below `parent` by the rules above, making it with `mode` when
// missing. ERROR_SUCCESS, with *refused (when given) naming another user's entry that was
// set aside, if one was; ERROR_ACCESS_DENIED for a level that is refused, with *refused
// saying what lies there; another ERROR_* code when it cannot be opened or made.
DWORD HoldLevel(const HeldFolder& parent, const std::string& name, unsigned mode, HeldFolder* level,
                std::string* refused = nullptr);

// The folder `name` inside `parent` that only the caller's file-system identity (and root)
// may enter: made 0700 when missing; an existing one is used only when it is that
// identity's own folder, and is made 0700 when looser. ERROR_ACCESS_DENIED for a link, no
// folder or another user's folder (left as it is); other ERROR_* codes as OpenChild.
DWORD HoldOwnFolder(const HeldFolder& parent, const std::string& name, HeldFolder* folder);

// A shared place below the common documents that the install makes, as a user's program
// takes it: `documents` (no component a link) and each of `levels` below it, opened without
// following a link, each root's or the caller's own (a relocated root made by its user),
// never writable by others and by its group only when sticky; the last one, where members
// make their own entries, also sticky and, when root's, of the product group when the
// machine has it.
// Nothing is made or changed: another member's folder there is never taken. Errors:
// ERROR_PATH_NOT_FOUND when a level is missing; ERROR_ACCESS_DENIED when one is a link, no
// folder or not as said, with *refused (when given) naming it.
DWORD HoldInstalledPlace(const std::string& documents, const std::vector<std::string>& levels, HeldFolder* folder,
                         std::string* refused = nullptr);

// A folder of the user's choosing at `path` (its last component never followed) that the
// user's program keeps what it receives in: used when it is the caller's own, or root's and
// writable by no one else unless sticky (as /tmp); made the caller's own (0700) when missing
// and `create` is set. ERROR_PATH_NOT_FOUND when it is missing; ERROR_ACCESS_DENIED for a
// link, no folder or another user's folder, which is left as it is.
DWORD HoldChosenFolder(const std::string& path, bool create, HeldFolder* folder);

// A new folder in `parent` named `prefix` and 16 random hex digits (RandomNameHex), the
// caller's alone (0700, whatever the parent's set-group bit), made in one try: a name that
// is taken was known before, so it is refused, not retried. *name gets its name.
// ERROR_ACCESS_DENIED when it cannot be made or held.
DWORD MakeFreshOwnFolder(const HeldFolder& parent, const std::string& prefix, HeldFolder* folder, std::string* name);

// True when the entry `name` of `parent` is a folder (not a link) of the caller's own that
// no one else may enter, as HoldOwnFolder and MakeFreshOwnFolder leave theirs.
bool IsOwnPrivateFolder(const HeldFolder& parent, const std::string& name);

// Renames the entry `name` of the folder held by `folder`, when it still is what `st`
// describes, to ".set-aside-<name>-<16 random hex digits>": a name no one can take first,
// since no one knows it before, and no count of tries to exhaust. *aside gets the name.
bool SetAsideAt(int folder, const std::string& name, const struct stat& st, std::string* aside);

// The common documents folder held: each component without a link and, as root, root's
// own and not writable by others. Errors as HoldLevel.
DWORD HoldDocuments(const std::string& path, HeldFolder* folder, std::string* refused = nullptr);

// Gives what `fd` holds, when root made it with its own identity, the owner and group of
// the folder the descriptor `folder` holds, so that what root makes for a user is the
// user's. True when it is handed or was not root's to hand (a process that is not root
// makes its entries its own already).
bool HandToFolderOwner(int fd, int folder);

// Sixteen hex digits from the kernel's random source, for a name no one else can guess or
// take first; false when the source gave none.
bool RandomNameHex(std::string* hex);

}  // namespace platform
