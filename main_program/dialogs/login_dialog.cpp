/*
 * Builds the login dialog, a thin view over a LoginController that holds the account list, the
 * selection and the typed texts. Every user event copies the controls into the controller's
 * fields, calls the matching controller handler, then copies the fields back, so the controller
 * never touches a widget. OnInitDialog must run first to load the controller's state. accept runs
 * the login under a wait cursor and closes the dialog only when the controller says so.
 */
#include "main_program/dialogs/login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <memory>

#include "common/net/endpoints.h"
#include "main_program/dialogs/add_computer_dialog.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

enum : int {
  IDC_PASSWORD = 1068,
  IDC_FORGOT = 1069,
  IDC_REMEMBER = 1070,
  IDC_ACCOUNTS = 1071,
  IDC_AUTO_LOGIN = 1072,
  IDC_REGISTER = 1067,
};

// Shows the wait cursor for the length of a scope.
class WaitCursor {
 public:
  // The constructor and destructor push and pop the application's override cursor as a pair, so
  // the cursor comes back however the scope ends.
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

CLoginDialog::CLoginDialog(platform::ui::IProfile& profile, platform::ui::IPrompt& prompt,
                           platform::ui::ILaunch& launch, UINT& autoLogin, QWidget* parent)
    : QDialog(parent),
      m_messages(prompt, this),
      m_launch(launch),
      m_controller(profile, m_messages, autoLogin,
                   [this](std::u16string* name, std::u16string* access) {
                     // The controller's add-computer step runs the add-computer dialog with this
                     // dialog as parent, and gets true only on OK.
                     return RunAddComputerDialog(this, name, access) != 0;
                   }),
      m_accounts(Child<QComboBox>(static_cast<QWidget*>(this))),
      m_password(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_remember(Child<QCheckBox>(static_cast<QWidget*>(this), QStringLiteral("记住密码"))),
      m_autoLogin(Child<QCheckBox>(static_cast<QWidget*>(this), QStringLiteral("自动登录"))),
      m_forgot(Child<QLabel>(static_cast<QWidget*>(this))) {
  setWindowTitle(QStringLiteral("岚屿坊用户登录"));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  m_accounts->setEditable(true);
  // Typed account names are never added to the list; only the controller's list fills it.
  m_accounts->setInsertPolicy(QComboBox::NoInsert);
  m_password->setEchoMode(QLineEdit::Password);
  m_password->setMaxLength(kLoginPasswordMaxChars);
  SetControlId(m_accounts, IDC_ACCOUNTS);
  SetControlId(m_password, IDC_PASSWORD);
  SetControlId(m_remember, IDC_REMEMBER);
  SetControlId(m_autoLogin, IDC_AUTO_LOGIN);
  SetControlId(m_forgot, IDC_FORGOT);

  // The forgot-password link is the web page URL built from a loaded string, HTML-escaped before
  // it goes into the anchor.
  const QString url =
      QString::fromStdString(WebPageUrl(platform::Utf16ToUtf8(LoadMainString(IDS_FORGOT_PASSWORD_PAGE))));
  m_forgot->setText(QStringLiteral("<a href=\"%1\">忘记密码</a>").arg(url.toHtmlEscaped()));
  m_forgot->setTextFormat(Qt::RichText);
  m_forgot->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  m_forgot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

  auto* registerButton = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("注册用户"));
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("登   录"));
  auto* cancel = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取   消"));
  SetControlId(registerButton, IDC_REGISTER);
  SetControlId(ok, platform::ui::IDOK);
  SetControlId(cancel, platform::ui::IDCANCEL);
  ok->setDefault(true);
  // Keeps Enter on the login button instead of the register button.
  registerButton->setAutoDefault(false);

  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("登录帐号")), 0, 0);
  grid->addWidget(m_accounts, 0, 1, 1, 2);
  grid->addWidget(registerButton, 0, 3);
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

  // OK goes through the overridden accept, which may keep the dialog open; Cancel closes it at
  // once.
  connect(ok, &QPushButton::clicked, this, &CLoginDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_forgot, &QLabel::linkActivated, this,
          [this](const QString& link) { m_launch.OpenUrl(link.toStdU16String()); });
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
    // The controller decides whether the password box should get focus after the change.
    const bool focus = m_controller.OnRememberClicked();
    MembersToControls();
    if (focus) FocusPassword();
  });
  connect(m_autoLogin, &QCheckBox::clicked, this, [this] {
    ControlsToMembers();
    m_controller.OnAutoLoginClicked();
    MembersToControls();
  });
  connect(registerButton, &QPushButton::clicked, this, [this] {
    // The register hook is optional, and only a true result reloads the account list into the
    // combo box.
    if (m_registerSheet && m_registerSheet(this)) {
      m_controller.FillAccountList();
      MembersToControls();
    }
  });
}

void CLoginDialog::SetAddComputerDialog(LoginController::AddComputerDialog dialog) {
  m_controller.SetAddComputerDialog(std::move(dialog));
}

void CLoginDialog::OnInitDialog() {
  // Loads the controller's state before any of it reaches the controls.
  const bool focus = m_controller.Open();
  MembersToControls();
  if (focus) FocusPassword();
}

void CLoginDialog::accept() {
  ControlsToMembers();
  LoginController::OkResult result;
  {
    // The wait cursor covers only the controller's OK step, not the refresh of the controls.
    WaitCursor wait;
    result = m_controller.OnOK();
  }
  MembersToControls();
  if (result == LoginController::OkResult::Close) {
    QDialog::accept();
    return;
  }
  // When the login stays open, focus returns to the password for another try.
  FocusPassword();
}

void CLoginDialog::ControlsToMembers() {
  m_controller.m_account = m_accounts->currentText().toStdU16String();
  m_controller.m_password = m_password->text().toStdU16String();
  m_controller.m_remember = m_remember->isChecked();
  m_controller.m_autoLoginCheck = m_autoLogin->isChecked();
}

void CLoginDialog::MembersToControls() {
  QStringList listed;
  // The list is rebuilt only when its texts differ from the controller's, since clear would also
  // drop the current selection and edit text.
  for (int i = 0; i < m_accounts->count(); ++i) listed << m_accounts->itemText(i);
  QStringList accounts;
  for (const auto& a : m_controller.m_accounts) accounts << QString::fromStdU16String(a);
  if (listed != accounts) {
    m_accounts->clear();
    m_accounts->addItems(accounts);
  }
  // A negative m_selected leaves the combo box's current index as it is.
  if (m_controller.m_selected >= 0 && m_accounts->currentIndex() != m_controller.m_selected)
    m_accounts->setCurrentIndex(m_controller.m_selected);
  // The edit text is set only when it differs, so an unchanged entry is not reset.
  if (m_accounts->currentText().toStdU16String() != m_controller.m_account)
    m_accounts->setEditText(QString::fromStdU16String(m_controller.m_account));
  // The password and both check boxes are always overwritten from the controller.
  m_password->setText(QString::fromStdU16String(m_controller.m_password));
  m_remember->setChecked(m_controller.m_remember);
  m_autoLogin->setChecked(m_controller.m_autoLoginCheck);
}

void CLoginDialog::FocusPassword() { m_password->setFocus(Qt::OtherFocusReason); }
