// CAboutDlg: the program's picture, its name and a link to the service's web page; OK
// closes it.
#pragma once

#include <QDialog>

#include "platform/desktop/launch.h"

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  // The link opens through `launch`.
  explicit CAboutDlg(platform::desktop::ILaunch& launch, QWidget* parent = nullptr);

  // The link's target: the service's web address.
  QString LinkUrl() const;
};
