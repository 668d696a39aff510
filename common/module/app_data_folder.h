// The data folder of every program: <common documents>/Vantyx/Orbeam.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/fs/held_folder.h"

// Finds the data folder and creates its two levels when missing (group-only, so that
// every program of the product group shares it). On success *path receives an
// array-allocated path without a trailing separator, freed by the caller, and the result
// is 1. 0 on failure (path left alone): a null out-parameter, a missing common documents
// folder, or a level that cannot be created or is refused by the place rules of
// platform/fs/held_folder.h (as root, another user's level is taken over only when it is
// empty). Root writes one event-log line naming a level it refuses.
BOOL GetAppDataFolder(WCHAR** path);

// The data folder's name inside the product folder.
inline constexpr char kAppProgramFolder[] = "Orbeam";

// Parcelwing's LAN receive folder inside the product folder, shared by every member:
// root's, made by the install as a level of the product folder (kSharedLevelMode: group-
// writable, so each member's program makes its own folders in it, and sticky, so each keeps
// them). A user's program never makes it and takes it only as HoldSharedReceiveFolder says.
inline constexpr char kSharedReceiveFolder[] = "岚屿坊文件接收";

// <common documents>/Vantyx/岚屿坊文件接收.
std::string SharedReceiveFolderPath();
// True when `path` names that folder (empty components and a trailing '/' aside).
bool IsSharedReceiveFolder(const std::string& path);
// The shared receive folder held for a user's program (platform::HoldInstalledPlace): it and
// the levels above it root's, the folder sticky and of the product group, none a link;
// nothing is made. A level it refuses is traced. Errors as HoldInstalledPlace.
DWORD HoldSharedReceiveFolder(platform::HeldFolder* folder);
// For root (the service's passes and the install): the shared receive folder made as the
// install makes it when it is gone, and in place of a member's entry at its name, which is
// set aside (held_folder.h) with an event-log line. A process that is not root does nothing.
void KeepSharedReceiveFolder();

// A folder of the service, which runs as root, held open. Path() names it through its
// descriptor (platform::PathThroughDescriptor), so every later open by that path resolves
// in the folder that was checked, whatever a member of the product group renames or links
// on the way to it meanwhile. Keep the object while anything may use the path.
class CHeldAppDataFolder {
 public:
  // Holds the data folder, found or made as GetAppDataFolder does; true when held. A
  // folder already held is kept.
  bool Hold();
  // Holds the product folder, <common documents>/Vantyx, found or made the same way.
  bool HoldProductFolder();
  // Holds the folder `name` inside `parent` (held), made and checked like a level of the
  // data folder, with `mode` (held_folder.h: shared, or root's alone).
  bool HoldChild(const CHeldAppDataFolder& parent, const char* name, unsigned mode = platform::kSharedLevelMode);
  bool Held() const { return m_folder.Valid(); }
  // UTF-8, without a trailing separator; empty until held.
  const std::string& Path() const { return m_path; }
  const platform::HeldFolder& Folder() const { return m_folder; }

 private:
  bool Take(platform::HeldFolder folder, std::string where);

  platform::HeldFolder m_folder;
  std::string m_path;
  std::string m_where;  // the folder's path as found, for reports
};
