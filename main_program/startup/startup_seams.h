// What the main program's start-up, login and registration ask of their surroundings:
// message boxes, the installer hand-over, and the names of this computer and its user.
// Qt-free: the dialogs supply the message boxes, tests supply fakes.
#pragma once

#include <string>

#include "account/new_user.h"
#include "account/server_message.h"
#include "platform/base/types.h"
#include "platform/proc/process_launcher.h"

// Message box buttons, icons and answers, with the platform's values.
enum : UINT { PROMPT_OK = 0x0, PROMPT_YESNO = 0x4, PROMPT_ICON_ERROR = 0x10, PROMPT_ICON_INFORMATION = 0x40 };
enum : int { PROMPT_IDOK = 1, PROMPT_IDCANCEL = 2, PROMPT_IDYES = 6, PROMPT_IDNO = 7 };

// A message box of the program (caption: the application title); the button chosen, with
// the platform's values (IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7).
class IMessagePrompt : public IAccountPrompt {
 public:
  virtual int MessageBox(const std::u16string& text, UINT type) = 0;
  void ShowMessage(const std::u16string& text, UINT icon) override { MessageBox(text, icon); }
};

// Hands a downloaded installer over to whatever installs packages on this desktop.
class IUpdateInstaller {
 public:
  virtual ~IUpdateInstaller() = default;
  // `script`: the written update script; `installer`: the checked installer path. True
  // when the hand-over was started (not waited for).
  virtual bool StartInstaller(const std::u16string& script, const std::u16string& installer) = 0;
};

// The script's two msiexec lines have no counterpart here: the installer goes to the
// desktop's package handler, "/usr/bin/xdg-open" with a fixed argv, never a shell, and
// only an installer that platform::IsTrustedToRun (the handler opens it by path).
class CXdgUpdateInstaller final : public IUpdateInstaller {
 public:
  explicit CXdgUpdateInstaller(platform::IProcessLauncher& launcher) : m_launcher(launcher) {}
  bool StartInstaller(const std::u16string& script, const std::u16string& installer) override;

 private:
  platform::IProcessLauncher& m_launcher;
};
