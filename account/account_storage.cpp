/*
 * Creates and configures account storages through the process-wide storage manager.
 * GetStorageManager hands out the manager, reopening the database when the one open was moved.
 * CreateAccountStorage makes the account under the manager's write lock, then fills its setting
 * document under the account's own write lock (the account values, then the default shared
 * folders), saves, commits, and only then dispatches the create event. SetDefaultLoginAccount
 * walks the listed accounts and sets each one's default flag, and the folder helpers build desktop
 * and common-documents paths and hand out new copies.
 */
#include "account/account_storage.h"

#include <memory>
#include <new>
#include <string>

#include "common/account/account_strings.h"
#include "common/events/event.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/fs/folders.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/fs/users_own_folder.h"

namespace {

using platform::ComPtr;

// The database file's name in the app data folder; GetStorageManager creates the database only
// when no entry of this name exists there.
constexpr WCHAR kDataBaseFile[] = u"VantyxStorage.db";
constexpr char kProductFolder[] = "Vantyx";
constexpr char kProgramFolder[] = "Orbeam";

// Written as texts after the account's own values, in this order.
constexpr struct {
  DWORD id;
  const WCHAR* text;
} kNewAccountTexts[] = {
    {SETTING_ACCOUNT_LOG_CONTACT, u"1"},     {SETTING_ACCOUNT_LOG_SMS, u"1"},
    {SETTING_ACCOUNT_LOG_CALL, u"1"},        {SETTING_ACCOUNT_STATUS_COMPUTER, u"1"},
    {SETTING_SHARED_FLAGS, u"1"},            {SETTING_FOLDERS_MAX_ID, u"1"},
    {SETTING_ACCOUNT_LOGIN_DISABLE, u"1"},
};

std::u16string Wide(const std::string& path) { return platform::Utf8ToUtf16(path); }

// Copies the text into a new WCHAR array for an out-parameter; *out is left untouched when the
// copy fails.
HRESULT HandOut(const std::u16string& text, WCHAR** out) {
  WCHAR* copy = platform::WStrDup(std::u16string_view(text));
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}

// Writes a new account's values in a fixed order: the e-mail, whose failure returns at once, the
// access code, the five credential and computer texts, the login flags, the download path and the
// constant texts. Each later step runs only while hr succeeds, so the first failure is returned
// and whatever was written before it stays.
HRESULT WriteAccountSettings(ISmartStore* setting, const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                             const WCHAR* displayName, const WCHAR* computerName, const WCHAR* serial,
                             const WCHAR* receiveFolder, const WCHAR* accessPassword,
                             const NewAccountOptions& options) {
  HRESULT hr = setting->SetString(SETTING_ACCOUNT_EMAIL, nullptr, account);
  if (FAILED(hr)) return hr;
  // Its result is not checked, so this write never stops the ones after it.
  setting->SetString(SETTING_ACCOUNT_LOGIN_ACCESSCODE, nullptr, accessPassword);  // none at registration
  const struct {
    DWORD id;
    const WCHAR* text;
  } values[] = {
      {SETTING_ACCOUNT_PASSWORD, password},          {SETTING_ACCOUNT_COMPUTER_MAC, macs},
      {SETTING_ACCOUNT_USER_NAME, displayName},      {SETTING_ACCOUNT_COMPUTER_NAME, computerName},
      {SETTING_ACCOUNT_VNQ_ID, serial ? serial : u""},
  };
  for (const auto& v : values) {
    hr = setting->SetString(v.id, nullptr, v.text);
    if (FAILED(hr)) return hr;
  }
  // login_default is set to 1 for every new account; SetDefaultLoginAccount is what sets it to 0
  // on the other accounts.
  hr = setting->SetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, 1);
  // With the default options (bLoginState FALSE) neither login_auto nor login_status is written.
  if (SUCCEEDED(hr) && options.bLoginState)
    hr = setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, options.uAutoLogin);
  if (SUCCEEDED(hr) && options.bLoginState)
    hr = setting->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, options.bLoggedIn ? 1 : 0);
  if (SUCCEEDED(hr)) hr = setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, receiveFolder);
  // The constant texts are written only while every earlier write succeeded; the loop stops at the
  // first failure.
  for (const auto& t : kNewAccountTexts) {
    if (FAILED(hr)) break;
    hr = setting->SetString(t.id, nullptr, t.text);
  }
  return hr;
}

// Runs the creation in two locked phases: the manager's write lock around CreateStorage, whose
// guard ends before the account is opened, then the account's write lock around every setting
// write, the save and the commit. Any failing step returns at once and nothing done before it is
// undone.
HRESULT CreateStorageSteps(const WCHAR* account, const WCHAR* password, const WCHAR* macs, const WCHAR* displayName,
                           const WCHAR* computerName, const WCHAR* serial, const WCHAR* receiveFolder,
                           const WCHAR* accessPassword, const NewAccountOptions& options) {
  ComPtr<IServiceStorageManager> manager;
  HRESULT hr = GetStorageManager(manager.Put(), TRUE);
  if (FAILED(hr)) return hr;
  if (!manager) return E_FAIL;
  {
    // CommitAfter receives CreateStorage's result, and the guard's scope closes here, so the
    // manager is no longer held locked while the account itself is locked.
    CStorageLockGuard managerLock(manager.Get(), StorageLockMode::kWrite);
    hr = managerLock.Result();
    if (SUCCEEDED(hr)) hr = managerLock.CommitAfter(manager->CreateStorage(account));
  }
  if (FAILED(hr)) return hr;
  ComPtr<IServiceStorage> storage;
  // The account is fetched by the same name right after creation; a success without an object
  // still counts as a failure.
  hr = manager->GetStorage(account, 0, storage.Put());
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  {
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    hr = lock.Result();
    // With bLockOptional a failed lock falls through, and the setting document is then taken
    // unlocked through FailedLock::kUnlockedDocument.
    if (FAILED(hr) && !options.bLockOptional) return hr;
    // Unlocked only where the lock is optional: the account is new, and nobody serves it
    // before the create event below.
    const ComPtr<ISmartStore> setting = lock.Setting(FailedLock::kUnlockedDocument);
    if (!setting) return E_FAIL;
    hr = WriteAccountSettings(setting.Get(), account, password, macs, displayName, computerName, serial,
                              receiveFolder, accessPassword, options);
    if (FAILED(hr)) return hr;
    // The default folders come after WriteAccountSettings has set max_id to 1, so their entry keys
    // start at "1" and then "2".
    hr = AddShellSharedFolders(setting.Get(), options.bSkipMissingFolders);
    if (FAILED(hr)) return hr;
    // Save comes before Commit, so the document reaches disk while the write lock is still held.
    hr = setting->Save();
    if (FAILED(hr)) return hr;
    hr = lock.Commit();
    if (FAILED(hr)) return hr;
  }
  // Raised once the account is on disk: the service rebuilds its sessions on it.
  auto event = ComPtr<Utility::CEvent>::Attach(new (std::nothrow) Utility::CEvent);
  if (!event) return E_OUTOFMEMORY;
  hr = event->Initialize(nullptr, kServiceStorageManagerEventCreate);
  if (FAILED(hr)) return hr;
  // S_OK follows the dispatch without anything further being checked.
  manager->Dispatch(event.Get());
  return S_OK;
}

// Sets one listed account's login_default to 1 when its name equals `account` ignoring case, else
// 0, under that account's write lock; "USER" against "user" gives 1.
HRESULT MarkDefault(IServiceStorageManager* manager, const std::u16string& name, const WCHAR* account) {
  ComPtr<IServiceStorage> storage;
  const HRESULT hr = manager->GetStorage(name.c_str(), 0, storage.Put());
  if (FAILED(hr)) return hr;
  if (!storage) return E_FAIL;
  // account is non-null here, since SetDefaultLoginAccount rejects null before any marking.
  const bool isDefault = platform::IEquals(name, std::u16string_view(account, platform::WStrLen(account)));
  return WithAccountSetting(storage.Get(), StorageLockMode::kWrite, [isDefault](ISmartStore* setting) {
    return setting->SetUInt(SETTING_ACCOUNT_LOGIN_DEFAULT, nullptr, isDefault ? 1 : 0);
  });
}

}  // namespace

// Only two cases go on to open the database: a manager whose database moved, or a first get result
// of 2 together with create. Every other result returns S_OK with whatever *manager holds, which
// may be null.
HRESULT GetStorageManager(IServiceStorageManager** manager, BOOL create) {
  if (!manager) return E_INVALIDARG;
  *manager = nullptr;
  const LONG got = CallServiciceStorageGetManager(manager);
  // The database the process opened was moved or removed since (an install replaced it):
  // the one at the name is opened anew.
  const bool moved = got == 0 && *manager && (*manager)->DataBaseMoved();
  if (!moved && !(got == 2 && create)) return S_OK;
  // The first manager's reference is released before *manager is reused for the fresh get.
  if (*manager) (*manager)->Release();
  *manager = nullptr;
  WCHAR* folder = nullptr;
  // folderText frees the folder text with delete[] on every return below.
  if (!GetAppDataFolder(&folder)) return E_FAIL;
  const std::unique_ptr<WCHAR[]> folderText(folder);
  LONG created = 0;
  // The path conversions may throw; any exception here becomes E_FAIL before anything is
  // initialised.
  try {
    const std::string file = platform::Utf16ToUtf8(folder) + "/" + platform::Utf16ToUtf8(kDataBaseFile);
    // A database that is there but fails to open stays as it is.
    if (create && platform::GetPathKind(file) == platform::PathKind::Missing) created = CallServiceStorageCreate(folder);
  } catch (...) {
    return E_FAIL;
  }
  // A failed initialise is an error only with create; without it the caller gets S_OK and a null
  // manager.
  if (CallServiceStorageInitialize(folder) != 0) return create ? E_FAIL : S_OK;
  // The second get must return 0; any other result releases whatever it handed out and fails.
  if (CallServiciceStorageGetManager(manager) != 0) {
    if (*manager) (*manager)->Release();
    *manager = nullptr;
    return E_FAIL;
  }
  // created is returned as the result, so the create call's value (0 when it was not called)
  // reaches the caller.
  return created;
}

HRESULT CreateAccountStorage(const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                             const WCHAR* displayName, const WCHAR* computerName, const WCHAR* serial,
                             const WCHAR* receiveFolder, const WCHAR* accessPassword,
                             const NewAccountOptions& options) {
  // Any exception from the steps becomes E_FAIL, with a trace line only when the options name one.
  try {
    return CreateStorageSteps(account, password, macs, displayName, computerName, serial, receiveFolder,
                              accessPassword, options);
  } catch (...) {
    if (options.pszTraceName) {
      TraceOutput(TRACE_DEBUGGER | TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s exception\r\n", options.pszTraceName);
    }
    return E_FAIL;
  }
}

HRESULT ServiceStorageCreateStorage(const WCHAR* account, const WCHAR* password, const WCHAR* macs,
                                    const WCHAR* displayName, const WCHAR* computerName, const WCHAR* serial,
                                    const WCHAR* receiveFolder, const WCHAR* accessPassword) {
  // Default options: no login_auto or login_status, the lock is required, and a missing default
  // folder is an error.
  return CreateAccountStorage(account, password, macs, displayName, computerName, serial, receiveFolder,
                              accessPassword, NewAccountOptions{});
}

// Adds the desktop, then the documents folder, each under its folder display name with a send name
// from the string table. Without skipMissing only an empty path fails; an existing folder is not
// checked for, so such a path is added even when nothing lies there.
HRESULT AddShellSharedFolders(ISmartStore* setting, BOOL skipMissing) {
  if (!setting) return E_INVALIDARG;
  // The file transfer program's third default folder, the recent documents, has no
  // counterpart here.
  const struct {
    std::string path;
    UINT sendName;
  } folders[] = {
      {platform::UserDesktopFolder(), IDS_SEND_NAME_DESKTOP},
      {platform::UserDocumentsFolder(), IDS_SEND_NAME_DOCUMENTS},
  };
  for (const auto& f : folders) {
    if (skipMissing && (f.path.empty() || platform::GetPathKind(f.path) != platform::PathKind::Folder)) continue;
    if (f.path.empty()) return E_FAIL;
    const std::u16string name = Wide(platform::FolderDisplayName(f.path));
    // Wide(f.path) is a temporary that lives to the end of the full expression, so its pointer
    // stays valid for the call.
    HRESULT hr = AddSharedFolderEntry(name.c_str(), setting, Wide(f.path).c_str(), LoadAccountString(f.sendName));
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// Takes the key from max_id before adding the item: with max_id 3 the entry is keyed "3" and
// max_id becomes 4. max_id is raised first, so a failure after that leaves a gap in the keys,
// never a reused one.
HRESULT AddSharedFolderEntry(const WCHAR* name, ISmartStore* setting, const WCHAR* path, const WCHAR* sendName) {
  if (!setting) return E_INVALIDARG;
  INT id = 0;
  HRESULT hr = setting->GetInt(SETTING_FOLDERS_MAX_ID, nullptr, &id);
  if (FAILED(hr)) return hr;
  hr = setting->SetInt(SETTING_FOLDERS_MAX_ID, nullptr, id + 1);
  if (FAILED(hr)) return hr;
  const std::u16string key = platform::Format(u"%d", id);
  hr = setting->AddItem(SETTING_FOLDERS, nullptr, key.c_str());
  if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_PATH, nullptr, key.c_str(), path);
  // The entry starts enabled (disable 0); the name and the send name are written only when given.
  if (SUCCEEDED(hr)) hr = setting->SetUIntAt(SETTING_FOLDER_DISABLE, nullptr, key.c_str(), 0);
  if (SUCCEEDED(hr) && name) hr = setting->SetStringAt(SETTING_FOLDER_NAME, nullptr, key.c_str(), name);
  if (SUCCEEDED(hr) && sendName) hr = setting->SetStringAt(SETTING_FOLDER_NAME_SEND, nullptr, key.c_str(), sendName);
  return hr;
}

// Gets the manager, creating the database when needed, lists the account names and marks each one;
// the first failed mark ends the walk and is returned.
HRESULT SetDefaultLoginAccount(const WCHAR* account) {
  if (!account) return E_INVALIDARG;
  try {
    ComPtr<IServiceStorageManager> manager;
    HRESULT hr = GetStorageManager(manager.Put(), TRUE);
    if (FAILED(hr)) return hr;
    if (!manager) return E_FAIL;
    std::vector<std::u16string> names;
    // The listing's result is kept and returned only after every listed name was marked.
    const HRESULT listed = ListedAccountNames(manager.Get(), &names);
    for (const std::u16string& name : names) {
      hr = MarkDefault(manager.Get(), name, account);
      if (FAILED(hr)) return hr;
    }
    return listed;
  } catch (...) {
    TraceOutput(TRACE_DEBUGGER | TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"SetDefaultLoginAccount exception\r\n");
    return E_FAIL;
  }
}

// Opens the product folder level by level under the common documents folder, then either moves the
// old desktop receive folder into it or holds a new one there. The folder actually used may be
// named differently from the string, so the handed-out path is built from `chosen`.
HRESULT PrepareReceiveFolder(WCHAR** path) {
  try {
    const std::string desktop = platform::UserDesktopFolder();
    if (desktop.empty()) return E_FAIL;
    // The receive folder of earlier versions sits directly on the desktop under its own
    // string-table name.
    const std::string old = desktop + "/" + platform::Utf16ToUtf8(LoadAccountString(IDS_DESKTOP_RECEIVE_FOLDER));
    const std::string program = platform::CommonDocumentsFolder() + "/" + kProductFolder + "/" + kProgramFolder;
    // Every member's Orbeam prepares its folder in the same level: where another user's
    // folder (or anything not the user's own) took the name first, the user gets one of
    // its own next to it, so that the accounts made here get a download folder the
    // service accepts (users_own_folder.h).
    platform::HeldFolder level, folder;
    if (level.OpenEachLevel(program) != platform::ERROR_SUCCESS) return E_FAIL;
    const std::string name = platform::Utf16ToUtf8(LoadAccountString(IDS_RECEIVE_FOLDER));
    std::string chosen;
    DWORD error = platform::ERROR_SUCCESS;
    // The desktop entry decides: a folder is moved, an absent entry means a new folder is held,
    // and any other kind fails without being touched.
    switch (platform::GetPathKind(old)) {
      case platform::PathKind::Folder:
        error = platform::MoveUsersOwnFolderTo(old, level, name, &folder, &chosen);
        break;
      case platform::PathKind::Missing:
        error = platform::HoldUsersOwnFolderAt(level, name, &folder, &chosen);
        break;
      default:
        return E_FAIL;  // a link or a file is not moved
    }
    if (error != platform::ERROR_SUCCESS) return E_FAIL;
    // A null path still prepares the folder and only skips handing its path out.
    return path ? HandOut(Wide(program + "/" + chosen), path) : S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The path is the desktop, "/" and the export file's name from the string table; only bad_alloc is
// caught here.
HRESULT GetDefaultExportPath(WCHAR** path) {
  if (!path) return E_INVALIDARG;
  try {
    const std::string desktop = platform::UserDesktopFolder();
    if (desktop.empty()) return E_FAIL;
    return HandOut(Wide(desktop) + u"/" + LoadAccountString(IDS_EXPORT_FILE), path);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
