/*
 * Ties the call-log synchronisation to the shared list command. kCallLogKind gives
 * CServiceCommandSyncList the command and trace names, the sync-time setting, the record kind, the
 * time and key columns, the fail, finish and change event names, and the type tag. It also gives
 * it ParseCallLogReply and WriteCall, which stores one parsed call into the current record. The
 * constructor only passes the owner and that table to the base.
 */
#include "service_provider/sync/service_command_call_log.h"

#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"

namespace {

// The four columns are written in order and the first failure stops the rest; any columns already
// written stay written.
HRESULT WriteCall(IDataBase* database, const SYNC_CALL_ITEM& call) {
  HRESULT hr = database->SetFieldString(CALL_FIELD_NUMBER, call.number.c_str(), DWORD(call.number.size()));
  if (SUCCEEDED(hr))
    hr = database->SetFieldString(CALL_FIELD_TYPE, call.typeText, DWORD(platform::WStrLen(call.typeText)));
  if (SUCCEEDED(hr)) hr = database->SetInt64(CALL_FIELD_TIME, call.time);
  if (SUCCEEDED(hr)) hr = database->SetUInt(CALL_FIELD_DURATION, call.duration);
  return hr;
}

const SYNC_LIST_KIND<SYNC_CALL_ITEM> kCallLogKind = {
    {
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
    },
    ServiceCommandType("SCCL"),
    ParseCallLogReply,
    WriteCall,
};

}  // namespace

CServiceCommandCallLog::CServiceCommandCallLog(IServicesProvider* owner)
    : CServiceCommandSyncList(owner, kCallLogKind) {}
