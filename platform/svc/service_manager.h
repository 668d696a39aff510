// A small service control manager of our own. Each service is a record in the service
// manager folder of the roots unit; a started service is its image, spawned with the
// environment variable VANTYX_SERVICE_NAME naming the service, which connects to the
// manager through the dispatcher of service_dispatcher.h.
//
// Files of one service, all in the service manager folder:
//   <name>.service  the record, UTF-8 lines "key=value": name, display, image (the
//                   image path, one argv element), start (start type), account
//   <name>.status   written by the running service at each report, one line of decimal
//                   numbers: pid, service type, current state, controls accepted, Win32
//                   exit code, service-specific exit code, checkpoint, wait hint
//   <name>.lock     locked by the running service's dispatcher for its whole life
//   <name>.ctl      the control channel: a Unix stream socket the service listens on
//                   while it runs. A request is one little-endian 32-bit control code;
//                   the answer is 4 bytes of result (a last-error code) and the seven
//                   status values, each a little-endian 32-bit value.
// A status whose process no longer lives reads as stopped.
//
// Status, lock and channel are the service's user's alone (0600, and root's group when
// root runs it), whatever group and umask the service runs with: the unit runs it in the
// product group, whose members must neither stop it nor hold its lock to keep it from
// starting. A control from a peer of another uid than root or the service's own is refused
// (ERROR_ACCESS_DENIED) before any handler sees it.
//
// The account "LocalSystem" is root: a manager running as root starts the image as root;
// one running as another user (a local root) starts it as that user. Root trusts only
// what root owns: a service is started only when its record and the image it names are
// trusted files (trusted_file.h), so that no user can plant or change what root runs.
// The records folder is root's alone (0755) and each record is written 0644.
#pragma once

#include <string>

#include "platform/base/types.h"
#include "platform/proc/process_launcher.h"

namespace platform {

constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
constexpr DWORD ERROR_INVALID_SERVICE_ACCOUNT = 1057;
constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
constexpr DWORD ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
constexpr DWORD ERROR_SERVICE_EXISTS = 1073;
constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
constexpr DWORD SERVICE_AUTO_START = 2;
constexpr DWORD SERVICE_DEMAND_START = 3;

constexpr DWORD SERVICE_STOPPED = 1;
constexpr DWORD SERVICE_START_PENDING = 2;
constexpr DWORD SERVICE_STOP_PENDING = 3;
constexpr DWORD SERVICE_RUNNING = 4;
constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
constexpr DWORD SERVICE_PAUSE_PENDING = 6;
constexpr DWORD SERVICE_PAUSED = 7;

constexpr DWORD SERVICE_ACCEPT_STOP = 1;
constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 2;
constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 4;

constexpr DWORD SERVICE_CONTROL_STOP = 1;
constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};

inline constexpr char16_t kLocalSystemAccount[] = u"LocalSystem";

struct ServiceRecord {
  std::u16string name;
  std::u16string displayName;
  std::string imagePath;  // absolute, one argv element
  DWORD startType = SERVICE_DEMAND_START;
  std::u16string account = kLocalSystemAccount;
};

// Every call returns ERROR_SUCCESS or a last-error code (also set as the last error).
class ServiceManager {
 public:
  // The launcher runs systemctl where the machine runs systemd (null: the system's).
  explicit ServiceManager(IProcessLauncher* launcher = nullptr);

  // Opens the records folder, creating it when missing.
  DWORD Open();

  // ERROR_SERVICE_EXISTS when a record of that name exists; ERROR_INVALID_PARAMETER for
  // an empty or unsafe name, a relative image path or one with a line break;
  // ERROR_INVALID_SERVICE_ACCOUNT for an account other than LocalSystem.
  DWORD CreateService(const ServiceRecord& record) const;
  // ERROR_SERVICE_DOES_NOT_EXIST without a record.
  DWORD OpenService(const std::u16string& name, ServiceRecord* record) const;
  // Spawns the image (ERROR_SERVICE_ALREADY_RUNNING while it runs). Does not wait for it
  // to report running. ERROR_ACCESS_DENIED, with one event-log line, when the record or
  // the image is not trusted; nothing is started then.
  DWORD StartService(const std::u16string& name) const;
  // Sends a control to the running service and receives its status after the handler
  // returned (ERROR_SERVICE_NOT_ACTIVE when it does not run, ERROR_INVALID_SERVICE_CONTROL
  // for a control it does not accept, ERROR_SERVICE_REQUEST_TIMEOUT after 30 s).
  DWORD ControlService(const std::u16string& name, DWORD control, SERVICE_STATUS* status) const;
  DWORD QueryServiceStatus(const std::u16string& name, SERVICE_STATUS* status) const;
  // Removes the record; a running service runs on until it stops.
  DWORD DeleteService(const std::u16string& name) const;

  const std::string& Folder() const { return m_folder; }

 private:
  std::string PathOf(const std::u16string& name, const char* suffix) const;
  // OpenService for starting: the record and its image must be trusted files.
  DWORD OpenTrustedService(const std::u16string& name, ServiceRecord* record) const;

  IProcessLauncher* m_launcher;
  std::string m_folder;
};

// The paths of a service's status file and control channel (for the dispatcher).
std::string ServiceStatusPath(const std::u16string& name);
std::string ServiceControlPath(const std::u16string& name);
// Held (flock) by the dispatcher for as long as the service process runs.
std::string ServiceLockPath(const std::u16string& name);
// Makes a file or folder the manager or a service made its user's alone: exactly `mode`,
// whatever the umask, and root's group when root made it, whatever the process's group.
bool KeepServiceFileOwn(int fd, unsigned mode);
// Writes the status file of this process's service `name` (the dispatcher's reports).
bool WriteServiceStatusFile(const std::u16string& name, const SERVICE_STATUS& status);
// Whether this process runs as the service the manager started it for and its stop has
// begun: its own last report says stop pending or stopped. The report is a file, so every
// module of the process sees it, not only the one whose dispatcher wrote it; long work
// (a storage recovery) asks it to end early.
bool ServiceStopPending();

}  // namespace platform
