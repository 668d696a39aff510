/*
 * Creates the SCSE handler and reports its single command name entry, which is null, while
 * GetCommandNames still returns a count of 1.
 */
#include "service_provider/commands/service_command_setting.h"

#include <new>

const WCHAR* const CServiceCommandSetting::s_pszCommandNames[1] = {nullptr};

IServiceCommandHandler* CServiceCommandSetting::Create(IServicesProvider* owner) {
  return new (std::nothrow) CServiceCommandSetting(owner);
}

DWORD CServiceCommandSetting::GetHandlerType() { return ServiceCommandType("SCSE"); }

DWORD CServiceCommandSetting::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}
