/*
 * Builds the dialog that asks for a computer name and an access password. The name is prefilled
 * with this computer's name, and the password box hides what is typed. RunAddComputerDialog runs
 * the dialog modally and copies both texts out only when the user accepts.
 */
#include "main_program/dialogs/add_computer_dialog.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <memory>

#include "main_program/dialogs/qt_message_prompt.h"
#include "main_program/startup/startup_seams.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/prompt.h"

using platform::ui::Child;

namespace {

constexpr int kComputerNameChars = 15;  // the system's computer name buffer holds 16 with the terminator

}  // namespace

CAddComputerDialog::CAddComputerDialog(QWidget* parent)
    : QDialog(parent),
      m_computerName(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_accessPassword(Child<QLineEdit>(static_cast<QWidget*>(this))) {
  setWindowTitle(QStringLiteral("添加电脑"));
  SetControlId(m_computerName, 1007);
  SetControlId(m_accessPassword, 1080);
  m_accessPassword->setEchoMode(QLineEdit::Password);
  // The system name is cut to kComputerNameChars characters; for example, a 20-character name
  // keeps its first 15.
  m_computerName->setText(QString::fromStdU16String(GetComputerNameText()).left(kComputerNameChars));

  auto* icon = Child<QLabel>(static_cast<QWidget*>(this));
  SetControlId(icon, 646);
  // Uses the program's picture icon when there is one, and otherwise the style's computer icon.
  icon->setPixmap(platform::ui::PictureIconOr(platform::ui::Program::Orbeam, platform::ui::kPictureAddComputer, 0,
                                              style()->standardIcon(QStyle::SP_ComputerIcon))
                      .pixmap(32, 32));
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  auto* cancel = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("取消"));
  SetControlId(ok, platform::ui::IDOK);
  SetControlId(cancel, platform::ui::IDCANCEL);
  ok->setDefault(true);

  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  // The icon spans the three text rows of the first column.
  grid->addWidget(icon, 0, 0, 3, 1, Qt::AlignTop);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("本台电脑将被添加为手机信息的同步电脑。")), 0, 1,
                  1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("电脑名称:")), 1, 1);
  grid->addWidget(m_computerName, 1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("本地访问密码:")), 2, 1);
  grid->addWidget(m_accessPassword, 2, 2);
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), 3, 0, 1, 3);  // the grid owns it
  // Only the edit column stretches with the dialog.
  grid->setColumnStretch(2, 1);
  setMinimumWidth(360);

  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Both getters read the line edits directly, so they return the text as typed for as long as the
// dialog lives.
std::u16string CAddComputerDialog::ComputerName() const { return m_computerName->text().toStdU16String(); }

std::u16string CAddComputerDialog::AccessPassword() const { return m_accessPassword->text().toStdU16String(); }

// On Cancel the out strings are left untouched; they are written only after exec returns Accepted.
BOOL RunAddComputerDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword) {
  CAddComputerDialog dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return 0;
  *computerName = dialog.ComputerName();
  *accessPassword = dialog.AccessPassword();
  return 1;
}
