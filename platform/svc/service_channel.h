// The control channel between the service manager and a running service: a Unix stream
// socket. A request is one control code; the answer is a result code and the status after
// the handler ran. Every value is a little-endian 32-bit word:
//   request:  control
//   answer:   result, service type, current state, controls accepted, Win32 exit code,
//             service-specific exit code, checkpoint, wait hint
#pragma once

#include <sys/un.h>

#include <chrono>
#include <string>

#include "platform/fs/unique_fd.h"
#include "platform/svc/service_manager.h"

namespace platform {

inline constexpr size_t kControlRequestBytes = 4;
inline constexpr size_t kControlAnswerBytes = 32;

void EncodeControlAnswer(DWORD result, const SERVICE_STATUS& status, unsigned char out[kControlAnswerBytes]);
void DecodeControlAnswer(const unsigned char in[kControlAnswerBytes], DWORD* result, SERVICE_STATUS* status);
DWORD DecodeControlRequest(const unsigned char in[kControlRequestBytes]);

// The socket address of the channel at `path`. A path longer than a socket name may be (a
// deep VANTYX_ROOT) is reached through its folder, opened into `folder` without following a
// link: "/proc/self/fd/<n>/<name>", which `reach` receives too, for chmod and unlink while
// `folder` stays open. False when the folder does not open or the name alone is too long.
bool ControlSocketAddress(const std::string& path, UniqueFd* folder, sockaddr_un* addr, std::string* reach);

// Connects, sends the control and waits up to `timeout` for the answer. ERROR_SUCCESS, the
// answer's result, ERROR_SERVICE_NOT_ACTIVE when nobody listens, or
// ERROR_SERVICE_REQUEST_TIMEOUT.
DWORD SendServiceControl(const std::string& path, DWORD control, SERVICE_STATUS* status,
                         std::chrono::milliseconds timeout);

}  // namespace platform
