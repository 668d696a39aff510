// Starting other programs: a sibling program from our own folder with a fixed argv, and a
// URL or a folder through xdg-open. Never through a shell.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/proc/process_launcher.h"

namespace platform::desktop {

class ILaunch {
 public:
  virtual ~ILaunch() = default;
  // `program` is a bare file name in the folder of our executable.
  virtual HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) = 0;
  // http or https only.
  virtual HRESULT OpenUrl(const std::u16string& url) = 0;
  // An absolute folder path.
  virtual HRESULT OpenFolder(const std::u16string& folder) = 0;
};

// Through the platform's process launcher (posix_spawn, not waited for).
class ProcessLaunch final : public ILaunch {
 public:
  explicit ProcessLaunch(platform::IProcessLauncher& launcher) : m_launcher(launcher) {}
  HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) override;
  HRESULT OpenUrl(const std::u16string& url) override;
  HRESULT OpenFolder(const std::u16string& folder) override;

 private:
  platform::IProcessLauncher& m_launcher;
};

// True for a name that stays in its folder: not empty, no '/', not "." or "..".
bool IsBareFileName(const std::u16string& name);

}  // namespace platform::desktop
