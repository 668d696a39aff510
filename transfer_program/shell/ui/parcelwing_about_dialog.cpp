/*
 * The about box: the program's picture, its name in a larger bold font, a link to the service's
 * web page that opens through the launch interface, and an OK button. The controls are named with
 * SetPwControlId, and the layout is a two-column grid with the picture on the left.
 */
#include "transfer_program/shell/ui/parcelwing_about_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/link_label.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/ui/pw_message_prompt.h"

using platform::ui::Child;

namespace {

enum : int { IDC_PICTURE = 1022, IDC_LINK = 1027 };

}  // namespace

CAboutDlg::CAboutDlg(platform::desktop::ILaunch& launch, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("关于岚屿坊"));
  auto* picture = Child<QLabel>(static_cast<QWidget*>(this));
  SetPwControlId(picture, IDC_PICTURE);
  // The stored main picture is used when present; otherwise the style's computer icon is used.
  // Either way it is drawn at 48×48.
  picture->setPixmap(platform::ui::PictureIconOr(platform::ui::Program::Parcelwing, platform::ui::kPictureMain, 0,
                                                 style()->standardIcon(QStyle::SP_ComputerIcon))
                         .pixmap(48, 48));
  auto* name = Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("岚屿坊 "));
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  name->setFont(bold);
  auto* link = Child<platform::ui::LinkLabel>(static_cast<QWidget*>(this));
  SetPwControlId(link, IDC_LINK);
  const QString url = LinkUrl();
  // The link shows its own target address as its text.
  link->SetLink(url, url);
  connect(link, &QLabel::linkActivated, this, [&launch](const QString& target) { launch.OpenUrl(target.toStdU16String()); });
  auto* ok = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("确定"));
  SetPwControlId(ok, platform::ui::IDOK);
  ok->setDefault(true);
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->setContentsMargins(16, 16, 16, 12);
  grid->setHorizontalSpacing(16);
  // The picture spans rows 0 and 1 beside the name and the link. Row 2 is a 12-pixel gap, and OK
  // sits in row 3 across both columns, aligned right.
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(name, 0, 1);
  grid->addWidget(link, 1, 1);
  grid->setRowMinimumHeight(2, 12);
  grid->addWidget(ok, 3, 0, 1, 2, Qt::AlignRight);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(360);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

QString CAboutDlg::LinkUrl() const {
  // The web service's address as its requests reach it: scheme, host and port.
  return QString::fromStdString(WebPageUrl(platform::Utf16ToUtf8(kPwServicePage)));
}
