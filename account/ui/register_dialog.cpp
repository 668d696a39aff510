/*
 * Builds the registration sheet and its single page. The page makes one edit per field from a
 * table of ids, labels and echo modes. It also adds hidden reason labels: one above the fields,
 * and one under each of the account, password and computer-name edits. Each user edit copies all
 * six edits into m_page and notifies the sheet, whose OK rule checks ValidateNewUser. OK calls
 * RegisterNewUser with the host, then either records the account and closes or shows the returned
 * reason on the page.
 */
#include "account/ui/register_dialog.h"

#include <QEvent>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include "account/registration.h"
#include "account/secret_text.h"
#include "account/ui/controls.h"
#include "platform/ui/prompt.h"

using account_ui::Control;
using platform::ui::Child;

namespace {

// This is the host's string for the sheet's caption, read through AccountString.
enum : UINT { IDS_REGISTER_CAPTION = 342 };

}  // namespace

AccountNewUserPage::AccountNewUserPage(const RegisterSheetLayout& layout, QWidget* parent)
    : PropertyPage(parent), m_layout(layout) {
  // The order of this table is the order of the form's rows. The password and confirmation rows
  // hide their text.
  const struct {
    int id;
    const char16_t* label;
    bool password;
  } rows[] = {
      {layout.account, u"登录帐号（邮箱或手机号）:", false}, {layout.password, u"密码(长度6-16字符):", true},
      {layout.confirmation, u"确认密码:", true},             {layout.displayName, u"用户显示名:", false},
      {layout.computerName, u"电脑显示名:", false},          {layout.serial, u"岚屿坊开机盒子SN:", false},
  };
  auto* form = Child<QFormLayout>(static_cast<QWidget*>(this));
  auto* title = Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("新用户注册"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  form->addRow(title);
  m_form = form;
  // The None reason row sits right under the title, so a reason that names no field shows above
  // every field.
  AddReason(form, NewUserField::None);
  for (const auto& row : rows) {
    auto* edit = Control<QLineEdit>(this, row.id);
    if (row.password) edit->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromStdU16String(row.label), edit);
    m_edits.insert(row.id, edit);
    // Only the account, password and computer-name edits get a reason label; for any other field
    // Reason() is null, and ShowReason only clears.
    if (row.id == layout.account) AddReason(form, NewUserField::Account);
    else if (row.id == layout.password) AddReason(form, NewUserField::Password);
    else if (row.id == layout.computerName) AddReason(form, NewUserField::ComputerName);
  }
  // FillNewUserPage sets the start values, of which only the display and computer names are shown.
  // The first user edit overwrites all six fields of m_page from the edits.
  FillNewUserPage(&m_page);
  m_edits[layout.displayName]->setText(QString::fromStdU16String(m_page.displayName));
  m_edits[layout.computerName]->setText(QString::fromStdU16String(m_page.computerName));
  // Connected after the start values: only the user's edits tell the sheet.
  for (QLineEdit* edit : m_edits) connect(edit, &QLineEdit::textEdited, this, &AccountNewUserPage::OnEditChange);
}

// The page's copies of both passwords are wiped when the page goes.
AccountNewUserPage::~AccountNewUserPage() {
  WipeText(m_page.password);
  WipeText(m_page.confirmation);
}

// A field's label goes in the field column under its edit, with an empty label beside it; the None
// label spans the whole row. Every reason row starts hidden.
void AccountNewUserPage::AddReason(QFormLayout* form, NewUserField field) {
  auto* label = Child<QLabel>(static_cast<QWidget*>(this));
  label->setObjectName(QStringLiteral("reason_%1").arg(int(field)));
  label->setWordWrap(true);
  if (field == NewUserField::None) form->addRow(label);
  else form->addRow(QString(), label);
  form->setRowVisible(label, false);
  m_reasons.insert(int(field), label);
}

void AccountNewUserPage::ColourReasons() {
  // A window colour with lightness below 128 (of 0 to 255) counts as dark. The style sheet is set
  // only when it differs, so repeated calls do not re-style the labels.
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const QString style = dark ? QStringLiteral("color: #ff8a80") : QStringLiteral("color: #b00020");
  for (QLabel* label : m_reasons)
    if (label->styleSheet() != style) label->setStyleSheet(style);
}

void AccountNewUserPage::changeEvent(QEvent* event) {
  platform::ui::PropertyPage::changeEvent(event);
  // A switch between light and dark looks arrives as a PaletteChange, and the reason colour
  // follows it.
  if (event->type() == QEvent::PaletteChange) ColourReasons();
}

void AccountNewUserPage::ClearReason() {
  for (QLabel* label : m_reasons) {
    label->clear();
    m_form->setRowVisible(label, false);
  }
}

// Every reason is cleared first, so at most one shows. For None the id is -1, m_edits has no such
// key, value() gives null, and no edit takes focus.
void AccountNewUserPage::ShowReason(NewUserField field, const std::u16string& reason) {
  ClearReason();
  QLabel* label = Reason(field);
  if (!label) return;
  ColourReasons();
  label->setText(QString::fromStdU16String(reason));
  m_form->setRowVisible(label, true);
  const int id = field == NewUserField::Account        ? m_layout.account
                 : field == NewUserField::Password     ? m_layout.password
                 : field == NewUserField::ComputerName ? m_layout.computerName
                                                       : -1;
  if (QLineEdit* edit = m_edits.value(id)) edit->setFocus(Qt::OtherFocusReason);
}

// Any one edit rereads all six controls, so m_page matches the form as a whole. Both passwords are
// wiped before they are replaced.
void AccountNewUserPage::OnEditChange() {
  auto text = [this](int id) { return m_edits[id]->text().toStdU16String(); };
  m_page.account = text(m_layout.account);
  WipeText(m_page.password);
  m_page.password = text(m_layout.password);
  WipeText(m_page.confirmation);
  m_page.confirmation = text(m_layout.confirmation);
  m_page.displayName = text(m_layout.displayName);
  m_page.computerName = text(m_layout.computerName);
  m_page.serial = text(m_layout.serial);
  NotifyChanged();
}

// m_host is declared before m_page and so is initialised first. The page is a child of the sheet,
// which deletes it.
AccountRegisterSheet::AccountRegisterSheet(std::unique_ptr<IAccountHost> host, const RegisterSheetLayout& layout,
                                           QWidget* parent)
    : PropertySheet(parent), m_host(std::move(host)), m_page(Child<AccountNewUserPage>(static_cast<QWidget*>(this), layout)) {
  setWindowTitle(QString::fromStdU16String(AccountString(*m_host, IDS_REGISTER_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  AddPage(m_page, u"新用户注册",
          platform::ui::PictureIconOr(layout.program, platform::ui::kStripRegisterPages, 0,
                                      style()->standardIcon(QStyle::SP_FileDialogNewFolder)));
  SetOkRule([this](platform::ui::PropertyPage*) { return ValidateNewUser(m_page->m_page) == NEW_USER_VALID; });
  // ClearReason runs first so a reason from an earlier refusal does not linger. Returning false
  // keeps the sheet open with what was typed.
  SetOkHandler([this] {
    m_page->ClearReason();
    const RegistrationResult result = RegisterNewUser(*m_host, m_page->m_page);
    if (result.registered) {
      m_registered = m_page->m_page.account;
      return true;
    }
    m_page->ShowReason(result.field, result.reason);
    return false;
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
  // Cancel is found by the name SetControlId gives id 2, the value the sheet returns after Cancel.
  if (auto* cancel = findChild<QPushButton*>(QStringLiteral("ctl_2"))) cancel->setText(QStringLiteral("取消"));
  setMinimumWidth(540);
}

AccountRegisterSheet::~AccountRegisterSheet() = default;

// Maps QDialog's Accepted and Rejected results to IDOK and IDCANCEL.
int AccountRegisterSheet::DoModal() { return exec() == QDialog::Accepted ? platform::ui::IDOK : platform::ui::IDCANCEL; }
