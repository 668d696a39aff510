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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "platform/fs/same_file.h"
#include "platform/fs/unique_fd.h"
#include "platform/svc/service_channel.h"
#include "platform/sync/bounded_wait.h"

namespace platform {

namespace {

// The run lock, held for as long as the process runs. The manager's probe (IsRunning)
// holds it shared for an instant: a start that meets a probe tries again for a while
// before it takes the lock for another instance's.
bool TakeRunLock(int fd) {
  constexpr std::chrono::seconds kProbeWait{1};
  return WaitWithin(kProbeWait, {}, [fd] {
           if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryOutcome::kTaken;
           return errno == EWOULDBLOCK || errno == EINTR ? TryOutcome::kBusy : TryOutcome::kFailed;
         }) == WaitOutcome::kTaken;
}

// Whether `fd` is a plain file of this user's that no one else may open.
bool IsOwnOnly(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && IsOwnClosedFile(st, ::geteuid());
}

// Opens and takes the service's run lock, a file only this user can open, so that no one
// else can hold it to keep the service from starting. A lock file that others could open
// (left by an earlier version) is replaced, not reused: whoever opened it keeps only the
// old file. Invalid when another instance holds the lock.
UniqueFd OpenRunLock(const std::string& path) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return {};
    if (!IsOwnOnly(fd.Get())) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) return {};
      continue;
    }
    if (!TakeRunLock(fd.Get()) || !KeepServiceFileOwn(fd.Get(), 0600)) return {};
    // Another starter may have replaced the file between the open and the lock.
    if (NameIsFile(AT_FDCWD, path, fd.Get())) return fd;
  }
  return {};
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

// A control connection whose request is being read. Each has a deadline of its own, so a
// client that sends nothing, or sends slowly, costs only its own connection: the
// dispatcher reads every client as its bytes come, beside the stop signal and the others.
struct PendingClient {
  UniqueFd fd;
  unsigned char in[kControlRequestBytes] = {};
  size_t got = 0;
  std::chrono::steady_clock::time_point deadline;
};

// How long a client has for its whole request, from its accept.
constexpr std::chrono::milliseconds kRequestDeadline{2000};
// Connections read at once; a new one beyond them ends the oldest.
constexpr size_t kMostPendingClients = 64;

// The listening end of the control channel; its name goes with it.
class ControlListener {
 public:
  ControlListener() = default;
  ~ControlListener() {
    if (m_fd) ::unlink(m_path.c_str());
  }
  ControlListener(const ControlListener&) = delete;
  ControlListener& operator=(const ControlListener&) = delete;

  bool Listen(const std::string& path) {
    sockaddr_un addr{};
    UniqueFd folder;
    std::string reach;
    if (!ControlSocketAddress(path, &folder, &addr, &reach)) return false;
    ::unlink(reach.c_str());
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(fd.Get(), kListenBacklog) != 0)
      return false;
    // Until here a member of the process's group could connect; MayControl refuses it.
    if (::chmod(reach.c_str(), 0600) != 0 || (::geteuid() == 0 && ::lchown(reach.c_str(), 0, 0) != 0)) return false;
    m_path = path;
    m_fd = std::move(fd);
    return true;
  }
  int Fd() const { return m_fd.Get(); }
  // A waiting connection (non-blocking), or none.
  UniqueFd Accept() const { return UniqueFd(::accept4(m_fd.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)); }

 private:
  static constexpr int kListenBacklog = 64;
  std::string m_path;
  UniqueFd m_fd;
};

// What wakes the dispatcher from another thread: a stopped report, the main function's end.
class WakePipe {
 public:
  bool Open() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    m_read.Reset(ends[0]);
    m_write.Reset(ends[1]);
    return true;
  }
  int Fd() const { return m_read.Get(); }
  void Wake() const {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(m_write.Get(), &byte, 1);
  }
  void Drain() const {
    char drain[16];
    [[maybe_unused]] ssize_t n = ::read(m_read.Get(), drain, sizeof(drain));
  }

 private:
  UniqueFd m_read;
  UniqueFd m_write;
};

// A stop from systemd or the terminal arrives as a signal. From Block on, the calling
// thread holds SIGTERM and SIGINT blocked, so that every thread it starts inherits the mask
// and only the signalfd receives them; its earlier mask comes back when this goes.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&m_set);
    sigaddset(&m_set, SIGTERM);
    sigaddset(&m_set, SIGINT);
  }
  ~StopSignals() {
    if (!m_blocked) return;
    m_fd.Reset();
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void Block() {
    pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    m_blocked = true;
    m_fd.Reset(::signalfd(-1, &m_set, SFD_CLOEXEC));
  }
  // -1 when no signalfd could be made.
  int Fd() const { return m_fd.Get(); }
  void Take() const {
    signalfd_siginfo info;
    [[maybe_unused]] ssize_t n = ::read(m_fd.Get(), &info, sizeof(info));
  }

 private:
  sigset_t m_set;
  sigset_t m_previous;
  bool m_blocked = false;
  UniqueFd m_fd;
};

// The dispatcher of this process while StartServiceCtrlDispatcherW runs. A service
// process has one connection to its manager, as on the original platform.
//
// Its descriptors go in the reverse of their order here: the control socket's name and
// descriptor, the wake pipe, the signalfd with the earlier signal mask, and last the run
// lock, so that the next instance starts only once this one's socket is gone.
class Dispatcher : public IServiceStatusTarget {
 public:
  explicit Dispatcher(std::u16string name) : m_name(std::move(name)) {}

  // Takes the run lock and opens the control channel: ERROR_SUCCESS, or the start's error.
  DWORD Open() {
    MakeServiceFolder();
    m_runLock = OpenRunLock(ServiceLockPath(m_name));
    if (!m_runLock) return ERROR_SERVICE_ALREADY_RUNNING;
    if (!m_listener.Listen(ServiceControlPath(m_name)) || !m_wake.Open())
      return ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
    return ERROR_SUCCESS;
  }

  // Runs `proc` on a thread of its own and serves controls until the service stopped, or
  // its main function returned without a handler; returns once `proc` has returned.
  void Run(LPSERVICE_MAIN_FUNCTIONW proc);

  bool Report(const SERVICE_STATUS& s) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = s;
    const bool ok = WriteServiceStatusFile(m_name, s);
    if (s.dwCurrentState == SERVICE_STOPPED) m_wake.Wake();
    return ok;
  }

  bool Serves(const WCHAR* name) const { return m_name == name; }
  void SetHandler(LPHANDLER_FUNCTION handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = handler;
  }

 private:
  void RunMain(LPSERVICE_MAIN_FUNCTIONW proc) {
    std::u16string arg0 = m_name;
    WCHAR* argv[] = {arg0.data(), nullptr};
    proc(1, argv);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_mainDone = true;
    m_wake.Wake();
  }

  bool Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status.dwCurrentState == SERVICE_STOPPED || (m_mainDone && !m_handler);
  }

  // Hands `code` to the handler, outside the lock, which the handler's reports take.
  DWORD Control(DWORD code) {
    LPHANDLER_FUNCTION handler;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      handler = m_handler;
    }
    if (!handler) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
    handler(code);
    return ERROR_SUCCESS;
  }

  void TakeStopSignal() {
    m_stopSignals.Take();
    Control(SERVICE_CONTROL_STOP);
  }

  // Takes one waiting connection; at the cap the oldest pending one goes.
  void AcceptClient() {
    UniqueFd client = m_listener.Accept();
    if (!client) return;
    if (m_clients.size() >= kMostPendingClients) m_clients.erase(m_clients.begin());
    PendingClient pending;
    pending.fd = std::move(client);
    pending.deadline = std::chrono::steady_clock::now() + kRequestDeadline;
    m_clients.push_back(std::move(pending));
  }

  // Reads what the client sent; once its request is whole, serves it. False when the
  // connection is done with (served, closed by the peer, or failed).
  bool ReadClient(PendingClient* client) {
    const ssize_t n = ::recv(client->fd.Get(), client->in + client->got, sizeof(client->in) - client->got, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;
    client->got += static_cast<size_t>(n);
    if (client->got < sizeof(client->in)) return true;
    ServeClient(client->fd.Get(), DecodeControlRequest(client->in));
    return false;
  }

  // A whole request: the handler's turn where the peer may control the service, and the
  // answer with the status the handler left. The answer fits a new connection's buffer; a
  // peer that reads nothing only loses it.
  void ServeClient(int client, DWORD code) {
    const DWORD result = MayControl(client) ? Control(code) : ERROR_ACCESS_DENIED;
    SERVICE_STATUS now;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      now = m_status;
    }
    unsigned char answer[kControlAnswerBytes];
    EncodeControlAnswer(result, now, answer);
    [[maybe_unused]] ssize_t n = ::send(client, answer, sizeof(answer), MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  // Ends the clients whose deadline passed; the time to the next deadline (-1: none).
  int ExpireClients() {
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(m_clients, [&](const PendingClient& c) { return c.deadline <= now; });
    if (m_clients.empty()) return -1;
    auto next = m_clients.front().deadline;
    for (const PendingClient& c : m_clients) next = std::min(next, c.deadline);
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    return static_cast<int>(std::max<int64_t>(wait, 1));
  }

  const std::u16string m_name;
  std::mutex m_mutex;
  LPHANDLER_FUNCTION m_handler = nullptr;
  SERVICE_STATUS m_status{SERVICE_WIN32_OWN_PROCESS, SERVICE_START_PENDING, 0, 0, 0, 0, 0};
  bool m_mainDone = false;
  UniqueFd m_runLock;
  StopSignals m_stopSignals;
  WakePipe m_wake;
  ControlListener m_listener;
  std::vector<PendingClient> m_clients;  // the dispatcher's thread only, in accept order
};

std::mutex g_dispatcherMutex;
Dispatcher* g_dispatcher = nullptr;

// The running dispatcher, as RegisterServiceCtrlHandlerW finds it.
class Published {
 public:
  explicit Published(Dispatcher* d) {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    g_dispatcher = d;
  }
  ~Published() {
    std::lock_guard<std::mutex> lock(g_dispatcherMutex);
    g_dispatcher = nullptr;
  }
  Published(const Published&) = delete;
  Published& operator=(const Published&) = delete;
};

void Dispatcher::Run(LPSERVICE_MAIN_FUNCTIONW proc) {
  const Published published(this);
  m_stopSignals.Block();
  std::thread main(&Dispatcher::RunMain, this, proc);
  std::vector<pollfd> p;
  while (!Done()) {
    const int wait = ExpireClients();
    const bool signals = m_stopSignals.Fd() >= 0;
    p.assign({{m_listener.Fd(), POLLIN, 0}, {m_wake.Fd(), POLLIN, 0}, {m_stopSignals.Fd(), short(signals ? POLLIN : 0), 0}});
    for (const PendingClient& c : m_clients) p.push_back({c.fd.Get(), POLLIN, 0});
    if (::poll(p.data(), p.size(), wait) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[1].revents) m_wake.Drain();
    if (signals && p[2].revents) TakeStopSignal();
    // Clients first, then one new connection: a flood of connections cannot push out a
    // request that has already come.
    std::vector<PendingClient> kept;
    for (size_t i = 0; i < m_clients.size(); ++i) {
      if (p[3 + i].revents == 0 || ReadClient(&m_clients[i])) kept.push_back(std::move(m_clients[i]));
    }
    m_clients.swap(kept);
    if (p[0].revents) AcceptClient();
  }
  main.join();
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
  Dispatcher d(name);
  if (const DWORD error = d.Open()) {
    SetLastError(error);
    return 0;
  }
  d.Run(table->lpServiceProc);
  return 1;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(const WCHAR* name, LPHANDLER_FUNCTION handler) {
  std::lock_guard<std::mutex> lock(g_dispatcherMutex);
  if (!g_dispatcher || !name || !handler || !g_dispatcher->Serves(name)) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  g_dispatcher->SetHandler(handler);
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
