// CLoginDialog: binds the login controls to a LoginController. The controller holds the
// state and the work; this class moves controls into its members and back.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "main_program/dialogs/qt_message_prompt.h"
#include "main_program/startup/login_controller.h"
#include "platform/ui/launch.h"
#include "platform/ui/profile.h"
#include "platform/ui/prompt.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CLoginDialog : public QDialog {
  Q_OBJECT

 public:
  // The registration sheet, shown modally by "注册用户"; true on OK.
  using RegisterSheet = std::function<bool(QWidget* parent)>;

  CLoginDialog(platform::ui::IProfile& profile, platform::ui::IPrompt& prompt, platform::ui::ILaunch& launch,
               UINT& autoLogin, QWidget* parent = nullptr);

  // The dialog's start (the controller opens the storage and fills the list).
  void OnInitDialog();
  void SetRegisterSheet(RegisterSheet sheet) { m_registerSheet = std::move(sheet); }
  // The add-computer dialog; the real one unless replaced.
  void SetAddComputerDialog(LoginController::AddComputerDialog dialog);

  // After OK: the account logged in.
  const std::u16string& LoggedInAccount() const { return m_controller.m_loggedIn; }
  LoginController& Controller() { return m_controller; }

  void accept() override;

 private:
  void ControlsToMembers();
  void MembersToControls();
  void FocusPassword();

  QtMessagePrompt m_messages;
  platform::ui::ILaunch& m_launch;
  LoginController m_controller;
  RegisterSheet m_registerSheet;
  QComboBox* m_accounts;
  QLineEdit* m_password;
  QCheckBox* m_remember;
  QCheckBox* m_autoLogin;
  QLabel* m_forgot;
};
