/*
 * Implements three side-bar actions. The first clears the login status in every account storage.
 * The second writes the start-new flag into the current user's profile. The third launches the
 * main program from this program's own folder. ResetLoginStatus first points the storage service
 * at the app-data folder when one is found. It then asks the manager for the account names and
 * hands each name to ResetOne.
 */
#include "transfer_program/shell/side_bar_system.h"

#include <memory>
#include <new>

#include "account/account_storage.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/desktop/registry_profile.h"
#include "transfer_program/shell/program_folders.h"

using platform::ComPtr;

namespace {

// Opens the named storage and, under a flush lock, wraps its setting in a local store, writes the
// login status as 0 and saves. A storage that is reported as opened but comes back null is treated
// as E_FAIL.
HRESULT ResetOne(IServiceStorageManager* manager, const WCHAR* name) {
  ComPtr<IServiceStorage> storage;
  HRESULT hr = manager->GetStorage(name, 0, storage.Put());
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  return WithAccountSetting(storage.Get(), StorageLockMode::kFlush, [](ISmartStore* setting) {
    // The nothrow new makes an allocation failure arrive as null, which the next line turns into
    // E_OUTOFMEMORY. Without it, the failure would throw inside the locked callback.
    auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
    if (!local) return E_OUTOFMEMORY;
    HRESULT hr = local->Attach(setting);
    if (FAILED(hr)) return hr;
    hr = local->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, 0);
    // The change is saved into the storage before the unlock writes it to the file.
    return SUCCEEDED(hr) ? local->Save() : hr;
  });
}

}  // namespace

HRESULT ResetLoginStatus() {
  WCHAR* folder = nullptr;
  if (GetAppDataFolder(&folder)) {
    // The folder text is released with delete[] when this block ends, after the initialize call
    // has used it. Without an app-data folder the initialize call is skipped, and the manager is
    // still requested.
    const std::unique_ptr<WCHAR[]> folderText(folder);
    CallServiceStorageInitialize(folder);
  }
  ComPtr<IServiceStorageManager> manager;
  HRESULT hr = GetStorageManager(manager.Put(), FALSE);
  if (FAILED(hr)) return hr;
  if (!manager) return E_FAIL;
  std::vector<std::u16string> names;
  // The listing result is kept aside and returned only after every listed name has been reset.
  // Names that were listed are therefore handled even when the listing reports failure. An empty
  // name stops the walk with E_FAIL.
  const HRESULT listed = ListedAccountNames(manager.Get(), &names);
  for (const std::u16string& name : names) {
    if (name.empty()) return E_FAIL;
    hr = ResetOne(manager.Get(), name.c_str());
    if (FAILED(hr)) return hr;
  }
  return listed;
}

void WriteStartNewFlag(const std::u16string& value) {
  // The section is made when missing: on a fresh profile the main program would otherwise read
  // no value and hand the start straight back.
  platform::desktop::RegistryProfile().WriteString(kStartNewSection, kStartNewValue, value);
}

HRESULT SideBarSystem::StartMainProgram() {
  const std::string folder = platform::Utf16ToUtf8(GetExeFolder());
  // The empty check must come before back(), which may not be called on an empty string. A folder
  // "C:/app" becomes "C:/app/" followed by kMainProgram, and a folder already ending in '/' is
  // used as it is.
  if (folder.empty()) return E_FAIL;
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += platform::Utf16ToUtf8(kMainProgram);
  // The launcher's boolean result is mapped to S_OK or E_FAIL.
  return m_launcher.Run(path, {path}, false, nullptr) ? S_OK : E_FAIL;
}
