/*
 * Tests the sync server's framing helpers against a table of byte runs, then drives live servers
 * through a loopback client. The live cases cover a scripted LOGIN answer to a document sent in
 * pieces, standing answers after scripted ones, two sessions answered side by side, and a reply
 * split into delayed chunks and followed by a drop. The script is set before a client connects,
 * and the Wait calls line the test up with the server's own thread before it checks what the
 * server recorded.
 */
#include "tests/fakes/fake_sync_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/loopback_client.h"

namespace {

using testing_support::FakeSyncReply;
using testing_support::FakeSyncServer;

// The framer matches only this exact declaration; a document that differs in any byte of it, such
// as a lower-case encoding, is not framed.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Puts the name on the document's first command element, which is where SyncCommandName reads it
// and where the script is looked up.
std::string Command(const std::string& name) {
  return kDecl + "<protocol version=\"2.0\" uuid=\"1\"><commands><command name=\"" + name +
         "\" uuid=\"7\"/></commands></protocol>";
}
// The name sits on a notification_command, so SyncCommandName finds nothing here and only
// SyncNotificationName returns it.
std::string Notification(const std::string& name, int code) {
  return kDecl + "<protocol version=\"2.0\"><notifications><notification_command name=\"" + name + "\"><return>" +
         std::to_string(code) + "</return></notification_command></notifications></protocol>";
}

using Client = testing_support::LoopbackClient;

TEST(FakeSyncServer, FramesDocumentsByDeclarationAndTrailer) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> documents;
    std::string left;
  };
  // The two documents differ only in their name, so the merged case shows each one ends at its own
  // first "</protocol>".
  const std::string a = Command("LOGIN"), b = Command("ALIVE");
  const Case cases[] = {
      {"one", a, {a}, ""},
      {"junk before, two merged", "xx" + a + b, {a, b}, ""},
      {"partial second", a + b.substr(0, 50), {a}, b.substr(0, 50)},
      {"lower-case encoding is not a declaration",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><protocol></protocol>",
       {},
       "><protocol></protocol>"},
      {"declaration split", kDecl.substr(0, 20), {}, kDecl.substr(0, 20)},
  };
  // Skipped bytes may leave a tail that could begin a declaration, so a case checks only what the
  // buffer ends with and a bound on its size. In the lower-case case the kept bytes must end with
  // the 22-byte leftover and stay within one byte less than a declaration.
  for (const Case& c : cases) {
    std::string buffer = c.bytes;
    EXPECT_EQ(testing_support::TakeSyncDocuments(buffer), c.documents) << c.what;
    // The "one" and "merged" cases frame every byte, so nothing is left to check.
    if (!c.left.empty()) {
      // The min keeps substr in range when the buffer is shorter than the expected leftover; the
      // comparison then fails instead of throwing.
      EXPECT_EQ(buffer.substr(buffer.size() - std::min(buffer.size(), c.left.size())), c.left) << c.what;
      EXPECT_LE(buffer.size(), std::max(c.left.size(), kDecl.size() - 1)) << c.what;
    }
  }
  EXPECT_EQ(testing_support::SyncCommandName(Command("SYNC_SMS")), "SYNC_SMS");
  EXPECT_EQ(testing_support::SyncCommandName(Notification("LOGIN", 0)), "");
  EXPECT_EQ(testing_support::SyncNotificationName(Notification("LOGIN", 0)), "LOGIN");
}

TEST(FakeSyncServer, AnswersScriptedLoginAndRecordsSplitDocuments) {
  FakeSyncServer server;
  ASSERT_NE(server.Port(), 0);
  const std::string reply = Notification("LOGIN", 0);
  // Scripted under "login" but answered for LOGIN, since the name lookup folds A-Z.
  server.ScriptReply("login", FakeSyncReply{reply});
  Client client(server.Port());
  ASSERT_TRUE(client.Connected());
  // The PC's LOGIN arrives in two chunks, after some bytes to skip.
  const std::string login = Command("LOGIN");
  // The 30-byte cut falls inside the declaration, so the framer must keep the partial declaration
  // until the rest arrives, and must drop the "\r\n" before it.
  ASSERT_TRUE(client.Send("\r\n" + login.substr(0, 30)));
  ASSERT_TRUE(server.WaitForConnections(1));
  ASSERT_TRUE(client.Send(login.substr(30)));
  EXPECT_EQ(client.Read(reply.size()), reply);
  ASSERT_TRUE(server.WaitForDocuments(1));
  // The recorded document holds neither the skipped bytes nor the split.
  EXPECT_EQ(server.Documents(), std::vector<std::string>{login});

  // An unscripted name gets no answer; a push is a command relayed from a phone.
  ASSERT_TRUE(client.Send(Command("ALIVE")));
  // ALIVE has no script and gets no answer; waiting for it makes the pushed document the next
  // thing the client reads.
  ASSERT_TRUE(server.WaitForDocuments(2));
  const std::string relayed = Command("SHUTDOWN_PC");
  server.Push(FakeSyncReply{relayed});
  EXPECT_EQ(client.Read(relayed.size()), relayed);
}

TEST(FakeSyncServer, AStandingReplyAnswersEveryDocumentAfterTheScriptedOnes) {
  FakeSyncServer server;
  const std::string scripted = Notification("ALIVE", 7), standing = Notification("ALIVE", 0);
  // After folding, both calls use the same name: the scripted code 7 answers first, and the
  // standing code 0 answers every ALIVE after it.
  server.ScriptReply("ALIVE", FakeSyncReply{scripted});
  server.AnswerEvery("alive", FakeSyncReply{standing});
  Client client(server.Port());
  ASSERT_TRUE(client.Send(Command("ALIVE")));
  EXPECT_EQ(client.Read(scripted.size()), scripted);
  for (int n = 0; n < 3; ++n) {
    ASSERT_TRUE(client.Send(Command("ALIVE")));
    EXPECT_EQ(client.Read(standing.size()), standing) << n;
  }
  // One scripted answer plus three standing ones.
  ASSERT_TRUE(server.WaitForDocuments(4));
}

// Two accounts' sessions at once: each is answered while the other stays connected, and
// the server stops with both still open.
TEST(FakeSyncServer, ServedAtOnceTwoSessionsAreAnsweredSideBySide) {
  FakeSyncServer server;
  // Set before either client connects, so the two connections are served at once.
  server.ServeConnectionsAtOnce();
  const std::string answer = Notification("LOGIN", 0);
  server.AnswerEvery("LOGIN", FakeSyncReply{answer});
  Client first(server.Port());
  Client second(server.Port());
  ASSERT_TRUE(first.Connected());
  ASSERT_TRUE(second.Connected());
  // The later client is answered while the first is still connected and silent.
  ASSERT_TRUE(second.Send(Command("LOGIN")));
  EXPECT_EQ(second.Read(answer.size()), answer);
  ASSERT_TRUE(first.Send(Command("LOGIN")));
  EXPECT_EQ(first.Read(answer.size()), answer);
  ASSERT_TRUE(server.WaitForConnections(2));
  ASSERT_TRUE(server.WaitForDocuments(2));
  // Stops with both sessions still open.
  server.Stop();
}

TEST(FakeSyncServer, SplitsMergesDelaysAndDrops) {
  FakeSyncServer server;
  const std::string first = Command("LIST_DIR"), second = Command("PULL_FILE");
  // Two documents in one reply, written 16 bytes at a time with 5 ms pauses, then the connection
  // is dropped.
  FakeSyncReply merged{first + second, 16, std::chrono::milliseconds(5), true};
  server.ScriptReply("ALIVE", merged);
  Client client(server.Port());
  // Lower-case on the wire, yet matched by the script's ALIVE.
  ASSERT_TRUE(client.Send(Command("alive")));
  int reads = 0;
  bool closed = false;
  // Asks for one byte more than was sent, so the read can only end when the server closes.
  EXPECT_EQ(client.Read(first.size() + second.size() + 1, &reads, &closed), first + second);
  EXPECT_TRUE(closed);
  EXPECT_GT(reads, 1);  // chunks with pauses between them arrive apart
  EXPECT_TRUE(server.WaitForDisconnect());

  // The next connection is served afresh; the test can drop it too.
  Client again(server.Port());
  ASSERT_TRUE(server.WaitForConnections(2));
  // Closes the second connection from the test's side.
  server.DropConnection();
  closed = false;
  // The client gets no bytes, only the close.
  EXPECT_EQ(again.Read(1, nullptr, &closed), "");
  EXPECT_TRUE(closed);
}

}  // namespace
