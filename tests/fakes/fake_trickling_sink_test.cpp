#include "tests/fakes/fake_trickling_sink.h"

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

// Reads a few bytes a step until everything sent is read, answers nothing, and holds the
// connection until the other side ends it.
TEST(FakeTricklingSink, ReadsAFewBytesAStepAndHoldsTheConnection) {
  testing_support::FakeTricklingSink sink(3, std::chrono::milliseconds(10));
  ASSERT_NE(sink.Port(), 0);
  const int fd = ConnectLoopback(sink.Port());
  ASSERT_GE(fd, 0);
  const std::string bytes(30, 'x');
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
  // Ten steps at the least.
  EXPECT_TRUE(Eventually([&] { return sink.Accepted() == 1 && sink.BytesRead() > 0; }));
  EXPECT_LT(sink.BytesRead(), 30u);
  EXPECT_TRUE(Eventually([&] { return sink.BytesRead() == 30; }));
  EXPECT_EQ(sink.Open(), 1u);
  char reply = 0;
  EXPECT_EQ(::recv(fd, &reply, 1, MSG_DONTWAIT), -1);  // nothing came back
  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return sink.Open() == 0; }));
}

}  // namespace
