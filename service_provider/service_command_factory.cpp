/*
 * Builds a session's command handlers from a fixed table of creator functions, and finds the
 * handler that takes a document by its name. CreateServiceCommandHandlers calls the creators in
 * table order and keeps each handler that was made. FindServiceCommandHandler searches that list
 * in the same order and returns the first handler that claims the name. The table order therefore
 * decides which handler gets a name that two handlers claim.
 */
#include "service_provider/service_command_factory.h"

#include <new>

#include "service_provider/commands/service_command_alive.h"
#include "service_provider/commands/service_command_auto_update.h"
#include "service_provider/commands/service_command_computer_status.h"
#include "service_provider/commands/service_command_directory.h"
#include "service_provider/commands/service_command_file_download.h"
#include "service_provider/commands/service_command_file_upload.h"
#include "service_provider/commands/service_command_login.h"
#include "service_provider/commands/service_command_mobile_device_info.h"
#include "service_provider/commands/service_command_pc_actions.h"
#include "service_provider/commands/service_command_setting.h"
#include "service_provider/sync/service_command_call_log.h"
#include "service_provider/sync/service_command_contact_download.h"
#include "service_provider/sync/service_command_contact_restore.h"
#include "service_provider/sync/service_command_contact_upload.h"
#include "service_provider/sync/service_command_sms.h"

namespace {

// The creators without the test overloads' seams.
IServiceCommandHandler* CreateDirectoryHandler(IServicesProvider* owner) {
  return CServiceCommandDirectory::Create(owner);
}
IServiceCommandHandler* CreatePCActions(IServicesProvider* owner) { return CServiceCommandPCActions::Create(owner); }

}  // namespace

// The order of the entries is the order of creation, of lookup and of idle steps. One handler is
// built per entry, so an entry listed twice gives two separate handlers.
const PFN_CREATE_SERVICE_COMMAND_HANDLER g_pfnServiceCommandCreators[kServiceCommandCreatorCount] = {
    CServiceCommandLogin::Create,    // CServiceCommandLogin                 "SCLO"
    CServiceCommandFileUpload::Create,  // CServiceCommandFileUpload            "SCFU"
    CServiceCommandFileDownload::Create,  // CServiceCommandFileDownload          "SCFD"
    CreateDirectoryHandler,          // CServiceCommandDirectory             "SCDI"
    CServiceCommandAlive::Create,    // CServiceCommandAlive                 "SCAL"
    CreatePCActions,                 // CServiceCommandPCActions             "SCPC"
    CServiceCommandContactDownload::Create,  // CServiceCommandContactDownload       "SCCD"
    CServiceCommandContactUpload::Create,  // CServiceCommandContactUpload         "SCCU"
    CServiceCommandSMS::Create,      // CServiceCommandSMS                   "SCSM"
    CServiceCommandCallLog::Create,  // CServiceCommandCallLog               "SCCL"
    CServiceCommandSetting::Create,  // CServiceCommandSetting               "SCSE"
    CServiceCommandComputerStatus::Create,  // CServiceCommandComputerStatus        "SCCS"
    CServiceCommandMobileDeviceInfo::Create,  // CServiceCommandMobileDeviceInfo      "SCMI"
    CreatePCActions,                 // CServiceCommandPCActions, again      "SCPC"
    CServiceCommandAutoUpdate::Create,  // CServiceCommandAutoUpdate            "SCAU"
    CServiceCommandContactRestoreUpload::Create,  // CServiceCommandContactRestoreUpload  "SCCR"
};

void CreateServiceCommandHandlers(IServicesProvider* owner,
                                  std::vector<platform::ComPtr<IServiceCommandHandler>>* handlers) {
  // A null list gets nothing, and no creator is called.
  if (!handlers) return;
  for (PFN_CREATE_SERVICE_COMMAND_HANDLER create : g_pfnServiceCommandCreators) {
    if (!create) continue;
    // Attach takes over the creator's one reference without adding another. A creator that returns
    // null is left out, so the list can be shorter than the table and its positions need not match
    // the table's indexes.
    auto handler = platform::ComPtr<IServiceCommandHandler>::Attach(create(owner));
    if (!handler) continue;
    // If push_back cannot allocate, only this handler is dropped, and the loop goes on with the
    // rest of the table.
    try {
      handlers->push_back(std::move(handler));
    } catch (const std::bad_alloc&) {
      // Left out, as a creator that failed.
    }
  }
}

IServiceCommandHandler* FindServiceCommandHandler(const std::vector<platform::ComPtr<IServiceCommandHandler>>& handlers,
                                                  const WCHAR* name) {
  // A null name matches no handler.
  if (!name) return nullptr;
  for (const auto& handler : handlers) {
    // The pointer is borrowed from the list without an AddRef, so it stays valid only while the
    // list holds that handler.
    if (ServiceCommandHandlerClaims(handler.Get(), name)) return handler.Get();
  }
  return nullptr;
}
