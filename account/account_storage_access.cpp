/*
 * Looks up one account's storage from a manager, turning a null manager or a failed lookup into
 * null.
 */
#include "account/account_storage_access.h"

using platform::ComPtr;

ComPtr<IServiceStorage> AccountStorage(IServiceStorageManager* manager, const std::u16string& account) {
  ComPtr<IServiceStorage> storage;
  if (!manager || FAILED(manager->GetStorage(account.c_str(), 0, storage.Put()))) return nullptr;
  return storage;
}
