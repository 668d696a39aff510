// The settings pages' document for the account layer's tests: one account of the database,
// bound as a program binds it, and its shared folders as a list in memory that records
// what the pages asked of it.
#pragma once

#include <new>
#include <string>
#include <vector>

#include "account/account_document.h"
#include "account/account_storage.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"

namespace account_test {

class RecordingDocument final : public IAccountDocument {
 public:
  struct Folder {
    std::u16string path;
    bool shared;
  };
  std::u16string account;      // bound by BindAccount
  std::vector<Folder> folders;  // in order; a folder shared again keeps its place
  std::vector<std::string> calls;
  int locks = 0;  // LockStorage calls
  size_t failAddAt = 0;  // the AddSharedFolder call (counted from 1) that fails; 0: none

  bool BindAccount() override {
    calls.push_back("bind");
    platform::ComPtr<IServiceStorageManager> manager;
    if (FAILED(GetStorageManager(manager.Put(), TRUE)) || !manager || manager->GetStorageCount() == 0) return false;
    return SUCCEEDED(manager->GetStorage(account.c_str(), 0, m_storage.Put()));
  }
  IServiceStorage* GetStorage() override {
    if (m_storage) m_storage->AddRef();
    return m_storage.Get();
  }
  HRESULT LockStorage(StorageLockMode mode) override {
    ++locks;
    return m_storage ? m_storage->Lock(mode) : E_FAIL;
  }
  HRESULT UnlockStorage(StorageLockMode mode) override { return m_storage ? m_storage->Unlock(mode) : E_FAIL; }
  HRESULT GetSharedFolders(WCHAR*** paths, DWORD* count) override {
    std::vector<std::u16string> shared = Shared();
    *paths = nullptr;
    *count = 0;
    if (shared.empty()) return S_OK;
    *paths = new WCHAR*[shared.size()];
    for (const std::u16string& path : shared) (*paths)[(*count)++] = platform::WStrDup(std::u16string_view(path));
    return S_OK;
  }
  HRESULT DisableAllSharedFolders() override {
    calls.push_back("disable all");
    for (Folder& folder : folders) folder.shared = false;
    return S_OK;
  }
  HRESULT AddSharedFolder(const WCHAR* path) override {
    calls.push_back("add " + platform::Utf16ToUtf8(path));
    if (failAddAt != 0 && --failAddAt == 0) return E_FAIL;
    for (Folder& folder : folders) {
      if (folder.path != path) continue;
      folder.shared = true;
      return S_OK;
    }
    folders.push_back({path, true});
    return S_OK;
  }

  std::vector<std::u16string> Shared() const {
    std::vector<std::u16string> shared;
    for (const Folder& folder : folders)
      if (folder.shared) shared.push_back(folder.path);
    return shared;
  }

 private:
  platform::ComPtr<IServiceStorage> m_storage;
};

}  // namespace account_test
