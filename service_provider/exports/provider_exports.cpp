// The service provider library's one export and its log file.
#include <new>

#include "common/interfaces/windows_service_provider_interface.h"
#include "platform/base/types.h"
#include "service_provider/windows_service_provider.h"

#define PROVIDER_EXPORT extern "C" __attribute__((visibility("default")))

// The module's own log file; without this definition it would write the default one.
const WCHAR* ModuleLogFileName() { return u"VantyxWindowsServiceProvider.log"; }

PROVIDER_EXPORT IWindowsServiceProvider* GetWindowsServiceProvider() {
  return new (std::nothrow) CVantyxWindowsServiceProvider();
}
