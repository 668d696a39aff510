// What the file server sends, on arbitrary bytes. A CFileServerClient connects to a
// listener of this process on 127.0.0.1, which sends the input and closes; the client's
// receive thread cuts the stream into frames and posts them, once as a command connection
// (data dropped) and once as a data connection (data kept). Every frame's command is then
// read as the upload and download workers read a reply: ReadTransferJsonObject, the text
// and integer members, the block's decimal bounds and the percent text. No crash, no
// undefined behaviour, nothing left running; every frame keeps the bounds of
// file_server_frame.h and the connection always ends with its closing message.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "platform/net/socket.h"
#include "transfer_program/chat/download_worker.h"
#include "transfer_program/chat/file_job.h"
#include "transfer_program/chat/file_server_client.h"
#include "transfer_program/chat/transfer_json.h"

using fuzz::Check;

namespace {

class Listener {
 public:
  Listener() {
    m_socket.Reset(platform::CreateTcpSocket());
    Check(m_socket.Valid());
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Check(::bind(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0);
    Check(::listen(m_socket.Get(), 4) == 0);
    socklen_t length = sizeof(local);
    Check(::getsockname(m_socket.Get(), reinterpret_cast<sockaddr*>(&local), &length) == 0);
    m_port = ntohs(local.sin_port);
  }
  platform::SOCKET Accept() { return ::accept4(m_socket.Get(), nullptr, nullptr, SOCK_CLOEXEC); }
  uint16_t Port() const { return m_port; }

 private:
  platform::UniqueSocket m_socket;
  uint16_t m_port = 0;
};

// Sends what the socket takes while the client still reads; the rest is dropped once the
// client stopped reading (it ended the connection at a frame it refused).
void SendInput(platform::SOCKET s, const uint8_t* data, size_t size, const CFileServerClient& client) {
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(s, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    if (!client.receive_thread_running()) return;
    pollfd p{s, POLLOUT, 0};
    ::poll(&p, 1, 10);
  }
}

// A reply as the workers read it.
void ReadReply(const std::string& command) {
  Json::Value reply;
  if (!ReadTransferJsonObject(command, &reply)) return;
  Check(reply.isObject());
  std::string fn, uuid, desc, percent, s, e;
  JsonTextMember(reply, "fn", &fn);
  JsonTextMember(reply, "uuid", &uuid);
  JsonTextMember(reply, "desc", &desc);
  if (JsonTextMember(reply, "percent", &percent)) LeadingInteger(percent);
  int64_t code = 0;
  JsonIntegerMember(reply, "code", &code);
  static constexpr char kBlock[] = "block";
  const Json::Value* block = reply.find(kBlock, kBlock + sizeof(kBlock) - 1);
  if (!block || !block->isObject()) return;
  JsonTextMember(*block, "s", &s);
  JsonTextMember(*block, "e", &e);
  uint64_t start = 0, end = 0;
  if (ParseDecimalText(s, kMaxFileLength, &start) && ParseDecimalText(e, kMaxFileLength, &end)) {
    Check(start <= kMaxFileLength && end <= kMaxFileLength);
    CoveredRanges ranges;
    ranges.Add(start, end + 1);
    Check(ranges.Total() == (start <= end ? end + 1 - start : 0));
  }
}

void RunConnection(Listener& listener, const uint8_t* data, size_t size, bool withData) {
  platform::ThreadQueue owner;
  FILE_SERVER_ACCESS access;
  access.host = "127.0.0.1";
  access.port = std::to_string(listener.Port());
  CFileServerClient client(access, FILE_SERVER_TIMING{0, 0, 0});
  client.set_owner(&owner);
  Check(client.connect_retry());
  platform::UniqueSocket server(listener.Accept());
  Check(server.Valid());
  Check(withData ? client.start_data_thread() : client.start_command_thread());
  SendInput(server.Get(), data, size, client);
  ::shutdown(server.Get(), SHUT_WR);

  const UINT frameMessage = withData ? WM_FS_DATA_FRAME : WM_FS_COMMAND_FRAME;
  const UINT closedMessage = withData ? WM_FS_DATA_CLOSED : WM_FS_COMMAND_CLOSED;
  platform::ThreadMessage m;
  for (;;) {
    Check(owner.Get(&m));
    if (m.message == closedMessage) break;
    Check(m.message == frameMessage);
    FileServerFrame* frame = m.PayloadAs<FileServerFrame>();
    Check(frame != nullptr);
    Check(!frame->command.empty() && frame->command.size() <= kMaxCommandBytes);
    Check(frame->data.size() <= kMaxFrameDataBytes);
    if (withData) Check(frame->command[0] != '\0');
    else Check(frame->data.empty());
    ReadReply(frame->command);
  }
  client.close();
  Check(!client.receive_thread_running() && owner.Pending() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Listener listener;
  RunConnection(listener, data, size, false);
  RunConnection(listener, data, size, true);
  return 0;
}
