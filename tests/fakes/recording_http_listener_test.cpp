/*
 * Checks FindRequestHead against hand-counted heads, then drives a live listener over two loopback
 * connections. It confirms that the reply waits for the whole announced body and that every
 * received byte lands in the record, including bytes sent after the body.
 */
#include "tests/fakes/recording_http_listener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/loopback_client.h"

namespace {

using testing_support::LoopbackClient;
using testing_support::RecordingHttpListener;

// Heads are measured by hand, e.g. "GET / HTTP/1.1\r\nHost: h\r\n\r\n" is 14 + 2 + 7 + 4 = 27
// bytes; the 12 announced body bytes need not have arrived for the head to be found.
TEST(RecordingHttpListener, FindsTheHeadAndTheAnnouncedLength) {
  struct {
    std::string bytes;
    bool found;
    size_t head;
    size_t body;
  } cases[] = {
      {"POST / HTTP/1.1\r\nHost: h\r\n", false, 0, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true, 27, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 12\r\n\r\nab", true, 39, 12},
      {"POST / HTTP/1.1\r\ncontent-length:7\r\n\r\n", true, 37, 7},
      {"POST / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n", true, 40, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 9x\r\n\r\n", true, 39, 0},
  };
  for (const auto& c : cases) {
    size_t head = 0, body = 0;
    EXPECT_EQ(testing_support::FindRequestHead(c.bytes, &head, &body), c.found) << c.bytes;
    if (!c.found) continue;
    EXPECT_EQ(head, c.head) << c.bytes;
    EXPECT_EQ(body, c.body) << c.bytes;
  }
}

TEST(RecordingHttpListener, RepliesAfterTheBodyAndKeepsEveryByte) {
  RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(404, "gone");
  const std::string head = "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  const std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\nConnection: close\r\n\r\ngone";
  {
    LoopbackClient client(listener.Port());
    ASSERT_TRUE(client.Connected());
    // The body arrives split across two sends, so the reply may only follow the second.
    ASSERT_TRUE(client.Send(head + "hel"));
    ASSERT_TRUE(client.Send("lo"));
    EXPECT_EQ(client.Read(reply.size()), reply);
    ASSERT_TRUE(client.Send("more"));  // beyond the body: kept too
  }
  {
    LoopbackClient client(listener.Port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(client.Read(reply.size()), reply);  // at once: no body announced
  }
  // A record is finished only when its connection ends, hence the wait before comparing.
  ASSERT_TRUE(listener.WaitForRequests(2));
  EXPECT_EQ(listener.Requests(), (std::vector<std::string>{head + "hellomore", "GET / HTTP/1.1\r\n\r\n"}));
  listener.Stop();
}

}  // namespace
