/*
 * Tests CImSession, which runs the login on its own thread, then the receive thread, the fetch and
 * keep-alive timers and the logouts. It works through fakes: FakeMessagingServer for the service,
 * FakeView recording each user-interface step as a line such as "status 2" or "timer 1", FakeFrame
 * holding timers and posts, and ManualClock for time. An accepted login sends the login body, then
 * an own-details request for the returned id, then the fetch request from the user's mark file.
 * Each test builds one Rig over a fresh user folder.
 */
#include "transfer_program/messaging/im_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/fakes/fake_messaging_server.h"
#include "tests/support/full_listener.h"
#include "tests/transfer_program/messaging/im_session_test_support.h"
#include "tests/transfer_program/messaging/messaging_test_support.h"
#include "transfer_program/messaging/im_fetch_mark.h"
#include "transfer_program/messaging/messaging_session.h"

namespace {

using messaging_test::FakeAccount;
using messaging_test::FakeFrame;
using messaging_test::FakeView;
using messaging_test::ManualClock;
using messaging_test::RecordingHandlers;
using messaging_test::ScopedMessagingEndpoint;
using testing_support::Eventually;
using testing_support::FakeMessagingServer;
using testing_support::GiveOtherThreadsTime;
using testing_support::ThreadsOfThisProcess;
using testing_support::TempRoot;
using Lines = std::vector<std::string>;

// The byte-exact login body for the fake account's name, password and device id.
const std::string kLoginBody =
    R"([{"password":"secret","fn":0,"username":"alice","deviceid":"00-1a-2b-3c-4d-5e","devicetype":"PC"}])";
// The lines the view records once a login is accepted, after status 2 and timer 1.
const Lines kOnline = {"status 1", "timer 0", "unread", "fetch-timer 60000"};
// The prompt line the view records when a forced logout is carried out.
const std::string kForcedLogoutLine = "prompt 此账号在别处正在登陆，将登出。";

std::string Accepted(const std::string& id) {
  return FakeMessagingServer::Frame(R"([{"fn":"0","code":"0","id":")" + id + R"("}])");
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Lines Concat(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The session with a fake service, view and frame around it.
struct Rig {
  // Both pauses are set to zero, so closing and logging out do not wait.
  explicit Rig(const std::string& folder) {
    account.folder = folder;
    connection.SetClosePause(0);
    im.SetLogoutPause(0);
  }

  std::vector<std::string> Bodies() const {
    std::vector<std::string> bodies;
    for (const testing_support::FakeImFrame& f : server.Frames()) bodies.push_back(f.body);
    return bodies;
  }
  bool LoginEnded() {
    return Eventually([&] { return !im.LoginRunning(); });
  }
  // Starts a login that the service accepts; true once the session is online.
  bool LogIn(const std::string& id = "12") {
    // Expect answers the first frame containing "fn":0, with an accepted reply for id.
    server.Expect("\"fn\":0,", Accepted(id));
    const size_t before = view.lines.Calls().size();
    im.StartLoginThread();
    // Six lines are expected: status 2 and timer 1, then the four of kOnline.
    return view.lines.WaitFor(before + 6).size() == before + 6 && LoginEnded();
  }

  FakeMessagingServer server;
  ScopedMessagingEndpoint endpoint{server.Port()};
  CImServerConnection connection;
  MessagingSession session;
  FakeAccount account;
  FakeView view;
  RecordingHandlers handlers;
  // The session sits behind a unique_ptr so a test can destroy it mid-attempt with owner.reset().
  // Members are built in declaration order, so everything the session is given exists first, and
  // frame comes last to wrap it.
  std::unique_ptr<CImSession> owner =
      std::make_unique<CImSession>(connection, session, account, view, handlers);
  CImSession& im = *owner;
  FakeFrame frame{view, im};
};

class ImSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The user folder exists, with mode 0700, before the Rig is built.
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    m_rig = std::make_unique<Rig>(m_folder);
  }

  TempRoot m_root;
  ManualClock m_clock;
  std::string m_folder = m_root / "alice";
  std::unique_ptr<Rig> m_rig;
};

// An accepted login writes the login, own-details and default fetch frames in that order, stores
// the id, creates the mark file and starts the receive thread.
TEST_F(ImSessionTest, AnAcceptedLoginSetsTheSessionGoing) {
  Rig& r = *m_rig;
  messaging_test::DebugLines debug;
  ASSERT_TRUE(r.LogIn("12"));
  EXPECT_FALSE(debug.Contains(u"secret"));  // the password is never traced
  EXPECT_EQ(r.view.lines.Calls(), Concat({"status 2", "timer 1"}, kOnline));
  ASSERT_TRUE(r.server.WaitForFrames(3));
  // The first frame's header and body match a frame the fake builds for the login body.
  EXPECT_EQ(r.server.Received().substr(0, 8 + kLoginBody.size()), FakeMessagingServer::Frame(kLoginBody));
  EXPECT_EQ(r.Bodies(), (Lines{kLoginBody, R"([{"fn":2, "chatfriends":[{"friendid":"12"}]}])",
                               R"([{"fn":1,"mt":"0"}])"}));
  EXPECT_EQ(r.session.OwnUserId(), "12");
  // The first start of the user writes the default mark.
  EXPECT_EQ(ReadAll(m_folder + "/logsts.json"), R"([{"fn":1,"mt":"0"}])");
  EXPECT_EQ(r.im.FetchRequest(), R"([{"fn":1,"mt":"0"}])");
  // The receive thread hands the service's messages on.
  r.server.Send(FakeMessagingServer::Frame(R"([{"fn":6,"friendid":"9","online":"true"}])"));
  EXPECT_EQ(r.handlers.calls.WaitFor(1), (Lines{R"(fn6 {"fn":6,"friendid":"9","online":"true"})"}));
}

// The user name is escaped only where JSON needs it: the quote, not the CJK letters.
TEST_F(ImSessionTest, AQuoteAndACjkLetterInTheNameKeepTheLoginFrameValidJson) {
  Rig& r = *m_rig;
  r.account.userName = "李\"雷";
  r.im.StartLoginThread();
  ASSERT_TRUE(r.server.WaitForFrames(1));
  const std::string body = r.Bodies()[0];
  EXPECT_EQ(body, R"([{"password":"secret","fn":0,"username":"李\"雷","deviceid":"00-1a-2b-3c-4d-5e",)"
                  R"("devicetype":"PC"}])");
  Json::Value root;
  ASSERT_TRUE(ReadJson(body, &root));
  EXPECT_EQ(root[0]["username"].asString(), "李\"雷");
}

// m_rig is dropped so each case builds its own Rig on the same folder. A refused reply gives
// status 3, a zero or oversized length gives status 6, and a close inside the body gives status 5.
// A reply without a usable fn 0 element adds no line at all.
TEST_F(ImSessionTest, LoginReplyTable) {
  m_rig.reset();
  struct Case {
    const char* name;
    std::string reply;
    bool closeAfter;
    Lines after;  // what follows status 2 and timer 1
    const char* ownId;
  };
  const std::vector<Case> cases = {
      {"code as a number", FakeMessagingServer::Frame(R"([{"fn":0,"code":1}])"), false, {"status 3", "timer 2"}, ""},
      {"code 1", FakeMessagingServer::Frame(R"([{"fn":0,"code":"1","id":"4"}])"), false, {"status 3", "timer 2"}, ""},
      {"fn 7 first", FakeMessagingServer::Frame(R"([{"fn":7,"code":"1"},{"fn":0,"code":"0","id":"5"}])"), false,
       kOnline, "5"},
      {"no fn 0", FakeMessagingServer::Frame(R"([{"fn":7}])"), false, {}, ""},
      {"an object", FakeMessagingServer::Frame(R"({"fn":0,"code":"0","id":"5"})"), false, {}, ""},
      {"not JSON", FakeMessagingServer::Frame("nonsense"), false, {}, ""},
      // A header is read once more than its 8 bytes are there.
      {"empty reply", FakeMessagingServer::Header(0) + "[", false, {"status 6", "timer 2"}, ""},
      {"oversized", FakeMessagingServer::Header(64u << 20) + "[", false, {"status 6", "timer 2"}, ""},
      {"closed in the body", FakeMessagingServer::Header(40) + "[{\"fn\":0,", true, {"status 5", "timer 2"}, ""},
      {"reply in pieces", FakeMessagingServer::Frame(R"([{"fn":0,"code":"0","id":"6"}])"), false, kOnline, "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(m_folder);
    r.im.StartLoginThread();
    ASSERT_TRUE(r.server.WaitForFrames(1));
    // Only the "reply in pieces" case is sent split, at those byte offsets.
    r.server.Send(c.reply, std::string(c.name) == "reply in pieces" ? std::vector<size_t>{3, 9, 20} : std::vector<size_t>{});
    if (c.closeAfter) {
      ASSERT_TRUE(r.server.WaitForSent());
      r.server.CloseConnection();
    }
    ASSERT_TRUE(r.LoginEnded());
    const Lines expected = Concat({"status 2", "timer 1"}, c.after);
    EXPECT_EQ(r.view.lines.WaitFor(expected.size()), expected);
    EXPECT_EQ(r.session.OwnUserId(), c.ownId);
    // Refused and failed logins close the connection with the logout frame.
    if (c.after.size() == 2) {
      ASSERT_TRUE(r.server.WaitForDisconnect());
      // When the fake closed the connection itself, no logout body is checked.
      if (!c.closeAfter) {
        EXPECT_EQ(r.Bodies().back(), "[{\"fn\":11}]");
      }
    }
  }
}

// With the port refused, the attempt keeps trying until 60 s of clock have passed, then posts
// offline as status 0 and timer 2. The retry timer starts a new attempt 5000 ms after the pump,
// not at 4999.
TEST_F(ImSessionTest, ARefusedPortGivesOfflineAfterSixtySecondsAndTheRetryStartsAgain) {
  Rig& r = *m_rig;
  r.server.StopListening();
  ASSERT_TRUE(Eventually([&] {
    CImServerConnection probe;
    messaging_test::ConnectTo(probe);
    return !probe.Connected();
  }));
  const uint64_t start = platform::GetTickCount64();
  messaging_test::DebugLines debug;
  r.im.StartLoginThread();
  // Attempts are 500 ms apart, not back to back.
  GiveOtherThreadsTime(std::chrono::milliseconds(200));
  EXPECT_LE(debug.Count(u"Connecting server failed"), 1u);
  // The clock moves a second per poll until the attempt gives up.
  ASSERT_TRUE(Eventually([&] {
    m_clock.Advance(1000);
    return !r.im.LoginRunning();
  }));
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 0", "timer 2"}));
  // The post is stamped after start plus 60000, so it came only after the full minute.
  EXPECT_GT(r.view.Posts()[0].at, start + 60000);

  r.frame.Pump();
  m_clock.Advance(4999);
  r.frame.RunDue();
  EXPECT_FALSE(r.im.LoginRunning());
  m_clock.Advance(1);
  r.frame.RunDue();
  EXPECT_TRUE(r.im.LoginRunning());
  // Torn down during the attempt: it ends without a post.
  r.owner.reset();
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 0", "timer 2"}));
}

// With no reply, the attempt is still running at exactly 60000 ms. At 60001 it ends with status 7,
// timer 2 and the logout frame, and the retry then connects again.
TEST_F(ImSessionTest, ASilentServerGivesLoggingInThenTimedOut) {
  Rig& r = *m_rig;
  r.im.StartLoginThread();
  EXPECT_EQ(r.view.lines.WaitFor(2), (Lines{"status 2", "timer 1"}));
  m_clock.Advance(60000);
  GiveOtherThreadsTime();
  EXPECT_TRUE(r.im.LoginRunning());
  m_clock.Advance(1);
  ASSERT_TRUE(r.LoginEnded());
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 2", "timer 1", "status 7", "timer 2"}));
  ASSERT_TRUE(r.server.WaitForFrames(2));
  EXPECT_EQ(r.Bodies().back(), "[{\"fn\":11}]");
  // The retry 5 s later connects again.
  r.frame.Pump();
  m_clock.Advance(5000);
  r.frame.RunDue();
  EXPECT_TRUE(r.server.WaitForConnections(2));
}

// Starts made while an attempt runs are ignored: one connection, one frame and no new line.
TEST_F(ImSessionTest, ARetryDuringAnAttemptStartsNothing) {
  Rig& r = *m_rig;
  r.im.StartLoginThread();
  ASSERT_EQ(r.view.lines.WaitFor(2).size(), 2u);
  for (int i = 0; i < 3; ++i) r.im.StartLoginThread();
  ASSERT_TRUE(r.server.WaitForFrames(1));
  GiveOtherThreadsTime();
  EXPECT_EQ(r.server.Connections(), 1u);
  EXPECT_EQ(r.server.Frames().size(), 1u);
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 2", "timer 1"}));
}

// ReconnectMessaging stops the unanswered attempt (kill-fetch-timer, status 0, timer 2, tray 1)
// and starts a new one, which the fake answers. Afterwards the retry timer is off and the
// keep-alive timer is on.
TEST_F(ImSessionTest, AReconnectDuringTheReplyWaitLeavesTheRetryTimerOffAndLogsInAnew) {
  Rig& r = *m_rig;
  r.im.StartLoginThread();  // the first attempt gets no answer
  ASSERT_EQ(r.view.lines.WaitFor(2).size(), 2u);
  ASSERT_TRUE(r.server.WaitForFrames(1));  // so that only the second login is answered
  r.server.Expect("\"fn\":0,", Accepted("12"));
  r.im.ReconnectMessaging();
  const Lines stopped = {"status 2", "timer 1", "kill-fetch-timer", "status 0", "timer 2",
                         "tray 1",   "status 0", "timer 1",         "status 2", "timer 1"};
  EXPECT_EQ(r.view.lines.WaitFor(stopped.size() + kOnline.size()), Concat(stopped, kOnline));
  EXPECT_EQ(r.server.Connections(), 2u);
  r.frame.Pump();
  EXPECT_FALSE(r.frame.IsSet(FakeFrame::kRetryTimer));
  EXPECT_TRUE(r.frame.IsSet(FakeFrame::kKeepAliveTimer));
}

// fn 12 makes the receive side post the forced logout and drop the rest of its frame, and later
// frames reach no handler either. ForcedLogout itself then records the prompt and status 0, sends
// the logout frame, stops both timers and leaves chat window 7 open. No login follows after 60 s,
// and a second call changes nothing.
TEST_F(ImSessionTest, TheForcedLogoutKeepsChatWindowsAndEndsOfflineWithoutANewLogin) {
  Rig& r = *m_rig;
  r.view.friendIds = {"7"};
  ASSERT_TRUE(r.LogIn());
  r.frame.Pump();
  r.server.Send(FakeMessagingServer::Frame(R"([{"fn":12},{"fn":6,"friendid":"9","online":"true"}])"));
  ASSERT_EQ(r.view.lines.WaitFor(7).back(), "forced-logout-posted");
  r.server.Send(FakeMessagingServer::Frame(R"([{"fn":6,"friendid":"9","online":"true"}])"));
  ASSERT_TRUE(r.server.WaitForSent());

  r.im.ForcedLogout();  // on the user-interface thread
  EXPECT_EQ(r.view.lines.Calls(), Concat(Concat({"status 2", "timer 1"}, kOnline),
                                         {"forced-logout-posted", kForcedLogoutLine, "status 0", "timer 1"}));
  ASSERT_TRUE(r.server.WaitForDisconnect());
  EXPECT_EQ(r.Bodies().back(), "[{\"fn\":11}]");
  EXPECT_TRUE(r.handlers.calls.Calls().empty());
  r.frame.Pump();
  EXPECT_FALSE(r.frame.IsSet(FakeFrame::kKeepAliveTimer));
  EXPECT_FALSE(r.frame.IsSet(FakeFrame::kRetryTimer));
  m_clock.Advance(60000);
  r.frame.RunDue();
  r.im.ForcedLogout();  // nothing left to do
  EXPECT_FALSE(r.im.LoginRunning());
  EXPECT_EQ(r.server.Connections(), 1u);
  // Ten lines: six from the login and four from the forced logout.
  EXPECT_EQ(r.view.lines.Calls().size(), 10u);
}

// Logout closes the windows of friends 7 and 8 but not -1, sends the logout frame and clears the
// contacts. Logging in again then leaves the thread count one above the start, so the old receive
// thread is gone and an fn 6 is handled once.
TEST_F(ImSessionTest, LogoutThenLoginWithinOneSecondLeavesOneReceiveThread) {
  Rig& r = *m_rig;
  r.view.friendIds = {"7", "8", "-1"};
  const size_t threads = ThreadsOfThisProcess();
  ASSERT_TRUE(r.LogIn());
  EXPECT_TRUE(Eventually([&] { return ThreadsOfThisProcess() == threads + 1; }));

  r.im.LogoutMessaging();
  EXPECT_EQ(r.view.lines.Calls(),
            Concat(Concat({"status 2", "timer 1"}, kOnline),
                   {"tray 1", "timer 1", "close-window 7", "close-window 8", "status 4", "clear-contacts"}));
  ASSERT_TRUE(r.server.WaitForFrames(4));
  EXPECT_EQ(r.Bodies().back(), "[{\"fn\":11}]");
  ASSERT_TRUE(r.LogIn("13"));
  EXPECT_EQ(r.server.Connections(), 2u);
  EXPECT_TRUE(Eventually([&] { return ThreadsOfThisProcess() == threads + 1; }));
  r.server.Send(FakeMessagingServer::Frame(R"([{"fn":6,"friendid":"9","online":"true"}])"));
  ASSERT_EQ(r.handlers.calls.WaitFor(1).size(), 1u);
  GiveOtherThreadsTime();
  EXPECT_EQ(r.handlers.calls.Calls().size(), 1u);
}

// A logout during the reply wait ends the attempt at once and adds only its own four lines,
// nothing from the attempt.
TEST_F(ImSessionTest, ALogoutEndsAnAttemptWithoutAnyPostOfIts) {
  Rig& r = *m_rig;
  r.im.StartLoginThread();  // the server never answers
  ASSERT_EQ(r.view.lines.WaitFor(2).size(), 2u);
  r.im.LogoutMessaging();
  EXPECT_FALSE(r.im.LoginRunning());
  GiveOtherThreadsTime();
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 2", "timer 1", "tray 1", "timer 1", "status 4", "clear-contacts"}));

  // The same before a connection: the connect loop ends too.
  r.server.StopListening();
  ASSERT_TRUE(r.server.WaitForDisconnect());
  ASSERT_TRUE(Eventually([&] {
    CImServerConnection probe;
    messaging_test::ConnectTo(probe);
    return !probe.Connected();
  }));
  r.im.StartLoginThread();
  EXPECT_TRUE(r.im.LoginRunning());
  r.im.LogoutMessaging();
  EXPECT_FALSE(r.im.LoginRunning());
  // Six lines from the first part, plus the second logout's four.
  EXPECT_EQ(r.view.lines.Calls().size(), 10u);
}

// A service whose accept queue is full answers no connect, as one that drops the
// handshakes: a logout (and the side tree's switch, which logs out) ends the connect under
// way within a second instead of sitting out its ten seconds, its socket is closed, and
// nothing of the attempt is posted.
TEST_F(ImSessionTest, ALogoutEndsAConnectThatGetsNoAnswer) {
  Rig& r = *m_rig;
  const testing_support::FullListener silent;
  ASSERT_TRUE(silent.Valid()) << "the accept queue never filled";
  const ScopedMessagingEndpoint dropped(silent.Port());
  // Two rounds show that an attempt started after such a stop behaves the same way.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    r.im.StartLoginThread();
    ASSERT_TRUE(r.im.LoginRunning());
    ASSERT_TRUE(Eventually([&] { return silent.UnansweredConnects() == 1; }));  // the connect is under way
    const auto start = std::chrono::steady_clock::now();
    r.im.LogoutMessaging();
    // A connect's stop is looked at every 20 ms: a second holds under the sanitizers on a loaded machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(r.im.LoginRunning());
    // The unanswered connect is gone, so its socket was closed.
    EXPECT_EQ(silent.UnansweredConnects(), 0u);
  }
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"tray 1", "timer 1", "status 4", "clear-contacts", "tray 1", "timer 1",
                                         "status 4", "clear-contacts"}));
  // The fake server never saw a connection, since every connect went to the full listener.
  EXPECT_EQ(r.server.Connections(), 0u);
}

// The keep-alive goes out at each 30000 ms mark, not at 29999, as an 11-byte fn 10 frame, and the
// socket's keep-alive option is set. After the fake closes the socket, running the due timers
// every 30 s leads, within ten rounds, to exactly one login restart by the frame, which the fake
// accepts again.
TEST_F(ImSessionTest, TheFramesKeepAliveReachesTheServiceEveryThirtySecondsAndAClosedSocketRestartsTheLogin) {
  Rig& r = *m_rig;
  ASSERT_TRUE(r.LogIn());
  ASSERT_TRUE(r.server.WaitForFrames(3));
  r.frame.Pump();
  const auto keepAlives = [&] {
    size_t n = 0;
    for (const std::string& body : r.Bodies()) n += body == "[{\"fn\":10}]";
    return n;
  };
  for (size_t i = 1; i <= 3; ++i) {
    m_clock.Advance(29999);
    r.frame.RunDue();
    m_clock.Advance(1);
    r.frame.RunDue();
    ASSERT_TRUE(r.server.WaitForFrames(3 + i));
    EXPECT_EQ(keepAlives(), i);
  }
  EXPECT_EQ(r.server.Frames().back().length, 11u);
  EXPECT_TRUE(r.connection.KeepAliveSet());

  r.server.Expect("\"fn\":0,", Accepted("12"));
  r.server.CloseConnection();
  ASSERT_TRUE(r.server.WaitForDisconnect());
  for (int i = 0; i < 10 && r.frame.Restarts() == 0; ++i) {
    m_clock.Advance(30000);
    r.frame.Pump();
    r.frame.RunDue();
  }
  ASSERT_EQ(r.frame.Restarts(), 1);
  ASSERT_TRUE(r.server.WaitForConnections(2));
  // The restart stops the fetch timer and goes offline, then runs a fresh login that ends in
  // kOnline.
  const Lines restart = {"kill-fetch-timer", "tray 1", "status 0", "timer 1", "status 2", "timer 1"};
  EXPECT_EQ(r.view.lines.WaitFor(6 + restart.size() + kOnline.size()),
            Concat(Concat(Concat({"status 2", "timer 1"}, kOnline), restart), kOnline));
}

// SaveLastMessageTime rewrites the mark file, so the last mark, 99, is what OnFetchTimer sends and
// what the next login's fetch carries. After StopMessaging the fetch request is empty.
TEST_F(ImSessionTest, TheLastMarkSavedIsWhatTheFetchTimerAndTheNextStartSend) {
  Rig& r = *m_rig;
  ASSERT_TRUE(r.LogIn());
  r.im.SaveLastMessageTime("1702345678901");
  r.im.SaveLastMessageTime("99");
  EXPECT_EQ(ReadAll(m_folder + "/logsts.json"), R"([{"fn":1,"mt":"99"}])");
  r.im.OnFetchTimer();
  ASSERT_TRUE(r.server.WaitForFrames(4));
  EXPECT_EQ(r.Bodies().back(), R"([{"fn":1,"mt":"99"}])");

  r.im.StopMessaging();
  EXPECT_EQ(r.im.FetchRequest(), "");
  r.im.OnFetchTimer();  // a timer still running after the stop writes nothing
  ASSERT_TRUE(r.server.WaitForFrames(5));  // the logout, before the next connection
  ASSERT_TRUE(r.server.WaitForDisconnect());
  ASSERT_TRUE(r.LogIn());
  ASSERT_TRUE(r.server.WaitForFrames(8));
  // login, details, fetch, fetch, logout; login, details and the fetch with the saved mark
  EXPECT_EQ(r.Bodies()[7], R"([{"fn":1,"mt":"99"}])");
  EXPECT_EQ(r.Bodies().size(), 8u);
}

// Destroying the session while the login awaits its reply records no line beyond status 2 and
// timer 1, and the service still gets the logout frame after the login.
TEST_F(ImSessionTest, TearDownDuringTheReplyWaitIsClean) {
  Rig& r = *m_rig;
  r.im.StartLoginThread();
  ASSERT_EQ(r.view.lines.WaitFor(2).size(), 2u);
  r.owner.reset();
  EXPECT_EQ(r.view.lines.Calls(), (Lines{"status 2", "timer 1"}));
  ASSERT_TRUE(r.server.WaitForFrames(2));
  EXPECT_EQ(r.Bodies(), (Lines{kLoginBody, "[{\"fn\":11}]"}));
}

}  // namespace
