#include "service_provider/sync/service_command_call_log.h"

#include <new>

#include "platform/base/wstr.h"

namespace {

// Columns of the call-log record database.
enum : DWORD { CALL_NUM = 0x4001, CALL_TP = 0x4002, CALL_DUR = 0x4003, CALL_DT = 0x4004, CALL_ID = 0x400A };

const SYNC_HANDLER_KIND kCallLogKind = {
    u"SYNC_CALLLOG",
    "calllog",
    0x70003,
    0x20003,
    CALL_DT,
    CALL_ID,
    u"ServiceStorageEventSynchronzeCALLLOGFail",
    u"ServiceStorageEventSynchronzeCallLogFinish",
    u"ServiceStorageEventCallLog",
    u"CServiceCommandCallLog",
    u"CServiceCommandCallLog::SaveFile CallLog add count = %d\r\n",
    u"CServiceCommandCALLLOG::CALL_LOGUpdated exception\r\n",
};

}  // namespace

const WCHAR* const CServiceCommandCallLog::s_pszCommandNames[1] = {u"SYNC_CALLLOG"};

CServiceCommandCallLog::CServiceCommandCallLog(IServicesProvider* owner)
    : CServiceCommandSync(owner, kCallLogKind, SynchronizeHandler) {}

CServiceCommandCallLog::~CServiceCommandCallLog() { StopListening(); }

IServiceCommandHandler* CServiceCommandCallLog::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandCallLog(owner);
  if (handler) handler->InitHandler();
  return handler;
}

DWORD CServiceCommandCallLog::GetHandlerType() { return ServiceCommandType("SCCL"); }

DWORD CServiceCommandCallLog::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandCallLog::SynchronizeHandler(void* context, IEvent* event) {
  return static_cast<CServiceCommandCallLog*>(context)->OnSynchronizeEvent(event);
}

HRESULT CServiceCommandCallLog::ParseReply(const BYTE* bytes, size_t size, std::u16string* mark, DWORD* count) {
  return ParseCallLogReply(bytes, size, &m_calls, mark, count);
}

HRESULT CServiceCommandCallLog::WriteItem(IDataBase* database, DWORD item) {
  const SYNC_CALL_ITEM& call = m_calls[item];
  HRESULT hr = database->SetFieldString(CALL_NUM, call.number.c_str(), DWORD(call.number.size()));
  if (SUCCEEDED(hr)) hr = database->SetFieldString(CALL_TP, call.typeText, DWORD(platform::WStrLen(call.typeText)));
  if (SUCCEEDED(hr)) hr = database->SetInt64(CALL_DT, call.time);
  if (SUCCEEDED(hr)) hr = database->SetUInt(CALL_DUR, call.duration);
  return hr;
}
