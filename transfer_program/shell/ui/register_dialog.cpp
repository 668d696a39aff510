/*
 * A one-page registration sheet. The page copies all six fields into m_page on each user edit. The
 * sheet's OK is allowed only when ValidateNewUser accepts m_page. OK posts the registration and
 * always closes the sheet.
 */
#include "transfer_program/shell/ui/register_dialog.h"

#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/register_controller.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

using platform::ui::Child;

namespace {

enum : int {
  IDC_DISPLAY_NAME = 1070,
  IDC_COMPUTER_NAME = 1072,
  IDC_SERIAL = 1079,
  IDC_ACCOUNT = 1088,
  IDC_PASSWORD = 1089,
  IDC_CONFIRMATION = 1090,
};

}  // namespace

CConfigNewUserDialog::CConfigNewUserDialog(QWidget* parent) : PropertyPage(parent) {
  // The row order is the form order. Rows marked `password` are masked, and m_edits maps each id
  // to its line edit.
  const struct {
    int id;
    const char16_t* label;
    bool password;
  } rows[] = {
      {IDC_ACCOUNT, u"登录帐号（邮箱或手机号）:", false}, {IDC_PASSWORD, u"密码(长度6-16字符):", true},
      {IDC_CONFIRMATION, u"确认密码:", true},             {IDC_DISPLAY_NAME, u"用户显示名:", false},
      {IDC_COMPUTER_NAME, u"电脑显示名:", false},          {IDC_SERIAL, u"岚屿坊开机盒子SN", false},
  };
  auto* form = Child<QFormLayout>(static_cast<QWidget*>(this));
  auto* title = Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("新用户注册"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  form->addRow(title);
  for (const auto& row : rows) {
    auto* edit = Child<QLineEdit>(static_cast<QWidget*>(this));
    SetPwControlId(edit, row.id);
    if (row.password) edit->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromStdU16String(row.label), edit);
    m_edits.insert(row.id, edit);
  }
  // Start values come from FillNewUserPage; only the display and computer names are shown in the
  // controls.
  FillNewUserPage(&m_page);
  m_edits[IDC_DISPLAY_NAME]->setText(QString::fromStdU16String(m_page.displayName));
  m_edits[IDC_COMPUTER_NAME]->setText(QString::fromStdU16String(m_page.computerName));
  // Connected after the start values: only the user's edits tell the sheet.
  for (QLineEdit* edit : m_edits) connect(edit, &QLineEdit::textEdited, this, &CConfigNewUserDialog::OnEditChange);
}

CConfigNewUserDialog::~CConfigNewUserDialog() {
  WipeText(m_page.password);
  WipeText(m_page.confirmation);
}

// Any edit copies all six fields, so m_page always matches the controls as a whole.
void CConfigNewUserDialog::OnEditChange() {
  auto text = [this](int id) { return m_edits[id]->text().toStdU16String(); };
  m_page.account = text(IDC_ACCOUNT);
  // The old secrets are wiped before being replaced.
  WipeText(m_page.password);
  m_page.password = text(IDC_PASSWORD);
  WipeText(m_page.confirmation);
  m_page.confirmation = text(IDC_CONFIRMATION);
  m_page.displayName = text(IDC_DISPLAY_NAME);
  m_page.computerName = text(IDC_COMPUTER_NAME);
  m_page.serial = text(IDC_SERIAL);
  // Tells the sheet that the page changed.
  NotifyChanged();
}

CRegisterDialog::CRegisterDialog(AppState& state, IAccountPrompt& prompt, QWidget* parent)
    : PropertySheet(parent),
      m_state(state),
      m_prompt(prompt),
      m_page(Child<CConfigNewUserDialog>(static_cast<QWidget*>(this))) {
  setWindowTitle(QString::fromStdU16String(LoadParcelwingString(IDS_PW_REGISTER_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  AddPage(m_page, u"新用户注册",
          platform::ui::PictureIconOr(platform::ui::Program::Parcelwing, platform::ui::kStripRegisterPages, 0,
                                      style()->standardIcon(QStyle::SP_FileDialogNewFolder)));
  // The OK rule reads the page's fields directly; OK is allowed only when they validate as
  // NEW_USER_VALID.
  SetOkRule([this](platform::ui::PropertyPage*) { return ValidateNewUser(m_page->m_page) == NEW_USER_VALID; });
  SetOkHandler([this] {
    // The handler returns true even when the request fails, so OK always closes the sheet; any
    // failure messages go through m_prompt.
    PostRegistration(m_state, m_page->m_page, &m_prompt);
    return true;
  });
  // The navigation as an outlook bar 100 pixels wide: the page's icon above its title.
  if (auto* pages = findChild<QListWidget*>(QStringLiteral("sheet_pages"))) {
    pages->setViewMode(QListView::IconMode);
    pages->setFlow(QListView::TopToBottom);
    pages->setMovement(QListView::Static);
    pages->setWrapping(false);
    pages->setWordWrap(true);
    pages->setIconSize(QSize(32, 32));
    pages->setGridSize(QSize(96, 72));
    pages->setFixedWidth(100);
    pages->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  }
  OkButton()->setText(QStringLiteral("确定"));
  // The cancel button is looked up by its "ctl_2" name. If it is absent, its text stays unchanged.
  if (auto* cancel = findChild<QPushButton*>(QStringLiteral("ctl_2"))) cancel->setText(QStringLiteral("取消"));
  setMinimumWidth(540);
}

// Any result other than Accepted, including closing the window, counts as IDCANCEL.
int CRegisterDialog::DoModal() { return exec() == QDialog::Accepted ? platform::ui::IDOK : platform::ui::IDCANCEL; }
