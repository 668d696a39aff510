/*
 * Builds the session's command handlers from a fixed table of creator functions and finds the
 * handler that claims a command name. CreateServiceCommandHandlers calls each non-null creator in
 * table order and keeps each handler it returns. FindServiceCommandHandler then scans that vector
 * in the same order, so where two handlers claim one name, the earlier table entry wins.
 */
#include "service_provider/commands/service_command_factory.h"

#include <new>

#include "service_provider/commands/service_command_setting.h"
#include "service_provider/sync/service_command_call_log.h"
#include "service_provider/sync/service_command_contact_upload.h"
#include "service_provider/sync/service_command_sms.h"

// One slot per handler type in a fixed order, each tagged with its four-letter type code. A null
// slot creates nothing, so only the contact upload, SMS, call log and setting handlers are built.
const PFN_CREATE_SERVICE_COMMAND_HANDLER g_pfnServiceCommandCreators[kServiceCommandCreatorCount] = {
    nullptr,                               // CServiceCommandLogin                 "SCLO"
    nullptr,                               // CServiceCommandFileUpload            "SCFU"
    nullptr,                               // CServiceCommandFileDownload          "SCFD"
    nullptr,                               // CServiceCommandDirectory             "SCDI"
    nullptr,                               // CServiceCommandAlive                 "SCAL"
    nullptr,                               // CServiceCommandPCActions             "SCPC"
    nullptr,                               // CServiceCommandContactDownload       "SCCD"
    CServiceCommandContactUpload::Create,  // CServiceCommandContactUpload   "SCCU"
    CServiceCommandSMS::Create,            // CServiceCommandSMS                   "SCSM"
    CServiceCommandCallLog::Create,        // CServiceCommandCallLog               "SCCL"
    CServiceCommandSetting::Create,        // CServiceCommandSetting               "SCSE"
    nullptr,                               // CServiceCommandComputerStatus        "SCCS"
    nullptr,                               // CServiceCommandMobileDeviceInfo      "SCMI"
    nullptr,                               // CServiceCommandPCActions, again      "SCPC"
    nullptr,                               // CServiceCommandAutoUpdate            "SCAU"
    nullptr,                               // CServiceCommandContactRestoreUpload  "SCCR"
};

void CreateServiceCommandHandlers(IServicesProvider* owner,
                                  std::vector<platform::ComPtr<IServiceCommandHandler>>* handlers) {
  // A null output vector creates nothing.
  if (!handlers) return;
  for (PFN_CREATE_SERVICE_COMMAND_HANDLER create : g_pfnServiceCommandCreators) {
    if (!create) continue;
    // Attach takes over the reference the creator returned; a creator that returns null is
    // skipped.
    auto handler = platform::ComPtr<IServiceCommandHandler>::Attach(create(owner));
    if (!handler) continue;
    try {
      // If growing the vector throws, the handler's reference is released as `handler` leaves
      // scope, and the loop goes on with the next creator.
      handlers->push_back(std::move(handler));
    } catch (const std::bad_alloc&) {
      // Left out, as a creator that failed.
    }
  }
}

IServiceCommandHandler* FindServiceCommandHandler(const std::vector<platform::ComPtr<IServiceCommandHandler>>& handlers,
                                                  const WCHAR* name) {
  if (!name) return nullptr;
  for (const auto& handler : handlers) {
    // The pointer is borrowed, not AddRef'd: it stays valid only while `handlers` holds the
    // handler.
    if (ServiceCommandHandlerClaims(handler.Get(), name)) return handler.Get();
  }
  return nullptr;
}
