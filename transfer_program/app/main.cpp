// Parcelwing: the file transfer and messaging program.
#include <QApplication>

#include "platform/base/types.h"
#include "platform/proc/process_limits.h"
#include "platform/ui/application.h"
#include "transfer_program/app/ferrimont_app.h"

// The program's log file, in the program's folder.
const WCHAR* ModuleLogFileName() { return u"Parcelwing.log"; }

int main(int argc, char** argv) {
  platform::RaiseDescriptorLimit();  // an account holds a few descriptors
  QApplication application(argc, argv);
  platform::ui::StartApplication(application);
  CFerrimontApp app;
  int result = 0;
  if (app.InitInstance()) result = application.exec();
  const int exitResult = app.ExitInstance();
  return result != 0 ? result : exitResult;
}
