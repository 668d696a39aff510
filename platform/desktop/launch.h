// Starting other programs: a sibling program from our own folder with a fixed argv, and a
// URL or a folder through xdg-open. Never through a shell.
#pragma once

#include <functional>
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
  // Tells the user a text; the program decides how (a message box once the caller's
  // code has returned, say).
  using Notice = std::function<void(const std::u16string& text)>;

  explicit ProcessLaunch(platform::IProcessLauncher& launcher) : m_launcher(launcher) {}
  HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) override;
  // A page or a folder that cannot be shown (no program there to open it) is told through
  // the failure notice, as the callers go on without a word.
  HRESULT OpenUrl(const std::u16string& url) override;
  HRESULT OpenFolder(const std::u16string& folder) override;
  void SetFailureNotice(Notice notice) { m_failureNotice = std::move(notice); }

 private:
  platform::IProcessLauncher& m_launcher;
  Notice m_failureNotice;
};

// What the user is told when `folder` or the page `url` could not be opened.
std::u16string OpenFolderFailureText(const std::u16string& folder);
std::u16string OpenUrlFailureText(const std::u16string& url);

// True for a name that stays in its folder: not empty, no '/', not "." or "..".
bool IsBareFileName(const std::u16string& name);

}  // namespace platform::desktop
