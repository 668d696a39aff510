#include "tests/fakes/fake_messaging_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/support/thread_sync.h"

namespace {

using testing_support::FakeMessagingServer;

// A plain client of the fake.
class Client {
 public:
  explicit Client(unsigned short port) {
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
  }
  ~Client() { ::close(m_fd); }
  bool Connected() const { return m_connected; }
  bool Send(const std::string& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // Reads until `count` bytes arrived, the peer closed or the patience ran out; the
  // number of reads that delivered bytes goes to *reads.
  std::string Read(size_t count, int* reads = nullptr) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (data.size() < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, int(left.count())) <= 0) break;
      char b[4096];
      const ssize_t n = ::recv(m_fd, b, sizeof(b), 0);
      if (n <= 0) break;
      if (reads) ++*reads;
      data.append(b, size_t(n));
    }
    return data;
  }

 private:
  int m_fd = -1;
  bool m_connected = false;
};

TEST(FakeMessagingServer, CutsTheStreamIntoFramesByTheirLength) {
  FakeMessagingServer server;
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  const std::string a = std::string("\0\0\0\x0a\0\0\0\0", 8) + "[{\"fn\":5}]";
  const std::string empty("\0\0\0\0\0\0\0\x01", 8);
  const std::string b = std::string("\0\0\0\x0b\0\0\0\0", 8) + "[{\"fn\":11}]";
  const std::string all = a + empty + b;
  ASSERT_TRUE(client.Send(all.substr(0, 3)));
  ASSERT_TRUE(server.WaitForReceived(3));
  ASSERT_TRUE(client.Send(all.substr(3, 12)));
  ASSERT_TRUE(client.Send(all.substr(15)));
  ASSERT_TRUE(server.WaitForFrames(3));
  const auto frames = server.Frames();
  EXPECT_EQ(frames[0].length, 10u);
  EXPECT_EQ(frames[0].body, "[{\"fn\":5}]");
  EXPECT_EQ(frames[1].length, 0u);
  EXPECT_EQ(frames[1].flag, 1u);
  EXPECT_EQ(frames[2].body, "[{\"fn\":11}]");
  EXPECT_EQ(server.Received(), all);
}

TEST(FakeMessagingServer, AnswersScriptedFramesAndSendsInPieces) {
  FakeMessagingServer server;
  const std::string reply = FakeMessagingServer::Frame("[{\"fn\":0,\"code\":\"0\"}]");
  EXPECT_EQ(reply.substr(0, 8), std::string("\0\0\0\x15\0\0\0\0", 8));
  server.Expect("\"fn\":0", reply);
  Client client(server.Port());
  ASSERT_TRUE(client.Send(FakeMessagingServer::Frame("[{\"fn\":0,\"user\":\"a\"}]")));
  EXPECT_EQ(client.Read(reply.size()), reply);

  int reads = 0;
  server.Send("abcdefghij", {2, 5});
  EXPECT_EQ(client.Read(10, &reads), "abcdefghij");
  EXPECT_EQ(reads, 3);
  server.ForcedLogout();
  EXPECT_EQ(client.Read(19), FakeMessagingServer::Frame("[{\"fn\":12}]"));
}

TEST(FakeMessagingServer, ClosesAndStopsListeningOnRequest) {
  FakeMessagingServer server;
  {
    Client client(server.Port());
    ASSERT_TRUE(server.WaitForConnections(1));
    server.CloseConnection();
    EXPECT_TRUE(server.WaitForDisconnect());
    EXPECT_EQ(client.Read(1), "");
  }
  server.StopListening();
  EXPECT_TRUE(testing_support::Eventually([&] { return !Client(server.Port()).Connected(); }));
}

}  // namespace
