// The PC-actions handler: powers the PC off when a phone asks for it. The power-off
// goes through a seam, so that tests hand the handler a fake.
#pragma once

#include "platform/proc/process_launcher.h"
#include "service_provider/commands/service_command_handler.h"

class CServiceCommandPCActions : public CServiceCommandHandler {
 public:
  // With the machine's own power control.
  static IServiceCommandHandler* Create(IServicesProvider* owner);
  // With the given power control, which the caller keeps alive as long as the handler.
  static IServiceCommandHandler* Create(IServicesProvider* owner, platform::IPowerControl* power);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // "SHUTDOWN_PC" (A-Z case folded) powers the PC off; S_OK in every case, no reply.
  HRESULT RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer* receiveBuffer, DWORD* action,
                         CStreamBuffer* sendBuffer) override;

 private:
  CServiceCommandPCActions(IServicesProvider* owner, platform::IPowerControl* power)
      : CServiceCommandHandler(owner), m_pPower(power ? power : &m_systemPower) {}

  static const WCHAR* const s_pszCommandNames[1];

  platform::CSystemProcessLauncher m_launcher;
  platform::CSystemPowerControl m_systemPower{m_launcher};
  platform::IPowerControl* m_pPower;
};
