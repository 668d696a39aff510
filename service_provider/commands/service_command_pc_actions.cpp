#include "service_provider/commands/service_command_pc_actions.h"

#include <new>

#include "common/trace/trace.h"
#include "platform/base/wstr.h"

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;

}  // namespace

const WCHAR* const CServiceCommandPCActions::s_pszCommandNames[1] = {u"SHUTDOWN_PC"};

IServiceCommandHandler* CServiceCommandPCActions::Create(IServicesProvider* owner) { return Create(owner, nullptr); }

IServiceCommandHandler* CServiceCommandPCActions::Create(IServicesProvider* owner, platform::IPowerControl* power) {
  return new (std::nothrow) CServiceCommandPCActions(owner, power);
}

DWORD CServiceCommandPCActions::GetHandlerType() { return ServiceCommandType("SCPC"); }

DWORD CServiceCommandPCActions::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandPCActions::RecieveCommand(const WCHAR* name, IServiceProtocol*, CStreamBuffer*, DWORD*,
                                                 CStreamBuffer*) {
  if (!name || platform::WStrICmp(name, s_pszCommandNames[0]) != 0) return S_OK;
  // A fixed program with a fixed argument vector: nothing of the document reaches it, and
  // the session thread waits for it a bounded time. A failure is only traced.
  if (!m_pPower->PowerOff()) TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandPCActions power-off failed");
  return S_OK;
}
