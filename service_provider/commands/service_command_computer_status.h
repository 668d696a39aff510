// The computer-status handler: one null command name, so it claims nothing; the base
// behaviour for everything else.
#pragma once

#include "service_provider/commands/service_command_handler.h"

class CServiceCommandComputerStatus : public CServiceCommandHandler {
 public:
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;

 private:
  explicit CServiceCommandComputerStatus(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

  static const WCHAR* const s_pszCommandNames[1];
};
