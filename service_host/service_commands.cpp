/*
 * Carries out the install, commit and uninstall commands against the service manager, the storage
 * library and the users' registry hives, and hands a run without a switch to the dispatcher.
 * Install stops and deletes an earlier service and replaces the storage database: it moves the old
 * one into a fresh private folder in Temp, opens or creates the new one and settles its files. It
 * then creates an auto-start service and writes each account's download folder. Uninstall stops
 * and deletes the service, then either removes only the database, when a hive flags an update, or
 * clears the accounts, posts delete requests and removes the receive folder, login keys and data
 * folder. m_product, m_data and m_temp are held again by DataFolder and GetAppTempFolder on each
 * call; m_aside and m_asideName name the aside folder until it is removed.
 */
#include "service_host/service_commands.h"

#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "common/account/account_forms.h"
#include "common/interfaces/listed_accounts.h"
#include "common/interfaces/storage_exports.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/net/mac_addresses.h"
#include "common/settings/local_smart_store.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/dl/library.h"
#include "platform/fs/delete_tree.h"
#include "platform/fs/folders.h"
#include "platform/fs/held_folder.h"
#include "platform/svc/machine_places.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "platform/reg/registry.h"
#include "platform/res/string_table.h"
#include "platform/sync/bounded_wait.h"

using platform::ComPtr;

namespace {

// The string table that the resource lookups below read: the product folder name and the IDS_
// strings.
constexpr char kStringTable[] = "service_host";
constexpr char16_t kDisplayName[] = u"VantyxWindowsService Base Service";
constexpr char kDatabaseFile[] = "VantyxStorage.db";
constexpr char kRedoLogSuffix[] = "-redo";  // the database's redo log lies beside it
constexpr unsigned kDatabaseMode = 0660;   // root's, with the product group
constexpr char kTempFolder[] = "Temp";
// A database the install moves aside lies, with its log and journals, in a folder of the
// install's own in Temp: ".set-aside-VantyxStorage.db-<16 random hex digits>", made 0700
// under a name no member can know before, so no member's entry can take it first.
constexpr char kAsidePrefix[] = ".set-aside-VantyxStorage.db-";
// With the 28-character prefix, an aside folder name is exactly 44 characters long;
// IsOwnAsideFolder checks that length.
constexpr size_t kAsideDigits = 16;

// Resource ids in kStringTable, looked up through FindString; a missing string makes its step
// return early.
enum : UINT {
  IDS_RECEIVE_FOLDER = 138,
  IDS_LOGIN_KEY = 139,
  IDS_UPDATE_KEY = 140,
  IDS_UPDATE_VALUE = 141,
  IDS_DOWNLOAD_FOLDER = 142,
};

// The sub-keys of HKEY_USERS: one per user hive, from one reading of the registry folder,
// each read only from a file that is its user's own.
template <class F>
void ForEachHive(F&& f) {
  const platform::RegistryKey users = platform::RegistryKey::UsersOwnHives();
  // The hive names are read once, before the loop, so a hive that appears during the walk is not
  // visited.
  for (const std::u16string& hive : platform::RegistryUsers()) f(users, hive);
}

}  // namespace

// The library and the export are loaded on first use and kept in static atomics, so later calls go
// straight to the cached function. A missing library or export gives 0, the same answer as "no
// manager", and nothing is cached then, so the next call tries to load them again.
LONG CallServiceStorageGetGivenManager(DWORD reserved, const WCHAR* folder, IServiceStorageManager** manager) {
  static std::atomic<void*> s_pfn{nullptr};
  void* fn = s_pfn.load(std::memory_order_acquire);
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees a loaded module.
  if (!fn) {
    static std::atomic<platform::HMODULE> s_module{nullptr};
    platform::HMODULE module = s_module.load(std::memory_order_acquire);
    if (!module) {
      module = platform::LoadSharedLibrary(u"VantyxStorage.DLL");
      if (!module) return 0;
      s_module.store(module, std::memory_order_release);
    }
    fn = platform::GetLibrarySymbol(module, kServiceStorageGetGivenManager);
    if (!fn) return 0;
    s_pfn.store(fn, std::memory_order_release);
  }
  return reinterpret_cast<PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER>(fn)(reserved, folder, manager);
}

// The folder name comes from resource 136 of kStringTable and is joined to the common documents
// folder with "/". The answer is 1 only when that path is an existing folder and the copy could be
// allocated. The caller frees the array with delete[].
BOOL FindProductFolder(WCHAR** path) {
  if (!path) return 0;
  *path = nullptr;
  const std::string folder = platform::CommonDocumentsFolder() + "/" +
                             platform::Utf16ToUtf8(platform::LoadResourceString(kStringTable, 136));
  if (platform::GetPathKind(folder) != platform::PathKind::Folder) return 0;
  const std::u16string wide = platform::Utf8ToUtf16(folder);
  *path = new (std::nothrow) WCHAR[wide.size() + 1];
  if (!*path) return 0;
  // Copies the terminator as well, hence size() + 1 characters.
  std::memcpy(*path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return 1;
}

// The path is the user's desktop, "/", then the IDS_RECEIVE_FOLDER string. *path is written only
// on success; the caller frees it with delete[].
HRESULT GetDesktopReceiveFolder(WCHAR** path) {
  if (!path) return E_INVALIDARG;
  const LPCWSTR name = platform::FindString(kStringTable, IDS_RECEIVE_FOLDER);
  const std::string desktop = platform::UserDesktopFolder();
  if (!name || desktop.empty()) return E_FAIL;
  const std::u16string wide = platform::Utf8ToUtf16(desktop) + u"/" + name;
  *path = new (std::nothrow) WCHAR[wide.size() + 1];
  if (!*path) return E_OUTOFMEMORY;
  std::memcpy(*path, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
  return S_OK;
}

CServiceHostCommands::CServiceHostCommands(SERVICE_COMMAND_OPTIONS options) : m_options(std::move(options)) {}

// A print callback from the options takes every text, as in the tests; otherwise the UTF-8 bytes
// go to stdout and are flushed at once, so progress shows while a stop wait runs.
void CServiceHostCommands::Print(const std::u16string& text) {
  if (m_options.print) {
    m_options.print(text);
    return;
  }
  const std::string bytes = platform::Utf16ToUtf8(text);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  std::fflush(stdout);
}

void CServiceHostCommands::Report(const std::u16string& text) {
  LogServiceMessage(text.c_str());
  Print(text);
}

// Writes to stderr and not through Print, so a print callback never receives the usage text.
void CServiceHostCommands::ShowUsage(const std::u16string& line) {
  const std::string text = "VantyxWindowsService: unknown switch \"" + platform::Utf16ToUtf8(line) +
                           "\"\nUsage: VantyxWindowsService [-install | -uninstall | -commit]\n"
                           "  (\"/\" may stand for \"-\"; without a switch it runs as the service)\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void CServiceHostCommands::RunService(CVantyxWindowsService& service) { RunServiceDispatcher(service); }

// The steps run in this order: machine folders, removal of an earlier service, database
// replacement, and shared receive folder. Only then is the new service created, so the old service
// no longer holds the database when it is moved. A failure in those steps is only logged, and the
// install goes on. The account download folder is written last, and only once CreateService has
// succeeded.
void CServiceHostCommands::InstallService() {
  LogServiceMessage(u"InstallService ");
  PrepareMachineFolders();
  UninstallPreviousService();
  WCHAR* product = nullptr;
  FindProductFolder(&product);
  delete[] product;
  ReplaceStorageDatabase();
  PrepareSharedReceiveFolder();
  // The service needs an absolute image path; an empty or relative one is reported with
  // ERROR_FILE_NOT_FOUND, and no service is created.
  if (m_options.imagePath.empty() || m_options.imagePath[0] != '/') {
    Report(platform::Format(u"GetModuleFileName failed w/err 0x%08lx\n", DWORD(platform::ERROR_FILE_NOT_FOUND)));
    return;
  }
  platform::ServiceManager manager(m_options.launcher);
  if (DWORD err = manager.Open()) {
    Report(platform::Format(u"OpenSCManager failed w/err 0x%08lx\n", err));
    return;
  }
  platform::ServiceRecord record;
  record.name = kVantyxServiceName;
  record.displayName = kDisplayName;
  record.imagePath = m_options.imagePath;
  record.startType = platform::SERVICE_AUTO_START;
  record.account = platform::kLocalSystemAccount;
  if (DWORD err = manager.CreateService(record)) {
    Report(platform::Format(u"CreateService failed w/err 0x%08lx\n", err));
    return;
  }
  Print(platform::Format(u"%s is installed.\n", kVantyxServiceName));
  SetAccountsDownloadFolder();
}

void CServiceHostCommands::PrepareMachineFolders() {
  platform::CSystemProcessLauncher system;
  // Without a launcher in the options, the local system launcher is used; it lives only for this
  // call.
  if (!platform::PrepareMachinePlaces(m_options.launcher ? *m_options.launcher : system))
    LogServiceMessage(u"InstallService the machine folders are not all in place");
}

void CServiceHostCommands::PrepareSharedReceiveFolder() {
  CHeldAppDataFolder receive;
  // The product folder must be held before its child; a failure of either one gives the same log
  // line.
  if (!m_product.HoldProductFolder() || !receive.HoldChild(m_product, kSharedReceiveFolder))
    LogServiceMessage(u"InstallService the shared receive folder is not in place");
}

// A nonzero ControlService answer, for example when the service is not running, returns silently:
// nothing to wait for.
void CServiceHostCommands::StopService(const platform::ServiceManager& manager) {
  platform::SERVICE_STATUS status{};
  if (manager.ControlService(kVantyxServiceName, platform::SERVICE_CONTROL_STOP, &status) != 0) return;
  Print(platform::Format(u"Stopping %s.", kVantyxServiceName));
  // Bounded, unlike the original's wait: a service that hangs in stop pending must not
  // hang the installer.
  DWORD err = 0;
  bool first = true;
  // Each query waits its interval first; a dot for each one that found the stop pending
  // and is followed by another.
  const auto stopped = [&] {
    // std::exchange clears `first` on the first query, so the dots number one fewer than the
    // queries.
    if (!std::exchange(first, false)) Print(u".");
    std::this_thread::sleep_for(m_options.stopInterval);
    err = manager.QueryServiceStatus(kVantyxServiceName, &status);
    // kTaken ends the wait on a query error or on any state other than stop pending; kBusy asks
    // WaitWithin for another query.
    if (err || status.dwCurrentState != platform::SERVICE_STOP_PENDING) return platform::TryOutcome::kTaken;
    return platform::TryOutcome::kBusy;
  };
  // With the default 1000 ms interval and 2-minute limit, a service that stays in stop pending is
  // given up on after the bound, with ERROR_TIMEOUT as the error.
  if (platform::WaitWithin(m_options.stopLimit, {}, stopped, std::chrono::microseconds(0)) ==
      platform::WaitOutcome::kBoundPassed)
    err = platform::ERROR_TIMEOUT;
  // A state that is neither stopped nor stop pending, such as running, ends with err still 0; the
  // failure line then carries GetLastError instead.
  if (!err && status.dwCurrentState == platform::SERVICE_STOPPED) {
    Print(platform::Format(u"\n%s is stopped.\n", kVantyxServiceName));
    return;
  }
  Print(platform::Format(u"\n%s failed to stop.\n", kVantyxServiceName));
  LogServiceMessage(platform::Format(u"failed to stop w/err 0x%08lx\n", err ? err : platform::GetLastError()).c_str());
}

// Only a service that OpenService finds is stopped and deleted; when none exists, only the start
// and end lines are logged.
void CServiceHostCommands::UninstallPreviousService() {
  LogServiceMessage(u"UninstallPreviousService Start\n");
  platform::ServiceManager manager(m_options.launcher);
  if (DWORD err = manager.Open()) {
    Report(platform::Format(u"OpenSCManager failed w/err 0x%08lx\n", err));
  } else if (manager.OpenService(kVantyxServiceName, nullptr) == 0) {
    StopService(manager);
    if (DWORD err = manager.DeleteService(kVantyxServiceName))
      Report(platform::Format(u"DeleteService failed w/err 0x%08lx\n", err));
    else
      Print(platform::Format(u"%s is removed.\n", kVantyxServiceName));
  }
  LogServiceMessage(u"UninstallPreviousService end\n");
}

// Holds the product folder and then its program child again on every call. m_data then refers to
// the folder whose path is returned, and the database steps rely on that.
std::string CServiceHostCommands::DataFolder() {
  if (!m_product.HoldProductFolder() || !m_data.HoldChild(m_product, kAppProgramFolder)) return {};
  return m_data.Path();
}

// Goes through DataFolder first, so m_data is held again before Temp is held as its child.
std::string CServiceHostCommands::GetAppTempFolder() {
  if (DataFolder().empty() || !m_temp.HoldChild(m_data, kTempFolder)) return {};
  return m_temp.Path();
}

namespace {

// The database of `folder` moved into `to` (empty: removed) with its redo log and
// journals, by the storage library, after it has replayed what the log holds into it.
// False when there is no database there or it does not open.
bool MoveDatabaseOf(const std::string& folder, const std::string& to) {
  // An empty folder answers false at once, without loading the storage library.
  if (folder.empty() || platform::GetPathKind(folder + "/" + kDatabaseFile) == platform::PathKind::Missing) return false;
  const std::u16string from = platform::Utf8ToUtf16(folder);
  IServiceStorageManager* raw = nullptr;
  // Only exactly 1 with a non-null pointer counts; Attach takes over that reference, so the ComPtr
  // releases it on every path out.
  if (CallServiceStorageGetGivenManager(0, from.c_str(), &raw) != 1 || !raw) return false;
  ComPtr<IServiceStorageManager> manager = ComPtr<IServiceStorageManager>::Attach(raw);
  const std::u16string target = platform::Utf8ToUtf16(to);
  // An empty `to` passes null, which the storage library takes as removing the database.
  return SUCCEEDED(manager->MoveDataBase(to.empty() ? nullptr : target.c_str()));
}

// True for an entry of Temp that the install set a database aside in: its name, and a
// folder of the caller's own that no one else may enter.
bool IsOwnAsideFolder(const platform::HeldFolder& temp, const std::string& name) {
  // All three tests must pass: the exact length, the prefix, and a private folder of the caller's
  // own. A member's entry with the same name shape is left alone.
  return name.size() == sizeof(kAsidePrefix) - 1 + kAsideDigits && name.starts_with(kAsidePrefix) &&
         platform::IsOwnPrivateFolder(temp, name);
}

}  // namespace

bool CServiceHostCommands::MakeAsideFolder() {
  // On success, MakeFreshOwnFolder fills both m_aside and m_asideName; RemoveAsideFolder and
  // ReplaceStorageDatabase use them.
  return platform::MakeFreshOwnFolder(m_temp.Folder(), kAsidePrefix, &m_aside, &m_asideName) == platform::ERROR_SUCCESS;
}

void CServiceHostCommands::RemoveAsideFolder(const std::string& name) {
  // The folder is the install's alone, so its name in the held Temp leads nowhere else.
  const std::string folder = m_temp.Path() + "/" + name;
  (void)MoveDatabaseOf(folder, {});
  // What the storage library left (a journal it could not remove) goes with the folder.
  if (!platform::DeleteFolderTree(folder))
    LogServiceMessage(platform::Utf8ToUtf16("InstallService " + name + " in Temp is not removed").c_str());
}

// Answers 1 only when the database was moved into a new aside folder, which m_aside holds.
// Leftovers of earlier installs are cleared first, so at most one aside folder remains. A missing
// database or a failed move answers 0.
BOOL CServiceHostCommands::MoveStorageDatabaseToTemp() {
  const std::string data = DataFolder();
  const std::string temp = GetAppTempFolder();
  if (data.empty() || temp.empty()) return 0;
  DeleteTempStorageDatabase();
  if (platform::GetPathKind(data + "/" + kDatabaseFile) == platform::PathKind::Missing || !MakeAsideFolder()) return 0;
  if (MoveDatabaseOf(data, m_aside.PathThrough())) return 1;
  // A failed move leaves a fresh, possibly half-filled folder; it is removed, and the members are
  // reset so no later step uses a folder that is gone.
  RemoveAsideFolder(m_asideName);
  m_aside = platform::HeldFolder();
  m_asideName.clear();
  return 0;
}

void CServiceHostCommands::DeleteTempStorageDatabase() {
  if (GetAppTempFolder().empty()) return;
  // A copy an older install left at the database's own name, when it is the install's;
  // whatever a member keeps there is no concern of the install.
  if (m_temp.Folder().IsOwnFile(kDatabaseFile)) (void)MoveDatabaseOf(m_temp.Path(), {});
  // Names() is read once. Each matching aside folder, this install's included, is removed with its
  // database.
  for (const std::string& name : m_temp.Folder().Names())
    if (IsOwnAsideFolder(m_temp.Folder(), name)) RemoveAsideFolder(name);
  // Reset after the removal: m_aside must not keep holding a folder that was just deleted.
  m_aside = platform::HeldFolder();
  m_asideName.clear();
}

void CServiceHostCommands::DeleteStorageDatabase() { (void)MoveDatabaseOf(DataFolder(), {}); }

// When nothing was moved aside, a new database is made only where none exists. A database that is
// still present after a failed move therefore gives E_FAIL.
HRESULT CServiceHostCommands::ReplaceStorageDatabase() {
  if (!MoveStorageDatabaseToTemp()) return MakeMissingDatabase();
  const std::u16string aside = platform::Utf8ToUtf16(m_aside.PathThrough());
  const std::u16string data = platform::Utf8ToUtf16(DataFolder());
  HRESULT hr = E_FAIL;
  IServiceStorageManager* given = nullptr;
  // The aside folder must hold a database the library can give a manager for. When it does not,
  // one is created there and the request is made again; a second failure leaves `given` null.
  if (CallServiceStorageGetGivenManager(0, aside.c_str(), &given) != 1) {
    given = nullptr;
    CallServiceStorageCreate(aside.c_str());
    if (CallServiceStorageGetGivenManager(0, aside.c_str(), &given) != 1) given = nullptr;
  }
  IServiceStorageManager* manager = nullptr;
  bool opened = true;
  // When Initialize answers 2, the data folder's database is created and initialized again, and it
  // counts as opened only when both calls answer 0. Any other answer leaves `opened` true, and
  // GetManager decides.
  if (CallServiceStorageInitialize(data.c_str()) == 2)
    opened = CallServiceStorageCreate(data.c_str()) == 0 && CallServiceStorageInitialize(data.c_str()) == 0;
  if (opened && CallServiciceStorageGetManager(&manager) == 0 && manager) {
    // `given` is released before DeleteTempStorageDatabase removes the aside folder, so no manager
    // of this call still holds the database inside it.
    if (given) {
      given->Release();
      given = nullptr;
    }
    DeleteTempStorageDatabase();
    hr = S_OK;
  }
  if (manager) manager->Release();
  if (given) given->Release();
  // Uninitialize runs on every path, even when Initialize failed. On failure the aside folder and
  // m_aside are kept.
  CallServiceStorageUninitialize();
  if (SUCCEEDED(hr)) SettleDatabaseFiles();
  return hr;
}

HRESULT CServiceHostCommands::MakeMissingDatabase() {
  const std::string data = DataFolder();
  if (data.empty() || platform::GetPathKind(data + "/" + kDatabaseFile) != platform::PathKind::Missing) return E_FAIL;
  const std::u16string folder = platform::Utf8ToUtf16(data);
  // Uninitialize follows even when Create fails and Initialize never ran.
  const bool made = CallServiceStorageCreate(folder.c_str()) == 0 && CallServiceStorageInitialize(folder.c_str()) == 0;
  CallServiceStorageUninitialize();
  if (!made) return E_FAIL;
  SettleDatabaseFiles();
  return S_OK;
}

void CServiceHostCommands::SettleDatabaseFiles() {
  if (DataFolder().empty()) return;
  // The log is made empty when the engine has not made it yet, so that no member's first
  // write makes it the member's own.
  for (const std::string& name : {std::string(kDatabaseFile), std::string(kDatabaseFile) + kRedoLogSuffix}) {
    // Both the database file and its name with the redo suffix are settled. A file that cannot be
    // made the install's own, with mode 0660, is only logged, and the other is still tried.
    if (!m_data.Folder().SettleOwnFile(name, kDatabaseMode))
      LogServiceMessage(platform::Utf8ToUtf16("InstallService " + name + " is not the install's own").c_str());
  }
}

void CServiceHostCommands::ForEachAccount(StorageLockMode mode,
                                          const std::function<bool(const WCHAR*, ISmartStore*)>& work) {
  // DataFolder() gives an empty path when the folders cannot be held, and the walk does nothing
  // then.
  const std::u16string data = platform::Utf8ToUtf16(DataFolder());
  if (data.empty()) return;
  // Initialize's answer is not checked; GetManager failing is what skips the walk, and
  // Uninitialize at the end runs either way.
  CallServiceStorageInitialize(data.c_str());
  IServiceStorageManager* raw = nullptr;
  if (CallServiciceStorageGetManager(&raw) == 0 && raw) {
    ComPtr<IServiceStorageManager> manager = ComPtr<IServiceStorageManager>::Attach(raw);
    std::vector<std::u16string> names;
    (void)ListedAccountNames(manager.Get(), &names);  // every name it gave, a refused one passed over
    for (const std::u16string& name : names) {
      IServiceStorage* storageRaw = nullptr;
      // A storage that cannot be had ends the whole walk rather than skipping that account.
      if (FAILED(manager->GetStorage(name.c_str(), 0, &storageRaw)) || !storageRaw) break;
      ComPtr<IServiceStorage> storage = ComPtr<IServiceStorage>::Attach(storageRaw);
      const HRESULT hr = WithAccountSetting(storage.Get(), mode, [&](ISmartStore* setting) {
        // The setting is wrapped in a CLocalSmartStore. A failed allocation, a failed Attach, or
        // work answering false all turn into E_FAIL.
        auto local = ComPtr<CLocalSmartStore>::Attach(new (std::nothrow) CLocalSmartStore);
        return local && local->Attach(setting) == S_OK && work(name.c_str(), local.Get()) ? S_OK : E_FAIL;
      });
      if (FAILED(hr)) break;
    }
  }
  CallServiceStorageUninitialize();
}

// The receive name must also be present, though only the download name builds the path, desktop +
// "/" + name. Each account is written under the flush lock, and the first failure ends the walk.
void CServiceHostCommands::SetAccountsDownloadFolder() {
  const LPCWSTR receive = platform::FindString(kStringTable, IDS_RECEIVE_FOLDER);
  const LPCWSTR download = platform::FindString(kStringTable, IDS_DOWNLOAD_FOLDER);
  const std::string desktop = platform::UserDesktopFolder();
  if (!receive || !download || desktop.empty()) return;
  const std::u16string path = platform::Utf8ToUtf16(desktop) + u"/" + download;
  ForEachAccount(StorageLockMode::kFlush, [&](const WCHAR*, ISmartStore* setting) {
    return SUCCEEDED(setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, path.c_str()));
  });
}

// Each step returns at its first failure and reports its error code; "is started" prints only
// after all three succeed.
void CServiceHostCommands::CommitService() {
  platform::ServiceManager manager(m_options.launcher);
  if (DWORD err = manager.Open()) {
    Report(platform::Format(u"OpenSCManager failed w/err 0x%08lx\n", err));
    return;
  }
  if (DWORD err = manager.OpenService(kVantyxServiceName, nullptr)) {
    Report(platform::Format(u"OpenService failed w/err 0x%08lx\n", err));
    return;
  }
  if (DWORD err = manager.StartService(kVantyxServiceName)) {
    Report(platform::Format(u"StartService failed w/err 0x%08lx\n", err));
    return;
  }
  Print(platform::Format(u"%s is started.\n", kVantyxServiceName));
}

void CServiceHostCommands::UninstallService() {
  LogServiceMessage(u"UninstallService Start\n");
  // First, so that the update flags are consumed even when the rest fails.
  const BOOL updating = IsAutoUpdateRunning();
  platform::ServiceManager manager(m_options.launcher);
  if (DWORD err = manager.Open()) {
    Report(platform::Format(u"OpenSCManager failed w/err 0x%08lx\n", err));
  } else if (DWORD err = manager.OpenService(kVantyxServiceName, nullptr)) {
    Report(platform::Format(u"OpenService failed w/err 0x%08lx\n", err));
  } else {
    StopService(manager);
    if (DWORD err = manager.DeleteService(kVantyxServiceName)) {
      Report(platform::Format(u"DeleteService failed w/err 0x%08lx\n", err));
    } else {
      Print(platform::Format(u"%s is removed.\n", kVantyxServiceName));
      // During an update, only the database goes, and the account settings stay. Otherwise, the
      // account steps run before DeleteDataFolder because they read the database that lies inside
      // that folder.
      if (updating) {
        DeleteStorageDatabase();
      } else {
        ClearAccountsAutoLogin();
        PostDeletePcRequests();
        RemoveEmptyReceiveFolder();
        RemoveRegistryLoginAccout();
        DeleteDataFolder();
      }
    }
  }
  LogServiceMessage(u"UninstallService end\n");
}

// Answers 1 when any hive holds the value as 1. For example, hives holding 0 and 1 give 1. The
// value is deleted in each hive where it could be read, so the flag counts once.
BOOL CServiceHostCommands::IsAutoUpdateRunning() {
  const LPCWSTR key = platform::FindString(kStringTable, IDS_UPDATE_KEY);
  const LPCWSTR value = platform::FindString(kStringTable, IDS_UPDATE_VALUE);
  if (!key || !value) return 0;
  BOOL running = 0;
  ForEachHive([&](const platform::RegistryKey& users, const std::u16string& hive) {
    platform::RegistryKey update;
    if (users.Open((hive + u"\\" + key).c_str(), platform::KEY_ALL_ACCESS, &update) != platform::ERROR_SUCCESS)
      return;
    DWORD data = 0, type = 0, size = sizeof(data);
    // The size is 4 bytes, so a value that does not fit in a DWORD fails the query and is neither
    // counted nor deleted.
    if (update.QueryValue(value, &type, reinterpret_cast<BYTE*>(&data), &size) != platform::ERROR_SUCCESS) return;
    if (data == 1) running = 1;
    update.DeleteValue(value);
  });
  return running;
}

void CServiceHostCommands::ClearAccountsAutoLogin() {
  ForEachAccount(StorageLockMode::kFlush, [](const WCHAR*, ISmartStore* setting) {
    // && stops at the first failed write, so the disable flag is not written then, and the walk
    // ends.
    return SUCCEEDED(setting->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, 0)) &&
           SUCCEEDED(setting->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 0));
  });
}

void CServiceHostCommands::PostDeletePcRequests() {
  WCHAR* macs = nullptr;
  if (FAILED(GetMacAddresses(&macs, m_options.netClassRoot)) || !macs) return;
  std::u16string mac = macs;
  delete[] macs;
  // Only the first address of the comma-separated list is sent; for example "A,B" becomes "A".
  if (const size_t comma = mac.find(u','); comma != std::u16string::npos) mac.resize(comma);
  // The form goes only to the configured sync host, and neither its body nor its header
  // is traced (they carry the password).
  ForEachAccount(StorageLockMode::kRead, [&](const WCHAR* account, ISmartStore* setting) {
    OutText password;
    // Read under the read lock; an account without a password ends the walk.
    if (FAILED(setting->GetString(SETTING_ACCOUNT_PASSWORD, nullptr, &password.pszText, &password.cchText)))
      return false;
    auto reply = ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
    if (!reply || FAILED(reply->InitData(0))) return false;
    const std::u16string pw = password.Str();
    // The form takes three values, in this order: account, password, and MAC address.
    const WCHAR* values[3] = {account, pw.c_str(), mac.c_str()};
    return SUCCEEDED(PostAccountForm(ACCOUNT_FORM_DELETE_PC, values, 3, reply.Get()));
  });
}

void CServiceHostCommands::RemoveEmptyReceiveFolder() {
  WCHAR* folder = nullptr;
  if (FAILED(GetDesktopReceiveFolder(&folder))) return;
  const std::string path = platform::Utf16ToUtf8(folder);
  delete[] folder;
  // Only a path that is a folder is passed on; the result of the removal is ignored.
  if (platform::GetPathKind(path) == platform::PathKind::Folder) (void)platform::RemoveEmptyFolder(path);
}

HRESULT CServiceHostCommands::RemoveRegistryLoginAccout() {
  const LPCWSTR login = platform::FindString(kStringTable, IDS_LOGIN_KEY);
  if (!login) return E_FAIL;
  ForEachHive([&](const platform::RegistryKey& users, const std::u16string& hive) {
    std::u16string path = hive;
    // Adds a backslash only when the hive name lacks one, so the key path never has a doubled
    // separator.
    if (path.empty() || path.back() != u'\\') path += u'\\';
    path += login;
    platform::RegistryKey key;
    if (users.Open(path.c_str(), platform::KEY_ALL_ACCESS, &key) != platform::ERROR_SUCCESS) return;
    DWORD count = 0;
    std::u16string name;
    while (key.EnumKey(count, &name) == platform::ERROR_SUCCESS) ++count;
    for (DWORD n = 0; n < count; ++n) {
      if (key.EnumKey(0, &name) != platform::ERROR_SUCCESS) break;
      // Each deletion is logged with its error code, 0 included; the loop stops early only when
      // index 0 can no longer be read.
      const LONG err = key.DeleteKey(name.c_str());
      LogServiceMessage(
          platform::Format(u"RemoveRegistryLoginAccout %s RegDeleteKey err = 0x%08lx\n", name, DWORD(err)).c_str());
    }
  });
  // S_OK even when hives could not be opened or keys not deleted; E_FAIL only without the login
  // string.
  return S_OK;
}

void CServiceHostCommands::DeleteDataFolder() {
  // Within the held product folder, never following a link: nothing outside the data
  // folder is touched.
  if (!DataFolder().empty()) platform::DeleteFolderTree(m_product.Path() + "/" + kAppProgramFolder);
}
