// Orbeam: the main desktop program.
#include <QApplication>

#include "main_program/app/vantyx_app.h"
#include "platform/proc/process_limits.h"
#include "platform/ui/application.h"

// The program's log file, in the program's folder.
const WCHAR* ModuleLogFileName() { return u"Orbeam.log"; }

int main(int argc, char** argv) {
  platform::RaiseDescriptorLimit();  // an account holds a few descriptors
  QApplication application(argc, argv);
  platform::ui::StartApplication(application);
  CVantyxApp app;
  int result = 0;
  if (app.InitInstance()) result = application.exec();
  const int exitResult = app.ExitInstance();
  return result != 0 ? result : exitResult;
}
