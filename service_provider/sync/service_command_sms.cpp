/*
 * Supplies the SMS pieces of the shared sync list handler: how one parsed message is written into
 * a record, and the kind table naming the command, mark setting, record database, fields, events
 * and trace texts. The constructor hands that table to CServiceCommandSyncList.
 */
#include "service_provider/sync/service_command_sms.h"

#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"

namespace {

HRESULT SetText(IDataBase* database, RECORD_FIELD field, const std::u16string& text) {
  return database->SetFieldString(field, text.c_str(), DWORD(text.size()));
}

// Fills the record the database is positioned on. It stops at the first failing write and returns
// that result. The direction is written as exactly one character, and an empty body leaves the
// text field unset.
HRESULT WriteSms(IDataBase* database, const SYNC_SMS_ITEM& sms) {
  HRESULT hr = SetText(database, SMS_FIELD_NUMBER, sms.address);
  if (SUCCEEDED(hr)) hr = database->SetFieldString(SMS_FIELD_DIRECTION, sms.direction, 1);
  if (SUCCEEDED(hr)) hr = database->SetInt64(SMS_FIELD_TIME, sms.time);
  if (SUCCEEDED(hr) && !sms.body.empty()) hr = SetText(database, SMS_FIELD_TEXT, sms.body);
  return hr;
}

const SYNC_LIST_KIND<SYNC_SMS_ITEM> kSmsKind = {
    {
        u"SYNC_SMS",
        "sms",
        SETTING_SYNC_SMS_TIME,
        RECORD_KIND_SMS,
        SMS_FIELD_TIME,
        SMS_FIELD_ID,
        kServiceStorageEventSynchronzeSMSFail,
        kServiceStorageEventSynchronzeSMSFinish,
        kServiceStorageEventSMS,
        u"CServiceCommandSMS",
        u"CServiceCommandSMS::SaveFile SMS add count = %d\r\n",
        u"CServiceCommandSMS::SMSUpdated exception\r\n",
    },
    ServiceCommandType("SCSM"),
    ParseSmsReply,
    WriteSms,
};

}  // namespace

CServiceCommandSMS::CServiceCommandSMS(IServicesProvider* owner) : CServiceCommandSyncList(owner, kSmsKind) {}
