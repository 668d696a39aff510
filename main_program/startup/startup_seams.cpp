#include "main_program/startup/startup_seams.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

#include "platform/base/convert.h"

namespace {

constexpr char kXdgOpen[] = "/usr/bin/xdg-open";
constexpr size_t kComputerNameMax = 15;

}  // namespace

bool CXdgUpdateInstaller::StartInstaller(const std::u16string&, const std::u16string& installer) {
  const std::string path = platform::Utf16ToUtf8(installer);
  return m_launcher.Run(kXdgOpen, {"xdg-open", path}, false, nullptr);
}

std::u16string GetComputerNameText() {
  char host[256] = {};
  if (gethostname(host, sizeof(host) - 1) != 0) return {};
  std::string name(host);
  name = name.substr(0, name.find('.'));
  if (name.size() > kComputerNameMax) name.resize(kComputerNameMax);
  return platform::Utf8ToUtf16(name);
}

std::u16string GetUserNameText() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
  return platform::Utf8ToUtf16(found->pw_name);
}
