/*
 * Keeps one connection to the file server. It resolves the host and port from the access data,
 * connects with retries within a budget, and sends frames made of a header, a JSON command and
 * optional data. One receive thread reads frames and posts each one, then a closed notice, to the
 * owner's thread queue. Sends and receives both add to a shared moved-byte count, and the receive
 * side uses that count with last-activity times to give up on a connection that is silent too long
 * or slower than the minimum rate. A receive thread starts only after set_owner; close shuts the
 * socket down, joins that thread and then closes the socket.
 */
#include "transfer_program/chat/file_server_client.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include "common/net/endpoints.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/net/address.h"
#include "platform/net/socket.h"
#include "platform/sync/clock.h"
#include "platform/sync/socket_wait.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/shell/write_result.h"

namespace {

// The longest single wait, so that the connected flag and the stop token are looked at often.
constexpr int kWaitSliceMs = 100;

void TraceSocketFailure(const char16_t* what, int error) {
  platform::OutputDebugString(platform::Format(u"%s - error code: %d\n", what, error));
}

}  // namespace

// The host and the file-server port come from the messaging endpoints; only the credentials come
// from the caller.
FILE_SERVER_ACCESS MakeFileServerAccess(std::string userName, std::string password) {
  const MESSAGING_ENDPOINTS endpoints = GetMessagingEndpoints();
  FILE_SERVER_ACCESS access;
  access.host = endpoints.host;
  access.port = std::to_string(endpoints.fileServerPort);
  access.userName = std::move(userName);
  access.password = std::move(password);
  return access;
}

CFileServerClient::CFileServerClient(FILE_SERVER_ACCESS access, FILE_SERVER_TIMING timing)
    : m_access(std::move(access)), m_timing(timing) {}

CFileServerClient::~CFileServerClient() { close(); }

void CFileServerClient::set_server() {
  in_addr address{};
  // A dotted address is used as given; otherwise the name is resolved. When both fail, the address
  // from an earlier call stays.
  if (platform::ParseDottedAddress(m_access.host.c_str(), address) ||
      platform::ResolveHostName(m_access.host.c_str(), address)) {
    const std::string text = platform::AddressText(address);
    if (!text.empty()) m_serverAddress = text;
  }
  uint16_t port = 0;
  // Port text that does not parse leaves port 0, which connect refuses.
  m_port = platform::ParsePortOrService(m_access.port.c_str(), port) == platform::PortParse::Ok ? port : 0;
  m_connected = false;
}

void CFileServerClient::set_owner(platform::ThreadQueue* owner) {
  m_owner = owner;
  // The stop token comes from the owner's queue; with no owner it is a token that never signals.
  m_stop = owner ? owner->Token() : std::stop_token();
}

bool CFileServerClient::stopping() const { return m_stop.stop_requested(); }

bool CFileServerClient::connect_retry() {
  close();  // a socket of an earlier connection, and its receive thread, go first
  set_server();
  m_connected = false;
  const uint64_t first = platform::GetTickCount64();
  const uint64_t deadline = first + kConnectBudgetMs;
  for (;;) {
    if (connect(deadline)) return true;
    // Every attempt shares one deadline. After a failure, the loop ends on stop or once the budget
    // since the first attempt is spent.
    if (stopping() || platform::GetTickCount64() - first > kConnectBudgetMs) return false;
    // A Pause that returns false ends the retries; with no owner or no pause, the next attempt
    // follows at once.
    if (m_timing.connectPause > 0 && m_owner && !m_owner->Pause(m_timing.connectPause)) return false;
  }
}

bool CFileServerClient::connect(uint64_t deadline) {
  m_connected = false;
  platform::UniqueSocket s(platform::CreateTcpSocket());
  if (!s.Valid()) {
    TraceSocketFailure(u"Create File Socket failed...", errno);
    return false;
  }
  sockaddr_in target{};
  if (m_serverAddress.empty() || !platform::MakeSocketAddress(m_serverAddress, uint16_t(m_port), target) ||
      m_port == 0) {
    TraceSocketFailure(u"Connecting File Server failed...", EDESTADDRREQ);
    return false;
  }
  const uint64_t now = platform::GetTickCount64();
  const DWORD within = deadline > now ? DWORD(deadline - now) : 0;  // within the connect budget
  // The connect is bounded by the remaining budget and abandoned on stop. Only a connected socket
  // is made non-blocking, which the send and receive loops rely on.
  if (!platform::ConnectSocketWithin(s.Get(), target, within, [this] { return stopping(); }) ||
      !platform::SetSocketNonBlocking(s.Get(), true)) {
    TraceSocketFailure(u"Connecting File Server failed...", errno);
    return false;
  }
  // Commands and replies alternate; without this a block's tail waits for a delayed ack.
  platform::SetSocketNoDelay(s.Get(), true);
  // The new socket replaces the previous one, which is closed first.
  platform::CloseSocket(m_socket);
  m_socket = s.Release();
  m_connected = true;
  return true;
}

bool CFileServerClient::wait_writable(uint64_t deadline) {
  const uint64_t now = platform::GetTickCount64();
  // Waits at most 100 ms, and not at all once the deadline has passed.
  const int slice = now >= deadline ? 0 : int(std::min<uint64_t>(deadline - now, kWaitSliceMs));
  return platform::WaitSocketWritable(m_socket, slice) != platform::WaitResult::Failed;
}

// Sliced by hand, not through WaitSocketWithin, whose end runs on the steady clock: the
// budget runs on the replaceable tick count.
int CFileServerClient::send_all(const void* data, size_t length) {
  if (length == 0) return kWriteDone;
  if (m_socket < 0) return kWriteFailed;
  const uint64_t start = platform::GetTickCount64();
  const uint64_t budgetEnd = start + (kSendBudgetSeconds + 1) * 1000;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // Capped at 1 GiB per call, so the count fits the int result.
    const int n = platform::SendSocket(m_socket, p, std::min<size_t>(length, 1u << 30));
    if (n < 0 && !platform::SocketCallWouldBlock()) return kWriteFailed;
    if (n > 0) {
      // Kept as a steady-clock count, so silent_too_long on the receive thread can load it.
      m_lastSent = std::chrono::steady_clock::now().time_since_epoch().count();
      m_moved += uint64_t(n);
      p += n;
      length -= size_t(n);
    }
    // Elapsed time is compared in whole seconds: with a 10 s budget, 10999 ms goes on and 11000 ms
    // times out.
    if ((platform::GetTickCount64() - start) / 1000 > kSendBudgetSeconds) return kWriteTimedOut;
    // Only a would-block waits; a partial send loops straight back.
    if (n < 0) {
      if (stopping() || !wait_writable(budgetEnd)) return kWriteFailed;
    }
  }
  return kWriteDone;
}

int CFileServerClient::send_command(const std::string& command, const void* data, size_t length) {
  if (command.size() > UINT32_MAX || length > UINT32_MAX) return kWriteFailed;
  std::vector<uint8_t> head(kFrameHeaderBytes + command.size());
  // A null data pointer declares a data length of 0, whatever `length` says.
  EncodeFileServerHeader(FRAME_HEADER{uint32_t(command.size()), data ? uint32_t(length) : 0, 0}, head.data());
  std::memcpy(head.data() + kFrameHeaderBytes, command.data(), command.size());
  // The header and command are sent in one send_all call, and any data follows in a second.
  if (const int rc = send_all(head.data(), head.size()); rc != kWriteDone) return rc;
  if (data && length > 0) return send_all(data, length);
  return kWriteDone;
}

int CFileServerClient::login(const std::string& appcode) {
  Json::Value command(Json::objectValue);
  command["fn"] = "login";
  command["username"] = m_access.userName;
  command["password"] = m_access.password;
  command["appcode"] = appcode;
  return send_command(WriteJson(command), nullptr, 0);
}

bool CFileServerClient::start_command_thread() { return start_thread(false); }
bool CFileServerClient::start_data_thread() { return start_thread(true); }

bool CFileServerClient::start_thread(bool withData) {
  // Only one receive thread runs at a time, and it needs an owner to post to and an open socket.
  if (m_receiveThread.joinable() || !m_owner || m_socket < 0) return false;
  m_receiving = true;
  try {
    m_receiveThread = std::thread([this, withData] {
      if (withData) data_receive_thread();
      else command_receive_thread();
    });
  } catch (const std::system_error&) {
    // If the thread cannot be created, the client is left not receiving.
    m_receiving = false;
    return false;
  }
  return true;
}

void CFileServerClient::command_receive_thread() {
  receive_frames(false);
  // The owner is told the connection closed, whichever way receive_frames returned.
  m_owner->Post(WM_FS_COMMAND_CLOSED);
  m_receiving = false;
}

void CFileServerClient::data_receive_thread() {
  receive_frames(true);
  m_owner->Post(WM_FS_DATA_CLOSED);
  m_receiving = false;
}

int CFileServerClient::receive_slice() const {
  // Never longer than the silence limit, so that a silence is noticed near its end.
  const DWORD limit = m_timing.silenceLimit ? m_timing.silenceLimit : INT32_MAX;
  // Example: receiveSlice 500 ms and silenceLimit 200 ms give 200; silenceLimit 0 gives 500; a
  // receiveSlice of 0 becomes 1.
  return int(std::clamp<DWORD>(std::min(m_timing.receiveSlice, limit), 1, INT32_MAX));
}

bool CFileServerClient::set_receive_low_mark(int bytes) {
  return platform::SetSocketReceiveLowMark(m_socket, bytes);
}

bool CFileServerClient::silent_too_long(std::chrono::steady_clock::time_point lastByte) const {
  if (m_timing.silenceLimit == 0) return false;
  const std::chrono::steady_clock::time_point lastSent{std::chrono::steady_clock::duration(m_lastSent.load())};
  // Bytes sent and bytes received both count as activity, so a long send with no replies is not
  // taken for silence.
  const auto lastMoved = std::max(lastByte, lastSent);
  if (std::chrono::steady_clock::now() - lastMoved <= std::chrono::milliseconds(m_timing.silenceLimit)) return false;
  TraceSocketFailure(u"File Server silent, connection given up...", ETIMEDOUT);
  return true;
}

bool CFileServerClient::below_minimum_rate() {
  if (m_timing.minRateBytes == 0 || m_timing.minRateWindow == 0) return false;
  const auto now = std::chrono::steady_clock::now();
  // Each minRateWindow must move at least minRateBytes in both directions together; for example,
  // at 1000 bytes per 5000 ms, a window that moved 800 bytes ends the connection.
  while (now >= m_windowEnd) {
    const uint64_t moved = m_moved.load();
    if (moved - m_windowStart < m_timing.minRateBytes) {
      TraceSocketFailure(u"File Server too slow, connection given up...", ETIMEDOUT);
      return true;
    }
    m_windowStart = moved;
    // The next window starts where the last one was due, not at now.
    m_windowEnd += std::chrono::milliseconds(m_timing.minRateWindow);
  }
  return false;
}

bool CFileServerClient::wait_for_header() {
  // While fewer bytes than a header and one more are readable, the socket's low-water mark
  // is raised to that count, so that poll sleeps until they are there (or the peer closed)
  // instead of waking for every byte; it goes back to 1 before the frame is read.
  bool raised = false;
  int seen = 0;
  auto lastByte = std::chrono::steady_clock::now();
  for (;;) {
    if (!m_connected || stopping()) return false;
    if (silent_too_long(lastByte) || below_minimum_rate()) return false;
    // The hang-up, beyond WaitSocketReadable: a peer that closed after part of a header
    // leaves bytes readable for good, and only this tells the wait to give up.
    bool hungUp = false;
    const platform::WaitResult ready = platform::WaitSocketReadableOrHangUp(m_socket, receive_slice(), &hungUp);
    if (ready == platform::WaitResult::Failed) return false;
    // Counted also after a time-out: bytes below the raised mark wake no poll.
    const int available = platform::SocketBytesAvailable(m_socket);
    if (available < 0) return false;
    // Any change in the readable count counts as bytes arriving for the silence test.
    if (available != seen) {
      seen = available;
      lastByte = std::chrono::steady_clock::now();
    }
    if (ready == platform::WaitResult::TimedOut) continue;
    // Once more bytes than a header are readable, the mark goes back to 1 if it was raised;
    // failing to lower it ends the thread.
    if (available > int(kFrameHeaderBytes)) return !raised || set_receive_low_mark(1);
    // The peer closed (or failed) before a whole header and one byte arrived.
    if (hungUp) return false;
    if (!raised) {
      if (!set_receive_low_mark(int(kFrameHeaderBytes) + 1)) return false;
      raised = true;
    }
  }
}

bool CFileServerClient::receive_exact(uint8_t* buffer, size_t length) {
  // With a null buffer, bytes are read into this scratch array and dropped, at most 16 KiB per
  // read.
  uint8_t sink[16384];
  auto lastByte = std::chrono::steady_clock::now();
  while (length > 0) {
    if (!m_connected || stopping()) return false;
    uint8_t* into = buffer ? buffer : sink;
    const size_t want = buffer ? length : std::min(length, sizeof(sink));
    const int n = platform::ReceiveSocket(m_socket, into, want);
    if (n == 0) return false;
    if (n < 0) {
      if (!platform::SocketCallWouldBlock() || silent_too_long(lastByte) || below_minimum_rate()) return false;
      // After a would-block, the thread waits up to one slice, then checks the silence and rate
      // limits again.
      if (platform::WaitSocketReadable(m_socket, receive_slice()) == platform::WaitResult::Failed) return false;
      continue;
    }
    lastByte = std::chrono::steady_clock::now();
    m_moved += uint64_t(n);
    if (buffer) buffer += n;
    length -= size_t(n);
  }
  return true;
}

void CFileServerClient::receive_frames(bool withData) {
  // The rate window starts afresh each time the receive loop starts.
  m_windowStart = m_moved.load();
  m_windowEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timing.minRateWindow);
  for (;;) {
    if (!wait_for_header()) return;
    uint8_t raw[kFrameHeaderBytes];
    if (!receive_exact(raw, sizeof(raw))) return;
    const FRAME_HEADER header = DecodeFileServerHeader(raw);
    // A frame with no command, or with any length over its limit, ends the thread instead of being
    // read.
    if (header.commandLength == 0 || header.commandLength > kMaxCommandBytes ||
        header.dataLength > kMaxFrameDataBytes || header.typeLength > kMaxTypeBytes)
      return;
    FileServerFrame frame;
    frame.command.resize(header.commandLength);
    if (!receive_exact(reinterpret_cast<uint8_t*>(frame.command.data()), header.commandLength)) return;
    // A command frame carries no data; data or type bytes that come anyway are dropped.
    if (withData && header.dataLength > 0) {
      frame.data.resize(header.dataLength);
      if (!receive_exact(frame.data.data(), header.dataLength)) return;
    } else if (!receive_exact(nullptr, header.dataLength)) {
      return;
    }
    if (!receive_exact(nullptr, header.typeLength)) return;
    // A data frame whose command text starts with a NUL byte ends the thread.
    if (withData && frame.command[0] == '\0') return;
    // A post the owner does not accept ends the thread.
    if (!m_owner->Post(withData ? WM_FS_DATA_FRAME : WM_FS_COMMAND_FRAME, 0, 0, platform::MakePayload(std::move(frame))))
      return;
  }
}

void CFileServerClient::close() {
  // Cleared first, so the receive loops stop at their next check.
  m_connected = false;
  if (m_socket < 0) {
    if (m_receiveThread.joinable()) m_receiveThread.join();
    return;
  }
  // The shutdown wakes a receive thread that is waiting on the socket before it is joined.
  platform::ShutdownSocket(m_socket);
  // Not joined when close runs on the receive thread itself, since a thread cannot join itself.
  if (m_receiveThread.joinable() && m_receiveThread.get_id() != std::this_thread::get_id()) m_receiveThread.join();
  if (m_timing.closePause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.closePause));
  platform::CloseSocket(m_socket);
  m_socket = -1;
}
