// An account's storage by name and a forwarding store over its setting document: how the
// account layer and the programs' hosts reach one account of the storage manager.
#pragma once

#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/settings/local_smart_store.h"

// The account's storage, or null (also for a null manager).
platform::ComPtr<IServiceStorage> AccountStorage(IServiceStorageManager* manager, const std::u16string& account);
// A forwarding store over the account's setting document (texts in this module's arrays),
// or null.
platform::ComPtr<CLocalSmartStore> AccountSetting(IServiceStorage* storage);
