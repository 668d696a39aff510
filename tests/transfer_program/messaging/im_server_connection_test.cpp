/*
 * Tests CImServerConnection against FakeMessagingServer: connecting and closing; the frame layout
 * on the wire, a 4-byte big-endian body length, then a 4-byte flag of zero, then the body; slow
 * and blocked writes timed by a SteppingClock; concurrent writers; the TCP keep-alive option; and
 * closing with no socket or with a writer blocked.
 */
#include "transfer_program/messaging/im_server_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_messaging_server.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/messaging/im_frame.h"
#include "tests/support/open_descriptors.h"

namespace {

using messaging_test::ConnectTo;
using messaging_test::ScopedMessagingEndpoint;
using messaging_test::SteppingClock;
using testing_support::FakeMessagingServer;
using testing_support::TempRoot;

// Each int becomes one raw byte, for building the expected headers.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

using testing_support::OpenDescriptors;

class ImServerConnectionTest : public ::testing::Test {
 protected:
  TempRoot m_root;
  FakeMessagingServer m_server;
  ScopedMessagingEndpoint m_endpoint{m_server.Port()};
  CImServerConnection m_connection;
};

// Closing clears Connected and resets the socket to INVALID_SOCKET, and the fake sees the
// disconnect.
TEST_F(ImServerConnectionTest, ConnectsToTheConfiguredServer) {
  ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.Connected());
  EXPECT_EQ(m_connection.ServerIp(), "127.0.0.1");
  EXPECT_EQ(m_connection.Port(), m_server.Port());
  EXPECT_TRUE(m_server.WaitForConnections(1));
  m_connection.tcp_close();
  EXPECT_FALSE(m_connection.Connected());
  EXPECT_EQ(m_connection.Socket(), platform::INVALID_SOCKET);
  EXPECT_TRUE(m_server.WaitForDisconnect());
}

// The fake is polled until a connect really fails. The twenty failed connects that follow change
// neither the count of open descriptors nor the invalid socket.
TEST_F(ImServerConnectionTest, FailedConnectsLeaveNoSocketBehind) {
  m_server.StopListening();
  ASSERT_TRUE(testing_support::Eventually([&] {
    CImServerConnection probe;
    ConnectTo(probe);
    return !probe.Connected();
  }));
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 20; ++i) {
    ConnectTo(m_connection);
    EXPECT_FALSE(m_connection.Connected());
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(m_connection.Socket(), platform::INVALID_SOCKET);
}

TEST_F(ImServerConnectionTest, FixedFramesByteForByte) {
  ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.Connected());
  EXPECT_EQ(m_connection.tcp_send_json(kReadyBody), 0);
  m_connection.tcp_exit();
  EXPECT_EQ(m_connection.WriteKeepAlive(), 0);
  // The fixed bodies are 10, 11 and 11 bytes long, hence those lengths. kReadyBody is the fn 5
  // body, and tcp_exit writes fn 11 without closing, since the keep-alive written after it still
  // succeeds.
  const std::string expected = Bytes({0, 0, 0, 10, 0, 0, 0, 0}) + "[{\"fn\":5}]" +
                               Bytes({0, 0, 0, 11, 0, 0, 0, 0}) + "[{\"fn\":11}]" +
                               Bytes({0, 0, 0, 11, 0, 0, 0, 0}) + "[{\"fn\":10}]";
  ASSERT_TRUE(m_server.WaitForReceived(expected.size()));
  EXPECT_EQ(m_server.Received(), expected);
}

TEST_F(ImServerConnectionTest, WriterBodyLengthCountsTheLineFeed) {
  ConnectTo(m_connection);
  Json::Value message(Json::objectValue);
  message["fn"] = 3;
  message["receiver"] = "42";
  message["content"] = "\xE4\xBD\xA0\xE5\xA5\xBD";  // 你好
  Json::Value body(Json::arrayValue);
  body.append(message);
  EXPECT_EQ(m_connection.tcp_send_json(WriteJson(body)), 0);
  // WriteJson's trailing line feed is part of the body, so the length in the header counts it.
  const std::string text = "[{\"content\":\"\\u4f60\\u597d\",\"fn\":3,\"receiver\":\"42\"}]\n";
  ASSERT_TRUE(m_server.WaitForFrames(1));
  const testing_support::FakeImFrame frame = m_server.Frames()[0];
  EXPECT_EQ(frame.length, text.size());
  EXPECT_EQ(frame.flag, 0u);
  EXPECT_EQ(frame.body, text);
}

// SteppingClock makes each tick reading step ms later than the one before. Readings 5999 ms apart
// still make five whole seconds, and the frame goes out. At 6000 ms the write returns -2:
// StopsFrame leaves after the 4 length bytes, while CountsAsWritten sends all 18 (8 header, 10
// body). total accumulates because all cases share one connection.
TEST_F(ImServerConnectionTest, SendsOverFiveWholeSecondsStopTheFrame) {
  ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.Connected());
  struct Case {
    uint64_t step;  // milliseconds between two readings of the tick count
    SlowWrite policy;
    int result;
    size_t bytesOut;  // of the 18-byte frame
  };
  const Case cases[] = {
      {5999, SlowWrite::StopsFrame, 0, 18},   // five whole seconds are not too slow
      {6000, SlowWrite::StopsFrame, -2, 4},   // the length went out, the rest does not
      {6000, SlowWrite::CountsAsWritten, -2, 18},
  };
  size_t total = 0;
  for (const Case& c : cases) {
    SteppingClock clock(c.step);
    EXPECT_EQ(m_connection.WriteFrame("[{\"fn\":1}]", c.policy), c.result) << c.step;
    total += c.bytesOut;
    EXPECT_TRUE(m_server.WaitForReceived(total));
    EXPECT_EQ(m_server.Received().size(), total) << c.step;
  }
}

// With the peer stalled, a 32 MiB frame fills the send buffer. With clock readings 1000 ms apart
// the wait runs out of its budget and returns -2, and the bytes that did go out form no whole
// frame.
TEST_F(ImServerConnectionTest, AFullSendBufferWaitsOnlyWithinTheBudget) {
  ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.tcp_set_nonblocking(true));  // as while the receive thread runs
  m_server.Stall(true);
  SteppingClock clock(1000);
  const std::string body(32u << 20, 'x');
  EXPECT_EQ(m_connection.WriteFrame(body, SlowWrite::StopsFrame), -2);
  m_server.Stall(false);
  EXPECT_TRUE(m_server.WaitForReceived(1));
  EXPECT_EQ(m_server.Frames().size(), 0u);
}

// Two threads write 1000 frames each. Every frame must arrive whole, with a length matching its
// body, and each writer's frames must arrive in that writer's own order.
TEST_F(ImServerConnectionTest, ConcurrentWritersNeverInterleave) {
  ConnectTo(m_connection);
  ASSERT_TRUE(m_connection.Connected());
  constexpr int kFrames = 1000;
  // Bodies of varying size, so that parts of two frames would show.
  auto body = [](char who, int n) {
    return "[{\"w\":\"" + std::string(1, who) + "\",\"n\":" + std::to_string(n) + ",\"p\":\"" +
           std::string(size_t(n % 97), 'x') + "\"}]";
  };
  auto writer = [&](char who) {
    for (int i = 0; i < kFrames; ++i) EXPECT_EQ(m_connection.tcp_send_json(body(who, i)), 0);
  };
  std::thread a(writer, 'a'), b(writer, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(m_server.WaitForFrames(2 * kFrames));
  int next[2] = {0, 0};
  for (const testing_support::FakeImFrame& f : m_server.Frames()) {
    ASSERT_EQ(f.length, f.body.size());
    ASSERT_GT(f.body.size(), 14u);
    // Index 7 holds the writer's letter, right after [{"w":".
    const char who = f.body[7];
    ASSERT_TRUE(who == 'a' || who == 'b') << f.body;
    int& n = next[who - 'a'];
    ASSERT_EQ(f.body, body(who, n));
    ++n;
  }
  EXPECT_EQ(next[0], kFrames);
  EXPECT_EQ(next[1], kFrames);
}

// The keep-alive option is set once per socket: a later call does nothing, and a new connect
// starts with it unset.
TEST_F(ImServerConnectionTest, KeepAliveOptionOncePerSocket) {
  ConnectTo(m_connection);
  EXPECT_FALSE(m_connection.KeepAliveSet());
  m_connection.tcp_heartbeat(true);
  EXPECT_TRUE(m_connection.KeepAliveSet());
  m_connection.tcp_heartbeat(false);  // nothing: already set on this socket
  EXPECT_TRUE(m_connection.KeepAliveSet());
  ConnectTo(m_connection);  // a new socket takes it again
  EXPECT_FALSE(m_connection.KeepAliveSet());
  EXPECT_TRUE(m_server.WaitForConnections(2));
}

// With no socket, close does not pause for the 600000 set, tcp_exit writes nothing, and
// WriteKeepAlive returns -1.
TEST_F(ImServerConnectionTest, CloseWithoutSocketDoesNothing) {
  m_connection.SetClosePause(600000);  // would hang the test if it paused
  m_connection.tcp_close();
  EXPECT_EQ(m_connection.Socket(), platform::INVALID_SOCKET);
  m_connection.tcp_exit();  // nothing to write to, and no crash
  EXPECT_EQ(m_connection.WriteKeepAlive(), -1);
}

// A writer blocked on a stalled peer returns -1 once another thread closes the connection.
TEST_F(ImServerConnectionTest, ClosingWakesAWriterStuckOnAStalledPeer) {
  ConnectTo(m_connection);
  m_server.Stall(true);
  int result = 0;
  testing_support::Signal done;
  std::thread writer([&] {
    result = m_connection.WriteFrame(std::string(32u << 20, 'x'), SlowWrite::StopsFrame);
    done.Set();
  });
  m_connection.tcp_close();
  EXPECT_TRUE(done.Wait());
  writer.join();
  EXPECT_EQ(result, -1);
}

}  // namespace
