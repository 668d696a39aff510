/*
 * A login dialog that builds its controls in code and leaves the state and the work to a
 * ParcelwingLoginController. Each user action follows the same three steps: ControlsToMembers
 * copies the controls into the controller's fields, a controller handler runs, and
 * MembersToControls writes the result back. OnInitDialog must run before exec. DoModal does this,
 * and skips exec entirely when the controller's Open already logged in. The dialog ends through
 * done() with IDOK, IDCANCEL or kResultClosed.
 */
#include "transfer_program/shell/ui/login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <memory>

#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/ui/child.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/ui/add_computer_dialog.h"
#include "transfer_program/shell/ui/register_dialog.h"

using platform::ui::Child;

namespace {

// Control ids. SetPwControlId turns each into the object name "ctl_<id>", so 1087 becomes
// "ctl_1087".
enum : int {
  IDC_REGISTER = 1027,
  IDC_ACCOUNTS = 1087,
  IDC_PASSWORD = 1088,
  IDC_FORGOT = 1090,
  IDC_REMEMBER = 1091,
  IDC_AUTO_LOGIN = 1092,
};
// Kept apart from IDOK and IDCANCEL so a caller can tell closing the window from pressing Cancel.
constexpr int kResultClosed = 5;

// Sets the busy cursor for one scope. The destructor restores it, so every set is paired even when
// the guarded call leaves early.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

// m_messages is declared before m_controller, so the prompt exists by the time the controller
// receives a reference to it.
CKMRXLoginDlg::CKMRXLoginDlg(AppState& state, platform::ui::IProfile& profile, platform::ui::IPrompt& prompt,
                             platform::ui::ILaunch& launch, QWidget* parent)
    : QDialog(parent),
      m_state(state),
      m_messages(prompt, this),
      m_launch(launch),
      m_controller(state, profile, m_messages,
                   [this](std::u16string* name, std::u16string* access) {
                     // The add-computer dialog opens with this login dialog as its parent.
                     return RunComputerAddDialog(this, name, access);
                   }),
      m_accounts(Child<QComboBox>(static_cast<QWidget*>(this))),
      m_password(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_remember(Child<QCheckBox>(static_cast<QWidget*>(this), QStringLiteral("记住密码"))),
      m_autoLogin(Child<QCheckBox>(static_cast<QWidget*>(this), QStringLiteral("自动登录"))),
      m_register(Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("注册用户"))),
      m_forgot(Child<QLabel>(static_cast<QWidget*>(this))) {
  setWindowTitle(QStringLiteral("岚屿坊用户登录"));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  m_accounts->setEditable(true);
  // The combo box is editable, but typed text never becomes a list item; the list changes only
  // through the controller's m_accounts.
  m_accounts->setInsertPolicy(QComboBox::NoInsert);
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(kPwLoginPasswordMaxChars);
  SetPwControlId(m_accounts, IDC_ACCOUNTS);
  SetPwControlId(m_password, IDC_PASSWORD);
  SetPwControlId(m_remember, IDC_REMEMBER);
  SetPwControlId(m_autoLogin, IDC_AUTO_LOGIN);
  SetPwControlId(m_register, IDC_REGISTER);
  SetPwControlId(m_forgot, IDC_FORGOT);

  // The forgot-password address comes from a string resource passed through WebPageUrl.
  const QString url =
      QString::fromStdString(WebPageUrl(platform::Utf16ToUtf8(LoadParcelwingString(IDS_PW_FORGOT_PASSWORD_PAGE))));
  // The address is HTML-escaped before it goes into the href, so characters such as & or a quote
  // cannot break the rich-text markup.
  m_forgot->setText(QStringLiteral("<a href=\"%1\">忘记密码</a>").arg(url.toHtmlEscaped()));
  m_forgot->setTextFormat(Qt::RichText);
  m_forgot->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  m_forgot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Registration and the forgot link are disabled only when the resource compares equal to "FALSE"
  // through IEquals; any other value leaves both enabled.
  const bool registerEnabled = !platform::IEquals(LoadParcelwingString(IDS_PW_REGISTER_ENABLED), u"FALSE");
  m_register->setEnabled(registerEnabled);
  m_forgot->setEnabled(registerEnabled);

  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("登   录"));
  auto* cancel = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取   消"));
  SetPwControlId(ok, platform::ui::IDOK);
  SetPwControlId(cancel, platform::ui::IDCANCEL);
  ok->setDefault(true);
  // With autoDefault off on the register button, Enter in the fields triggers OK (log in) rather
  // than registration.
  m_register->setAutoDefault(false);

  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("登录账号")), 0, 0);
  grid->addWidget(m_accounts, 0, 1, 1, 2);
  grid->addWidget(m_register, 0, 3);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("登录密码")), 1, 0);
  grid->addWidget(m_password, 1, 1, 1, 2);
  grid->addWidget(m_forgot, 1, 3);
  grid->addWidget(m_remember, 2, 1);
  grid->addWidget(m_autoLogin, 2, 2);
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), 3, 0, 1, 4);  // the grid owns it
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(2, 1);
  setMinimumWidth(400);

  // The default registration sheet. SetRegisterSheet can replace it.
  m_registerSheet = [this](QWidget* parent) {
    CRegisterDialog sheet(m_state, m_messages, parent);
    return sheet.DoModal();
  };

  connect(ok, &QPushButton::clicked, this, &CKMRXLoginDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CKMRXLoginDlg::reject);
  connect(m_forgot, &QLabel::linkActivated, this,
          [this](const QString& link) { m_launch.OpenUrl(link.toStdU16String()); });
  // Choosing a listed account lets the controller fill in that account's saved fields.
  connect(m_accounts, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    ControlsToMembers();
    m_controller.OnAccountSelected(index);
    MembersToControls();
  });
  connect(m_accounts->lineEdit(), &QLineEdit::textEdited, this, [this] {
    ControlsToMembers();
    m_controller.OnAccountEdited();
    MembersToControls();
  });
  connect(m_remember, &QCheckBox::clicked, this, [this] {
    ControlsToMembers();
    const bool focus = m_controller.OnRememberClicked();
    MembersToControls();
    // The password box gets focus only when the controller's handler returns true.
    if (focus) FocusPassword();
  });
  connect(m_autoLogin, &QCheckBox::clicked, this, [this] {
    ControlsToMembers();
    m_controller.OnAutoLoginClicked();
    MembersToControls();
  });
  connect(m_register, &QPushButton::clicked, this, [this] {
    // The account list is refilled only after registration ended with IDOK, so the new account can
    // appear in it.
    if (m_registerSheet && m_registerSheet(this) == platform::ui::IDOK) {
      m_controller.FillAccountList();
      MembersToControls();
    }
  });
}

void CKMRXLoginDlg::SetAddComputerDialog(ParcelwingLoginController::AddComputerDialog dialog) {
  m_controller.SetAddComputerDialog(std::move(dialog));
}

bool CKMRXLoginDlg::OnInitDialog() {
  // When Open returns true the default account has already logged in. The dialog is never laid out
  // or shown, and DoModal returns IDOK.
  if (m_controller.Open()) return true;
  MembersToControls();
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // Centres the dialog on the primary screen's free area. For an area of 1920×1040 at (0,0) and
    // a 400×200 dialog, the position is (960−200, 520−100) = (760, 420).
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  // When accounts are known the account box is already filled, so typing starts in the password
  // box.
  if (!m_controller.m_accounts.empty()) FocusPassword();
  return false;
}

int CKMRXLoginDlg::DoModal() {
  if (OnInitDialog()) return platform::ui::IDOK;
  return exec();
}

void CKMRXLoginDlg::accept() {
  ControlsToMembers();
  ParcelwingLoginController::OkResult result;
  {
    // The busy cursor covers only the controller's OK work and is restored before the controls are
    // refreshed.
    WaitCursor wait;
    result = m_controller.OnOK();
  }
  MembersToControls();
  if (result == ParcelwingLoginController::OkResult::Close) {
    done(platform::ui::IDOK);
    return;
  }
  // Any result other than Close keeps the dialog open, with focus back on the password for another
  // try.
  FocusPassword();
}

void CKMRXLoginDlg::reject() { done(platform::ui::IDCANCEL); }

void CKMRXLoginDlg::closeEvent(QCloseEvent* event) {
  event->accept();
  // Closing the window always accepts the event and ends the dialog with kResultClosed, never with
  // Cancel's IDCANCEL.
  done(kResultClosed);
}

void CKMRXLoginDlg::ControlsToMembers() {
  m_controller.m_account = m_accounts->currentText().toStdU16String();
  // The old password text is wiped before it is overwritten, so the previous copy does not linger.
  WipeText(m_controller.m_password);
  m_controller.m_password = m_password->text().toStdU16String();
  m_controller.m_remember = m_remember->isChecked();
  m_controller.m_autoLogin = m_autoLogin->isChecked();
}

void CKMRXLoginDlg::MembersToControls() {
  QStringList listed;
  for (int i = 0; i < m_accounts->count(); ++i) listed << m_accounts->itemText(i);
  QStringList accounts;
  for (const auto& a : m_controller.m_accounts) accounts << QString::fromStdU16String(a);
  // The combo box is rebuilt only when the item texts differ, because clear() would also drop the
  // current selection and the typed text.
  if (listed != accounts) {
    m_accounts->clear();
    m_accounts->addItems(accounts);
  }
  // A negative m_selected means no list entry is chosen, and the current index is left as it is.
  if (m_controller.m_selected >= 0 && m_accounts->currentIndex() != m_controller.m_selected)
    m_accounts->setCurrentIndex(m_controller.m_selected);
  // The edit text is set only when it differs, so a line edit the user is typing in is not
  // rewritten under the cursor.
  if (m_accounts->currentText().toStdU16String() != m_controller.m_account)
    m_accounts->setEditText(QString::fromStdU16String(m_controller.m_account));
  // The password box is always rewritten, so the controller can clear it after a failed login.
  m_password->setText(QString::fromStdU16String(m_controller.m_password));
  m_remember->setChecked(m_controller.m_remember);
  m_autoLogin->setChecked(m_controller.m_autoLogin);
}

void CKMRXLoginDlg::FocusPassword() { m_password->setFocus(Qt::OtherFocusReason); }
