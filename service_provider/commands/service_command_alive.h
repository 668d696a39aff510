// The keep-alive handler: an ALIVE document at the first idle step that comes at least
// the account's keep-alive interval after the previous decision; a gap of five minutes
// or more ends the session instead.
#pragma once

#include <string>

#include "service_provider/commands/service_command_handler.h"

class CServiceCommandAlive : public CServiceCommandHandler {
 public:
  // What CheckAliveTime decides.
  enum : DWORD { ALIVE_WAIT = 0, ALIVE_SEND = 1, ALIVE_END = 2 };
  // A gap of this many milliseconds since the last decision ends the session.
  static constexpr DWORD kEndAfterMs = 300000;

  // InitHandler's result is ignored.
  static IServiceCommandHandler* Create(IServicesProvider* owner);

  DWORD GetHandlerType() override;
  DWORD GetCommandNames(const WCHAR* const** names) override;
  // Action 1 with an ALIVE document, or action 2 (end the session); 0 when nothing is due.
  BOOL OnIdle(DWORD* action, CStreamBuffer* sendBuffer) override;

  // Reads the e-mail and the interval settings once, and the PC's MAC list.
  HRESULT InitHandler();
  // The first call starts the timer (ALIVE_WAIT); then, on the 32-bit tick count, which
  // may wrap: ALIVE_SEND once the interval has passed, ALIVE_END once kEndAfterMs has.
  DWORD CheckAliveTime();

 private:
  explicit CServiceCommandAlive(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

  HRESULT SendAlive(CStreamBuffer* sendBuffer);

  static const WCHAR* const s_pszCommandNames[1];

  std::u16string m_strEmail;
  std::u16string m_strMacs;
  DWORD m_dwInterval = 0;  // milliseconds
  DWORD m_dwLastTick = 0;  // of the last decision; 0 before the first idle step
};
