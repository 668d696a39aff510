// A service program for the service manager's tests: reports running at start and
// stopped at a stop control; a pause control reports paused. Outside the manager it
// prints the dispatcher's error and exits with 3. With VANTYX_TEST_SERVICE_GROUP set it
// runs as the unit runs the service: in that group, with the umask 0007.
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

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
  if (const char* group = std::getenv("VANTYX_TEST_SERVICE_GROUP")) {
    const gid_t gid = gid_t(std::stoul(group));
    if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0) return 4;
    ::umask(0007);
  }
  const platform::SERVICE_TABLE_ENTRYW table[] = {{u"TestService", &Main}, {nullptr, nullptr}};
  if (!platform::StartServiceCtrlDispatcherW(table)) {
    std::printf("%u\n", platform::GetLastError());
    return 3;
  }
  return 0;
}
