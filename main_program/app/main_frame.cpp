#include "main_program/app/main_frame.h"

#include "main_program/startup/main_strings.h"

CMainFrame::CMainFrame(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("main_frame"));
  setWindowTitle(QString::fromStdU16String(LoadMainString(IDS_APP_TITLE)));
}
