/*
 * Packs and unpacks the channel's fixed-size words and runs one control exchange from the client
 * side. SendServiceControl builds the address, keeping any folder descriptor open until the
 * exchange ends, sends the 4-byte request, then reads until the 32-byte answer is whole, the
 * deadline passes or the peer closes.
 */
#include "platform/svc/service_channel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "platform/base/byte_order.h"
#include "platform/sync/socket_wait.h"

namespace platform {

namespace {

using byte_order::GetU32;
using byte_order::PutU32;

}  // namespace

// Word n goes at offset 4*n: the result at 0, the seven status fields after it.
void EncodeControlAnswer(DWORD result, const SERVICE_STATUS& s, unsigned char out[kControlAnswerBytes]) {
  const DWORD words[8] = {result, s.dwServiceType, s.dwCurrentState, s.dwControlsAccepted, s.dwWin32ExitCode,
                          s.dwServiceSpecificExitCode, s.dwCheckPoint, s.dwWaitHint};
  for (int n = 0; n < 8; ++n) PutU32(out + 4 * n, words[n]);
}

void DecodeControlAnswer(const unsigned char in[kControlAnswerBytes], DWORD* result, SERVICE_STATUS* s) {
  *result = GetU32(in);
  *s = {GetU32(in + 4), GetU32(in + 8), GetU32(in + 12), GetU32(in + 16), GetU32(in + 20), GetU32(in + 24), GetU32(in + 28)};
}

DWORD DecodeControlRequest(const unsigned char in[kControlRequestBytes]) { return GetU32(in); }

bool ControlSocketAddress(const std::string& path, UniqueFd* folder, sockaddr_un* addr, std::string* reach) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  *reach = path;
  // sun_path must also hold the terminator, so a path of exactly sizeof(sun_path) bytes takes the
  // folder route too.
  if (path.size() >= sizeof(addr->sun_path)) {
    const size_t slash = path.rfind('/');
    // No slash, or a trailing one, leaves no name to reach through a folder.
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    folder->Reset(::open(slash == 0 ? "/" : path.substr(0, slash).c_str(),
                         O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!*folder) return false;
    *reach = "/proc/self/fd/" + std::to_string(folder->Get()) + path.substr(slash);
    if (reach->size() >= sizeof(addr->sun_path)) return false;
  }
  std::memcpy(addr->sun_path, reach->c_str(), reach->size() + 1);
  return true;
}

DWORD SendServiceControl(const std::string& path, DWORD control, SERVICE_STATUS* status,
                         std::chrono::milliseconds timeout) {
  sockaddr_un addr{};
  UniqueFd folder;
  std::string reach;
  if (!ControlSocketAddress(path, &folder, &addr, &reach)) return ERROR_SERVICE_NOT_ACTIVE;
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return ERROR_SERVICE_NOT_ACTIVE;
  DWORD result = ERROR_SERVICE_NOT_ACTIVE;
  unsigned char request[kControlRequestBytes];
  PutU32(request, control);
  if (::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::send(fd.Get(), request, sizeof(request), MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof(request))) {
    // Once connected and sent, a peer that stays silent ends as a timeout rather than not active.
    result = ERROR_SERVICE_REQUEST_TIMEOUT;
    unsigned char answer[kControlAnswerBytes];
    size_t got = 0;
    const std::function<bool()> noStop;
    WaitEnd end(timeout, noStop);
    while (got < sizeof(answer)) {
      if (WaitSocketWithin(fd.Get(), SocketWaitFor::kReadable, end) != WaitOutcome::kTaken) break;
      const ssize_t n = ::recv(fd.Get(), answer + got, sizeof(answer) - got, 0);
      // Zero is the peer closing before the whole answer, negative a failed read; both read as not
      // active.
      if (n <= 0) {
        result = ERROR_SERVICE_NOT_ACTIVE;
        break;
      }
      got += static_cast<size_t>(n);
    }
    // A short answer keeps the timeout or not-active result and leaves *status untouched.
    if (got == sizeof(answer)) {
      SERVICE_STATUS s{};
      DecodeControlAnswer(answer, &result, &s);
      if (status) *status = s;
    }
  }
  return result;
}

}  // namespace platform
