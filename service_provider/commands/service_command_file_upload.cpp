/*
 * Takes "GET_FILE" and "CLOSE_GETFILE" commands. A "GET_FILE" path is accepted only when it
 * resolves inside the account's enabled shared folders and the account's owner may read it; the
 * check runs under that owner's file-system identity, and the command then becomes a queued job.
 * The worker thread, woken by m_workEvent, reaps finished jobs and starts a thread per queued job
 * up to the running limit. Each job thread connects, opens the file as the owner, and sends
 * through SendJobBytes under its deadlines. m_jobLock guards the job list, the sockets and the
 * limits. InitHandler (run by Create) must start the worker before any queued job can run.
 */
#include "service_provider/commands/service_command_file_upload.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <system_error>

#include "common/interfaces/storage_lock.h"
#include "common/net/endpoints.h"
#include "common/net/network_socket.h"
#include "common/settings/out_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "common/vocabulary/account_setting_ids.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/fs/confine.h"
#include "platform/fs/file.h"
#include "platform/fs/held_folder.h"
#include "platform/sync/socket_wait.h"
#include "service_provider/commands/account_owner.h"
#include "service_provider/commands/transfer_support.h"

using platform::ComPtr;

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER;
// The size of each file read and each send, and of the reply buffer; a 10000-byte file goes out as
// 4096, 4096 and 1808 bytes.
constexpr DWORD kChunkBytes = 4096;
constexpr int kSendSliceMs = 100;     // how often a waiting send looks at its deadlines

// A steady clock, so a change of the wall clock cannot move a deadline; only differences of these
// values are used.
uint64_t NowMs() {
  return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now().time_since_epoch())
                      .count());
}

// Matched without regard to case in RecieveCommand.
constexpr WCHAR kGetFile[] = u"GET_FILE";
constexpr WCHAR kCloseGetFile[] = u"CLOSE_GETFILE";

// Property and setting identifiers.
constexpr DWORD kCommandUuid = 0x1000A;
constexpr DWORD kParamPath = 0x10026;
constexpr DWORD kParamIp = 0x10037;
constexpr DWORD kParamPort = 0x10038;
constexpr DWORD kParamDownloadUuid = 0x10039;

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

// Decimal text, the same form as m_port and as a port read from a command.
std::u16string DefaultUploadPort() { return platform::Utf8ToUtf16(std::to_string(GetSyncEndpoints().uploadPort)); }

// True when the open descriptor is the file at `path` (nothing was swapped in since the
// path was checked).
bool DescriptorIsPath(int fd, const std::string& path) {
  // An empty answer counts as a mismatch, so a descriptor whose path cannot be found is refused.
  const std::string now = platform::CurrentPathOf(fd);
  return !now.empty() && now == path;
}

}  // namespace

// The order and length must agree with the count that GetCommandNames returns.
const WCHAR* const CServiceCommandFileUpload::s_pszCommandNames[2] = {kGetFile, kCloseGetFile};

IServiceCommandHandler* CServiceCommandFileUpload::Create(IServicesProvider* owner) {
  // With nothrow new, a failed allocation returns null to the caller instead of throwing.
  auto* handler = new (std::nothrow) CServiceCommandFileUpload(owner);
  if (handler) handler->InitHandler();  // a handler without a worker only queues
  return handler;
}

CServiceCommandFileUpload::CServiceCommandFileUpload(IServicesProvider* owner) : CServiceCommandHandler(owner) {}

// The worker and job threads call through this object, so they are all joined before the members
// go.
CServiceCommandFileUpload::~CServiceCommandFileUpload() { StopUploadThread(); }

DWORD CServiceCommandFileUpload::GetHandlerType() { return ServiceCommandType("SCFU"); }

DWORD CServiceCommandFileUpload::GetCommandNames(const WCHAR* const** names) {
  if (names) *names = s_pszCommandNames;
  // Must equal the length of s_pszCommandNames.
  return 2;
}

HRESULT CServiceCommandFileUpload::InitHandler() {
  // Assigning a new std::thread to a still-joinable m_worker would terminate the process, so any
  // earlier worker is ended first.
  StopUploadThread();
  if (!GetOwner()) return E_UNEXPECTED;
  // std::thread throws std::system_error when no thread can be made; that becomes E_FAIL.
  try {
    // The account's setting document must be readable before the worker starts.
    return WithAccountSetting(StorageLockMode::kRead, [this](ISmartStore*) {
      {
        // Under the job lock because FileUpload writes the same defaults under it.
        platform::AutoLock lock(m_jobLock);
        m_host = platform::Utf8ToUtf16(GetSyncEndpoints().syncHost);
        m_port = DefaultUploadPort();
      }
      // StopUploadThread sets m_stopEvent; without this reset the new worker's first wait would
      // end it at once.
      m_workEvent.Reset();
      m_stopEvent.Reset();
      m_worker = std::thread([this] { UploadThread(); });
      return S_OK;
    });
  } catch (const std::system_error&) {
    return E_FAIL;
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileUpload::InitHandler exception\r\n");
    return E_FAIL;
  }
}

void CServiceCommandFileUpload::StopUploadThread() {
  // While the flag is set, the worker still reaps but starts no job.
  m_stopFlag = 1;
  if (m_worker.joinable()) {
    // The stop event makes the worker's wait return something other than WAIT_OBJECT_0, which ends
    // its loop.
    m_stopEvent.Set();
    m_worker.join();
  }
  std::vector<std::unique_ptr<UPLOAD_JOB>> jobs;
  {
    platform::AutoLock lock(m_jobLock);
    // Shutting each socket makes a thread blocked in send or in the reply wait return, so the
    // joins below finish.
    for (auto& job : m_jobs) CancelJob(job.get());
    jobs.swap(m_jobs);
  }
  // The threads take the job lock on their way out: joined without holding it.
  for (auto& job : jobs) {
    if (job->thread.joinable()) job->thread.join();
  }
  // Cleared so that a worker started by a later InitHandler starts jobs again.
  m_stopFlag = 0;
}

HRESULT CServiceCommandFileUpload::RecieveCommand(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*, DWORD*,
                                                  CStreamBuffer* sendBuffer) {
  if (!name || !document) return E_INVALIDARG;
  if (platform::WStrICmp(name, kGetFile) == 0) return FileUpload(name, document, sendBuffer);
  // Names other than the two commands are ignored with S_OK.
  if (platform::WStrICmp(name, kCloseGetFile) != 0) return S_OK;
  try {
    std::u16string downloadUuid;
    const HRESULT hr = ReadCommandText(document, kParamDownloadUuid, name, &downloadUuid);
    if (FAILED(hr)) return hr;
    bool reap = false;
    {
      platform::AutoLock lock(m_jobLock);
      for (auto& job : m_jobs) {
        // A job whose command had no download uuid never matches a cancel.
        if (job->finished || job->downloadUuid.empty()) continue;
        if (CompareStringNoCase(job->downloadUuid.c_str(), downloadUuid.c_str()) != 0) continue;
        // A queued job has no thread yet, so it is marked finished here; a running job's own
        // thread sets finished once its socket has been shut.
        if (job->state == UPLOAD_QUEUED) {
          job->state = UPLOAD_CANCELLED;
          job->finished = true;  // never started: nothing to join
          reap = true;
        } else if (job->state == UPLOAD_RUNNING) {
          CancelJob(job.get());
        }
      }
    }
    // Running jobs wake the worker themselves from RunJob; only jobs finished here need this
    // wake-up.
    if (reap) m_workEvent.Set();
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CServiceCommandFileUpload::FileUpload(const WCHAR* name, IServiceProtocol* document, CStreamBuffer*) {
  if (!name || !document) return E_INVALIDARG;
  try {
    auto job = std::make_unique<UPLOAD_JOB>();
    job->owner = this;
    std::u16string path;
    // The command uuid and the path are required; failing to read either ends the command with
    // that error.
    HRESULT hr = ReadCommandText(document, kCommandUuid, name, &job->uuid);
    if (SUCCEEDED(hr)) hr = ReadCommandText(document, kParamPath, name, &path);
    if (FAILED(hr)) return hr;

    std::u16string host, port;
    // When an address is given, its port is required too and the host must pass
    // IsAllowedRedirectHost; otherwise the sync host and the default upload port are used.
    if (document->HasItem(kParamIp, nullptr, name)) {
      hr = ReadCommandText(document, kParamIp, name, &host);
      if (SUCCEEDED(hr)) hr = ReadCommandText(document, kParamPort, name, &port);
      if (FAILED(hr)) return hr;
      if (!IsAllowedRedirectHost(Utf8(host))) {
        TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileUpload::FileUpload host refused(%s)\r\n",
                    host);
        return E_ACCESSDENIED;
      }
    } else {
      host = platform::Utf8ToUtf16(GetSyncEndpoints().syncHost);
      port = DefaultUploadPort();
    }
    // The download uuid is optional; when it cannot be read it stays empty and the job cannot be
    // cancelled by "CLOSE_GETFILE".
    if (FAILED(ReadCommandText(document, kParamDownloadUuid, name, &job->downloadUuid))) job->downloadUuid.clear();

    // Only a regular file inside an enabled shared folder, wherever a link leads, that
    // the account's owner may reach.
    hr = FindAccountOwner(GetOwner(), name, &job->fileOwner);
    if (FAILED(hr)) return hr;
    std::vector<std::string> shares;
    hr = LoadSharedFolders(&shares);
    if (FAILED(hr)) return hr;
    std::string resolved;
    // Starts as denied, so when the owner's identity cannot be taken the path is refused.
    DWORD confined = platform::ERROR_ACCESS_DENIED;
    {
      const platform::FileSystemIdentity identity(job->fileOwner);
      if (identity.IsHeld()) confined = platform::ConfineToShares(Utf8(path), shares, &resolved);
      // Checked with this thread's file-system identity (AT_EACCESS), as the job opens it.
      if (confined == platform::ERROR_SUCCESS && ::faccessat(AT_FDCWD, resolved.c_str(), R_OK, AT_EACCESS) != 0)
        confined = platform::ERROR_ACCESS_DENIED;
    }
    if (confined != platform::ERROR_SUCCESS) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileUpload::FileUpload refused(%s)\r\n", path);
      return E_ACCESSDENIED;
    }
    // The job keeps the resolved path, not the text of the command.
    job->filePath = platform::Utf8ToUtf16(resolved);

    platform::AutoLock lock(m_jobLock);
    for (const auto& queued : m_jobs) {
      // Two unfinished jobs may not share a command uuid; a finished job that has not been reaped
      // yet does not block a new one.
      if (!queued->finished && queued->uuid == job->uuid) return E_FAIL;
    }
    // Only the defaults for later commands; the job sends to its own copy.
    m_host = host;
    m_port = port;
    job->host = std::move(host);
    job->port = std::move(port);
    return QueueUploadJob(std::move(job));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

void CServiceCommandFileUpload::SetUploadLimits(const UploadLimits& limits) {
  platform::AutoLock lock(m_jobLock);
  m_limits = limits;
  // A zero would stall or fail every job (maxRunning 0 starts none, rateWindowMs 0 checks the rate
  // on every pass), so each value is raised to at least 1.
  for (DWORD* value : {&m_limits.maxRunning, &m_limits.maxQueued, &m_limits.connectTimeoutMs, &m_limits.sendTimeoutMs,
                       &m_limits.replyTimeoutMs, &m_limits.minBytesPerWindow, &m_limits.rateWindowMs}) {
    *value = std::max<DWORD>(*value, 1);
  }
}

CServiceCommandFileUpload::UploadLimits CServiceCommandFileUpload::GetUploadLimits() const {
  platform::AutoLock lock(m_jobLock);
  return m_limits;
}

DWORD CServiceCommandFileUpload::ReplyTimeoutMs() const { return GetUploadLimits().replyTimeoutMs; }

HRESULT CServiceCommandFileUpload::QueueUploadJob(std::unique_ptr<UPLOAD_JOB> job) {
  if (!job) return E_INVALIDARG;
  try {
    platform::AutoLock lock(m_jobLock);
    // Queued and running jobs count, finished ones do not: with maxQueued 64 and 64 unfinished
    // jobs the 65th command is refused and m_refused grows by one.
    const auto unfinished = std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& j) { return !j->finished; });
    if (size_t(unfinished) >= m_limits.maxQueued) {
      // The command has no answer document: the refusal is told by the trace alone.
      ++m_refused;
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CServiceCommandFileUpload::QueueUploadJob %u uploads are waiting, %s refused (%u refused)\r\n",
                  DWORD(unfinished), job->uuid, m_refused);
      return E_FAIL;
    }
    m_jobs.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  // Signalled after the lock is released, so the worker can take the lock at once.
  m_workEvent.Set();
  return S_OK;
}

HRESULT CServiceCommandFileUpload::StartNextUpload() {
  platform::AutoLock lock(m_jobLock);
  // A job whose thread has ended but is not yet reaped no longer counts.
  size_t running = std::count_if(m_jobs.begin(), m_jobs.end(), [](const auto& job) {
    return job->thread.joinable() && !job->finished;
  });
  for (auto& job : m_jobs) {
    // With maxRunning 4 and three jobs running, one pass starts exactly one queued job.
    if (running >= m_limits.maxRunning) break;
    if (job->state != UPLOAD_QUEUED || job->finished) continue;
    job->state = UPLOAD_RUNNING;
    try {
      UPLOAD_JOB* started = job.get();
      // The thread holds a raw pointer; the job stays in m_jobs until the reaper has joined that
      // thread.
      job->thread = std::thread([this, started] { RunJob(started); });
      ++running;
    } catch (const std::system_error& error) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                  u"CServiceCommandFileUpload::StartNextUpload no thread for %s (%S), upload dropped\r\n", job->uuid,
                  error.what());
      // Marked finished so the next pass reaps the job instead of trying it again.
      job->state = UPLOAD_CANCELLED;
      job->finished = true;
    }
  }
  return S_OK;
}

void CServiceCommandFileUpload::UploadThread() {
  platform::Waitable* objects[] = {&m_workEvent, &m_stopEvent};
  // Only the work event (index 0) keeps the loop going; the stop event or a failed wait ends it.
  while (platform::WaitForAny(objects, 2, platform::INFINITE) == platform::WAIT_OBJECT_0) {
    // Reset before looking, so a job queued meanwhile wakes the worker again.
    m_workEvent.Reset();
    ReapFinishedJobs();
    if (!m_stopFlag) StartNextUpload();
  }
}

void CServiceCommandFileUpload::ReapFinishedJobs() {
  std::vector<std::unique_ptr<UPLOAD_JOB>> done;
  {
    platform::AutoLock lock(m_jobLock);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      // Finished jobs are moved out under the lock and joined after it is released, because a job
      // thread takes the lock to close its socket.
      if ((*it)->finished) {
        done.push_back(std::move(*it));
        it = m_jobs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& job : done) {
    if (job->thread.joinable()) job->thread.join();
  }
}

void CServiceCommandFileUpload::RunJob(UPLOAD_JOB* job) {
  HRESULT hr = E_FAIL;
  try {
    // Any exception is caught here, because one that escaped the thread function would terminate
    // the process.
    hr = UploadFile(job);
  } catch (...) {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileUpload::RunJob exception\r\n");
  }
  // A failed job resets its connection: bytes a silent peer left unread would otherwise
  // hold the connection (and the peer's end of it) open after the job has gone.
  if (FAILED(hr)) ResetJobSocket(job);
  // Closed under the lock, so CancelJob never shuts a descriptor that has already been closed.
  CloseJobSocket(job);
  // Set last, after the socket is gone; the reaper only joins jobs that have reached this point.
  job->finished = true;
  m_workEvent.Set();
}

void CServiceCommandFileUpload::CancelJob(UPLOAD_JOB* job) {
  job->state = UPLOAD_CANCELLED;
  // Shut, not closed: the descriptor still belongs to the job's thread, which closes it in
  // CloseJobSocket, while the shutdown ends any blocked call at once.
  if (job->socket != platform::INVALID_SOCKET) ::shutdown(job->socket, SHUT_RDWR);
}

bool CServiceCommandFileUpload::ConnectJob(UPLOAD_JOB* job) {
  sockaddr_in address;
  if (FAILED(SetNetworkAddress(job->host.c_str(), job->port.c_str(), &address))) return false;
  // The limits are copied once, so a SetUploadLimits made during the connect does not change this
  // attempt.
  const UploadLimits limits = GetUploadLimits();
  platform::SOCKET s = platform::CreateTcpSocket();
  if (s == platform::INVALID_SOCKET) {
    const int error = errno;
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CServiceCommandFileUpload::ConnectJob no socket for %s (%S)\r\n",
                job->uuid, std::strerror(error));
    return false;
  }
  platform::SetSocketKeepAlive(s, true);
  {
    // Published first, so that a cancel can shut it.
    platform::AutoLock lock(m_jobLock);
    // A cancel that came before the socket was published could not shut it, so the socket is
    // closed here.
    if (job->state == UPLOAD_CANCELLED) {
      platform::CloseSocket(s);
      return false;
    }
    job->socket = s;
  }
  // The job's state is looked at while the connect waits: a cancel that comes before
  // connect has begun cannot shut the attempt down.
  if (!platform::ConnectSocketWithin(s, address, limits.connectTimeoutMs,
                                     [job] { return job->state == UPLOAD_CANCELLED; })) {
    if (platform::GetLastError() == platform::ERROR_TIMEOUT)
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileUpload::ConnectJob %s timed out\r\n",
                  job->uuid);
    return false;
  }
  // A cancel that arrives as the connect succeeds still fails the job.
  return job->state != UPLOAD_CANCELLED;
}

void CServiceCommandFileUpload::ResetJobSocket(UPLOAD_JOB* job) {
  platform::AutoLock lock(m_jobLock);
  if (job->socket == platform::INVALID_SOCKET) return;
  // Linger on with a zero time-out makes the later close send a reset and drop any unsent data.
  const linger abort{1, 0};
  ::setsockopt(job->socket, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
}

void CServiceCommandFileUpload::CloseJobSocket(UPLOAD_JOB* job) {
  platform::AutoLock lock(m_jobLock);
  platform::CloseSocket(job->socket);
  job->socket = platform::INVALID_SOCKET;
}

bool CServiceCommandFileUpload::SendJobBytes(UPLOAD_JOB* job, const void* data, size_t size, SendPace* pace) {
  const UploadLimits limits = GetUploadLimits();
  const auto* bytes = static_cast<const BYTE*>(data);
  // The pace is shared by the header and every chunk, so its clock starts at the first call and
  // runs across the whole upload.
  if (!pace->started) {
    pace->started = true;
    pace->lastMoved = pace->windowStart = NowMs();
  }
  for (;;) {
    const uint64_t now = NowMs();
    // With a 60000 ms window and a minimum of 1024 bytes, a job that has sent 1000 bytes when the
    // window ends fails, while one that has sent 5000 starts a new window.
    if (now - pace->windowStart >= limits.rateWindowMs) {
      if (pace->windowBytes < limits.minBytesPerWindow) {
        TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS,
                    u"CServiceCommandFileUpload::SendJobBytes file = %s %I64d bytes in %u ms, too slow\r\n",
                    job->filePath, int64_t(pace->windowBytes), limits.rateWindowMs);
        return false;
      }
      pace->windowStart = now;
      pace->windowBytes = 0;
    }
    // Checked after the rate test, so even the call that has nothing left to send ends an expired
    // slow window.
    if (size == 0) return true;
    if (job->state == UPLOAD_CANCELLED) return false;
    // ERROR_TIMEOUT is left for the trace in UploadFile when no byte has moved since lastMoved for
    // the send time-out.
    if (now - pace->lastMoved >= limits.sendTimeoutMs) {
      platform::SetLastError(platform::ERROR_TIMEOUT);
      return false;
    }
    // A send that does not wait may move only part of the data; the rest goes out on later passes.
    const int sent = platform::SendSocketNoWait(job->socket, bytes, size);
    if (sent > 0) {
      bytes += sent;
      size -= size_t(sent);
      pace->windowBytes += uint64_t(sent);
      pace->lastMoved = NowMs();
      continue;
    }
    // A zero or a real error fails the send; a would-block waits at most 100 ms for room, after
    // which the loop checks the deadlines and the cancel again.
    if (sent == 0 || !platform::SocketCallWouldBlock()) return false;
    // A cancel shuts the socket, which ends this wait at once.
    if (platform::WaitSocketWritable(job->socket, kSendSliceMs) == platform::WaitResult::Failed) return false;
  }
}

HRESULT CServiceCommandFileUpload::UploadFile(UPLOAD_JOB* job) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileUpload::UploadFile enter\r\n");
  HRESULT hr = S_OK;
  if (!ConnectJob(job)) {
    hr = E_FAIL;
  } else {
    const std::string path = Utf8(job->filePath);
    platform::File file;
    uint64_t length = 0;
    bool opened = false;
    {
      // The owner's identity is held only for the open; the reads that follow use the descriptor.
      const platform::FileSystemIdentity identity(job->fileOwner);
      opened = identity.IsHeld() &&
               file.Open(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING) &&
               DescriptorIsPath(file.Handle(), path) && file.GetLength(&length);
    }
    if (!opened) {
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CFileStream::InitData fail Last Error = 0x%x hfile = %x %s\r\n",
                  platform::GetLastError(), file.Handle(), job->filePath);
      hr = E_FAIL;
    } else {
      // Formatted as UTF-16 and then converted, so the header and path go out as UTF-8.
      const std::string header = Utf8(platform::Format(u"%s|%s|%d|", job->uuid, job->filePath, INT(uint32_t(length))));
      TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileUpload::UploadFile file = %s upload start \r\n",
                  job->filePath);
      SendPace pace;
      bool sent = SendJobBytes(job, header.data(), header.size(), &pace);
      uint64_t left = length;
      BYTE buffer[kChunkBytes];
      while (sent && left > 0) {
        if (job->state == UPLOAD_CANCELLED) {
          TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                      u"CServiceCommandFileUpload::UploadFile file = %s %I64d Canceled \r\n", job->filePath,
                      int64_t(left));
          // RunJob still resets and closes the socket after this early return.
          return E_FAIL;
        }
        // With 10000 bytes left the chunk is 4096; with 1808 left it is 1808.
        const DWORD chunk = left < kChunkBytes ? DWORD(left) : kChunkBytes;
        DWORD read = 0;
        if (!file.Read(buffer, chunk, &read) || read != chunk) {
          TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                      u"CServiceCommandFileUpload::UploadFile file = %s %I64d bytes failed to read\r\n", job->filePath,
                      int64_t(left));
          break;
        }
        // A send that fails ends this upload: the peer cannot make sense of a gap.
        sent = SendJobBytes(job, buffer, chunk, &pace);
        left -= chunk;
        TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                    u"CServiceCommandFileUpload::UploadFile file = %s %I64d bytes left\r\n", job->filePath,
                    int64_t(left));
      }
      if (!sent && job->state != UPLOAD_CANCELLED) {
        TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                    u"CServiceCommandFileUpload::UploadFile file = %s send failed (%u), upload ended\r\n",
                    job->filePath, platform::GetLastError());
      }
      if (!sent || job->state == UPLOAD_CANCELLED) {
        hr = E_FAIL;
      } else if (platform::WaitSocketReadable(job->socket, int(ReplyTimeoutMs())) == platform::WaitResult::Ready) {
        char reply[kChunkBytes];
        // A single receive of at most 4096 bytes; zero or an error gives an empty text.
        const int received = platform::ReceiveSocket(job->socket, reply, sizeof(reply));
        const std::u16string text =
            received > 0 ? platform::Utf8ToUtf16(std::string_view(reply, size_t(received))) : std::u16string();
        TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL,
                    u"CServiceCommandFileUpload::UploadFile file = %s upload completed %I64d result = %s \r\n",
                    job->filePath, int64_t(left), text);
      }
    }
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"CServiceCommandFileUpload::UploadFile exit hr = %x\r\n", hr);
  return hr;
}

HRESULT CServiceCommandFileUpload::LoadSharedFolders(std::vector<std::string>* folders) {
  try {
    // Reads the account setting under the read lock.
    return WithAccountSetting(StorageLockMode::kRead, [folders](ISmartStore* setting) {
      OutText key;
      for (BOOL more = setting->GetFirstItem(SETTING_FOLDERS, nullptr, &key.pszText, &key.cchText);
           more && key.pszText; more = setting->GetNextItem(&key.pszText, &key.cchText)) {
        OutText path;
        INT disabled = 0;
        // A folder with no disable value counts as enabled.
        if (FAILED(setting->GetIntAt(SETTING_FOLDER_DISABLE, nullptr, key.pszText, &disabled))) disabled = 0;
        if (SUCCEEDED(setting->GetStringAt(SETTING_FOLDER_PATH, nullptr, key.pszText, &path.pszText, &path.cchText)) &&
            path.pszText && *path.pszText && disabled == 0) {
          // Converted to UTF-8, the form ConfineToShares compares against.
          folders->push_back(Utf8(path.pszText));
        }
      }
      return S_OK;
    });
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
