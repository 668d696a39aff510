#include "service_provider/sync/service_command_sms.h"

#include <new>

#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"

namespace {

const SYNC_HANDLER_KIND kSmsKind = {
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
};

HRESULT SetText(IDataBase* database, RECORD_FIELD field, const std::u16string& text) {
  return database->SetFieldString(field, text.c_str(), DWORD(text.size()));
}

}  // namespace

const WCHAR* const CServiceCommandSMS::s_pszCommandNames[1] = {u"SYNC_SMS"};

CServiceCommandSMS::CServiceCommandSMS(IServicesProvider* owner)
    : CServiceCommandSync(owner, kSmsKind, SynchronizeHandler) {}

CServiceCommandSMS::~CServiceCommandSMS() { StopListening(); }

IServiceCommandHandler* CServiceCommandSMS::Create(IServicesProvider* owner) {
  auto* handler = new (std::nothrow) CServiceCommandSMS(owner);
  if (handler) handler->InitHandler();
  return handler;
}

DWORD CServiceCommandSMS::GetHandlerType() { return ServiceCommandType("SCSM"); }

DWORD CServiceCommandSMS::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  return 1;
}

HRESULT CServiceCommandSMS::SynchronizeHandler(void* context, IEvent* event) {
  return static_cast<CServiceCommandSMS*>(context)->OnSynchronizeEvent(event);
}

HRESULT CServiceCommandSMS::ParseReply(const BYTE* bytes, size_t size, std::u16string* mark, DWORD* count) {
  return ParseSmsReply(bytes, size, &m_messages, mark, count);
}

HRESULT CServiceCommandSMS::WriteItem(IDataBase* database, DWORD item) {
  const SYNC_SMS_ITEM& sms = m_messages[item];
  HRESULT hr = SetText(database, SMS_FIELD_NUMBER, sms.address);
  if (SUCCEEDED(hr)) hr = database->SetFieldString(SMS_FIELD_DIRECTION, sms.direction, 1);
  if (SUCCEEDED(hr)) hr = database->SetInt64(SMS_FIELD_TIME, sms.time);
  if (SUCCEEDED(hr) && !sms.body.empty()) hr = SetText(database, SMS_FIELD_TEXT, sms.body);
  return hr;
}
