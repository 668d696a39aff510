/*
 * Builds the add-computer dialog in code from a layout description. It has a picture, a computer
 * name prefilled from the system's name, and a masked access-password field, arranged in a grid
 * with OK and Cancel. RunAccountAddComputerDialog runs it modally and copies both texts out only
 * when the user accepts.
 */
#include "account/ui/add_computer_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "account/ui/controls.h"
#include "account/new_user.h"
#include "platform/ui/prompt.h"

using account_ui::Control;
using account_ui::Label;

namespace {

constexpr int kComputerNameChars = 15;  // the system's 16-character buffer with its terminator

}  // namespace

AccountAddComputerDialog::AccountAddComputerDialog(const AddComputerLayout& layout, QWidget* parent)
    : QDialog(parent),
      m_computerName(Control<QLineEdit>(this, layout.computerName)),
      m_accessPassword(Control<QLineEdit>(this, layout.accessPassword)) {
  setWindowTitle(QStringLiteral("添加电脑"));
  m_accessPassword->setEchoMode(QLineEdit::Password);
  // For example, a 20-character system name is cut to its first 15 characters.
  m_computerName->setText(QString::fromStdU16String(::GetComputerNameText()).left(kComputerNameChars));

  auto* picture = Control<QLabel>(this, layout.picture);
  // The style's standard computer icon is passed as the alternative to the program's picture
  // resource.
  picture->setPixmap(platform::ui::PictureIconOr(layout.program, layout.pictureResource, 0,
                                                 style()->standardIcon(QStyle::SP_ComputerIcon))
                         .pixmap(layout.pictureSize, layout.pictureSize));
  auto* ok = Control<QPushButton>(this, platform::ui::IDOK, QStringLiteral("确定"));
  auto* cancel = Control<QPushButton>(this, platform::ui::IDCANCEL, QStringLiteral("取消"));
  ok->setDefault(true);

  auto* grid = platform::ui::Child<QGridLayout>(static_cast<QWidget*>(this));
  // The picture spans the three text rows in column 0, while the explanation spans columns 1 and 2
  // of row 0.
  grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(Label(this, QStringLiteral("本台电脑将被添加为手机信息的同步电脑。")), 0, 1, 1, 2);
  grid->addWidget(Label(this, QStringLiteral("电脑名称:")), 1, 1);
  grid->addWidget(m_computerName, 1, 2);
  grid->addWidget(Label(this, QStringLiteral("本地访问密码:")), 2, 1);
  grid->addWidget(m_accessPassword, 2, 2);
  account_ui::AddButtonRow(grid, 3, 3, ok, cancel);
  // Only the edit column stretches when the dialog widens.
  grid->setColumnStretch(2, 1);
  setMinimumWidth(380);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The password field is emptied when the dialog is destroyed.
AccountAddComputerDialog::~AccountAddComputerDialog() { m_accessPassword->clear(); }

std::u16string AccountAddComputerDialog::GetComputerNameText() const { return m_computerName->text().toStdU16String(); }

std::u16string AccountAddComputerDialog::GetAccessPasswordText() const {
  return m_accessPassword->text().toStdU16String();
}

bool RunAccountAddComputerDialog(const AddComputerLayout& layout, QWidget* parent, std::u16string* computerName,
                                 std::u16string* accessPassword) {
  AccountAddComputerDialog dialog(layout, parent);
  // A rejection, including closing the window, returns false and leaves both outputs as they were.
  if (dialog.exec() != QDialog::Accepted) return false;
  *computerName = dialog.GetComputerNameText();
  *accessPassword = dialog.GetAccessPasswordText();
  return true;
}
