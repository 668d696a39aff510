/*
 * Builds the add-computer dialog, which has a computer-name field prefilled from the system name,
 * a masked password field, and OK and Cancel buttons. RunComputerAddDialog shows it modally and
 * copies both texts out only when OK closes it.
 */
#include "transfer_program/shell/ui/add_computer_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <memory>

#include "common/account/new_user.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

using platform::ui::Child;

namespace {

enum : int { IDC_PICTURE = 112, IDC_COMPUTER_NAME = 1072, IDC_ACCESS_PASSWORD = 1073 };
constexpr int kComputerNameChars = 15;  // the system's 16-character buffer with its terminator

}  // namespace

// Both line edits are created in the member initializers with the dialog as their parent; this
// works because the QDialog base is fully built before any member is initialized.
CDlgComputerAdd::CDlgComputerAdd(QWidget* parent)
    : QDialog(parent),
      m_computerName(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_accessPassword(Child<QLineEdit>(static_cast<QWidget*>(this))) {
  setWindowTitle(QStringLiteral("添加电脑"));
  SetPwControlId(m_computerName, IDC_COMPUTER_NAME);
  SetPwControlId(m_accessPassword, IDC_ACCESS_PASSWORD);
  m_accessPassword->setEchoMode(QLineEdit::Password);
  // A longer system name is cut to its first 15 characters.
  m_computerName->setText(QString::fromStdU16String(::GetComputerNameText()).left(kComputerNameChars));

  auto* picture = Child<QLabel>(static_cast<QWidget*>(this));
  SetPwControlId(picture, IDC_PICTURE);
  // The program's main picture icon is used at 48 by 48, with the standard computer icon passed as
  // the alternative.
  picture->setPixmap(platform::ui::PictureIconOr(platform::ui::Program::Parcelwing, platform::ui::kPictureMain, 0,
                                                 style()->standardIcon(QStyle::SP_ComputerIcon))
                         .pixmap(48, 48));
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  auto* cancel = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取消"));
  SetPwControlId(ok, platform::ui::IDOK);
  SetPwControlId(cancel, platform::ui::IDCANCEL);
  ok->setDefault(true);

  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  // The picture spans three rows in column 0, and the caption spans columns 1 and 2. Labels and
  // fields fill rows 1 and 2, and column 2 takes the extra width.
  grid->addWidget(picture, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("本台电脑将被添加为手机信息的同步电脑。")), 0, 1,
                  1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("电脑名称:")), 1, 1);
  grid->addWidget(m_computerName, 1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("本地访问密码:")), 2, 1);
  grid->addWidget(m_accessPassword, 2, 2);
  // The button row pushes OK and Cancel to the right with a stretch. The unique_ptr holds the
  // layout only until it is handed to the grid.
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), 3, 0, 1, 3);  // the grid owns it
  grid->setColumnStretch(2, 1);
  setMinimumWidth(380);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// The child widgets still exist here, since Qt deletes children after this body runs. The typed
// password is therefore cleared from its field before the dialog is torn down.
CDlgComputerAdd::~CDlgComputerAdd() { m_accessPassword->clear(); }

std::u16string CDlgComputerAdd::GetComputerNameText() const { return m_computerName->text().toStdU16String(); }

std::u16string CDlgComputerAdd::GetAccessPasswordText() const { return m_accessPassword->text().toStdU16String(); }

// Both pointers must be non-null. On Cancel or close they are left untouched.
bool RunComputerAddDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword) {
  CDlgComputerAdd dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  *computerName = dialog.GetComputerNameText();
  *accessPassword = dialog.GetAccessPasswordText();
  return true;
}
