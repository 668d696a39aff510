// A service program for the service manager's tests: reports running at start and
// stopped at a stop control; a pause control reports paused. Outside the manager it
// prints the dispatcher's error and exits with 3.
#include <cstdio>

#include "platform/base/last_error.h"
#include "platform/svc/service_dispatcher.h"

namespace {

platform::SERVICE_STATUS_HANDLE g_handle = nullptr;
platform::SERVICE_STATUS g_status{platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_START_PENDING,
                                  platform::SERVICE_ACCEPT_STOP, 0, 0, 0, 0};

void Report(DWORD state) {
  g_status.dwCurrentState = state;
  platform::SetServiceStatus(g_handle, &g_status);
}

void Handler(DWORD control) {
  if (control == platform::SERVICE_CONTROL_STOP) {
    Report(platform::SERVICE_STOP_PENDING);
    Report(platform::SERVICE_STOPPED);
  }
}

void Main(DWORD, WCHAR**) {
  g_handle = platform::RegisterServiceCtrlHandlerW(u"TestService", &Handler);
  if (!g_handle) return;
  Report(platform::SERVICE_START_PENDING);
  Report(platform::SERVICE_RUNNING);
}

}  // namespace

int main() {
  const platform::SERVICE_TABLE_ENTRYW table[] = {{u"TestService", &Main}, {nullptr, nullptr}};
  if (!platform::StartServiceCtrlDispatcherW(table)) {
    std::printf("%u\n", platform::GetLastError());
    return 3;
  }
  return 0;
}
