/*
 * Hands a checked installer to xdg-open with a fixed argv.
 */
#include "main_program/startup/startup_seams.h"

#include "platform/base/convert.h"

namespace {

constexpr char kXdgOpen[] = "/usr/bin/xdg-open";

}  // namespace

bool CXdgUpdateInstaller::StartInstaller(const std::u16string&, const std::u16string& installer) {
  // The UTF-8 path is both checked and passed, so the two see the same string.
  const std::string path = platform::Utf16ToUtf8(installer);
  if (!platform::IsTrustedToRun(path)) return false;  // named by path again when it runs
  return m_launcher.Run(kXdgOpen, {"xdg-open", path}, false, nullptr);
}
