// CKMRXLoginDlg: the file transfer program's login dialog (dialog 360), the account layer's
// dialog with the program's controls over its ParcelwingLoginController. "注册用户" opens
// the program's registration sheet unless another is set.
#pragma once

#include "account/ui/login_dialog.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/parcelwing_login_controller.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

class CKMRXLoginDlg final : public AccountLoginDialog {
  Q_OBJECT

 public:
  CKMRXLoginDlg(AppState& state, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                platform::desktop::ILaunch& launch, QWidget* parent = nullptr);

  AccountLoginController& Controller() override { return m_controller; }

 private:
  PwMessagePrompt m_messages;
  ParcelwingLoginController m_controller;
};
