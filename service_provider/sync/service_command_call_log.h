// CServiceCommandCallLog: "SYNC_CALLLOG" and kServiceStorageEventSynchronzeAll copy the calls
// that the sync service holds for the account into its call-log record database.
#pragma once

#include "service_provider/sync/service_command_sync_list.h"
#include "service_provider/sync/sync_servlet.h"

class CServiceCommandCallLog final : public CServiceCommandSyncList<CServiceCommandCallLog, SYNC_CALL_ITEM> {
 private:
  friend CServiceCommandSyncList;
  explicit CServiceCommandCallLog(IServicesProvider* owner);
  ~CServiceCommandCallLog() override = default;
};
