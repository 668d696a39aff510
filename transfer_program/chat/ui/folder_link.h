// The "打开文件夹" link of a received file: it opens the folder the file was saved in, and
// nothing but a folder.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace platform::desktop {
class ILaunch;
}  // namespace platform::desktop

// E_INVALIDARG when `folder` (UTF-8) is not an absolute path of an existing directory.
HRESULT OpenReceivedFolder(platform::desktop::ILaunch& launch, const std::string& folder);
