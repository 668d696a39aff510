/*
 * Tests the fake messaging server over a loopback client: cutting a stream split at arbitrary
 * points into frames by their lengths, replying to scripted frames, sending in timed pieces, and
 * closing or refusing connections on request.
 */
#include "tests/fakes/fake_messaging_server.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/loopback_client.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::FakeMessagingServer;

using Client = testing_support::LoopbackClient;

TEST(FakeMessagingServer, CutsTheStreamIntoFramesByTheirLength) {
  FakeMessagingServer server;
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  const std::string a = std::string("\0\0\0\x0a\0\0\0\0", 8) + "[{\"fn\":5}]";
  const std::string empty("\0\0\0\0\0\0\0\x01", 8);
  const std::string b = std::string("\0\0\0\x0b\0\0\0\0", 8) + "[{\"fn\":11}]";
  const std::string all = a + empty + b;
  // The first write stops inside a's header, and the second ends at byte 15, inside a's 10-byte
  // body.
  ASSERT_TRUE(client.Send(all.substr(0, 3)));
  // Waiting here makes sure the partial header arrives in a separate read.
  ASSERT_TRUE(server.WaitForReceived(3));
  ASSERT_TRUE(client.Send(all.substr(3, 12)));
  ASSERT_TRUE(client.Send(all.substr(15)));
  ASSERT_TRUE(server.WaitForFrames(3));
  const auto frames = server.Frames();
  EXPECT_EQ(frames[0].length, 10u);
  EXPECT_EQ(frames[0].body, "[{\"fn\":5}]");
  // The empty frame has length 0 and only its flag set.
  EXPECT_EQ(frames[1].length, 0u);
  EXPECT_EQ(frames[1].flag, 1u);
  EXPECT_EQ(frames[2].body, "[{\"fn\":11}]");
  EXPECT_EQ(server.Received(), all);
}

TEST(FakeMessagingServer, AnswersScriptedFramesAndSendsInPieces) {
  FakeMessagingServer server;
  const std::string reply = FakeMessagingServer::Frame("[{\"fn\":0,\"code\":\"0\"}]");
  // The header carries the 21-byte body length, then a zero flag.
  EXPECT_EQ(reply.substr(0, 8), std::string("\0\0\0\x15\0\0\0\0", 8));
  server.Expect("\"fn\":0", reply);
  Client client(server.Port());
  ASSERT_TRUE(client.Send(FakeMessagingServer::Frame("[{\"fn\":0,\"user\":\"a\"}]")));
  EXPECT_EQ(client.Read(reply.size()), reply);

  int reads = 0;
  server.Send("abcdefghij", {2, 5});
  EXPECT_EQ(client.Read(10, &reads), "abcdefghij");
  // The cuts give pieces of 2, 3 and 5 bytes, 30 ms apart, so the client needs three reads.
  EXPECT_EQ(reads, 3);
  server.ForcedLogout();
  // 19 bytes: the 8-byte header plus the 11-byte body.
  EXPECT_EQ(client.Read(19), FakeMessagingServer::Frame("[{\"fn\":12}]"));
}

TEST(FakeMessagingServer, ClosesAndStopsListeningOnRequest) {
  FakeMessagingServer server;
  {
    Client client(server.Port());
    ASSERT_TRUE(server.WaitForConnections(1));
    server.CloseConnection();
    EXPECT_TRUE(server.WaitForDisconnect());
    // An empty read shows the server closed its end.
    EXPECT_EQ(client.Read(1), "");
  }
  server.StopListening();
  // The listener is closed by the serving thread, so refusal is polled for, not expected at once.
  EXPECT_TRUE(testing_support::Eventually([&] { return !Client(server.Port()).Connected(); }));
}

}  // namespace
