/*
 * Tests the loop that reads frames from the server, each an 8-byte header followed by a body, and
 * hands non-empty bodies to a sink. ReceiveLoopTest runs ReceiveFrames on its own thread over a
 * non-blocking connection to FakeMessagingServer. It reads through RecordingSource, which logs
 * each read as the bytes asked and the result got, and collects bodies in RecordingSink. The last
 * test starts the same loop through CImReceiveThread.
 */
#include "transfer_program/messaging/im_receive_thread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/fake_messaging_server.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/messaging/im_frame.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace {

using messaging_test::ConnectTo;
using messaging_test::DebugLines;
using messaging_test::RecordingSink;
using messaging_test::RecordingSource;
using messaging_test::ScopedMessagingEndpoint;
using testing_support::FakeMessagingServer;
using testing_support::TempRoot;

// For example, Body(5000) is [" followed by 4996 fill characters and then "].
std::string Body(size_t size, char fill = 'x') {
  // A JSON array of exactly `size` bytes (size >= 4).
  return "[\"" + std::string(size - 4, fill) + "\"]";
}

// The receive loop over the fake, reading through a recording source.
class ReceiveLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectTo(m_connection);
    ASSERT_TRUE(m_connection.Connected());
    ASSERT_TRUE(m_server.WaitForConnections(1));
    // The socket is made non-blocking as in the real receive thread, so a read on an empty socket
    // returns at once.
    ASSERT_TRUE(m_connection.tcp_set_nonblocking(true));
    m_thread = std::thread([this] { ReceiveFrames(m_source, m_sink); });
  }
  void TearDown() override {
    // The loop ends once the connected flag is cleared, so the flag must be cleared before the
    // join.
    m_connection.ClearConnected();
    m_thread.join();
  }
  // The reads of frame bodies (the 8-byte header reads left out).
  std::vector<std::pair<size_t, int>> BodyReads() {
    std::vector<std::pair<size_t, int>> reads;
    for (const auto& r : m_source.Reads()) {
      if (r.first != kFrameHeaderBytes) reads.push_back(r);
    }
    return reads;
  }

  TempRoot m_root;
  FakeMessagingServer m_server;
  ScopedMessagingEndpoint m_endpoint{m_server.Port()};
  CImServerConnection m_connection;
  RecordingSource m_source{m_connection};
  RecordingSink m_sink;
  std::thread m_thread;
};

// A zero-length body is read past, and the next frame is still found.
TEST_F(ReceiveLoopTest, EmptyFrameIsConsumedAndNotHandedOn) {
  m_server.Send(FakeMessagingServer::Frame(""));
  m_server.Send(FakeMessagingServer::Frame("[{\"fn\":6}]"));
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{"[{\"fn\":6}]"});
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_sink.bodies.Calls().size(), 1u);
}

TEST_F(ReceiveLoopTest, FlagWordIsIgnored) {
  m_server.Send(FakeMessagingServer::Frame("[{\"fn\":4}]", 1));
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{"[{\"fn\":4}]"});
}

// The 5000 body bytes are asked for as 2048, 2048 and 904, and each read is filled.
TEST_F(ReceiveLoopTest, WholeBodyIsReadInChunksOf2048) {
  const std::string body = Body(5000);
  m_server.Send(FakeMessagingServer::Frame(body));
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{body});
  const std::vector<std::pair<size_t, int>> expected = {{2048, 2048}, {2048, 2048}, {904, 904}};
  EXPECT_EQ(BodyReads(), expected);
}

// The fake sends the frame in pieces split at those offsets, so a read can return short or
// nothing. Each body read still asks for what is left, at most kFrameChunkBytes, and only positive
// results count toward the body.
TEST_F(ReceiveLoopTest, BodyInPiecesAsksForTheRestAtMost2048) {
  const std::string body = Body(5000);
  m_server.Send(FakeMessagingServer::Frame(body), {20, 1000, 3100, 4500});
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{body});
  size_t left = body.size();
  for (const auto& [asked, got] : BodyReads()) {
    EXPECT_EQ(asked, std::min<size_t>(left, kFrameChunkBytes));
    if (got > 0) left -= size_t(got);
  }
  EXPECT_EQ(left, 0u);
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_sink.bodies.Calls().size(), 1u);
}

// Three frames coalesced into one segment come out whole and in order, with the 3000-byte body
// spread across two chunks.
TEST_F(ReceiveLoopTest, FramesOfOneSegmentInOrder) {
  m_server.SendCoalesced({FakeMessagingServer::Frame("[{\"fn\":4}]"), FakeMessagingServer::Frame("[{\"fn\":3}]"),
                          FakeMessagingServer::Frame(Body(3000))});
  EXPECT_EQ(m_sink.bodies.WaitFor(3), (std::vector<std::string>{"[{\"fn\":4}]", "[{\"fn\":3}]", Body(3000)}));
}

// With only the header's 8 bytes waiting, the loop reads nothing for half a second. It starts
// reading once at least one body byte has also arrived.
TEST_F(ReceiveLoopTest, EightBytesWaitForANinth) {
  const std::string frame = FakeMessagingServer::Frame("[{\"fn\":6}]");
  m_server.Send(frame.substr(0, 8));
  ASSERT_TRUE(testing_support::Eventually([&] { return m_connection.tcp_available() == 8; }));
  testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(500));
  EXPECT_EQ(m_connection.tcp_available(), 8);  // the header is still unread
  EXPECT_TRUE(m_source.Reads().empty());
  m_server.Send(frame.substr(8));
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{"[{\"fn\":6}]"});
}

// A length one over kFrameMaxBodyBytes, 16777217 as the trace shows, makes the loop drop that many
// bytes and find the next frame's header right after them.
TEST_F(ReceiveLoopTest, OversizeBodyIsSkippedAndTheNextFrameFound) {
  DebugLines debug;
  const uint32_t oversize = kFrameMaxBodyBytes + 1;
  m_server.Send(FakeMessagingServer::Header(oversize) + std::string(oversize, '[') +
                FakeMessagingServer::Frame("[{\"fn\":15}]"));
  EXPECT_EQ(m_sink.bodies.WaitFor(1), std::vector<std::string>{"[{\"fn\":15}]"});
  EXPECT_TRUE(debug.Contains(u"body of 16777217 bytes skipped"));
}

// The fake closes after 7 of the 100 announced body bytes. The loop sees a read of 0 and hands on
// nothing more.
TEST_F(ReceiveLoopTest, PeerClosingInsideABodyDropsTheFrame) {
  m_server.Send(FakeMessagingServer::Frame("[{\"fn\":4}]"));
  ASSERT_EQ(m_sink.bodies.WaitFor(1).size(), 1u);
  m_server.Send(FakeMessagingServer::Header(100) + "[{\"fn\":");
  ASSERT_TRUE(m_server.WaitForSent());
  m_server.CloseConnection();
  ASSERT_TRUE(m_server.WaitForDisconnect());
  ASSERT_TRUE(testing_support::Eventually([&] {
    const auto reads = m_source.Reads();
    return !reads.empty() && reads.back().second == 0;
  }));
  EXPECT_EQ(m_sink.bodies.Calls().size(), 1u);
}

// A second start fails while the first thread runs, and the test thread is not the receive thread.
// Once all bytes of the partial body are consumed, clearing the connected flag still ends the
// thread, which is then not joinable and has delivered no body.
TEST(ReceiveThread, EndsInsideAnIncompleteBodyOnceTheSessionCloses) {
  TempRoot root;
  FakeMessagingServer server;
  ScopedMessagingEndpoint endpoint(server.Port());
  CImServerConnection connection;
  ConnectTo(connection);
  ASSERT_TRUE(connection.Connected());
  RecordingSink sink;
  CImReceiveThread thread;
  ASSERT_TRUE(thread.StartReceiveThread(connection, sink));
  EXPECT_FALSE(thread.StartReceiveThread(connection, sink));  // one at a time
  EXPECT_FALSE(thread.IsCurrentThread());
  server.Send(FakeMessagingServer::Header(1000) + "[{\"fn\":4,\"x\":\"");
  ASSERT_TRUE(server.WaitForSent());
  ASSERT_TRUE(testing_support::Eventually([&] { return connection.tcp_available() == 0; }));
  connection.ClearConnected();
  thread.Join();
  EXPECT_FALSE(thread.Joinable());
  EXPECT_TRUE(sink.bodies.Calls().empty());
}

}  // namespace
