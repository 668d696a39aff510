// Sets the data folder's database aside (or removes it) through a manager of its own, as
// the install does while a program of this process still holds the database.
#pragma once

#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/storage_exports.h"
#include "common/module/app_data_folder.h"
#include "platform/dl/library.h"

namespace testing_support {

// Moves the database into `to` (empty: removes it); the process-wide manager stays as it
// is. What the mover's MoveDataBase answered, or E_FAIL without a database.
inline HRESULT SetDatabaseAside(const std::u16string& to) {
  const platform::HMODULE library = platform::LoadSharedLibrary(u"VantyxStorage.DLL");
  auto given = library ? reinterpret_cast<PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER>(
                             platform::GetLibrarySymbol(library, kServiceStorageGetGivenManager))
                       : nullptr;
  WCHAR* folder = nullptr;
  if (!given || !GetAppDataFolder(&folder)) return E_FAIL;
  IServiceStorageManager* mover = nullptr;
  const LONG opened = given(0, folder, &mover);
  delete[] folder;
  if (opened != 1 || !mover) return E_FAIL;
  const HRESULT hr = mover->MoveDataBase(to.empty() ? nullptr : to.c_str());
  mover->Release();
  return hr;
}

}  // namespace testing_support
