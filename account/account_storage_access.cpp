#include "account/account_storage_access.h"

#include <new>

using platform::ComPtr;

ComPtr<IServiceStorage> AccountStorage(IServiceStorageManager* manager, const std::u16string& account) {
  ComPtr<IServiceStorage> storage;
  if (!manager || FAILED(manager->GetStorage(account.c_str(), 0, storage.Put()))) return nullptr;
  return storage;
}

ComPtr<CLocalSmartStore> AccountSetting(IServiceStorage* storage) {
  ComPtr<ISmartStore> document;
  if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, document.Put(), 0) || !document) return nullptr;
  auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
  if (!local || FAILED(local->Attach(document.Get()))) return nullptr;
  return local;
}
