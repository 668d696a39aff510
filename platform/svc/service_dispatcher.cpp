#include "platform/svc/service_dispatcher.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/svc/service_channel.h"

namespace platform {

namespace {

// The run lock, held for as long as the process runs. The manager's probe (IsRunning)
// holds it shared for an instant: a start that meets a probe tries again for a while
// before it takes the lock for another instance's.
bool TakeRunLock(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether `fd` is a plain file of this user's that no one else may open.
bool IsOwnOnly(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IsOwnClosedFile(st, ::geteuid());
}

// Whether `path` still names the file open as `fd`.
bool StillNamed(const std::string& path, int fd) { return NameIsFile(AT_FDCWD, path, fd); }

// Opens and takes the service's run lock, a file only this user can open, so that no one
// else can hold it to keep the service from starting. A lock file that others could open
// (left by an earlier version) is replaced, not reused: whoever opened it keeps only the
// old file. -1 when another instance holds the lock.
int OpenRunLock(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return -1;
    if (!IsOwnOnly(fd.Get())) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
      continue;
    }
    if (!TakeRunLock(fd.Get()) || !KeepServiceFileOwn(fd.Get(), 0600)) return -1;
    // Another starter may have replaced the file between the open and the lock.
    if (StillNamed(path, fd.Get())) return fd.Release();
  }
  return -1;
}

// The records folder, made root's alone when it is missing (whatever the umask and group).
void MakeServiceFolder() {
  const std::string folder = ServiceManagerFolder();
  if (::mkdir(folder.c_str(), 0755) != 0) return;
  const UniqueFd made(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made.Valid()) KeepServiceFileOwn(made.Get(), 0755);
}

// Whether the peer of a control connection may control the service: root, or the
// service's own user where the service does not run as root.
bool MayControl(int client) {
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof(peer)) return false;
  return peer.uid == 0 || peer.uid == ::geteuid();
}

// The dispatcher of this process while StartServiceCtrlDispatcherW runs. A service
// process has one connection to its manager, as on the original platform.
class Dispatcher : public IServiceStatusTarget {
 public:
  explicit Dispatcher(std::u16string name) : m_name(std::move(name)) {}

  bool Report(const SERVICE_STATUS& s) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = s;
    const bool ok = WriteServiceStatusFile(m_name, s);
    if (s.dwCurrentState == SERVICE_STOPPED) Wake();
    return ok;
  }

  void Wake() {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(m_wake[1], &byte, 1);
  }

  std::u16string m_name;
  std::mutex m_mutex;
  LPHANDLER_FUNCTION m_handler = nullptr;
  SERVICE_STATUS m_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  bool m_mainDone = false;
  int m_wake[2] = {-1, -1};
};

std::mutex g_dispatcherMutex;
Dispatcher* g_dispatcher = nullptr;

int Listen(const std::string& path) {
  sockaddr_un addr{};
  UniqueFd folder;
  std::string reach;
  if (!ControlSocketAddress(path, &folder, &addr, &reach)) return -1;
  ::unlink(reach.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return -1;
  }
  // Until here a member of the process's group could connect; MayControl refuses it.
  if (::chmod(reach.c_str(), 0600) != 0 || (::geteuid() == 0 && ::lchown(reach.c_str(), 0, 0) != 0)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads one request with a bound, so that a silent client cannot hold the dispatcher.
bool ReadRequest(int fd, DWORD* control) {
  unsigned char in[kControlRequestBytes];
  size_t got = 0;
  while (got < sizeof(in)) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    const ssize_t n = ::recv(fd, in + got, sizeof(in) - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  *control = DecodeControlRequest(in);
  return true;
}

}  // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table) {
  if (!table || !table->lpServiceName || !table->lpServiceProc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const char* started = std::getenv("VANTYX_SERVICE_NAME");
  const std::u16string name = table->lpServiceName;
  if (!started || Utf8ToUtf16(started) != name) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  MakeServiceFolder();
  const int lockFd = OpenRunLock(ServiceLockPath(name));
  if (lockFd < 0) {
    SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
    return 0;
  }
  Dispatcher d(name);
  const int listenFd = Listen(ServiceControlPath(name));
  if (listenFd < 0 || ::pipe2(d.m_wake, O_CLOEXEC) != 0) {
    if (listenFd >= 0) ::close(listenFd);
    ::close(lockFd);
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return 0;
  }
  {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    g_dispatcher = &d;
  }
  // A stop from systemd or the terminal arrives as a signal; every thread of the service
  // inherits the mask, so only the dispatcher receives it.
  sigset_t stopSignals, previous;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);
  const int signalFd = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

  std::thread main([&d, proc = table->lpServiceProc, name] {
    std::u16string arg0 = name;
    WCHAR* argv[] = {arg0.data(), nullptr};
    proc(1, argv);
    std::lock_guard<std::mutex> lock(d.m_mutex);
    d.m_mainDone = true;
    d.Wake();
  });

  auto control = [&d](DWORD code, DWORD* result) {
    LPHANDLER_FUNCTION handler;
    {
      std::lock_guard<std::mutex> lock(d.m_mutex);
      handler = d.m_handler;
    }
    if (handler) handler(code);
    else *result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  };
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(d.m_mutex);
      if (d.m_status.dwCurrentState == SERVICE_STOPPED || (d.m_mainDone && !d.m_handler)) break;
    }
    pollfd p[3] = {{listenFd, POLLIN, 0}, {d.m_wake[0], POLLIN, 0}, {signalFd, POLLIN, 0}};
    const int r = ::poll(p, signalFd >= 0 ? 3 : 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) {
      char drain[16];
      [[maybe_unused]] ssize_t n = ::read(d.m_wake[0], drain, sizeof(drain));
    }
    if (signalFd >= 0 && p[2].revents) {
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t n = ::read(signalFd, &info, sizeof(info));
      DWORD result = ERROR_SUCCESS;
      control(SERVICE_CONTROL_STOP, &result);
    }
    if (p[0].revents) {
      const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      DWORD code = 0;
      if (ReadRequest(client, &code)) {
        DWORD result = ERROR_SUCCESS;
        if (MayControl(client)) control(code, &result);
        else result = ERROR_ACCESS_DENIED;
        SERVICE_STATUS now;
        {
          std::lock_guard<std::mutex> lock(d.m_mutex);
          now = d.m_status;
        }
        unsigned char answer[kControlAnswerBytes];
        EncodeControlAnswer(result, now, answer);
        [[maybe_unused]] ssize_t n = ::send(client, answer, sizeof(answer), MSG_NOSIGNAL);
      }
      ::close(client);
    }
  }
  main.join();
  {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    g_dispatcher = nullptr;
  }
  ::unlink(ServiceControlPath(name).c_str());
  ::close(listenFd);
  if (signalFd >= 0) ::close(signalFd);
  ::close(d.m_wake[0]);
  ::close(d.m_wake[1]);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  ::close(lockFd);
  return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const WCHAR* name, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(g_dispatcherMutex);
  if (!g_dispatcher || !name || !handler || g_dispatcher->m_name != name) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  std::lock_guard<std::mutex> inner(g_dispatcher->m_mutex);
  g_dispatcher->m_handler = handler;
  return g_dispatcher;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  if (!handle || !status) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return handle->Report(*status) ? 1 : 0;
}

}  // namespace platform
