/*
 * Opens a received file's folder through the launcher, but only after stat shows the UTF-8 path is
 * absolute and names an existing directory.
 */
#include "transfer_program/chat/ui/folder_link.h"

#include <sys/stat.h>

#include "platform/desktop/launch.h"
#include "transfer_program/shell/text_conversion.h"

HRESULT OpenReceivedFolder(platform::desktop::ILaunch& launch, const std::string& folder) {
  struct stat st {};
  if (folder.empty() || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return E_INVALIDARG;
  return launch.OpenFolder(Utf8ToWide(folder));
}
