/*
 * Builds the About box: a standard computer icon, a frameless read-only line with the version
 * text, and an OK button that accepts the dialog.
 */
#include "main_program/dialogs/about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include "main_program/dialogs/qt_message_prompt.h"
#include "main_program/startup/app_startup.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/format.h"
#include "platform/ui/child.h"

using platform::ui::Child;

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  // The caption puts the loaded application title after a fixed prefix.
  setWindowTitle(QStringLiteral("关于 ") + QString::fromStdU16String(LoadMainString(IDS_APP_TITLE)));
  auto* icon = Child<QLabel>(static_cast<QWidget*>(this));
  icon->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(32, 32));
  auto* version = Child<QLineEdit>(static_cast<QWidget*>(this));
  SetControlId(version, 1141);
  version->setReadOnly(true);
  version->setFrame(false);
  // The loaded version string is a format, filled with the major, minor and build numbers in that
  // order.
  version->setText(QString::fromStdU16String(platform::Format(LoadMainString(IDS_ABOUT_VERSION), kOrbeamVersionMajor,
                                                              kOrbeamVersionMinor, kOrbeamBuildNumber)));
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  SetControlId(ok, 1);
  ok->setDefault(true);
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(icon, 0, 0, Qt::AlignTop);
  grid->addWidget(version, 0, 1);
  grid->addWidget(ok, 0, 2, Qt::AlignTop);
  // Only the version column stretches, so any extra width goes to the text.
  grid->setColumnStretch(1, 1);
  setMinimumWidth(380);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}
