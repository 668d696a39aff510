// Starting other programs: a sibling program from our own folder with a fixed argv, and a
// URL or a folder through xdg-open. Never through a shell.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// Through the platform's process launcher (posix_spawn). The opener's exit status is
// waited for on a thread of the launch's own, at most a bound: an opener still running
// then (some stay until the browser they started ends) has done its part.
class ProcessLaunch final : public ILaunch {
 public:
  // Tells the user a text; the program decides how (a message box once the caller's
  // code has returned, say). Called on the caller's thread or on a watching thread.
  using Notice = std::function<void(const std::u16string& text)>;

  static constexpr const char* kXdgOpen = "/usr/bin/xdg-open";
  static constexpr unsigned kOpenerWatchMs = 5000;

  explicit ProcessLaunch(platform::IProcessLauncher& launcher, std::string opener = kXdgOpen,
                         unsigned openerWatchMs = kOpenerWatchMs)
      : m_launcher(launcher), m_opener(std::move(opener)), m_openerWatchMs(openerWatchMs) {}
  // Stops watching (at once) and joins the watching threads; no notice comes after it.
  ~ProcessLaunch() override;
  ProcessLaunch(const ProcessLaunch&) = delete;
  ProcessLaunch& operator=(const ProcessLaunch&) = delete;

  HRESULT StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) override;
  // A page or a folder that cannot be shown (the opener does not start, or ends within the
  // bound with a status other than 0) is told through the failure notice, as the callers
  // go on without a word. S_OK once the opener has started.
  HRESULT OpenUrl(const std::u16string& url) override;
  HRESULT OpenFolder(const std::u16string& folder) override;
  // Set before the first open.
  void SetFailureNotice(Notice notice) { m_failureNotice = std::move(notice); }

 private:
  struct Watch {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  HRESULT Open(const std::string& target, const std::u16string& failureText);
  void WatchOpener(std::unique_ptr<platform::IProgramEnd> end, std::u16string failureText);
  void Tell(const std::u16string& text) {
    if (m_failureNotice) m_failureNotice(text);
  }

  platform::IProcessLauncher& m_launcher;
  const std::string m_opener;
  const unsigned m_openerWatchMs;
  Notice m_failureNotice;
  std::atomic<bool> m_stopping{false};
  std::mutex m_watchLock;
  std::vector<Watch> m_watches;  // finished ones are joined at the next open
};

// What the user is told when `folder` or the page `url` could not be opened.
std::u16string OpenFolderFailureText(const std::u16string& folder);
std::u16string OpenUrlFailureText(const std::u16string& url);

// True for a name that stays in its folder: not empty, no '/', not "." or "..".
bool IsBareFileName(const std::u16string& name);

}  // namespace platform::desktop
