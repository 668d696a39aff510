/*
 * Keeps each service as files named after it in one folder, and creates, reads, starts, controls,
 * queries and deletes them. A record is key=value text checked against the name it was opened
 * under. Starting first opens the record and its image as trusted files, then either asks
 * systemctl or spawns the image itself. A service counts as running only while its lock file is
 * held, and its state comes from the status file its dispatcher writes with its pid. Open must run
 * before the members that call PathOf, because it sets m_folder.
 */
#include "platform/svc/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/made_folder.h"
#include "platform/fs/received_file.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/debug/event_log.h"
#include "platform/svc/service_channel.h"
#include "platform/svc/systemd_unit.h"
#include "platform/fs/trusted_file.h"
#include "platform/proc/spawn_policy.h"

// The process's environment, copied into the spawned image's environment with the service-name
// variable replaced.
extern char** environ;

namespace platform {

namespace {

// Sets the last error and returns the same code, so callers can write return Fail(x) and keep the
// header's "returned and set" contract.
DWORD Fail(DWORD code) {
  SetLastError(code);
  return code;
}

// A name becomes a file name: no separators, no leading dot, nothing to escape.
bool IsSafeName(const std::u16string& name) {
  // Example: u"svc" passes, u"..x" fails on its first character and u"a/b" fails on the separator.
  // Control characters are refused, which keeps line breaks out of the line-based record.
  if (name.empty() || name.size() > 80 || name[0] == u'.') return false;
  for (char16_t c : name)
    if (c < 0x20 || c == u'/' || c == u'\\' || c == u'=') return false;
  return true;
}

// The whole text under `path`, in one step: a reader sees the old file or the new one,
// which is the writer's own with exactly `mode`.
bool WriteFileAtomically(const std::string& path, const std::string& text, unsigned mode) {
  // Each step runs only if the previous one succeeded. Ownership and mode are fixed on the
  // descriptor before any text is written and before the commit.
  ReceivedFile file;
  return ReceivedFile::CreateOwn(path, mode, &file) == ERROR_SUCCESS && KeepServiceFileOwn(file.Descriptor(), mode) &&
         file.Write(text.data(), text.size()) && file.CommitReplacing() == ERROR_SUCCESS;
}

bool MakeFolders(const std::string& path, mode_t mode) {
  // Parent levels are made first, then the last level. EEXIST counts as success, so calling this
  // on an existing folder works, but it leaves that folder's mode unchanged.
  return MakeLevelsAbove(path, mode) && (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST);
}

// A record larger than 64 KiB is treated as unreadable, not truncated.
constexpr size_t kMaxRecordBytes = 64 * 1024;

// The record's text, read from `fd` up to the bound.
bool ReadRecordText(int fd, std::string* text) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    // Example: with 63 KiB already read, a full 4096-byte chunk would reach 68608 bytes, which is
    // over 65536, so reading stops with failure.
    if (text->size() + size_t(n) > kMaxRecordBytes) return false;
    text->append(buffer, size_t(n));
  }
}

bool ParseRecord(const std::string& text, const std::u16string& name, ServiceRecord* record) {
  ServiceRecord r;
  std::istringstream in(text);
  // Lines without '=' are skipped, and the split is at the first '=', so a value may contain '='.
  // Unknown keys are ignored, and a repeated key keeps its last value.
  for (std::string line; std::getline(in, line);) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "name") r.name = Utf8ToUtf16(value);
    else if (key == "display") r.displayName = Utf8ToUtf16(value);
    else if (key == "image") r.imagePath = value;
    else if (key == "start") r.startType = static_cast<DWORD>(std::strtoul(value.c_str(), nullptr, 10));
    else if (key == "account") r.account = Utf8ToUtf16(value);
  }
  // The file must name the service it was opened as and give an image. Absent keys keep
  // ServiceRecord's defaults, and a non-numeric start value becomes 0.
  if (r.name != name || r.imagePath.empty()) return false;
  *record = std::move(r);
  return true;
}

// One event-log line for a record or image that root does not start.
void ReportRefusal(const std::u16string& name, const std::string& why) {
  const std::u16string text = u"StartService " + name + u" refused: " + Utf8ToUtf16(why);
  ReportToEventLog(u"ServiceControlManager", EVENTLOG_ERROR_TYPE, {text.c_str()});
}

// True while a dispatcher of the service holds its lock file.
bool IsRunning(const std::u16string& name) {
  const int fd = ::open(ServiceLockPath(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // Only a would-block refusal means another process holds the lock. A missing file, any other
  // error or a granted lock all read as not running, and close drops any lock taken here.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Expects a pid, then seven numbers in SERVICE_STATUS field order, as WriteServiceStatusFile
// writes them. A missing or non-numeric field fails the whole read.
bool ReadStatusFile(const std::u16string& name, SERVICE_STATUS* status, long long* reporter = nullptr) {
  std::ifstream in(ServiceStatusPath(name));
  long long pid = 0;
  DWORD v[7] = {};
  if (!(in >> pid)) return false;
  for (DWORD& x : v)
    if (!(in >> x)) return false;
  *status = {v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
  if (reporter) *reporter = pid;
  return true;
}

// Spawns the image as one argv element in a session of its own, with the service's name in
// its environment and its standard streams on /dev/null; a detached thread reaps it.
DWORD SpawnImage(const ServiceRecord& record) {
  std::vector<std::string> env;
  // Drops any inherited VANTYX_SERVICE_NAME, so the child sees exactly one entry; 20 is the length
  // of "VANTYX_SERVICE_NAME=".
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "VANTYX_SERVICE_NAME=", 20) != 0) env.emplace_back(*e);
  env.push_back("VANTYX_SERVICE_NAME=" + Utf16ToUtf8(record.name));
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // A writable copy, because argv needs char*.
  std::string image = record.imagePath;
  char* argv[] = {image.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptor 0 is opened read-only on /dev/null; 1 and 2 are opened write-only.
  for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  const SpawnPolicy policy;
  pid_t pid = -1;
  // posix_spawn returns its error number rather than setting errno, so rc is what gets converted.
  const int rc = ::posix_spawn(&pid, image.c_str(), &actions, policy.Attributes(), argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return Fail(ErrorFromErrno(rc));
  // Thread creation can throw. It is caught so that a child that was spawned is still reported as
  // started.
  try {
    std::thread([pid] {
      int status = 0;
      // Retries only on EINTR; the exit status is discarded.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // It stays a zombie until we exit; its lock is gone all the same.
  }
  return ERROR_SUCCESS;
}

}  // namespace

// These build on ServiceManagerFolder directly rather than m_folder, so the dispatcher can use
// them without a ServiceManager.
std::string ServiceStatusPath(const std::u16string& name) {
  return ServiceManagerFolder() + "/" + Utf16ToUtf8(name) + ".status";
}
std::string ServiceControlPath(const std::u16string& name) {
  return ServiceManagerFolder() + "/" + Utf16ToUtf8(name) + ".ctl";
}
std::string ServiceLockPath(const std::u16string& name) {
  return ServiceManagerFolder() + "/" + Utf16ToUtf8(name) + ".lock";
}

bool KeepServiceFileOwn(int fd, unsigned mode) {
  // Hands the file to root:root only when running as effective root; fchmod then sets the exact
  // mode whatever the umask.
  if (::geteuid() == 0 && ::fchown(fd, 0, 0) != 0) return false;
  return ::fchmod(fd, mode) == 0;
}

bool WriteServiceStatusFile(const std::u16string& name, const SERVICE_STATUS& s) {
  // Eight space-separated decimals with the writer's pid first; ServiceStopPending compares that
  // pid with its own.
  const std::string text = std::to_string(::getpid()) + " " + std::to_string(s.dwServiceType) + " " +
                           std::to_string(s.dwCurrentState) + " " + std::to_string(s.dwControlsAccepted) + " " +
                           std::to_string(s.dwWin32ExitCode) + " " + std::to_string(s.dwServiceSpecificExitCode) +
                           " " + std::to_string(s.dwCheckPoint) + " " + std::to_string(s.dwWaitHint) + "\n";
  // Replaced whole, so that the manager reads one report or the next, never a part.
  return WriteFileAtomically(ServiceStatusPath(name), text, 0600);
}

bool ServiceStopPending() {
  const char* started = std::getenv("VANTYX_SERVICE_NAME");
  // No variable means this process was not started as a service.
  if (!started) return false;
  const std::u16string name = Utf8ToUtf16(started);
  SERVICE_STATUS status{};
  long long reporter = 0;
  // The name from the environment is checked before it builds a path. A status left by an earlier
  // or another process of the service fails the pid comparison.
  return IsSafeName(name) && ReadStatusFile(name, &status, &reporter) && reporter == ::getpid() &&
         (status.dwCurrentState == SERVICE_STOP_PENDING || status.dwCurrentState == SERVICE_STOPPED);
}

ServiceManager::ServiceManager(IProcessLauncher* launcher) : m_launcher(launcher) {}

DWORD ServiceManager::Open() {
  m_folder = ServiceManagerFolder();
  if (!MakeFolders(m_folder, 0755)) return Fail(ErrorFromErrno(errno));
  return ERROR_SUCCESS;
}

std::string ServiceManager::PathOf(const std::u16string& name, const char* suffix) const {
  return m_folder + "/" + Utf16ToUtf8(name) + suffix;
}

DWORD ServiceManager::CreateService(const ServiceRecord& record) const {
  // The image must be absolute and free of CR and LF, because the record stores one key per line.
  if (!IsSafeName(record.name) || record.imagePath.empty() || record.imagePath[0] != '/' ||
      record.imagePath.find_first_of("\r\n") != std::string::npos)
    return Fail(ERROR_INVALID_PARAMETER);
  if (record.account != kLocalSystemAccount) return Fail(ERROR_INVALID_SERVICE_ACCOUNT);
  std::string display = Utf16ToUtf8(record.displayName);
  // Line breaks in the display name become spaces, so it cannot add keys to the record.
  for (char& c : display)
    if (c == '\n' || c == '\r') c = ' ';
  std::ostringstream text;
  text << "name=" << Utf16ToUtf8(record.name) << "\ndisplay=" << display << "\nimage=" << record.imagePath
       << "\nstart=" << record.startType << "\naccount=" << Utf16ToUtf8(record.account) << "\n";
  // The record is named without replacing, so two creators cannot both succeed, and a
  // reader never sees a part of it.
  ReceivedFile file;
  if (const DWORD made = ReceivedFile::CreateOwn(PathOf(record.name, ".service"), 0644, &file); made != ERROR_SUCCESS)
    return Fail(made);
  const std::string bytes = text.str();
  if (!file.Write(bytes.data(), bytes.size())) return Fail(ERROR_GEN_FAILURE);
  if (const DWORD committed = file.Commit(); committed != ERROR_SUCCESS)
    return Fail(committed == ERROR_FILE_EXISTS ? ERROR_SERVICE_EXISTS : committed);
  const std::string unit = SystemdUnitPath(record.name);
  // The unit file is best effort: if it fails, the record stays created and success is still
  // returned.
  if (MakeFolders(unit.substr(0, unit.rfind('/')), 0755)) WriteFileAtomically(unit, SystemdUnitText(record), 0644);
  if (MachineRunsSystemd()) {
    CSystemProcessLauncher system;
    IProcessLauncher& launcher = m_launcher ? *m_launcher : system;
    // The results of systemctl are ignored here, so CreateService succeeds even if the reload or
    // enable fails.
    RunSystemctl(launcher, {"daemon-reload"});
    if (record.startType == SERVICE_AUTO_START) RunSystemctl(launcher, {"enable", Utf16ToUtf8(record.name) + ".service"});
  }
  return ERROR_SUCCESS;
}

DWORD ServiceManager::OpenService(const std::u16string& name, ServiceRecord* record) const {
  if (!IsSafeName(name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symlink as the last
  // component.
  const UniqueFd file(::open(PathOf(name, ".service").c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  ServiceRecord r;
  // Missing, oversized, unreadable, misnamed or imageless records all read as nonexistent.
  if (!file.Valid() || !ReadRecordText(file.Get(), &text) || !ParseRecord(text, name, &r))
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  // A null record turns the call into an existence check.
  if (record) *record = std::move(r);
  return ERROR_SUCCESS;
}

DWORD ServiceManager::OpenTrustedService(const std::u16string& name, ServiceRecord* record) const {
  if (!IsSafeName(name)) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  UniqueFd file;
  std::string why;
  DWORD err = OpenTrustedFile(PathOf(name, ".service"), O_RDONLY | O_NONBLOCK, &file, &why);
  // Only a missing record reads as nonexistent here. Other trust failures go on to the refusal
  // below.
  if (err == ERROR_FILE_NOT_FOUND) return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  std::string text;
  // Parses straight into the caller's record, so record must not be null.
  if (err == ERROR_SUCCESS && (!ReadRecordText(file.Get(), &text) || !ParseRecord(text, name, record)))
    return Fail(ERROR_SERVICE_DOES_NOT_EXIST);
  UniqueFd image;
  // The image is opened with O_PATH only to check that it is trusted, and it is closed when the
  // call returns.
  if (err == ERROR_SUCCESS) err = OpenTrustedFile(record->imagePath, O_PATH, &image, &why);
  // A missing image returns ERROR_FILE_NOT_FOUND without an event-log line.
  if (err == ERROR_FILE_NOT_FOUND) return Fail(ERROR_FILE_NOT_FOUND);
  // Any other failure of the record or the image logs why and is answered with
  // ERROR_ACCESS_DENIED.
  if (err != ERROR_SUCCESS) {
    ReportRefusal(name, why);
    return Fail(ERROR_ACCESS_DENIED);
  }
  return ERROR_SUCCESS;
}

DWORD ServiceManager::StartService(const std::u16string& name) const {
  ServiceRecord record;
  if (DWORD err = OpenTrustedService(name, &record)) return err;
  // The trust check comes first, so an untrusted record is refused even while its service runs.
  if (IsRunning(name)) return Fail(ERROR_SERVICE_ALREADY_RUNNING);
  if (MachineRunsSystemd()) {
    CSystemProcessLauncher system;
    return RunSystemctl(m_launcher ? *m_launcher : system, {"start", Utf16ToUtf8(name) + ".service"})
               ? ERROR_SUCCESS
               : Fail(ERROR_GEN_FAILURE);
  }
  // LocalSystem is root; a manager that is not root starts the image as its own user.
  return SpawnImage(record);
}

DWORD ServiceManager::ControlService(const std::u16string& name, DWORD control, SERVICE_STATUS* status) const {
  if (DWORD err = OpenService(name, nullptr)) return err;
  SERVICE_STATUS current{};
  // The service must hold its lock, have a readable status and not have last reported stopped.
  if (!IsRunning(name) || !ReadStatusFile(name, &current) || current.dwCurrentState == SERVICE_STOPPED)
    return Fail(ERROR_SERVICE_NOT_ACTIVE);
  const DWORD accepted = current.dwControlsAccepted;
  // Example: with accepted = 1 (stop only), STOP and INTERROGATE pass, while PAUSE fails with
  // ERROR_INVALID_SERVICE_CONTROL before the channel is contacted.
  const bool allowed = control == SERVICE_CONTROL_INTERROGATE ||
                       (control == SERVICE_CONTROL_STOP && (accepted & SERVICE_ACCEPT_STOP)) ||
                       ((control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) &&
                        (accepted & SERVICE_ACCEPT_PAUSE_CONTINUE)) ||
                       (control == SERVICE_CONTROL_SHUTDOWN && (accepted & SERVICE_ACCEPT_SHUTDOWN));
  if (!allowed) return Fail(ERROR_INVALID_SERVICE_CONTROL);
  SERVICE_STATUS answer{};
  if (DWORD err = SendServiceControl(ServiceControlPath(name), control, &answer, std::chrono::seconds(30)))
    return Fail(err);
  if (status) *status = answer;
  return ERROR_SUCCESS;
}

DWORD ServiceManager::QueryServiceStatus(const std::u16string& name, SERVICE_STATUS* status) const {
  if (DWORD err = OpenService(name, nullptr)) return err;
  // With no status file the service reads as stopped, with every other value zero.
  SERVICE_STATUS s{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  SERVICE_STATUS last{};
  // A status whose lock is no longer held keeps its type, controls and exit codes.
  if (ReadStatusFile(name, &last)) {
    s = last;
    // A service that died without reporting has stopped.
    if (!IsRunning(name)) {
      s.dwCurrentState = SERVICE_STOPPED;
      s.dwCheckPoint = s.dwWaitHint = 0;
    }
  }
  if (status) *status = s;
  return ERROR_SUCCESS;
}

DWORD ServiceManager::DeleteService(const std::u16string& name) const {
  if (DWORD err = OpenService(name, nullptr)) return err;
  // Only the record's removal can fail the call; a missing unit file is ignored.
  if (::unlink(PathOf(name, ".service").c_str()) != 0) return Fail(ErrorFromErrno(errno));
  ::unlink(SystemdUnitPath(name).c_str());
  if (MachineRunsSystemd()) {
    CSystemProcessLauncher system;
    IProcessLauncher& launcher = m_launcher ? *m_launcher : system;
    // The unit is disabled, then the reload makes systemd forget the deleted unit file.
    RunSystemctl(launcher, {"disable", Utf16ToUtf8(name) + ".service"});
    RunSystemctl(launcher, {"daemon-reload"});
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
