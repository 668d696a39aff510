// AccountLoginDialog: the login dialog of both desktop programs. It binds its controls to
// the program's AccountLoginController, which holds the state and the work: this class
// moves the controls into its members and back. The dialog ends with 1 after a login, 2
// on Cancel (or Escape) and 5 when its window is closed.
//
// A program's dialog derives from it with its layout and owns its controller:
//   class CLoginDialog final : public AccountLoginDialog {
//     AccountLoginController& Controller() override { return m_controller; }
//   };
#pragma once

#include <QDialog>
#include <functional>
#include <string>

#include "account/login_controller.h"
#include "account/ui/storage_wait_cursor.h"
#include "platform/desktop/launch.h"
#include "platform/ui/icons.h"
#include "platform/ui/link_label.h"

class QCheckBox;
class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

// Where the dialog opens on the screen.
enum class LoginPlace {
  Centre,       // the middle of the primary screen's work area
  AboveCentre,  // just above the middle, clear of another program's dialog there
};

// A program's control ids and texts of the dialog, and what tells the programs' dialogs
// apart on the desktop: the program's icon and the dialog's place.
struct LoginDialogLayout {
  const char* stringTable;  // the forgot-password page (671) and the links' switch (497)
  int account;              // drop-down combo box
  int password;
  int remember;             // "记住密码"
  int autoLogin;            // "自动登录"
  int forgotPassword;       // link
  int registerUser;         // "注册用户"
  const char16_t* accountLabel;
  platform::ui::Program program;
  UINT icon;  // the program's picture shown as the window icon
  LoginPlace place;
};

class AccountLoginDialog : public QDialog {
  Q_OBJECT

 public:
  // The registration sheet, modal; its result (IDOK after OK).
  // Runs the registration sheet: 1 with the account registered in *account, else 2.
  using RegisterSheet = std::function<int(QWidget* parent, std::u16string* account)>;

  AccountLoginDialog(const LoginDialogLayout& layout, platform::desktop::ILaunch& launch, QWidget* parent);

  virtual AccountLoginController& Controller() = 0;

  // The dialog's start. True when the default account logs in by itself: the dialog is
  // then never shown and its result is 1.
  bool OnInitDialog();
  // OnInitDialog, then the modal run: 1, 2 or 5.
  int DoModal();

  void SetRegisterSheet(RegisterSheet sheet) { m_registerSheet = std::move(sheet); }
  void SetAddComputerDialog(AccountLoginController::AddComputerDialog dialog);
  // After OK: the account logged in.
  const std::u16string& LoggedInAccount() { return Controller().m_loggedIn; }

  void accept() override;
  void reject() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void ControlsToMembers();
  void MembersToControls();
  void FocusPassword();

  platform::desktop::ILaunch& m_launch;
  CStorageWaitCursor m_waitCursor;  // the controller's lock waits; outlives the derived class's controller
  const LoginPlace m_place;
  RegisterSheet m_registerSheet;
  QComboBox* m_accounts;
  QLineEdit* m_password;
  QCheckBox* m_remember;
  QCheckBox* m_autoLogin;
  QPushButton* m_register;
  platform::ui::LinkLabel* m_forgot;
};
