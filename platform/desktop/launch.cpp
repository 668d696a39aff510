#include "platform/desktop/launch.h"

#include <cctype>
#include <string>

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"

namespace platform::desktop {

namespace {

constexpr const char* kXdgOpen = "/usr/bin/xdg-open";

}  // namespace

bool IsBareFileName(const std::u16string& name) {
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == std::u16string::npos &&
         name.find(u'\0') == std::u16string::npos;
}

HRESULT ProcessLaunch::StartSibling(const std::u16string& program, const std::vector<std::u16string>& args) {
  if (!IsBareFileName(program)) return E_INVALIDARG;
  std::string folder = GetExecutableFolder();
  if (folder.empty()) return E_FAIL;
  std::string path = folder + Utf16ToUtf8(program);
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
  if (m_launcher.Run(kXdgOpen, {"xdg-open", text}, false, nullptr)) return S_OK;
  if (m_failureNotice) m_failureNotice(OpenUrlFailureText(url));
  return E_FAIL;
}

HRESULT ProcessLaunch::OpenFolder(const std::u16string& folder) {
  if (folder.empty() || folder[0] != u'/') return E_INVALIDARG;
  if (m_launcher.Run(kXdgOpen, {"xdg-open", Utf16ToUtf8(folder)}, false, nullptr)) return S_OK;
  if (m_failureNotice) m_failureNotice(OpenFolderFailureText(folder));
  return E_FAIL;
}

std::u16string OpenFolderFailureText(const std::u16string& folder) {
  return u"无法打开文件夹：\r\n" + folder + u"\r\n\r\n没有找到能打开文件夹的程序（文件管理器）。";
}

std::u16string OpenUrlFailureText(const std::u16string& url) {
  return u"无法打开网页：\r\n" + url + u"\r\n\r\n没有找到能打开网页的程序（浏览器）。";
}

}  // namespace platform::desktop
