// The service side of the service manager: the dispatcher that a service program runs on
// its main thread, the control handler's registration and the status reports.
//
// StartServiceCtrlDispatcherW succeeds only in a process that the manager started for the
// service of the table (VANTYX_SERVICE_NAME); elsewhere it fails at once with
// ERROR_FAILED_SERVICE_CONTROLLER_CONNECT. It runs the service main function on a thread
// of its own and then, on the calling thread, hands every control that arrives on the
// control channel to the registered handler (a control from a peer other than root or
// the service's own user is answered ERROR_ACCESS_DENIED and never reaches it); SIGTERM
// and SIGINT arrive as a stop control. Control connections are read side by side, each
// with a short deadline for its request, so a silent client holds neither the others nor
// a stop.
// It returns once the service reported stopped and its main function has returned.
#pragma once

#include "platform/svc/service_manager.h"

namespace platform {

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, WCHAR** argv);
using LPHANDLER_FUNCTION = void (*)(DWORD control);

struct SERVICE_TABLE_ENTRYW {
  const WCHAR* lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};

// Where status reports go: the dispatcher's target writes the status file; tests pass
// their own.
class IServiceStatusTarget {
 public:
  virtual ~IServiceStatusTarget() = default;
  virtual bool Report(const SERVICE_STATUS& status) = 0;
};
using SERVICE_STATUS_HANDLE = IServiceStatusTarget*;

// The table ends with an entry whose name is null; only the first entry is run.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// Null (ERROR_SERVICE_NOT_IN_EXE) outside a running dispatcher or for another name.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const WCHAR* name, LPHANDLER_FUNCTION handler);
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status);

}  // namespace platform
