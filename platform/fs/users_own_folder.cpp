/*
 * Finds or makes the caller's own folder for a name in a shared level. It tries, in order, the
 * name itself, earlier names of the form <stem>-<16 hex digits> in name order, then a few fresh
 * random ones. HoldUsersOwnFolderAt takes the first that HoldOwnFolder accepts.
 * MoveUsersOwnFolderTo instead renames an existing folder into the first free place with
 * RENAME_NOREPLACE, so nothing in the level is overwritten. Both report the name taken through
 * chosen.
 */
#include "platform/fs/users_own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "platform/fs/file_system_identity.h"
#include "platform/fs/received_file.h"
#include "platform/fs/same_file.h"

namespace platform {

namespace {

constexpr size_t kBesideDigits = 16;
constexpr int kFreshTries = 8;  // a random name is taken first only by chance

bool IsUtf8Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// What the names next to `name` begin with: `name`, cut at a character boundary so that
// "-" and the digits still fit.
std::string BesideStem(const std::string& name) {
  // The stem's room is NAME_MAX less the '-' and the 16 digits: with Linux's NAME_MAX of 255 that
  // is 238 bytes.
  const size_t room = NAME_MAX - 1 - kBesideDigits;
  if (name.size() <= room) return name;
  // If byte 238 is the second byte of a two-byte character, keep drops to 237 and the whole
  // character is cut off.
  size_t keep = room;
  while (keep > 0 && IsUtf8Continuation(name[keep])) --keep;  // name[keep] starts the cut-off part
  return name.substr(0, keep);
}

bool IsBesideName(const std::string& entry, const std::string& stem) {
  // Matches only the exact form stem, '-', then 16 characters: "docs-0123456789abcdef" matches
  // stem "docs", "docs-1" does not.
  if (entry.size() != stem.size() + 1 + kBesideDigits || entry.compare(0, stem.size(), stem) != 0 ||
      entry[stem.size()] != '-')
    return false;
  // Only lowercase hex digits pass, so an entry with uppercase digits is not a beside name.
  return entry.find_first_not_of("0123456789abcdef", stem.size() + 1) == std::string::npos;
}

// The names next to `stem` made earlier, whoever's, in name order.
std::vector<std::string> BesideNames(const HeldFolder& level, const std::string& stem) {
  // Names are listed whoever made them; ownership is tested only when each one is tried.
  std::vector<std::string> names = level.Names();
  std::erase_if(names, [&stem](const std::string& entry) { return !IsBesideName(entry, stem); });
  // Sorting makes the pick among several earlier folders the same on every call: the first by name
  // that succeeds.
  std::sort(names.begin(), names.end());
  return names;
}

bool IsOwnFolderAt(const HeldFolder& level, const std::string& name) {
  struct stat st;
  return ::fstatat(level.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == CurrentFileSystemUid();
}

// Renames `from` (what `source` describes) to `name` in `level` when nothing lies there,
// and holds it as the caller's own.
DWORD MoveInto(const std::string& from, const struct stat& source, const HeldFolder& level, const std::string& name,
               HeldFolder* folder) {
  // RENAME_NOREPLACE makes the rename fail when any entry lies at the name, so nothing there is
  // replaced.
  if (::renameat2(AT_FDCWD, from.c_str(), level.Descriptor(), name.c_str(), RENAME_NOREPLACE) != 0) {
    const int error = errno;
    // EEXIST becomes ERROR_ALREADY_EXISTS, which the callers take as a signal to try another name;
    // EXDEV, a move across file systems, becomes ERROR_NOT_SAME_DEVICE.
    return error == EEXIST ? ERROR_ALREADY_EXISTS : error == EXDEV ? ERROR_NOT_SAME_DEVICE : ErrorFromErrno(error);
  }
  HeldFolder moved;
  struct stat st;
  // The moved entry is held and compared by device and inode with the stat taken before the
  // rename; a different folder at from is refused here.
  if (HoldOwnFolder(level, name, &moved) != ERROR_SUCCESS || ::fstat(moved.Descriptor(), &st) != 0 ||
      !IsSameFile(st, source))
    return ERROR_ACCESS_DENIED;  // what was moved is not what was looked at
  *folder = std::move(moved);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD HoldUsersOwnFolderAt(const HeldFolder& level, const std::string& name, HeldFolder* folder, std::string* chosen) {
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (!level.Valid()) return ERROR_PATH_NOT_FOUND;
  // When HoldOwnFolder succeeds at the plain name, no beside name is looked at.
  if (HoldOwnFolder(level, name, folder) == ERROR_SUCCESS) {
    *chosen = name;
    return ERROR_SUCCESS;
  }
  const std::string stem = BesideStem(name);
  // Earlier beside folders are tried in name order, and any that HoldOwnFolder refuses is passed
  // over.
  for (const std::string& earlier : BesideNames(level, stem)) {
    if (HoldOwnFolder(level, earlier, folder) == ERROR_SUCCESS) {
      *chosen = earlier;
      return ERROR_SUCCESS;
    }
  }
  // Each fresh name is random, so it meets an existing entry only by chance; after kFreshTries
  // failures the result is access denied.
  for (int attempt = 0; attempt < kFreshTries; ++attempt) {
    const std::string fresh = stem + "-" + RandomNameHex();
    if (HoldOwnFolder(level, fresh, folder) == ERROR_SUCCESS) {
      *chosen = fresh;
      return ERROR_SUCCESS;
    }
  }
  return ERROR_ACCESS_DENIED;
}

DWORD MoveUsersOwnFolderTo(const std::string& from, const HeldFolder& level, const std::string& name,
                           HeldFolder* folder, std::string* chosen) {
  if (!IsBaseName(name)) return ERROR_INVALID_PARAMETER;
  if (!level.Valid()) return ERROR_PATH_NOT_FOUND;
  struct stat source;
  // lstat looks at from without following its last component, so a link to a folder is refused.
  if (::lstat(from.c_str(), &source) != 0 || !S_ISDIR(source.st_mode) || source.st_uid != CurrentFileSystemUid())
    return ERROR_ACCESS_DENIED;
  DWORD error = MoveInto(from, source, level, name, folder);
  // chosen is set only on success; an error leaves it as it was.
  if (error == ERROR_SUCCESS) *chosen = name;
  // Only a taken name goes on to the search; success and every other error return at once.
  if (error != ERROR_ALREADY_EXISTS) return error;
  // A folder of the caller's own already at the name or at an earlier beside name stops the move,
  // so the user never ends up with two; any other entry only pushes the move on to a fresh name.
  if (IsOwnFolderAt(level, name)) return ERROR_ALREADY_EXISTS;
  const std::string stem = BesideStem(name);
  for (const std::string& earlier : BesideNames(level, stem)) {
    if (IsOwnFolderAt(level, earlier)) return ERROR_ALREADY_EXISTS;
  }
  // Earlier beside names are never moved into here, only fresh ones, since RENAME_NOREPLACE would
  // fail on any existing entry.
  for (int attempt = 0; attempt < kFreshTries; ++attempt) {
    const std::string fresh = stem + "-" + RandomNameHex();
    error = MoveInto(from, source, level, fresh, folder);
    if (error == ERROR_SUCCESS) *chosen = fresh;
    if (error != ERROR_ALREADY_EXISTS) return error;
  }
  return ERROR_ACCESS_DENIED;
}

}  // namespace platform
