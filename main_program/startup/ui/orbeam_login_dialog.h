// CLoginDialog: the main program's login dialog (dialog 400), the account layer's dialog
// with the main program's controls over its OrbeamLoginController; and CAddComputerDialog, the
// add-computer dialog (dialog 495, icon 646) that belongs to it.
#pragma once

#include <functional>
#include <string>

#include "account/ui/add_computer_dialog.h"
#include "account/ui/login_dialog.h"
#include "main_program/startup/orbeam_login_controller.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/ui/prompt.h"

class CLoginDialog final : public AccountLoginDialog {
  Q_OBJECT

 public:
  // `autoLogin` is the program-wide auto-login value, read at the start and set by the
  // check box. The registration sheet is the caller's (SetRegisterSheet).
  CLoginDialog(platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
               UINT& autoLogin, QWidget* parent = nullptr);

  AccountLoginController& Controller() override { return m_controller; }
  // The account the program binds again stands in the box (before OnInitDialog).
  void ProposeAccount(std::u16string account) { m_controller.ProposeAccount(std::move(account)); }

 private:
  QtMessagePrompt m_messages;
  OrbeamLoginController m_controller;
};

class CAddComputerDialog final : public AccountAddComputerDialog {
  Q_OBJECT

 public:
  explicit CAddComputerDialog(QWidget* parent = nullptr);
};

// 1 on OK with both texts as typed, 0 on Cancel.
BOOL RunAddComputerDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword);
