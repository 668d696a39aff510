// CServiceCommandSMS: "SYNC_SMS" and kServiceStorageEventSynchronzeAll copy the messages
// that the sync service holds for the account into its SMS record database.
#pragma once

#include "service_provider/sync/service_command_sync_list.h"
#include "service_provider/sync/sync_servlet.h"

class CServiceCommandSMS final : public CServiceCommandSyncList<CServiceCommandSMS, SYNC_SMS_ITEM> {
 private:
  friend CServiceCommandSyncList;
  explicit CServiceCommandSMS(IServicesProvider* owner);
  ~CServiceCommandSMS() override = default;
};
