#include "service_provider/sync/service_command_call_log.h"

#include <new>

#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"

namespace {

const SYNC_HANDLER_KIND kCallLogKind = {
    u"SYNC_CALLLOG",
    "calllog",
    SETTING_SYNC_CALL_LOG_TIME,
    RECORD_KIND_CALL_LOG,
    CALL_FIELD_TIME,
    CALL_FIELD_ID,
    kServiceStorageEventSynchronzeCALLLOGFail,
    kServiceStorageEventSynchronzeCallLogFinish,
    kServiceStorageEventCallLog,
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
  HRESULT hr = database->SetFieldString(CALL_FIELD_NUMBER, call.number.c_str(), DWORD(call.number.size()));
  if (SUCCEEDED(hr))
    hr = database->SetFieldString(CALL_FIELD_TYPE, call.typeText, DWORD(platform::WStrLen(call.typeText)));
  if (SUCCEEDED(hr)) hr = database->SetInt64(CALL_FIELD_TIME, call.time);
  if (SUCCEEDED(hr)) hr = database->SetUInt(CALL_FIELD_DURATION, call.duration);
  return hr;
}
