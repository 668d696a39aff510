#include "main_program/app/orbeam_about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "main_program/startup/app_startup.h"
#include "main_program/startup/main_strings.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/base/format.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"

using platform::ui::Child;

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const QString title = QString::fromStdU16String(LoadMainString(IDS_APP_TITLE));
  setWindowTitle(QStringLiteral("关于 ") + title);
  auto* icon = Child<QLabel>(static_cast<QWidget*>(this));
  icon->setPixmap(platform::ui::PictureIconOr(platform::ui::Program::Orbeam, platform::ui::kPictureProgram, 0,
                                              style()->standardIcon(QStyle::SP_ComputerIcon))
                      .pixmap(48, 48));
  auto* name = Child<QLabel>(static_cast<QWidget*>(this), title);
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  name->setFont(bold);
  auto* version = Child<QLineEdit>(static_cast<QWidget*>(this));
  SetControlId(version, 1141);
  version->setReadOnly(true);
  version->setFrame(false);
  version->setText(QString::fromStdU16String(platform::Format(LoadMainString(IDS_ABOUT_VERSION), kOrbeamVersionMajor,
                                                              kOrbeamVersionMinor, kOrbeamBuildNumber)));
  // The version reads as a line of the dialog, not as a field.
  QPalette palette = version->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Window));
  version->setPalette(palette);
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  SetControlId(ok, 1);
  ok->setDefault(true);
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->setContentsMargins(16, 16, 16, 12);
  grid->setHorizontalSpacing(16);
  grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(version, 1, 1);
  grid->setRowMinimumHeight(2, 12);
  grid->addWidget(ok, 3, 0, 1, 2, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(380);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
