/*
 * Bounds socket waits with a WaitEnd: WaitSocketWithin polls readiness with timeouts cut to the
 * time left, or to a slice when a stop can end the wait, and ConnectSocketWithin starts a
 * non-blocking connect, waits for writability against one end, and makes the socket blocking again
 * once connected.
 */
#include "platform/sync/socket_wait.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>

#include "platform/base/last_error.h"

namespace platform {

namespace {

// Starts connecting a non-blocking socket: 0 when connected at once, EINPROGRESS while the
// connect goes on (also after an interrupted call), otherwise the errno of the failure.
int BeginConnect(SOCKET s, const sockaddr_in& address) {
  if (::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) return 0;
  // An interrupted connect goes on in the background, so it counts as still in progress.
  return errno == EINTR ? EINPROGRESS : errno;
}

// The outcome of a connect once the socket is writable: 0, or the errno of the failure.
int PendingConnectError(SOCKET s) {
  int error = 0;
  socklen_t size = sizeof(error);
  // SO_ERROR holds the result of the pending connect; when reading it fails, getsockopt's own
  // errno is returned.
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

}  // namespace

WaitOutcome WaitSocketWithin(SOCKET s, SocketWaitFor what, WaitEnd& end, std::chrono::milliseconds slice) {
  for (;;) {
    if (const WaitEnd::Reason why = end.Check(); why != WaitEnd::kNotYet)
      return why == WaitEnd::kDeadline ? WaitOutcome::kBoundPassed : WaitOutcome::kStopped;
    // Rounded up so that a fraction of a millisecond left still polls: 1.2 ms left gives 2 ms, 0.3
    // ms gives 1 rather than 0.
    int64_t wait = std::chrono::ceil<std::chrono::milliseconds>(end.Left()).count();
    // With a stop, 10 s left and a 20 ms slice poll for 20 ms and then look at the stop.
    if (end.Stoppable()) wait = std::min<int64_t>(wait, slice.count());
    // Clamped into poll's int timeout range.
    const int timeoutMs = int(std::clamp<int64_t>(wait, 0, INT_MAX));
    const WaitResult ready =
        what == SocketWaitFor::kReadable ? WaitSocketReadable(s, timeoutMs) : WaitSocketWritable(s, timeoutMs);
    if (ready == WaitResult::Ready) return WaitOutcome::kTaken;
    // Any other result loops back to Check, which ends the wait once the deadline or stop has
    // come.
    if (ready == WaitResult::Failed) return WaitOutcome::kFailed;
  }
}

bool ConnectSocketWithin(SOCKET s, const sockaddr_in& address, DWORD timeoutMs,
                         const std::function<bool()>& stopAsked) {
  if (!SetSocketNonBlocking(s, true)) return false;
  WaitEnd end(std::chrono::milliseconds(timeoutMs), stopAsked);
  int error = BeginConnect(s, address);
  // Every outcome sets error; only a writable socket whose pending result is still EINPROGRESS
  // waits again, against the same end.
  while (error == EINPROGRESS) {
    switch (WaitSocketWithin(s, SocketWaitFor::kWritable, end)) {
      case WaitOutcome::kTaken:
        error = PendingConnectError(s);
        break;
      case WaitOutcome::kFailed:
        // The errno as the failed wait left it.
        error = errno;
        break;
      case WaitOutcome::kBoundPassed:
        error = ETIMEDOUT;
        break;
      case WaitOutcome::kStopped:
        error = ECANCELED;
        break;
    }
  }
  // errno is set in every case, to 0 on success.
  errno = error;
  if (error == ETIMEDOUT || error == ECANCELED) {
    SetLastError(error == ETIMEDOUT ? ERROR_TIMEOUT : ERROR_CANCELLED);
    return false;
  }
  if (error != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Only a connected socket is made blocking again; on each failure above it is left non-blocking.
  return SetSocketNonBlocking(s, false);
}

}  // namespace platform
