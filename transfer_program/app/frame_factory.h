// The application's one seam to its main frame: what the frame gets, and the function that
// makes it (with its view) once the login is done.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"

struct ParcelwingFrameContext {
  AppState& state;
  CFerrimontDoc& document;
  platform::desktop::IProfile& profile;
  platform::ui::IPrompt& prompt;
  platform::desktop::ILaunch& launch;
  // Command 57664: the about dialog.
  std::function<void()> showAbout;
};

// The main frame and its view, not shown yet; null when they cannot be made. The
// application shows it and places it as the side bar.
std::unique_ptr<QWidget> CreateParcelwingFrame(ParcelwingFrameContext& context);
