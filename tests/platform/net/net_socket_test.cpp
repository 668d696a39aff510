/*
 * Exercises the TCP socket helpers over real loopback connections: creation flags and options,
 * sending and receiving, readiness waits with and without hang-up detection, and bounded connects
 * that can be stopped. Listener binds an ephemeral loopback port and resets its socket on any
 * failure, so every user checks Valid() first. The SocketPair fixture uses a Listener, connects a
 * client with ConnectSocketWithin and accepts the server end, so its tests start with a connected
 * pair. The last test relies on FullListener, whose full accept queue drops handshakes so that a
 * connect can end only by its bound or its stop.
 */
#include "platform/net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/sync/socket_wait.h"
#include "tests/support/full_listener.h"

namespace {

using namespace platform;

// A listening loopback socket on an ephemeral port.
struct Listener {
  // Created in the member initializer, so the socket exists before the constructor body binds it.
  UniqueSocket s{CreateTcpSocket()};
  sockaddr_in address{};
  Listener() {
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    // Port 0 lets the kernel choose, and `getsockname` fills in the chosen port. A backlog of 4 is
    // enough for these tests.
    if (::bind(s.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(s.Get(), 4) != 0 ||
        ::getsockname(s.Get(), reinterpret_cast<sockaddr*>(&address), &len) != 0)
      s.Reset();
  }
};

// A loopback address whose port was listened on and is closed again (port 0: none).
sockaddr_in ClosedAddress() {
  // The listener is destroyed on return and closes its socket, so the returned port has no
  // listener and a connect to it is refused.
  Listener l;
  if (!l.s.Valid()) return {};
  return l.address;
}

// A client connected to a listener, and the server end that the listener accepted.
class SocketPair : public ::testing::Test {
 protected:
  // An ASSERT failure here ends the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(m_listener.s.Valid());
    m_client = UniqueSocket(CreateTcpSocket());
    ASSERT_TRUE(ConnectSocketWithin(m_client.Get(), m_listener.address, 20000));
    // `accept4` with SOCK_CLOEXEC gives the accepted end the same close-on-exec flag that
    // CreateTcpSocket sets.
    m_server = UniqueSocket(::accept4(m_listener.s.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_TRUE(m_server.Valid());
  }

  Listener m_listener;
  UniqueSocket m_client;
  UniqueSocket m_server;
};

TEST(Socket, IsCloseOnExec) {
  UniqueSocket s(CreateTcpSocket());
  ASSERT_TRUE(s.Valid());
  EXPECT_TRUE(::fcntl(s.Get(), F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(SetSocketKeepAlive(s.Get(), true));
  int on = 0;
  socklen_t len = sizeof(on);
  ASSERT_EQ(::getsockopt(s.Get(), SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
  EXPECT_EQ(on, 1);
}

TEST_F(SocketPair, ExchangesBytesAndSeesThePeerClose) {
  // A zero timeout is a single poll: nothing has been sent yet.
  EXPECT_EQ(WaitSocketReadable(m_server.Get(), 0), WaitResult::TimedOut);
  const std::string text = "hello";
  ASSERT_TRUE(SendAll(m_client.Get(), text.data(), text.size()));
  ASSERT_EQ(WaitSocketReadable(m_server.Get(), 20000), WaitResult::Ready);
  char buffer[16] = {};
  EXPECT_EQ(ReceiveSocket(m_server.Get(), buffer, sizeof(buffer)), 5);
  EXPECT_EQ(std::string(buffer, 5), text);

  // Closing the client makes the server readable with a zero-byte read, which marks end of stream.
  m_client.Reset();
  ASSERT_EQ(WaitSocketReadable(m_server.Get(), 20000), WaitResult::Ready);
  EXPECT_EQ(ReceiveSocket(m_server.Get(), buffer, sizeof(buffer)), 0);
}

TEST_F(SocketPair, SendToAClosedPeerFailsWithoutSignal) {
  // Closing with unread data resets the connection; later sends must fail, not kill us.
  char b = 1;
  ASSERT_TRUE(SendAll(m_client.Get(), &b, 1));
  ASSERT_EQ(WaitSocketReadable(m_server.Get(), 20000), WaitResult::Ready);
  // The server closes with one byte still unread, which resets the connection instead of closing
  // it cleanly.
  m_server.Reset();
  std::string block(65536, 'x');
  bool failed = false;
  // The first blocks may still fit into local buffers; after the reset arrives a send fails. Up to
  // 100 tries of 64 KiB give the reset time to arrive. If the send raised SIGPIPE, the test
  // process would die instead of seeing false.
  for (int i = 0; i < 100 && !failed; ++i) failed = !SendAll(m_client.Get(), block.data(), block.size());
  EXPECT_TRUE(failed);
}

TEST(Socket, NoDelayAndReceiveLowMarkAreSet) {
  UniqueSocket s(CreateTcpSocket());
  ASSERT_TRUE(s.Valid());
  ASSERT_TRUE(SetSocketNoDelay(s.Get(), true));
  ASSERT_TRUE(SetSocketReceiveLowMark(s.Get(), 9));
  int value = 0;
  socklen_t len = sizeof(value);
  ASSERT_EQ(::getsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
  EXPECT_EQ(value, 1);
  // `len` still equals sizeof(int) from the first query, which fits this option too.
  ASSERT_EQ(::getsockopt(s.Get(), SOL_SOCKET, SO_RCVLOWAT, &value, &len), 0);
  EXPECT_EQ(value, 9);
  EXPECT_FALSE(SetSocketNoDelay(INVALID_SOCKET, true));
  EXPECT_FALSE(SetSocketReceiveLowMark(INVALID_SOCKET, 1));
}

TEST_F(SocketPair, ReadableOrHangUpTellsAPeerThatShutItsSide) {
  // Starts as true so the test can see that the wait writes false.
  bool hungUp = true;
  EXPECT_EQ(WaitSocketReadableOrHangUp(m_server.Get(), 0, &hungUp), WaitResult::TimedOut);
  EXPECT_FALSE(hungUp);
  ASSERT_TRUE(SendAll(m_client.Get(), "abc", 3));
  ASSERT_EQ(WaitSocketReadableOrHangUp(m_server.Get(), 20000, &hungUp), WaitResult::Ready);
  EXPECT_FALSE(hungUp);
  // The bytes stay unread: only the hang-up tells that no more will come.
  ASSERT_EQ(::shutdown(m_client.Get(), SHUT_WR), 0);
  ASSERT_EQ(WaitSocketReadableOrHangUp(m_server.Get(), 20000, &hungUp), WaitResult::Ready);
  EXPECT_TRUE(hungUp);
  EXPECT_EQ(SocketBytesAvailable(m_server.Get()), 3);
}

TEST(Socket, ConnectWithinConnectsAndBlocksAgainOrFails) {
  Listener open;
  ASSERT_TRUE(open.s.Valid());
  UniqueSocket connected(CreateTcpSocket());
  // A stop predicate that always returns false never cancels. After success the socket must be
  // back in blocking mode.
  ASSERT_TRUE(ConnectSocketWithin(connected.Get(), open.address, 20000, [] { return false; }));
  EXPECT_FALSE(::fcntl(connected.Get(), F_GETFL) & O_NONBLOCK);

  const sockaddr_in closed = ClosedAddress();
  ASSERT_NE(closed.sin_port, 0);
  UniqueSocket refused(CreateTcpSocket());
  EXPECT_FALSE(ConnectSocketWithin(refused.Get(), closed, 20000));
  // A refused connect leaves ECONNREFUSED in errno.
  EXPECT_EQ(errno, ECONNREFUSED);
}

// A listener whose accept queue is full drops the next connect's handshake, so that the
// connect goes on until its bound or its stop ends it.
TEST(Socket, ConnectWithinEndsAtItsBoundOrSoonAfterAStop) {
  using Clock = std::chrono::steady_clock;
  using namespace std::chrono_literals;
  constexpr auto kMargin = 5s;  // generous: the wait ends, however loaded the machine
  const testing_support::FullListener full;
  ASSERT_TRUE(full.Valid()) << "the accept queue never filled";

  const struct {
    const char* what;
    DWORD bound;
    std::chrono::milliseconds stopAfter;
    DWORD error;
    int errnoValue;
  } cases[] = {
      {"the bound passes", 300, 600s, ERROR_TIMEOUT, ETIMEDOUT},
      {"a bound of zero", 0, 600s, ERROR_TIMEOUT, ETIMEDOUT},
      {"a stop is asked for", 600000, 200ms, ERROR_CANCELLED, ECANCELED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UniqueSocket s(CreateTcpSocket());
    const auto start = Clock::now();
    const auto askAt = start + c.stopAfter;
    // The predicate turns true at `askAt`, so a stop is asked for only in the row with the short
    // stopAfter.
    EXPECT_FALSE(ConnectSocketWithin(s.Get(), full.Address(), c.bound, [&] { return Clock::now() >= askAt; }));
    EXPECT_EQ(errno, c.errnoValue);
    EXPECT_EQ(GetLastError(), c.error);
    const auto took = Clock::now() - start;
    // The wait should end at the smaller of bound and stop: 300 ms vs 600 s gives 300 ms, 0 vs 600
    // s gives 0, and 600000 ms vs 200 ms gives 200 ms.
    const auto end = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(c.bound), c.stopAfter);
    EXPECT_GE(took, end);
    EXPECT_LT(took, end + kMargin);
  }
}

}  // namespace
