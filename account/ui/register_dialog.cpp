#include "account/ui/register_dialog.h"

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

enum : UINT { IDS_REGISTER_CAPTION = 342 };

}  // namespace

AccountNewUserPage::AccountNewUserPage(const RegisterSheetLayout& layout, QWidget* parent)
    : PropertyPage(parent), m_layout(layout) {
  const struct {
    int id;
    const char16_t* label;
    bool password;
  } rows[] = {
      {layout.account, u"登录帐号（邮箱或手机号）:", false}, {layout.password, u"密码(长度6-16字符):", true},
      {layout.confirmation, u"确认密码:", true},             {layout.displayName, u"用户显示名:", false},
      {layout.computerName, u"电脑显示名:", false},          {layout.serial, u"岚屿坊开机盒子SN", false},
  };
  auto* form = Child<QFormLayout>(static_cast<QWidget*>(this));
  auto* title = Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("新用户注册"));
  QFont bold = title->font();
  bold.setBold(true);
  title->setFont(bold);
  form->addRow(title);
  for (const auto& row : rows) {
    auto* edit = Control<QLineEdit>(this, row.id);
    if (row.password) edit->setEchoMode(QLineEdit::Password);
    form->addRow(QString::fromStdU16String(row.label), edit);
    m_edits.insert(row.id, edit);
  }
  FillNewUserPage(&m_page);
  m_edits[layout.displayName]->setText(QString::fromStdU16String(m_page.displayName));
  m_edits[layout.computerName]->setText(QString::fromStdU16String(m_page.computerName));
  // Connected after the start values: only the user's edits tell the sheet.
  for (QLineEdit* edit : m_edits) connect(edit, &QLineEdit::textEdited, this, &AccountNewUserPage::OnEditChange);
}

AccountNewUserPage::~AccountNewUserPage() {
  WipeText(m_page.password);
  WipeText(m_page.confirmation);
}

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

AccountRegisterSheet::AccountRegisterSheet(std::unique_ptr<IAccountHost> host, const RegisterSheetLayout& layout,
                                           QWidget* parent)
    : PropertySheet(parent), m_host(std::move(host)), m_page(Child<AccountNewUserPage>(static_cast<QWidget*>(this), layout)) {
  setWindowTitle(QString::fromStdU16String(AccountString(*m_host, IDS_REGISTER_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  AddPage(m_page, u"新用户注册",
          platform::ui::PictureIconOr(layout.program, platform::ui::kStripRegisterPages, 0,
                                      style()->standardIcon(QStyle::SP_FileDialogNewFolder)));
  SetOkRule([this](platform::ui::PropertyPage*) { return ValidateNewUser(m_page->m_page) == NEW_USER_VALID; });
  SetOkHandler([this] {
    PostRegistration(*m_host, m_page->m_page);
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
  if (auto* cancel = findChild<QPushButton*>(QStringLiteral("ctl_2"))) cancel->setText(QStringLiteral("取消"));
  setMinimumWidth(540);
}

AccountRegisterSheet::~AccountRegisterSheet() = default;

int AccountRegisterSheet::DoModal() { return exec() == QDialog::Accepted ? platform::ui::IDOK : platform::ui::IDCANCEL; }
