/*
 * InitHandler reads the account's e-mail and keep-alive interval under a read lock, and the PC's
 * MAC list, once. Each idle step then asks CheckAliveTime whether to wait, send or end. Sending
 * and ending both save an ALIVE document to the send buffer, carrying the stored e-mail, MAC list
 * and interval, and report the decision as the action.
 */
#include "service_provider/commands/service_command_alive.h"

#include <new>

#include "common/net/mac_addresses.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/sync/clock.h"
#include "service_provider/base/service_strings.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;


// Ids under which SendAlive stores the e-mail, the MAC list and the interval in the ALIVE
// document.
constexpr DWORD kParamEmail = 0x10022;
constexpr DWORD kParamMacs = 0x10024;
constexpr DWORD kParamFrequence = 0x10025;

constexpr const WCHAR* kAlive = u"ALIVE";

}  // namespace

const WCHAR* const CServiceCommandAlive::s_pszCommandNames[1] = {kAlive};

IServiceCommandHandler* CServiceCommandAlive::Create(IServicesProvider* owner) {
  CServiceCommandAlive* handler = new (std::nothrow) CServiceCommandAlive(owner);
  // InitHandler's result is dropped: a failed read can leave the interval at 0, so every idle step
  // after the first is then due.
  if (handler) handler->InitHandler();
  return handler;
}

DWORD CServiceCommandAlive::GetHandlerType() { return ServiceCommandType("SCAL"); }

DWORD CServiceCommandAlive::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandAlive::InitHandler() {
  if (!GetOwner()) return E_UNEXPECTED;
  m_strEmail.clear();
  m_strMacs.clear();
  m_dwInterval = 0;
  m_dwLastTick = 0;
  try {
    return WithAccountSetting(StorageLockMode::kRead, [this](ISmartStore* setting) {
      OutText email;
      HRESULT hr = setting->GetString(SETTING_ACCOUNT_EMAIL, nullptr, &email.pszText, &email.cchText);
      if (SUCCEEDED(hr)) m_strEmail = email.Str();
      // Each read runs only if the previous one succeeded, so a missing e-mail also leaves the
      // interval and the MAC list unread.
      if (SUCCEEDED(hr)) hr = setting->GetUInt(SETTING_ACCOUNT_ACLIVE_FREQUENCE, nullptr, &m_dwInterval);
      if (SUCCEEDED(hr)) {
        OutText macs;
        hr = GetMacAddresses(&macs.pszText);
        if (SUCCEEDED(hr) && macs.pszText) m_strMacs = macs.pszText;
      }
      return hr;
    });
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandAlive::InitHandler exception");
    return E_FAIL;
  }
}

DWORD CServiceCommandAlive::CheckAliveTime() {
  const DWORD now = platform::GetTickCount();
  if (m_dwLastTick == 0) {
    m_dwLastTick = now;
    return ALIVE_WAIT;
  }
  const DWORD elapsed = now - m_dwLastTick;  // unsigned: right across a wrap of the tick count
  DWORD result;
  // Example: with interval 60000, an elapsed 61000 gives ALIVE_SEND; an elapsed 300000 or more
  // gives ALIVE_END whether or not the interval has passed.
  if (elapsed >= m_dwInterval) {
    result = elapsed < kEndAfterMs ? ALIVE_SEND : ALIVE_END;
  } else {
    result = elapsed < kEndAfterMs ? ALIVE_WAIT : ALIVE_END;
  }
  // Waiting keeps the old tick so the gap keeps growing; sending or ending restarts it.
  if (result != ALIVE_WAIT) m_dwLastTick = now;
  return result;
}

BOOL CServiceCommandAlive::OnIdle(DWORD* action, CStreamBuffer* sendBuffer) {
  const DWORD result = CheckAliveTime();
  // A failed send reports nothing, and because the tick was already reset, the next attempt waits
  // a full interval.
  if (result == ALIVE_WAIT || FAILED(SendAlive(sendBuffer))) return 0;
  if (action) *action = result;
  return 1;
}

HRESULT CServiceCommandAlive::SendAlive(CStreamBuffer* sendBuffer) {
  if (!sendBuffer) return E_INVALIDARG;
  ComPtr<IServiceProtocol> document;
  HRESULT hr = CreateProtocol(document.Put(), IDS_PROTOCOL_ALIVE);
  if (FAILED(hr)) return hr;
  // Each step runs only while all earlier ones succeeded, so the buffer receives nothing unless
  // every field was set.
  hr = StampCommand(document.Get(), kAlive);
  if (SUCCEEDED(hr)) hr = document->SetStringAt(kParamEmail, nullptr, kAlive, m_strEmail.c_str());
  if (SUCCEEDED(hr)) hr = document->SetStringAt(kParamMacs, nullptr, kAlive, m_strMacs.c_str());
  if (SUCCEEDED(hr)) hr = document->SetUIntAt(kParamFrequence, nullptr, kAlive, m_dwInterval);
  if (SUCCEEDED(hr)) hr = document->SaveToStream(sendBuffer);
  return hr;
}
