/*
 * Builds the about dialog with a standard computer icon, a clickable service link and an OK button
 * laid out in a grid. Activating the link hands the target to the launcher. The link address comes
 * from the sync endpoints each time LinkUrl is called.
 */
#include "transfer_program/shell/ui/about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "common/net/endpoints.h"
#include "platform/ui/child.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

using platform::ui::Child;

namespace {

enum : int { IDC_PICTURE = 1022, IDC_LINK = 1027 };

}  // namespace

CAboutDlg::CAboutDlg(platform::ui::ILaunch& launch, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于岚屿坊"));
  // Each widget is created as a child of the dialog, and the numbered control ids let it be
  // addressed by those numbers.
  auto* picture = Child<QLabel>(static_cast<QWidget*>(this));
  SetPwControlId(picture, IDC_PICTURE);
  picture->setPixmap(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(48, 48));
  auto* link = Child<QLabel>(static_cast<QWidget*>(this));
  SetPwControlId(link, IDC_LINK);
  const QString url = LinkUrl();
  // The URL is HTML-escaped both in the href and in the shown text, so characters such as '&' or
  // '"' in the host cannot break the anchor markup.
  link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url.toHtmlEscaped(), url.toHtmlEscaped()));
  link->setTextFormat(Qt::RichText);
  link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // The lambda captures launch by reference, so the launcher must outlive the dialog's connection.
  connect(link, &QLabel::linkActivated, this, [&launch](const QString& target) { launch.OpenUrl(target.toStdU16String()); });
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  SetPwControlId(ok, platform::ui::IDOK);
  ok->setDefault(true);
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  // The picture spans two rows in column 0 and column 1 takes the extra width, so the link and
  // title line up beside the icon while OK stays at the right.
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("岚屿坊 ")), 0, 1);
  grid->addWidget(link, 1, 1);
  grid->addWidget(ok, 0, 2, Qt::AlignTop);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(360);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::LinkUrl() const {
  const SYNC_ENDPOINTS endpoints = GetSyncEndpoints();
  return QStringLiteral("http://") + QString::fromStdString(endpoints.webHost) +
         QString::fromStdU16String(kPwServicePage);
}
