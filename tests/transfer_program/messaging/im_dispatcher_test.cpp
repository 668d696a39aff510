/*
 * Checks how CServerMessageDispatcher turns a server body into handler calls. The body must parse
 * as a JSON array, and each object element whose function code the dispatcher knows goes, in
 * order, to the matching RecordingHandlers method, recorded as "fnN" followed by the element. The
 * table cases use a CImServerConnection that never connects, so only the calls are seen.
 * Fn5RuleTest connects to FakeMessagingServer to see the fn 5 frame the dispatcher writes itself.
 * The last test drives the dispatcher from CImReceiveThread with real frames.
 */
#include "transfer_program/messaging/im_dispatcher.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fakes/fake_messaging_server.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/messaging/im_server_connection.h"

namespace {

using messaging_test::ConnectTo;
using messaging_test::DebugLines;
using messaging_test::RecordingHandlers;
using messaging_test::ScopedMessagingEndpoint;
using testing_support::FakeMessagingServer;
using testing_support::TempRoot;
using Calls = std::vector<std::string>;

// Codes 3, 4, 6, 13, 14 and 15 reach a handler with their element, whether the code is an integer
// or text such as "6"; codes 0, 5, 7 to 11, 16, -1 and "x" reach none. An element that is not an
// object, or whose fn is null, a bool or a real such as 4.0, is skipped and the loop goes on. A
// body that is not an array, is broken or is empty gives no call, while a valid array followed by
// trailing text is still dispatched.
TEST(ServerMessageDispatcher, HandsEachElementToItsHandlerInOrder) {
  struct Case {
    const char* body;
    Calls calls;
  };
  const Case cases[] = {
      {R"([{"fn":4,"id":"1"},{"fn":3,"id":"2"}])", {R"(fn4 {"fn":4,"id":"1"})", R"(fn3 {"fn":3,"id":"2"})"}},
      {R"([{"fn":"6","friendid":"9","online":"true"}])", {R"(fn6 {"fn":"6","friendid":"9","online":"true"})"}},
      {R"([{"fn":6,"friendid":"9"}])", {R"(fn6 {"fn":6,"friendid":"9"})"}},
      {R"([{"fn":9}])", {}},
      {R"([{"fn":0}])", {}},
      {R"([{"fn":16}])", {}},
      {R"([{"fn":5},{"fn":7},{"fn":8},{"fn":10},{"fn":11},{"fn":-1},{"fn":"x"}])", {}},
      {R"([1,{"fn":6}])", {R"(fn6 {"fn":6})"}},
      {R"([null,"fn",[{"fn":4}],{"id":1},{"fn":null},{"fn":true},{"fn":4.0},{"fn":13}])", {R"(fn13 {"fn":13})"}},
      {R"({"fn":6})", {}},
      {R"("[{\"fn\":6}]")", {}},
      {R"([{"fn":6})", {}},
      {"", {}},
      {R"([{"fn":14},{"fn":15}])", {R"(fn14 {"fn":14})", R"(fn15 {"fn":15})"}},
      {R"([{"fn":12},{"fn":4}])", {"fn12"}},  // the session ends: the rest is dropped
      {R"([{"fn":4}] trailing)", {R"(fn4 {"fn":4})"}},
  };
  CImServerConnection unconnected;
  // Each case gets fresh handlers and a fresh dispatcher, so neither the recorded calls nor the
  // dispatcher's state carry over from one body to the next.
  for (const Case& c : cases) {
    RecordingHandlers handlers;
    handlers.detailsRequested = true;
    CServerMessageDispatcher dispatcher(handlers, unconnected);
    dispatcher.DispatchServerMessage(c.body);
    EXPECT_EQ(handlers.calls.Calls(), c.calls) << c.body;
  }
}

// The recorder's "details?" entry lands between the fn 1 call and the fn 2 call: the dispatcher
// makes that query right after the contact-list handler, before it goes on to the next element.
TEST(ServerMessageDispatcher, ContactListAsksForDetailsAfterItsHandler) {
  CImServerConnection unconnected;
  RecordingHandlers handlers;
  handlers.detailsRequested = true;
  CServerMessageDispatcher dispatcher(handlers, unconnected);
  dispatcher.DispatchServerMessage(R"([{"fn":1,"mt":"7"},{"fn":2,"friendid":"3"}])");
  EXPECT_EQ(handlers.calls.Calls(), (Calls{R"(fn1 {"fn":1,"mt":"7"})", "details?", R"(fn2 {"fn":2,"friendid":"3"})"}));
}

// A throw from a handler, whether a std::exception (fn 4) or an int (RequestFriendDetails), is
// caught for that element only: it is traced to the debug output, the next element still runs, and
// no fn 5 goes out.
TEST(ServerMessageDispatcher, AFailingHandlerIsToldAndTheNextElementHandled) {
  DebugLines debug;
  CImServerConnection unconnected;
  RecordingHandlers handlers;
  handlers.beforeEach = [](const char* method) {
    if (std::string(method) == "fn4") throw std::runtime_error("bad element");
    if (std::string(method) == "RequestFriendDetails") throw 7;
  };
  CServerMessageDispatcher dispatcher(handlers, unconnected);
  dispatcher.DispatchServerMessage(R"([{"fn":4},{"fn":3},{"fn":1}])");
  EXPECT_EQ(handlers.calls.Calls(), (Calls{R"(fn3 {"fn":3})", R"(fn1 {"fn":1})"}));
  EXPECT_TRUE(debug.Contains(u"OnMessagesReceived exception"));
  EXPECT_TRUE(debug.Contains(u"RequestFriendDetails exception"));
  EXPECT_FALSE(dispatcher.Fn5Sent());
}

// The fn 5 rule, with the frames the fake receives.
class Fn5RuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ConnectTo(m_connection);
    ASSERT_TRUE(m_connection.Connected());
  }
  // The bodies the server got since the last call, once a marker frame written after
  // them arrived.
  Calls Written() {
    // Frames on one connection arrive in the order they were written, so once the fake holds as
    // many fn 10 markers as were written here, every frame the dispatcher wrote before this call
    // has arrived.
    m_connection.tcp_send_json("[{\"fn\":10}]");
    ++m_markers;
    EXPECT_TRUE(testing_support::Eventually([&] {
      size_t markers = 0;
      for (const auto& f : m_server.Frames()) markers += f.body == "[{\"fn\":10}]";
      return markers == m_markers;
    }));
    const auto frames = m_server.Frames();
    Calls bodies;
    // Only frames after m_seen that are not markers are returned, so each call yields just what
    // was written since the previous call.
    for (size_t i = m_seen; i < frames.size(); ++i) {
      if (frames[i].body != "[{\"fn\":10}]") bodies.push_back(frames[i].body);
    }
    m_seen = frames.size();
    return bodies;
  }

  size_t m_markers = 0;
  size_t m_seen = 0;

  TempRoot m_root;
  FakeMessagingServer m_server;
  ScopedMessagingEndpoint m_endpoint{m_server.Port()};
  CImServerConnection m_connection;
  RecordingHandlers m_handlers;
  // Members are constructed in declaration order, so the handlers and the connection exist before
  // the dispatcher is built from them.
  CServerMessageDispatcher m_dispatcher{m_handlers, m_connection};
};

// With listReceived set and no details requested, a contact list writes one fn 5. Setting the flag
// again before a second list writes no second fn 5, because Fn5Sent stays true.
TEST_F(Fn5RuleTest, FirstContactListWithoutDetailsWritesItOnce) {
  m_handlers.listReceived = true;
  m_dispatcher.DispatchServerMessage(R"([{"fn":1}])");
  m_handlers.listReceived = true;
  m_dispatcher.DispatchServerMessage(R"([{"fn":1}])");
  EXPECT_EQ(Written(), Calls{"[{\"fn\":5}]"});
  EXPECT_TRUE(m_dispatcher.Fn5Sent());
}

// When details were requested, the list writes nothing yet and leaves listReceived set. The fn 2
// replies then write exactly one fn 5, although two replies arrive.
TEST_F(Fn5RuleTest, ContactListNeedingDetailsWaitsForTheirReply) {
  m_handlers.detailsRequested = true;
  m_handlers.listReceived = true;
  m_dispatcher.DispatchServerMessage(R"([{"fn":1}])");
  EXPECT_EQ(Written(), Calls{});
  EXPECT_TRUE(m_handlers.listReceived);  // the flag stays for a later list
  m_dispatcher.DispatchServerMessage(R"([{"fn":2},{"fn":2}])");
  EXPECT_EQ(Written(), Calls{"[{\"fn\":5}]"});
}

TEST_F(Fn5RuleTest, ContactListWithoutItsReceivedFlagWritesNothing) {
  m_dispatcher.DispatchServerMessage(R"([{"fn":1}])");
  EXPECT_EQ(Written(), Calls{});
  EXPECT_FALSE(m_dispatcher.Fn5Sent());
}

// The sent mark belongs to the dispatcher, not to the connection: after logging in again, a list
// with listReceived set and an fn 2 reply write nothing.
TEST_F(Fn5RuleTest, ANewSessionDoesNotWriteItAgain) {
  m_dispatcher.DispatchServerMessage(R"([{"fn":2}])");
  EXPECT_EQ(Written(), Calls{"[{\"fn\":5}]"});
  ConnectTo(m_connection);  // log out and in again
  ASSERT_TRUE(m_server.WaitForConnections(2));
  m_handlers.listReceived = true;
  m_dispatcher.DispatchServerMessage(R"([{"fn":1}])");
  m_dispatcher.DispatchServerMessage(R"([{"fn":2}])");
  EXPECT_EQ(Written(), Calls{});
}

TEST(ServerMessageDispatcher, FramesFromTheServerReachTheHandlers) {
  TempRoot root;
  FakeMessagingServer server;
  ScopedMessagingEndpoint endpoint(server.Port());
  CImServerConnection connection;
  ConnectTo(connection);
  ASSERT_TRUE(connection.Connected());
  RecordingHandlers handlers;
  CServerMessageDispatcher dispatcher(handlers, connection);
  CImReceiveThread thread;
  ASSERT_TRUE(thread.StartReceiveThread(connection, dispatcher));
  server.Send(FakeMessagingServer::Frame(R"([{"fn":4,"sender":"8"}])"));
  server.ForcedLogout();
  // The fake's frame and its forced logout reach the handlers in order through the receive thread,
  // and the fn 12 entry carries no element.
  EXPECT_EQ(handlers.calls.WaitFor(2), (Calls{R"(fn4 {"fn":4,"sender":"8"})", "fn12"}));
  // The loop is stopped by clearing the connected flag, and only then is the thread joined.
  connection.ClearConnected();
  thread.Join();
}

}  // namespace
