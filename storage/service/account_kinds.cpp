/*
 * A fixed table of the three record kinds, with lookups over it by kind number and by change event
 * name. Both lookups scan in table order and give null when no row matches.
 */
#include "storage/service/account_kinds.h"

#include <iterator>

#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"

namespace {

const ACCOUNT_KIND kKinds[] = {
    {u"sms", u"sms", RECORD_KIND_SMS, kServiceStorageEventSMS, g_SmsSchemas, RECORD_SCHEMA_VERSIONS},
    {u"contact", u"contact", RECORD_KIND_CONTACT, kServiceStorageEventContact, g_ContactSchemas,
     RECORD_SCHEMA_VERSIONS},
    {u"call_log", u"call_log", RECORD_KIND_CALL_LOG, kServiceStorageEventCallLog, g_CallLogSchemas,
     RECORD_SCHEMA_VERSIONS},
};

}  // namespace

const ACCOUNT_KIND* GetAccountKinds(DWORD* count) {
  if (count) *count = DWORD(std::size(kKinds));
  return kKinds;
}

const ACCOUNT_KIND* FindAccountKind(DWORD kind) {
  for (const ACCOUNT_KIND& row : kKinds)
    if (static_cast<DWORD>(row.kind) == kind) return &row;
  return nullptr;
}

const ACCOUNT_KIND* FindAccountKindByEvent(const WCHAR* eventName) {
  // A null event name matches nothing and never reaches the comparison.
  if (!eventName) return nullptr;
  for (const ACCOUNT_KIND& row : kKinds)
    if (platform::WStrICmp(row.pszChangeEvent, eventName) == 0) return &row;
  return nullptr;
}
