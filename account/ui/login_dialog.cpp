/*
 * Builds the login dialog from a program's layout and keeps it in step with the derived class's
 * AccountLoginController. Each user action follows the same order: ControlsToMembers copies the
 * controls into the controller, the matching controller handler runs, and MembersToControls writes
 * the controller's members back. OnInitDialog connects the controller's storage waits to the wait
 * cursor and lets Controller().Open() log in without showing anything; otherwise it fills and
 * places the window before exec. OK closes the dialog only when the controller's OnOK answers
 * Close. Cancel and closing the window each end it with their own result.
 */
#include "account/ui/login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "account/secret_text.h"
#include "account/ui/controls.h"
#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/res/string_table.h"
#include "platform/ui/prompt.h"

using account_ui::Control;
using account_ui::Label;

namespace {

// This is the string in the program's table that names the forgot-password page; it is passed to
// WebPageUrl to make the link's address.
enum : UINT { IDS_FORGOT_PASSWORD_PAGE = 671 };
// This result of done() for a closed window is kept apart from IDOK and IDCANCEL, so callers can
// tell a close from Cancel.
constexpr int kResultClosed = 5;

// Shows the wait cursor for the length of a scope.
class WaitCursor {
 public:
  // Qt keeps override cursors on a stack, so the destructor's restore removes only this push and
  // nested waits stay balanced.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// Controller() is pure virtual and is not called anywhere in this constructor, only inside the
// connected slots, which run after the derived object and its controller exist.
AccountLoginDialog::AccountLoginDialog(const LoginDialogLayout& layout, platform::desktop::ILaunch& launch,
                                       QWidget* parent)
    : QDialog(parent),
      m_launch(launch),
      m_place(layout.place),
      m_accounts(Control<QComboBox>(this, layout.account)),
      m_password(Control<QLineEdit>(this, layout.password)),
      m_remember(Control<QCheckBox>(this, layout.remember, QStringLiteral("记住密码"))),
      m_autoLogin(Control<QCheckBox>(this, layout.autoLogin, QStringLiteral("自动登录"))),
      m_register(Control<QPushButton>(this, layout.registerUser, QStringLiteral("注册用户"))),
      m_forgot(Control<platform::ui::LinkLabel>(this, layout.forgotPassword)) {
  setWindowTitle(QStringLiteral("岚屿坊用户登录"));
  setWindowIcon(
      platform::ui::PictureIconOr(layout.program, layout.icon, 0, style()->standardIcon(QStyle::SP_ComputerIcon)));
  // The combo is editable so an account can be typed, and NoInsert keeps typed text out of the
  // list, which only MembersToControls fills.
  m_accounts->setEditable(true);
  m_accounts->setInsertPolicy(QComboBox::NoInsert);
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(kLoginPasswordMaxChars);

  const std::u16string page = platform::LoadResourceString(layout.stringTable, IDS_FORGOT_PASSWORD_PAGE);
  const QString url = QString::fromStdString(WebPageUrl(platform::Utf16ToUtf8(page)));
  m_forgot->SetLink(url, QStringLiteral("忘记密码"));
  m_forgot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // One string-table switch enables or disables both Register and the forgot-password link.
  const bool linksEnabled = account_ui::WebLinksEnabled(layout.stringTable);
  m_register->setEnabled(linksEnabled);
  m_forgot->setEnabled(linksEnabled);

  auto* ok = Control<QPushButton>(this, platform::ui::IDOK, QStringLiteral("登   录"));
  auto* cancel = Control<QPushButton>(this, platform::ui::IDCANCEL, QStringLiteral("取   消"));
  ok->setDefault(true);
  // With OK as the default button, Enter logs in; Register is kept from becoming auto-default, so
  // Enter pressed while it has focus does not open the registration sheet.
  m_register->setAutoDefault(false);

  auto* grid = platform::ui::Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Label(this, QString::fromStdU16String(layout.accountLabel)), 0, 0);
  grid->addWidget(m_accounts, 0, 1, 1, 2);
  grid->addWidget(m_register, 0, 3);
  grid->addWidget(Label(this, QStringLiteral("登录密码")), 1, 0);
  grid->addWidget(m_password, 1, 1, 1, 2);
  grid->addWidget(m_forgot, 1, 3);
  grid->addWidget(m_remember, 2, 1);
  grid->addWidget(m_autoLogin, 2, 2);
  account_ui::AddButtonRow(grid, 3, 4, ok, cancel);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  setMinimumWidth(400);

  connect(ok, &QPushButton::clicked, this, &AccountLoginDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &AccountLoginDialog::reject);
  connect(m_forgot, &QLabel::linkActivated, this,
          [this](const QString& link) { m_launch.OpenUrl(link.toStdU16String()); });
  // activated fires only on the user's choice, not on setCurrentIndex. Refilling the combo in
  // MembersToControls therefore does not loop back into the controller.
  connect(m_accounts, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    ControlsToMembers();
    Controller().OnAccountSelected(index);
    MembersToControls();
  });
  // textEdited fires for typing only, not for setEditText from MembersToControls.
  connect(m_accounts->lineEdit(), &QLineEdit::textEdited, this, [this] {
    ControlsToMembers();
    Controller().OnAccountEdited();
    MembersToControls();
  });
  connect(m_remember, &QCheckBox::clicked, this, [this] {
    ControlsToMembers();
    const bool focus = Controller().OnRememberClicked();
    MembersToControls();
    if (focus) FocusPassword();
  });
  connect(m_autoLogin, &QCheckBox::clicked, this, [this] {
    ControlsToMembers();
    Controller().OnAutoLoginClicked();
    MembersToControls();
  });
  connect(m_register, &QPushButton::clicked, this, [this] {
    std::u16string registered;
    // Nothing changes if no sheet is set or the sheet ends other than IDOK. The controls are not
    // copied into the controller before OnRegistered.
    if (!m_registerSheet || m_registerSheet(this, &registered) != platform::ui::IDOK) return;
    const bool focus = Controller().OnRegistered(registered);
    MembersToControls();
    if (focus) FocusPassword();
  });
}

void AccountLoginDialog::SetAddComputerDialog(AccountLoginController::AddComputerDialog dialog) {
  Controller().SetAddComputerDialog(std::move(dialog));
}

// The wait sink is set before Open, so storage waits during Open already show the cursor. The
// members fill the controls before placing, because placing calls adjustSize on the filled window.
// The password gets focus only when an account is already known.
bool AccountLoginDialog::OnInitDialog() {
  Controller().SetStorageWaitSink(&m_waitCursor);
  if (Controller().Open()) return true;
  MembersToControls();
  if (m_place == LoginPlace::AboveCentre) account_ui::PlaceAboveScreenCentre(this);
  else account_ui::CenterOnScreen(this);
  if (!Controller().m_account.empty()) FocusPassword();
  return false;
}

int AccountLoginDialog::DoModal() {
  if (OnInitDialog()) return platform::ui::IDOK;
  return exec();
}

// Overriding accept stops OK or Enter from closing the dialog by itself. Unless OnOK answers
// Close, the controller's members return to the controls and the password takes focus for another
// try. The wait cursor covers only OnOK and is gone before the refresh.
void AccountLoginDialog::accept() {
  ControlsToMembers();
  AccountLoginController::OkResult result;
  {
    WaitCursor wait;
    result = Controller().OnOK();
  }
  MembersToControls();
  if (result == AccountLoginController::OkResult::Close) {
    done(platform::ui::IDOK);
    return;
  }
  FocusPassword();
}

// Escape also arrives here, so it ends the dialog with IDCANCEL like the Cancel button.
void AccountLoginDialog::reject() { done(platform::ui::IDCANCEL); }

void AccountLoginDialog::closeEvent(QCloseEvent* event) {
  event->accept();
  done(kResultClosed);
}

// The old password goes through WipeText before the assignment can reuse or release its buffer.
void AccountLoginDialog::ControlsToMembers() {
  AccountLoginController& controller = Controller();
  controller.m_account = m_accounts->currentText().toStdU16String();
  WipeText(controller.m_password);
  controller.m_password = m_password->text().toStdU16String();
  controller.m_remember = m_remember->isChecked();
  controller.m_autoLogin = m_autoLogin->isChecked();
}

// The list is rebuilt only when its texts differ from the controller's, because clear() resets the
// current item and the edit text; the same three accounts in the same order clear nothing. A
// negative m_selected leaves the index alone, and the edit text is set only when it differs, so
// text that already matches is not reset while the user types.
void AccountLoginDialog::MembersToControls() {
  const AccountLoginController& controller = Controller();
  QStringList listed;
  for (int i = 0; i < m_accounts->count(); ++i) listed << m_accounts->itemText(i);
  QStringList accounts;
  for (const auto& a : controller.m_accounts) accounts << QString::fromStdU16String(a);
  if (listed != accounts) {
    m_accounts->clear();
    m_accounts->addItems(accounts);
  }
  if (controller.m_selected >= 0 && m_accounts->currentIndex() != controller.m_selected)
    m_accounts->setCurrentIndex(controller.m_selected);
  if (m_accounts->currentText().toStdU16String() != controller.m_account)
    m_accounts->setEditText(QString::fromStdU16String(controller.m_account));
  m_password->setText(QString::fromStdU16String(controller.m_password));
  m_remember->setChecked(controller.m_remember);
  m_autoLogin->setChecked(controller.m_autoLogin);
}

void AccountLoginDialog::FocusPassword() { m_password->setFocus(Qt::OtherFocusReason); }
