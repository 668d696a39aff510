// Socket waits bounded end to end (bounded_wait.h): for a socket to become readable or
// writable, and for a connect, each ending at its bound or once its stop is asked for.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <functional>

#include "platform/base/types.h"
#include "platform/net/socket.h"
#include "platform/sync/bounded_wait.h"

namespace platform {

enum class SocketWaitFor { kReadable, kWritable };

// Waits until `s` is readable (or closed by the peer) or writable, as `what` says, until
// `end` is reached: kTaken once it is, kFailed (with the last error) when the wait failed,
// kBoundPassed or kStopped as `end` ended. A wait that can be stopped polls in slices of at
// most `slice`, looking at the stop between them; one that cannot waits out its bound in
// one. Nothing is looked at once `end` is reached, so one end can span several waits.
WaitOutcome WaitSocketWithin(SOCKET s, SocketWaitFor what, WaitEnd& end,
                             std::chrono::milliseconds slice = WaitEnd::kStopInterval);

// Connects within a time limit, and no longer once `stopAsked` says so (none: no stop;
// asked every WaitEnd::kStopInterval). The socket is blocking again once connected. False
// with the last error and errno set: ERROR_TIMEOUT (ETIMEDOUT) when the limit passed first,
// ERROR_CANCELLED (ECANCELED) for a stop, or the connect's failure.
bool ConnectSocketWithin(SOCKET s, const sockaddr_in& address, DWORD timeoutMs,
                         const std::function<bool()>& stopAsked = {});

}  // namespace platform
