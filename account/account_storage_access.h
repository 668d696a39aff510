// An account's storage by name: how the account layer and the programs' hosts reach one
// account of the storage manager.
#pragma once

#include <string>

#include "common/interfaces/service_storage_manager_interface.h"

// The account's storage, or null (also for a null manager).
platform::ComPtr<IServiceStorage> AccountStorage(IServiceStorageManager* manager, const std::u16string& account);
