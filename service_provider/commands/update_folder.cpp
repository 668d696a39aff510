/*
 * Builds the update folder's path and opens the folder through the held data-folder level, handing
 * back a duplicate of the held descriptor. It also decides whether an open file is one the service
 * may write into.
 */
#include "service_provider/commands/update_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/module/app_data_folder.h"
#include "platform/base/last_error.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"

namespace {

constexpr char kUpdateFolder[] = "AutoUpdate";

DWORD LastErrorOr(DWORD fallback) {
  const DWORD error = platform::GetLastError();
  return error != platform::ERROR_SUCCESS ? error : fallback;
}

}  // namespace

std::string UpdateFolderPath() {
  return platform::CommonDocumentsFolder() + "/Vantyx/" + kAppProgramFolder + "/" + kUpdateFolder;
}

DWORD OpenUpdateFolder(platform::HeldFolder* folder) {
  CHeldAppDataFolder data, update;
  // Cleared first so that a refusal which sets no error of its own maps to the fixed fallback
  // code.
  platform::SetLastError(platform::ERROR_SUCCESS);
  if (!data.Hold()) return LastErrorOr(platform::ERROR_PATH_NOT_FOUND);
  if (!update.HoldChild(data, kUpdateFolder, platform::kRootsLevelMode)) return LastErrorOr(platform::ERROR_ACCESS_DENIED);
  return update.Folder().Duplicate(folder);
}

bool IsServicesOwnFile(int fd) {
  // As root the file must be root's own; otherwise only the one-link check applies.
  if (::geteuid() == 0) return platform::IsRootsOwnFile(fd);
  return platform::IsOneLinkFile(fd);
}
