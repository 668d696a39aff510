// The data folder of every program: <common documents>/Vantyx/Orbeam.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/unique_fd.h"

// Finds the data folder and creates its two levels when missing (group-only, so that
// every program of the product group shares it). On success *path receives an
// array-allocated path without a trailing separator, freed by the caller, and the result
// is 1. 0 on failure (path left alone): a null out-parameter, a missing common documents
// folder, or a level that cannot be created or is refused: a symlink, not a folder,
// writable by others, or owned by another user outside the parent's group. As root, the
// common documents folder must be root's and not writable by others, and a level another
// user made is taken over (root's, group-only).
BOOL GetAppDataFolder(WCHAR** path);

// The data folder's name inside the product folder.
inline constexpr char kAppProgramFolder[] = "Orbeam";

// A folder of the service, which runs as root, held open. Path() names it through its
// descriptor ("/proc/self/fd/N"), so every later open by that path resolves in the folder
// that was checked, whatever a member of the product group renames or links on the way to
// it meanwhile. Keep the object while anything may use the path.
class CHeldAppDataFolder {
 public:
  // Holds the data folder, found or made as GetAppDataFolder does; true when held. A
  // folder already held is kept.
  bool Hold();
  // Holds the product folder, <common documents>/Vantyx, found or made the same way.
  bool HoldProductFolder();
  // Holds the folder `name` inside `parent` (held), made like a level of the data folder.
  bool HoldChild(const CHeldAppDataFolder& parent, const char* name);
  bool Held() const { return m_folder.Valid(); }
  // UTF-8, without a trailing separator; empty until held.
  const std::string& Path() const { return m_path; }

 private:
  bool Take(platform::UniqueFd folder);

  platform::UniqueFd m_folder;
  std::string m_path;
};
