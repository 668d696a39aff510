// A new database file and its accounts, for the benchmarks that drive a handler over an
// account's storage.
#pragma once

#include <string>

#include "platform/base/convert.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"

namespace bench {

// A new database file in `folder`, opened by a manager of this process.
inline platform::ComPtr<CServiceStorageManager> OpenNewDataBaseFile(const std::string& folder) {
  std::u16string path;
  FormDataBasePath(platform::Utf8ToUtf16(folder).c_str(), &path);
  CreateDataBaseFile(path);
  auto manager = platform::ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
  manager->InitData(path.c_str());
  return manager;
}

// A new account of `manager` ("bench<n>@example.com", numbered in this process), handed out.
inline platform::ComPtr<IServiceStorage> NewAccount(CServiceStorageManager* manager) {
  static int s_accounts = 0;
  const std::u16string name = u"bench" + platform::Utf8ToUtf16(std::to_string(++s_accounts)) + u"@example.com";
  manager->Lock(StorageLockMode::kWrite);
  manager->CreateStorage(name.c_str());
  manager->Unlock(StorageLockMode::kWrite);
  platform::ComPtr<IServiceStorage> account;
  manager->GetStorage(name.c_str(), 0, account.Put());
  return account;
}

}  // namespace bench
