/*
 * Tests the sync peer fake with a raw loopback client. A table test sends a split login, reads
 * back the login answer and the trickled PING script, then sends a PONG and checks whether the
 * peer recorded it or left it unread. A second test checks that a silent peer never answers the
 * login. Command builds a minimal command document in the wire format.
 */
#include "tests/fakes/fake_sync_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_sync_server.h"
#include "tests/support/loopback_client.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::ConnectLoopback;
using testing_support::Eventually;
using testing_support::FakeSyncPeer;
using testing_support::FakeSyncPeerScript;

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string Command(const std::string& name) {
  return kDeclaration + "<protocol version=\"2.0\" uuid=\"u\"><commands><command name=\"" + name +
         "\" uuid=\"u\"/></commands></protocol>";
}

// The whole documents the peer sends, once there are `count` or it went quiet for 2 s.
std::vector<std::string> ReadDocuments(int fd, size_t count) {
  std::vector<std::string> documents;
  std::string got;
  char buffer[4096];
  // A 2 s receive timeout makes recv fail once the peer goes quiet, which ends the loop.
  timeval wait{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  while (documents.size() < count) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
    // Partial documents stay in got across reads.
    for (std::string& document : testing_support::TakeSyncDocuments(got)) documents.push_back(std::move(document));
  }
  return documents;
}

TEST(FakeSyncPeer, AnswersTheLoginThenSendsItsScriptAndReadsOnOrNot) {
  struct Row {
    const char* what;
    bool keepReading;
  } rows[] = {{"reading on", true}, {"reading nothing more", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A trickle of 1 ms sends the PING script byte by byte, so ScriptSent turns true only after
    // the last byte.
    FakeSyncPeer peer({true, Command("PING"), std::chrono::milliseconds(1), row.keepReading});
    const int fd = ConnectLoopback(peer.Port());
    ASSERT_GE(fd, 0);
    // The login in two pieces, with noise before it.
    const std::string login = "noise" + Command("LOGIN");
    // These 20 bytes are "noise" plus part of the declaration. The peer must drop the noise and
    // keep the split declaration until the rest arrives.
    ASSERT_EQ(::send(fd, login.data(), 20, MSG_NOSIGNAL), 20);
    ASSERT_EQ(::send(fd, login.data() + 20, login.size() - 20, MSG_NOSIGNAL), ssize_t(login.size() - 20));
    const std::vector<std::string> documents = ReadDocuments(fd, 2);
    ASSERT_EQ(documents.size(), 2u);
    EXPECT_EQ(testing_support::SyncNotificationName(documents[0]), "LOGIN");
    EXPECT_NE(documents[0].find("<return>0</return>"), std::string::npos);
    EXPECT_EQ(testing_support::SyncCommandName(documents[1]), "PING");
    // Polled separately, because the client can hold the whole PING before the sender thread sets
    // the flag.
    EXPECT_TRUE(Eventually([&] { return peer.ScriptSent(); }));

    const std::string pong = Command("PONG");
    ASSERT_EQ(::send(fd, pong.data(), pong.size(), MSG_NOSIGNAL), ssize_t(pong.size()));
    if (row.keepReading) {
      // A peer that reads on records both LOGIN and PONG.
      EXPECT_TRUE(Eventually([&] { return peer.Documents().size() == 2; }));
    } else {
      // A peer that reads nothing more leaves the PONG waiting in the socket byte for byte, and
      // only LOGIN is recorded.
      EXPECT_TRUE(Eventually([&] { return peer.Unread() == pong.size(); }));
      EXPECT_EQ(peer.Documents().size(), 1u);
    }
    // The peer never closes on its own; only the close below ends the connection.
    EXPECT_EQ(peer.Open(), 1u);
    ::close(fd);
    EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));
    EXPECT_EQ(peer.Connections(), 1u);
  }
}

TEST(FakeSyncPeer, ASilentLoginIsNeverAnswered) {
  FakeSyncPeer peer({false, Command("PING"), {}, true});
  const int fd = ConnectLoopback(peer.Port());
  ASSERT_GE(fd, 0);
  const std::string login = Command("LOGIN");
  ASSERT_EQ(::send(fd, login.data(), login.size(), MSG_NOSIGNAL), ssize_t(login.size()));
  // The login is recorded even though it is never answered.
  EXPECT_TRUE(Eventually([&] { return peer.Documents().size() == 1; }));
  char byte = 0;
  timeval wait{0, 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  // -1 after the 200 ms timeout means nothing came back.
  EXPECT_EQ(::recv(fd, &byte, 1, 0), -1);
  ::close(fd);
  EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));
}

}  // namespace
