// A socket wait ends once the socket is ready, at its bound, or at its stop, on a
// connected loopback pair.
#include "platform/sync/socket_wait.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using platform::SocketWaitFor;
using platform::UniqueSocket;
using platform::WaitOutcome;

// A client connected to a loopback listener, and the server end the listener accepted.
struct LoopbackPair {
  // The members are built in declaration order, so the listener and the client socket both exist
  // before the constructor body uses them.
  UniqueSocket listener{platform::CreateTcpSocket()};
  UniqueSocket client{platform::CreateTcpSocket()};
  // This is assigned only once every step in the constructor has succeeded. Otherwise it keeps its
  // default value, and the test's check on Valid() stops that case.
  UniqueSocket server;

  LoopbackPair() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, so bind picks a free loopback port. getsockname then writes that port
    // back into `address`, which the connect uses.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    // The steps short-circuit in this order: bind, listen with a backlog of 1, read back the port,
    // connect. The first one that fails leaves the pair without a server end.
    if (::bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener.Get(), 1) != 0 ||
        ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        !platform::ConnectSocketWithin(client.Get(), address, 20000))
      return;
    // The client's connection is already queued on the listener, so accept4 takes it, and
    // SOCK_CLOEXEC keeps the socket from leaking into child processes.
    server = UniqueSocket(::accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }
};

TEST(SocketWait, EndsWhenReadyAtItsBoundOrAtItsStop) {
  const struct {
    const char* what;
    SocketWaitFor waitFor;
    bool peerSends;
    std::chrono::milliseconds bound;
    std::chrono::milliseconds stopAfter;  // 0: no stop
    WaitOutcome outcome;
  } cases[] = {
      {"a byte to read", SocketWaitFor::kReadable, true, 600s, 0ms, WaitOutcome::kTaken},
      {"room to write", SocketWaitFor::kWritable, false, 600s, 0ms, WaitOutcome::kTaken},
      {"the bound passes", SocketWaitFor::kReadable, false, 200ms, 0ms, WaitOutcome::kBoundPassed},
      {"a stop is asked for", SocketWaitFor::kReadable, false, 600s, 100ms, WaitOutcome::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackPair pair;
    ASSERT_TRUE(pair.server.Valid());
    if (c.peerSends) {
      // The server sends one byte before the wait starts, so the client is already readable. In
      // the "room to write" case, a freshly connected socket is writable without any send.
      ASSERT_EQ(platform::SendSocket(pair.server.Get(), "x", 1), 1);
    }
    const auto start = Clock::now();
    const auto askAt = start + c.stopAfter;
    std::function<bool()> stop;
    // The stop turns true only once `askAt` has passed. When `stopAfter` is 0, `stop` stays an
    // empty std::function, and WaitEnd gets no stop at all.
    if (c.stopAfter > 0ms) stop = [&] { return Clock::now() >= askAt; };
    platform::WaitEnd end(c.bound, stop);
    EXPECT_EQ(platform::WaitSocketWithin(pair.client.Get(), c.waitFor, end), c.outcome);
    if (c.outcome != WaitOutcome::kTaken) {
      // An ended wait must have lasted at least the stop delay or else the bound. For "the bound
      // passes" that is 200 ms; for the stop case it is 100 ms, even though the bound is 600 s.
      EXPECT_GE(Clock::now() - start, c.stopAfter > 0ms ? c.stopAfter : c.bound);
      // An ended wait stays ended, and looks at nothing more.
      EXPECT_EQ(platform::WaitSocketWithin(pair.client.Get(), c.waitFor, end), c.outcome);
    }
  }
}

}  // namespace
