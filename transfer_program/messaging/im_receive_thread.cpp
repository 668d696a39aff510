/*
 * Runs the receive loop that cuts the non-blocking socket stream into length-prefixed frames and
 * hands each body to a sink. ReceiveFrames drives an IFrameSource, which ConnectionFrameSource
 * maps onto CImServerConnection. ReadExactly and SkipBytes do the bounded reads, and every wait
 * also ends when the session stops. CImReceiveThread owns the std::thread and records its id so
 * that Join is never run on the thread itself.
 */
#include "transfer_program/messaging/im_receive_thread.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/net/socket.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace {

// Wait while no byte is there, and the pause after a failed socket or a closed peer.
constexpr DWORD kIdleWaitMs = 200;
// A header partly there: its rest is on the way.
constexpr DWORD kPartialHeaderWaitMs = 10;
constexpr DWORD kBodyWaitMs = 50;
constexpr size_t kSkipStepBytes = 64 * 1024;

// Fills `size` bytes; false when the peer closed, a read failed or the session ended.
bool ReadExactly(IFrameSource& source, char* buffer, size_t size, size_t step) {
  size_t collected = 0;
  while (collected < size) {
    if (!source.Running()) return false;
    // Each request asks for at most `step` bytes: 8 for a header, kFrameChunkBytes for a body, the
    // whole chunk when skipping.
    const int n = source.Receive(buffer + collected, std::min(size - collected, step));
    if (n == 0) return false;
    if (n < 0) {
      // Only "nothing yet" waits and retries; any other error drops what was being read.
      if (!source.ReceiveWouldBlock()) return false;
      source.WaitReadable(kBodyWaitMs);
      continue;
    }
    collected += size_t(n);
  }
  return true;
}

// Reads and drops `size` bytes; false as ReadExactly.
bool SkipBytes(IFrameSource& source, uint64_t size) {
  std::vector<char> scratch(kSkipStepBytes);
  while (size > 0) {
    // A 100000-byte body, for example, is dropped as 65536 and then 34464 bytes.
    const size_t step = size_t(std::min<uint64_t>(size, scratch.size()));
    if (!ReadExactly(source, scratch.data(), step, step)) return false;
    size -= step;
  }
  return true;
}

}  // namespace

bool ConnectionFrameSource::Running() { return m_connection.Connected(); }
int ConnectionFrameSource::Available() { return m_connection.tcp_available(); }
int ConnectionFrameSource::Receive(void* buffer, size_t size) { return m_connection.tcp_recv(buffer, size); }
bool ConnectionFrameSource::ReceiveWouldBlock() { return platform::SocketCallWouldBlock(); }
void ConnectionFrameSource::WaitReadable(DWORD timeoutMs) { m_connection.WaitReadable(timeoutMs); }
void ConnectionFrameSource::Pause(DWORD timeoutMs) { m_connection.Pause(timeoutMs); }

void ReceiveFrames(IFrameSource& source, IFrameSink& sink) {
  std::string body;
  while (source.Running()) {
    const int available = source.Available();
    // A negative count means the socket failed; pausing lets Running turn false before the next
    // look.
    if (available < 0) {
      source.Pause(kIdleWaitMs);
      continue;
    }
    // Eight bytes or fewer is never read as a frame: the header is taken only once at least one
    // body byte follows.
    if (size_t(available) <= kFrameHeaderBytes) {
      if (available == 0) {
        source.WaitReadable(kIdleWaitMs);
        // Readable with nothing to read: the peer has closed; poll at the idle pace.
        if (source.Available() == 0) source.Pause(kIdleWaitMs);
      } else {
        source.Pause(kPartialHeaderWaitMs);
      }
      continue;
    }
    unsigned char header[kFrameHeaderBytes];
    // A failed read goes back to the loop head, where Running is tested again.
    if (!ReadExactly(source, reinterpret_cast<char*>(header), sizeof(header), sizeof(header))) continue;
    const FrameHeader frame = DecodeFrameHeader(header);
    // A zero-length frame has no body and nothing is handed on.
    if (frame.length == 0) continue;
    if (frame.length > kFrameMaxBodyBytes) {
      platform::OutputDebugString(
          platform::Format(u"tcp_receive_thread() - body of %u bytes skipped.\n", frame.length));
      SkipBytes(source, frame.length);
      continue;
    }
    body.resize(frame.length);
    if (!ReadExactly(source, body.data(), body.size(), kFrameChunkBytes)) continue;
    sink.OnFrame(body);
  }
}

void tcp_receive_thread(CImServerConnection& connection, IFrameSink& sink) {
  try {
    connection.tcp_set_nonblocking(true);
    ConnectionFrameSource source(connection);
    ReceiveFrames(source, sink);
  } catch (const std::exception&) {
    // Out of memory for a body: the thread ends, the session stays for its owner to close.
    platform::OutputDebugString(u"tcp_receive_thread exception\n");
  }
}

CImReceiveThread::~CImReceiveThread() { Join(); }

bool CImReceiveThread::StartReceiveThread(CImServerConnection& connection, IFrameSink& sink) {
  if (m_thread.joinable()) return false;
  // The lambda keeps references, so the connection and the sink must outlive the thread.
  m_thread = std::thread([this, &connection, &sink] {
    m_id = std::this_thread::get_id();  // before any handler could ask
    tcp_receive_thread(connection, sink);
  });
  return true;
}

bool CImReceiveThread::IsCurrentThread() const { return m_id.load() == std::this_thread::get_id(); }

void CImReceiveThread::Join() {
  // std::thread::join on the calling thread itself throws, so that case returns without joining.
  if (!m_thread.joinable() || IsCurrentThread()) return;
  m_thread.join();
  // Cleared after the join, so IsCurrentThread no longer matches a recycled thread id.
  m_id = std::thread::id();
}
