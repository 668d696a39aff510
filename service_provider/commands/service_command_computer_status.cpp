/*
 * Creates a handler of type SCCS whose one command name is null; GetCommandNames still reports a
 * count of 1, and all other behaviour is CServiceCommandHandler's.
 */
#include "service_provider/commands/service_command_computer_status.h"

#include <new>

const WCHAR* const CServiceCommandComputerStatus::s_pszCommandNames[1] = {nullptr};

IServiceCommandHandler* CServiceCommandComputerStatus::Create(IServicesProvider* owner) {
  return new (std::nothrow) CServiceCommandComputerStatus(owner);
}

DWORD CServiceCommandComputerStatus::GetHandlerType() { return ServiceCommandType("SCCS"); }

DWORD CServiceCommandComputerStatus::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}
