// The install, commit and uninstall commands of the service host, and the service run by
// the dispatcher. Each command writes information entries to the event log and prints its
// progress texts.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/app_data_folder.h"
#include "platform/proc/process_launcher.h"
#include "platform/svc/service_manager.h"
#include "service_host/vantyx_windows_service.h"

struct SERVICE_COMMAND_OPTIONS {
  // The program's full path, the image path of the service; empty when it is unknown.
  std::string imagePath;
  // Where the progress texts go (standard output by default).
  std::function<void(const std::u16string&)> print;
  // Replaces /sys/class/net for the MAC list of the delete_pc requests (tests).
  const char* netClassRoot = nullptr;
  // Runs systemctl on a machine that runs systemd (null: the system's launcher).
  platform::IProcessLauncher* launcher = nullptr;
  // The wait for a stopping service: a status query every interval, at most `stopLimit`.
  std::chrono::milliseconds stopInterval{1000};
  std::chrono::milliseconds stopLimit{std::chrono::minutes(2)};
};

class CServiceHostCommands : public IServiceHostCommands {
 public:
  explicit CServiceHostCommands(SERVICE_COMMAND_OPTIONS options);

  void InstallService() override;
  void UninstallService() override;
  void CommitService() override;
  void ShowUsage(const std::u16string& line) override;
  void RunService(CVantyxWindowsService& service) override;

  // The steps, public for the tests.
  void UninstallPreviousService();
  HRESULT ReplaceStorageDatabase();
  BOOL MoveStorageDatabaseToTemp();
  void DeleteTempStorageDatabase();
  void DeleteStorageDatabase();
  void SetAccountsDownloadFolder();
  BOOL IsAutoUpdateRunning();
  void ClearAccountsAutoLogin();
  void PostDeletePcRequests();
  void RemoveEmptyReceiveFolder();
  HRESULT RemoveRegistryLoginAccout();
  void DeleteDataFolder();

 private:
  void Print(const std::u16string& text);
  // An information entry that also goes to the output.
  void Report(const std::u16string& text);
  // The machine-wide folders with the product group (see platform/svc/machine_places.h; the group is added on
  // the real machine when missing).
  void PrepareMachineFolders();
  // Parcelwing's shared LAN receive folder in the product folder, root's (common/module/
  // app_data_folder.h): made when missing, so that no member's program makes it first; a
  // member's folder there is set aside and a link refused, one event-log line each.
  void PrepareSharedReceiveFolder();
  // A new, empty database (and its log) when the data folder has none, so that the
  // shared files are root's from the start and never the first member's.
  HRESULT MakeMissingDatabase();
  // The database and its log as the install leaves them: the install's own (root's),
  // with the product group, mode 0660; the log made empty when missing.
  void SettleDatabaseFiles();
  // Stops the service when it runs, waiting while it reports stop pending.
  void StopService(const platform::ServiceManager& manager);
  // Runs `work` on each account's setting document under the account's lock taken with
  // `mode`, through a forwarding store; the first failure (a Lock that fails, work answering
  // false, or an unlock whose write fails) ends the walk.
  void ForEachAccount(StorageLockMode mode,
                      const std::function<bool(const WCHAR* account, ISmartStore* setting)>& work);

  // A new folder in Temp, the install's own (0700) under a fresh random name, held in
  // m_aside: where MoveStorageDatabaseToTemp puts the database. False when it cannot be made.
  bool MakeAsideFolder();
  // Removes the aside folder `name` of Temp with the database in it, through the storage
  // library.
  void RemoveAsideFolder(const std::string& name);

  // The data folder and its Temp folder, held (see CHeldAppDataFolder): their paths, or
  // empty on failure. Temp is made when missing.
  std::string DataFolder();
  std::string GetAppTempFolder();

  SERVICE_COMMAND_OPTIONS m_options;
  CHeldAppDataFolder m_product;
  CHeldAppDataFolder m_data;
  CHeldAppDataFolder m_temp;
  platform::HeldFolder m_aside;  // where the database was moved aside, until it goes
  std::string m_asideName;
};

// The storage library's "ServiceStorageGetGivenManager", loaded like the other wrappers:
// 1 with a manager of its own on the folder's database, 0 otherwise (also without the
// library or the export).
LONG CallServiceStorageGetGivenManager(DWORD reserved, const WCHAR* folder, IServiceStorageManager** manager);

// The product folder (<common documents>/Vantyx) when it exists: 1 and a new array, else 0
// and null. Creates nothing.
BOOL FindProductFolder(WCHAR** path);
// The current user's desktop receive folder. E_INVALIDARG for null, E_FAIL without the
// name or the desktop; else 0 and a new array.
HRESULT GetDesktopReceiveFolder(WCHAR** path);
