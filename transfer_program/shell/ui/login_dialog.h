// CKMRXLoginDlg: binds the login controls to a ParcelwingLoginController, which holds the
// state and the work; this class moves the controls into its members and back. The
// dialog ends with 1 after a login, 2 on Cancel (or Escape) and 5 when its window is
// closed.
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "platform/ui/launch.h"
#include "platform/ui/profile.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/login_controller.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CKMRXLoginDlg : public QDialog {
  Q_OBJECT

 public:
  // The registration sheet, modal; its result (1 after OK).
  using RegisterSheet = std::function<int(QWidget* parent)>;

  CKMRXLoginDlg(AppState& state, platform::ui::IProfile& profile, platform::ui::IPrompt& prompt,
                platform::ui::ILaunch& launch, QWidget* parent = nullptr);

  // The dialog's start. True when the default account logs in by itself: the dialog is
  // then never shown and its result is 1.
  bool OnInitDialog();
  // OnInitDialog, then the modal run: 1, 2 or 5.
  int DoModal();

  void SetRegisterSheet(RegisterSheet sheet) { m_registerSheet = std::move(sheet); }
  void SetAddComputerDialog(ParcelwingLoginController::AddComputerDialog dialog);
  ParcelwingLoginController& Controller() { return m_controller; }

  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ControlsToMembers();
  void MembersToControls();
  void FocusPassword();

  AppState& m_state;
  PwMessagePrompt m_messages;
  platform::ui::ILaunch& m_launch;
  ParcelwingLoginController m_controller;
  RegisterSheet m_registerSheet;
  QComboBox* m_accounts;
  QLineEdit* m_password;
  QCheckBox* m_remember;
  QCheckBox* m_autoLogin;
  QPushButton* m_register;
  QLabel* m_forgot;
};
