// The side bar as the program runs it: the frame and its view over the real parts (the
// local network manager on the message bus, the account storages, the registry, the main
// program's launch and the desktop's tray, the messaging client with its contacts and chat
// windows).
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"

struct SideBarEnvironment {
  AppState& state;
  CFerrimontDoc& document;
  platform::desktop::IProfile& profile;
  platform::ui::IPrompt& prompt;
  platform::desktop::ILaunch& launch;
  std::function<void()> showAbout;
  // The login dialog again (the re-login command): 1 when logged in.
  std::function<int()> login;
};

// The frame with its view, not shown; it owns everything it was made with. The objects
// the environment refers to outlive the frame; the environment itself need not.
std::unique_ptr<QWidget> CreateSideBar(SideBarEnvironment& environment);
