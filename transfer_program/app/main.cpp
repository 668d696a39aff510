// Parcelwing: the file transfer and messaging program.
#include "platform/base/types.h"

// The program's log file, in the program's folder.
const WCHAR* ModuleLogFileName() { return u"Parcelwing.log"; }

int main() { return 0; }
