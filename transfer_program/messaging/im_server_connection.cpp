/*
 * Owns the one TCP socket to the messaging service: resolving and connecting it, writing whole
 * frames, the receive-side reads and waits, and closing. m_socket is atomic and is swapped only
 * under m_lock, so every frame that WriteFrame or tcp_exit writes goes out on a single socket.
 * m_connected serves as the stop signal, and m_stopped is the event kept set while it is clear,
 * which lets Pause return early. SendOn enforces the per-call time budget, and SendPart applies
 * the SlowWrite policy to one part of a frame.
 */
#include "transfer_program/messaging/im_server_connection.h"

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <functional>
#include <thread>

#include "common/net/endpoints.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/debug/debug_output.h"
#include "platform/net/address.h"
#include "platform/sync/clock.h"
#include "platform/sync/socket_wait.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/shell/write_result.h"

namespace {

// A blocking send waits at most this long before it comes back to send_data's budget.
constexpr DWORD kSendWaitStepMs = 1000;
// Waits for room or for bytes are cut into steps this long, so that a closed session or
// a moved clock is noticed.
constexpr int kWaitStepMs = 50;

// Formats the arguments into the pattern and writes the result to the debug output.
template <class... A>
void DebugText(std::u16string_view format, const A&... args) {
  platform::OutputDebugString(platform::Format(format, args...));
}

}  // namespace

CImServerConnection::CImServerConnection() = default;

CImServerConnection::~CImServerConnection() {
  // The exchange leaves INVALID_SOCKET behind, so only one caller ever gets this handle to close.
  platform::SOCKET s = m_socket.exchange(platform::INVALID_SOCKET);
  if (s != platform::INVALID_SOCKET) {
    platform::ShutdownSocket(s);
    platform::CloseSocket(s);
  }
}

void CImServerConnection::tcp_load_server() {
  const MESSAGING_ENDPOINTS endpoints = GetMessagingEndpoints();
  in_addr address{};
  // A dotted address is tried first, then a name lookup; when both fail, the earlier address and
  // host are kept.
  if (platform::ParseDottedAddress(endpoints.host.c_str(), address) ||
      platform::ResolveHostName(endpoints.host.c_str(), address)) {
    char dotted[INET_ADDRSTRLEN] = {};
    // The address is stored as text, together with the host name it came from, under m_addressLock
    // so that ServerIp and ServerHost read a matching pair.
    if (::inet_ntop(AF_INET, &address, dotted, sizeof(dotted))) {
      platform::AutoLock guard(m_addressLock);
      m_serverIp = dotted;
      m_serverHost = endpoints.host;
    }
  }
  // The port is taken even when the host did not resolve.
  m_port = endpoints.port;
  ClearConnected();
}

void CImServerConnection::tcp_connect(const std::function<bool()>& stopAsked) {
  tcp_load_server();
  // UniqueSocket closes the new socket on every early return below.
  platform::UniqueSocket s(platform::CreateTcpSocket());
  if (!s.Valid()) {
    ClearConnected();
    DebugText(u"Create socket failed... - error code: %d\n", platform::GetLastError());
    return;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Only the low 16 bits of the port are used; 70000, for example, becomes 4464.
  address.sin_port = htons(uint16_t(m_port.load()));
  const std::string ip = ServerIp();
  // An empty address (the host never resolved) fails the connect before any attempt.
  const bool parsed = !ip.empty() && ::inet_pton(AF_INET, ip.c_str(), &address.sin_addr) == 1;
  if (!parsed || !platform::SetSocketKeepAlive(s.Get(), true) ||
      !platform::SetSocketSendTimeout(s.Get(), kSendWaitStepMs) ||
      !platform::ConnectSocketWithin(s.Get(), address, kConnectTimeoutMs, stopAsked)) {
    ClearConnected();
    DebugText(u"Connecting server failed... - error code: %d\n", platform::GetLastError());
    return;  // the failed socket closes here
  }
  // The new socket has not had tcp_heartbeat's keep-alive call yet, so the next call applies it.
  m_keepAliveSet = false;
  // A writer still on the previous socket wakes from the shutdown and lets the lock go;
  // the swap under the lock keeps any frame on one socket.
  platform::ShutdownSocket(m_socket.load());
  {
    platform::AutoLock guard(m_lock);
    // The exchange returns the previous socket, which is closed here; holding m_lock means no
    // frame is halfway out on it.
    platform::CloseSocket(m_socket.exchange(s.Get()));
  }
  // Release hands ownership to m_socket, so the UniqueSocket no longer closes it.
  DebugText(u"socket:%d\n", s.Release());
  // The event is cleared before the release store, so a thread that sees Connected() true also
  // finds Pause waiting in full.
  m_stopped.Reset();
  m_connected.store(true, std::memory_order_release);
}

bool CImServerConnection::tcp_set_nonblocking(bool on) { return platform::SetSocketNonBlocking(m_socket.load(), on); }

int CImServerConnection::tcp_available() {
  const platform::SOCKET s = m_socket.load();
  if (s == platform::INVALID_SOCKET) return -1;
  return platform::SocketBytesAvailable(s);
}

int CImServerConnection::tcp_recv(void* buffer, size_t size) {
  return platform::ReceiveSocket(m_socket.load(), buffer, size);
}

int CImServerConnection::send_data(const void* bytes, size_t count) { return SendOn(m_socket.load(), bytes, count); }

int CImServerConnection::SendOn(platform::SOCKET s, const void* bytes, size_t count) {
  const char* p = static_cast<const char*>(bytes);
  // Ticks are unsigned, so the elapsed time stays correct across a wrap of the tick counter.
  const DWORD start = platform::GetTickCount();
  const auto elapsedMs = [&] { return DWORD(platform::GetTickCount() - start); };
  size_t sent = 0;
  while (sent < count) {
    const int n = platform::SendSocket(s, p + sent, count - sent);
    if (n < 0) {
      if (!platform::SocketCallWouldBlock()) return kWriteFailed;
      // No room: wait for it within the budget.
      if (elapsedMs() / 1000 > kSlowSendSeconds) return kWriteTimedOut;
      // A time-out of the 50 ms wait just loops back; only a failed wait ends the send.
      if (platform::WaitSocketWritable(s, kWaitStepMs) == platform::WaitResult::Failed) return kWriteFailed;
      continue;
    }
    sent += size_t(n);
    // Also tested after a successful send, so data that finished late still reports -2.
    if (elapsedMs() / 1000 > kSlowSendSeconds) return kWriteTimedOut;
  }
  return kWriteDone;
}

int CImServerConnection::SendPart(platform::SOCKET s, const void* bytes, size_t count, SlowWrite policy, int* worst) {
  const int rc = SendOn(s, bytes, count);
  // With CountsAsWritten, a slow part is recorded in `worst` and reported as 0, so the next part
  // is still sent.
  if (rc == kWriteTimedOut && policy == SlowWrite::CountsAsWritten) {
    *worst = kWriteTimedOut;
    return 0;
  }
  return rc;
}

int CImServerConnection::WriteFrame(std::string_view body, SlowWrite policy) {
  if (body.size() > UINT32_MAX) return kWriteFailed;  // no length field holds it
  unsigned char header[kFrameHeaderBytes];
  EncodeFrameHeader(FrameHeader{uint32_t(body.size()), 0}, header);
  int worst = 0;
  // The socket is read under the lock, so a swap by tcp_connect can never split one frame across
  // two sockets.
  platform::AutoLock guard(m_lock);
  const platform::SOCKET s = m_socket.load();
  // The header goes out as two 4-byte parts, then the body, each with its own time budget.
  int rc = SendPart(s, header, 4, policy, &worst);
  if (rc == 0) rc = SendPart(s, header + 4, 4, policy, &worst);
  if (rc == 0) rc = SendPart(s, body.data(), body.size(), policy, &worst);
  // Example: a slow header with CountsAsWritten gives worst = -2, the body still goes out, and -2
  // is returned; with StopsFrame the -2 comes back at once and the body is never sent.
  return rc != 0 ? rc : worst;
}

void CImServerConnection::tcp_exit() {
  unsigned char header[kFrameHeaderBytes];
  // The same frame layout as WriteFrame, but failures only produce a debug line and nothing is
  // returned.
  EncodeFrameHeader(FrameHeader{uint32_t(kLogoutBody.size()), 0}, header);
  int worst = 0;
  platform::AutoLock guard(m_lock);
  const platform::SOCKET s = m_socket.load();
  if (SendPart(s, header, 4, SlowWrite::CountsAsWritten, &worst) != 0) {
    DebugText(u" tcp_exit() - send json length failed.\n ");
  } else if (SendPart(s, header + 4, 4, SlowWrite::CountsAsWritten, &worst) != 0) {
    DebugText(u" tcp_exit() - send json gzip failed.\n ");
  } else if (SendPart(s, kLogoutBody.data(), kLogoutBody.size(), SlowWrite::CountsAsWritten, &worst) != 0) {
    DebugText(u" tcp_exit() - send json content failed. \n");
  }
}

int CImServerConnection::WriteKeepAlive() {
  // A slow write (-2) is reported as done; only -1 reaches the caller.
  return WriteFrame(kKeepAliveBody, SlowWrite::CountsAsWritten) == kWriteFailed ? kWriteFailed : kWriteDone;
}

void CImServerConnection::tcp_heartbeat(bool on) {
  // Once it succeeds on a socket, later calls do nothing until tcp_connect resets the flag for a
  // new socket.
  if (m_keepAliveSet.load()) return;
  if (platform::SetSocketKeepAlive(m_socket.load(), on)) {
    m_keepAliveSet = true;
  } else {
    DebugText(u"tcp_heartbeat() - set tcp heartbeat failed... - error code:%d \n", platform::GetLastError());
  }
}

void CImServerConnection::tcp_close() {
  const platform::SOCKET s = m_socket.load();
  if (s == platform::INVALID_SOCKET) return;
  ClearConnected();
  const DWORD pause = m_closePauseMs.load();
  // The pause comes before the shutdown, so data already written can still leave.
  if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
  // The shutdown wakes a writer that waits for room, so the lock comes free.
  platform::ShutdownSocket(s);
  // Taken after the shutdown: a writer blocked for room wakes, fails, and releases the lock.
  platform::AutoLock guard(m_lock);
  platform::SOCKET expected = s;
  // If tcp_connect has already swapped in a new socket, the compare fails and the new socket is
  // left alone; the old one was closed by that swap.
  if (m_socket.compare_exchange_strong(expected, platform::INVALID_SOCKET)) platform::CloseSocket(s);
}

bool CImServerConnection::ClearConnected() {
  // The exchange lets exactly one of several concurrent callers see true.
  const bool was = m_connected.exchange(false, std::memory_order_acq_rel);
  // Setting the event wakes any Pause in progress.
  m_stopped.Set();
  return was;
}

std::string CImServerConnection::ServerIp() const {
  platform::AutoLock guard(m_addressLock);
  return m_serverIp;
}

std::string CImServerConnection::ServerHost() const {
  platform::AutoLock guard(m_addressLock);
  return m_serverHost;
}

void CImServerConnection::WaitReadable(DWORD timeoutMs) {
  const std::function<bool()> closed = [this] { return !Connected(); };
  // The wait ends at the time limit, when the socket becomes readable, or when `closed` turns
  // true; it is checked every 50 ms.
  platform::WaitEnd end(std::chrono::milliseconds(timeoutMs), closed);
  (void)platform::WaitSocketWithin(m_socket.load(), platform::SocketWaitFor::kReadable, end,
                                   std::chrono::milliseconds(kWaitStepMs));
}

// Returns at once while m_stopped is set, that is, while not connected.
void CImServerConnection::Pause(DWORD timeoutMs) { m_stopped.Wait(timeoutMs); }
