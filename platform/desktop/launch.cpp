/*
 * Implements ProcessLaunch. StartSibling runs a named program from the executable's folder with
 * its argv passed straight through. OpenUrl and OpenFolder check their target and hand it to Open,
 * which starts m_opener with the arguments "xdg-open" and the target. When the launcher returns an
 * IProgramEnd, Open passes it to a watching thread that waits in slices up to m_openerWatchMs and
 * tells the failure text if the opener exits with a non-zero status. Finished threads are joined
 * and dropped under m_watchLock at the next open, and the destructor sets m_stopping and joins
 * those that remain.
 */
#include "platform/desktop/launch.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"

namespace platform::desktop {

namespace {

// How often a watching thread looks whether the launch is going away.
constexpr unsigned kStopSliceMs = 50;

}  // namespace

bool IsBareFileName(const std::u16string& name) {
  // A NUL inside the name is refused because it would cut the path short once the path is passed
  // on as a C string.
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

HRESULT ProcessLaunch::StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (!IsBareFileName(program)) return E_INVALIDARG;
  std::string folder = GetExecutableFolder();
  if (folder.empty()) return E_FAIL;
  std::string path = folder + Utf16ToUtf8(program);
  // argv[0] is the full path of the program being started.
  std::vector<std::string> argv{path};
  for (const std::u16string& a : args) argv.push_back(Utf16ToUtf8(a));
  return m_launcher.Run(path, argv, false, nullptr) ? S_OK : E_FAIL;
}

HRESULT ProcessLaunch::OpenUrl(const std::u16string& url) {
  std::string text = Utf16ToUtf8(url);
  auto startsWith = [&](const char* scheme) {
    size_t n = std::char_traits<char>::length(scheme);
    if (text.size() <= n) return false;
    for (size_t i = 0; i < n; ++i)
      if (std::tolower(static_cast<unsigned char>(text[i])) != scheme[i]) return false;
    return true;
  };
  if (!startsWith("http://") && !startsWith("https://")) return E_INVALIDARG;
  return Open(text, OpenUrlFailureText(url));
}

HRESULT ProcessLaunch::OpenFolder(const std::u16string& folder) {
  // Only absolute paths are accepted, meaning ones starting with '/'.
  if (folder.empty() || folder[0] != u'/') return E_INVALIDARG;
  return Open(Utf16ToUtf8(folder), OpenFolderFailureText(folder));
}

ProcessLaunch::~ProcessLaunch() {
  // m_stopping is set before the joins, so each watcher leaves its loop within one slice and tells
  // nothing.
  m_stopping = true;
  std::lock_guard<std::mutex> hold(m_watchLock);
  for (Watch& watch : m_watches) watch.thread.join();
}

HRESULT ProcessLaunch::Open(const std::string& target, const std::u16string& failureText) {
  std::unique_ptr<IProgramEnd> end;
  // The program run is m_opener, while argv[0] is the name "xdg-open".
  if (!m_launcher.Start(m_opener, {"xdg-open", target}, &end)) {
    Tell(failureText);
    return E_FAIL;
  }
  // Without an IProgramEnd there is nothing to wait on, so a started opener counts as success at
  // once.
  if (!end) return S_OK;  // a launcher that cannot watch
  std::lock_guard<std::mutex> hold(m_watchLock);
  // Threads whose done flag is set have finished running, so joining them here returns promptly.
  for (auto it = m_watches.begin(); it != m_watches.end();) {
    if (*it->done) {
      it->thread.join();
      it = m_watches.erase(it);
    } else {
      ++it;
    }
  }
  try {
    // Reserving before the thread exists means push_back cannot reallocate and throw while a
    // joinable thread is held, which would terminate the program when that thread was destroyed.
    m_watches.reserve(m_watches.size() + 1);  // so that a started thread is always kept
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread captures this, which stays valid because the destructor joins every watch before
    // the members go away.
    std::thread thread([this, done, end = std::move(end), failureText]() mutable {
      WatchOpener(std::move(end), std::move(failureText));
      *done = true;
    });
    m_watches.push_back({std::move(thread), std::move(done)});
  } catch (...) {
    // Without a thread to watch it the opener is left to itself, as a still-running one is.
  }
  return S_OK;
}

void ProcessLaunch::WatchOpener(std::unique_ptr<IProgramEnd> end, std::u16string failureText) {
  int exitCode = 0;
  // With 5000 ms the loop runs up to 100 slices of 50 ms, the last slice trimmed to the time left;
  // if the opener is still running when the bound passes, nothing is told.
  for (unsigned waited = 0; waited < m_openerWatchMs && !m_stopping; waited += kStopSliceMs) {
    if (end->WaitForExitWithin(std::min(kStopSliceMs, m_openerWatchMs - waited), &exitCode)) {
      // m_stopping is checked again so that no notice comes once destruction has begun.
      if (exitCode != 0 && !m_stopping) Tell(failureText);
      return;
    }
  }
}

std::u16string OpenFolderFailureText(const std::u16string& folder) {
  return u"无法打开文件夹：\r\n" + folder + u"\r\n\r\n没有找到能打开文件夹的程序（文件管理器）。";
}

std::u16string OpenUrlFailureText(const std::u16string& url) {
  return u"无法打开网页：\r\n" + url + u"\r\n\r\n没有找到能打开网页的程序（浏览器）。";
}

}  // namespace platform::desktop
