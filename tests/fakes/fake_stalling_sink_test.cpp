#include "tests/fakes/fake_stalling_sink.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/loopback_client.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::ConnectLoopback;
using testing_support::Eventually;

// Reads up to its limit, then nothing; holds each connection until the other side ends it
// (closed or reset), and answers nothing.
TEST(FakeStallingSink, ReadsUpToItsLimitAndHoldsTheConnections) {
  testing_support::FakeStallingSink sink(10);
  ASSERT_NE(sink.Port(), 0);
  const int first = ConnectLoopback(sink.Port());
  const int second = ConnectLoopback(sink.Port());
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  const std::string bytes(100, 'x');
  ASSERT_EQ(::send(first, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  EXPECT_TRUE(Eventually([&] { return sink.Accepted() == 2 && sink.BytesRead() == 10; }));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(sink.BytesRead(), 10u);
  EXPECT_EQ(sink.Open(), 2u);
  char reply = 0;
  EXPECT_EQ(::recv(first, &reply, 1, MSG_DONTWAIT), -1);  // nothing came back

  ::close(first);  // with bytes the sink left unread
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(second, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
  ::close(second);
  EXPECT_TRUE(Eventually([&] { return sink.Open() == 0; }));
  EXPECT_EQ(sink.MostOpen(), 2u);
}

}  // namespace
