// The session against a sync server that misbehaves: silent before, within or after a
// document, not reading, trickling, flooding. Each row checks how the connection ends, that
// the session's threads and descriptors come back to what they were, and that another
// account's session on a well-behaved server is served meanwhile and afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/vocabulary/storage_event_names.h"
#include "platform/base/wstr.h"
#include "service_provider/pc_client_service.h"
#include "tests/fakes/fake_sync_peer.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/session_handlers.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/open_descriptors.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using namespace session_testing;
using platform::ComPtr;
using testing_support::Eventually;
using testing_support::FakeSyncPeer;
using testing_support::FakeSyncPeerScript;
using testing_support::FakeSyncReply;
using testing_support::FakeSyncServer;
using testing_support::OpenDescriptors;
using testing_support::Recorder;
using testing_support::ThreadsOfThisProcess;

// How long a misbehaving server's connection may take to end, in steps of the clock: a
// generous bound, since the point is that it ends.
constexpr auto kEndPatience = std::chrono::minutes(3);

// The two handlers alone (no keep-alive, no transfers), and waits that are recorded and
// last only a moment.
class PeerSession : public CPCClientService {
 public:
  static ComPtr<PeerSession> Make(IServiceStorage* storage, Recorder* pings) {
    auto session = ComPtr<PeerSession>::Attach(new PeerSession(pings));
    EXPECT_EQ(session->InitData(storage), S_OK);
    return session;
  }
  bool Waited(DWORD milliseconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::find(m_waits.begin(), m_waits.end(), milliseconds) != m_waits.end();
  }

 protected:
  void CreateCommandHandlers() override {
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new LoginHandler(this)));
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new PingHandler(this, m_pings, 16)));
  }
  void WaitTimeOut(DWORD milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_waits.push_back(milliseconds);
    }
    CPCClientService::WaitTimeOut(20);
  }

 private:
  explicit PeerSession(Recorder* pings) : m_pings(pings) {}
  Recorder* m_pings;
  std::mutex m_lock;
  std::vector<DWORD> m_waits;
};

HRESULT CountLogin(void* context, IEvent* event) {
  if (platform::WStrCmp(event->GetName(), kServiceStorageEventLogin) == 0) static_cast<Recorder*>(context)->Add("in");
  return 0;
}

// Where the next connection of a session goes: the endpoint is read as a connection starts.
void PointSyncAt(unsigned short port) {
  setenv("VANTYX_SYNC_HOST", "127.0.0.1", 1);
  setenv("VANTYX_SYNC_SESSION_PORT", std::to_string(port).c_str(), 1);
}

std::string Pings(const std::string& prefix, size_t count, size_t uuidBytes = 0) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) {
    std::string uuid = prefix + std::to_string(i);
    uuid.resize(std::max(uuid.size(), uuidBytes), 'u');
    bytes += CommandDocument("PING", uuid);
  }
  return bytes;
}

class SessionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage_library::Load().Loaded());
    m_manager = OpenManager(platform::Utf8ToUtf16(m_root.Path()));
    ASSERT_TRUE(m_manager);
    m_alice = AddAccount(m_manager.Get(), u"alice@example.com");
    m_bob = AddAccount(m_manager.Get(), u"bob@example.com");
    ASSERT_TRUE(m_alice && m_bob);
    ASSERT_EQ(m_alice->AddEventHandler(kServiceStorageEventLogin, CountLogin, &m_aliceLogins), S_OK);
    ASSERT_EQ(m_bob->AddEventHandler(kServiceStorageEventLogin, CountLogin, &m_bobLogins), S_OK);
    // Bob's session is on a server that behaves, from before the peer's until after it.
    FakeSyncReply login;
    login.bytes = NotificationDocument("LOGIN", 0);
    m_good.AnswerEvery("LOGIN", login);
    PointSyncAt(m_good.Port());
    m_bobSession = PeerSession::Make(m_bob.Get(), &m_bobPings);
    ASSERT_EQ(m_bobSession->Start(), S_OK);
    ASSERT_TRUE(m_good.WaitForDocuments(1));
    ASSERT_EQ(m_bobLogins.WaitFor(1).size(), 1u);
    ServeBob();
    // What Alice's storage keeps for a session's event handlers once it had one (its
    // listener and named events) is there before the rows count anything.
    PeerSession::Make(m_alice.Get(), &m_alicePings)->Shutdown();
  }

  void TearDown() override {
    EndAlice();
    if (m_bobSession) m_bobSession->Shutdown();
    m_bobSession.Reset();
    if (m_alice) m_alice->RemoveEventHandler(kServiceStorageEventLogin, CountLogin);
    if (m_bob) m_bob->RemoveEventHandler(kServiceStorageEventLogin, CountLogin);
    m_alice.Reset();
    m_bob.Reset();
    m_manager.Reset();
    CloseManager();
    unsetenv("VANTYX_SYNC_HOST");
    unsetenv("VANTYX_SYNC_SESSION_PORT");
  }

  // A command reaches Bob's session and its answer comes back.
  void ServeBob() {
    const std::string uuid = "bob-" + std::to_string(m_bobServed++);
    FakeSyncReply ping;
    ping.bytes = CommandDocument("PING", uuid);
    m_good.Push(ping);
    const auto pings = m_bobPings.WaitFor(m_bobServed);
    ASSERT_EQ(pings.size(), m_bobServed);
    EXPECT_EQ(pings.back(), uuid);
    EXPECT_TRUE(Eventually([&] {
      const auto documents = m_good.Documents();
      return std::any_of(documents.begin(), documents.end(),
                         [&](const std::string& d) { return d.find("\"" + uuid + "\"") != std::string::npos; });
    }));
  }

  PeerSession* StartAlice(unsigned short port) {
    PointSyncAt(port);
    m_aliceSession = PeerSession::Make(m_alice.Get(), &m_alicePings);
    EXPECT_EQ(m_aliceSession->Start(), S_OK);
    return m_aliceSession.Get();
  }
  void EndAlice() {
    if (!m_aliceSession) return;
    m_aliceSession->Shutdown();
    m_aliceSession.Reset();
  }

  // Installed before any session reads the tick count, for the fixture's life.
  SteppingClock m_clock;
  testing_support::TempRoot m_root;
  FakeSyncServer m_good;
  ComPtr<IServiceStorageManager> m_manager;
  ComPtr<IServiceStorage> m_alice;
  ComPtr<IServiceStorage> m_bob;
  Recorder m_aliceLogins;
  Recorder m_bobLogins;
  Recorder m_alicePings;
  Recorder m_bobPings;
  size_t m_bobServed = 0;
  ComPtr<PeerSession> m_bobSession;
  ComPtr<PeerSession> m_aliceSession;
};

// The receive queue of the fake holds the session's answers that it does not read; once it
// stops growing, the server takes no more. The session's send still moves bytes into its
// own socket's buffer, which the kernel grows meanwhile, until that is full too: on a
// loaded machine that can take a minute.
bool SendStalls(const FakeSyncPeer& peer) {
  size_t last = 0;
  int still = 0;
  return Eventually([&] {
    const size_t now = peer.Unread();
    still = now > 0 && now == last ? still + 1 : 0;
    last = now;
    if (still < 5) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return still >= 5;
  });
}

TEST_F(SessionPeerTest, EachMisbehavingServerEndsAsItsRowSaysWhileAnotherAccountIsServed) {
  enum class End { LoginFails, Reconnects, Stays };
  struct Row {
    const char* peer;
    FakeSyncPeerScript script;
    DWORD limit;  // the clock time after which the connection ends
    End end;
    size_t pings;  // of Alice's, answered before the end
  };
  const std::string ping = CommandDocument("PING", "a-1");
  const Row rows[] = {
      {"silent before the login reply", {false, "", {}, true}, CPCClientService::kLoginReplyTimeout, End::LoginFails,
       0},
      {"silent within a document", {true, ping.substr(0, ping.size() / 2), {}, true}, CPCClientService::kSilenceLimit,
       End::Reconnects, 0},
      {"silent after a document", {true, ping, {}, true}, CPCClientService::kSilenceLimit, End::Reconnects, 1},
      // 200 commands whose answers (64 KiB each) outgrow every socket buffer between the two.
      {"not reading", {true, Pings("a-", 200, 65536), {}, false}, CPCClientService::kSilenceLimit, End::Reconnects,
       1},
      {"trickling a document", {true, ping, std::chrono::milliseconds(2), true}, 0, End::Stays, 1},
      {"flooding with documents", {true, Pings("a-", 400), {}, true}, 0, End::Stays, 400},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    FakeSyncPeer peer(row.script);
    ASSERT_NE(peer.Port(), 0);
    const size_t threads = ThreadsOfThisProcess();
    const size_t descriptors = OpenDescriptors();
    const size_t logins = m_aliceLogins.Calls().size();
    const size_t pings = m_alicePings.Calls().size();
    PeerSession* alice = StartAlice(peer.Port());
    // The script under way on a connection: the login answered (or not) and the script
    // sent, or stalled on a session that does not read.
    const auto underWay = [&](size_t connection) {
      if (!Eventually([&] { return peer.Connections() == connection && peer.Documents().size() >= connection; }))
        return false;
      if (!row.script.answerLogin) return true;
      if (m_aliceLogins.WaitFor(logins + connection).size() < logins + connection) return false;
      return row.script.keepReading ? Eventually([&] { return peer.ScriptSent(); }) : SendStalls(peer);
    };
    ASSERT_TRUE(underWay(1));
    EXPECT_GE(m_alicePings.WaitFor(pings + row.pings).size(), pings + row.pings);
    ServeBob();
    const size_t threadsDuring = ThreadsOfThisProcess();
    const size_t descriptorsDuring = OpenDescriptors();

    if (row.end == End::Stays) {
      testing_support::GiveOtherThreadsTime();
      EXPECT_EQ(peer.Connections(), 1u);
      EXPECT_EQ(m_alicePings.Calls().size(), pings + row.pings);
    } else {
      // Just short of the limit nothing ends; Bob's session, which heard from its server
      // before, is served on.
      m_clock.Advance(row.limit - 1);
      ServeBob();
      testing_support::GiveOtherThreadsTime();
      EXPECT_EQ(peer.Connections(), 1u);
      EXPECT_EQ(peer.Open(), 1u);
      // Once the peer has been silent, or has taken nothing, for the limit, the connection
      // ends. The clock moves on in steps that Bob's server fills, so that a byte that
      // reached Alice (or left her) only after the last step counts from there: it moves on
      // for as long as Alice's send still fills her own socket's buffer, however slowly.
      const DWORD wait =
          row.end == End::LoginFails ? CPCClientService::kLoginFailWait : CPCClientService::kNormalEndWait;
      const auto giveUp = std::chrono::steady_clock::now() + kEndPatience;
      bool ended = false;
      while (!ended && std::chrono::steady_clock::now() < giveUp) {
        m_clock.Advance(row.limit / 2);
        ServeBob();
        ended = Eventually([&] { return alice->Waited(wait); }, std::chrono::milliseconds(500));
      }
      EXPECT_TRUE(ended);
      // The usual reconnect follows, and holds no more than the first connection did.
      ASSERT_TRUE(underWay(2));
      ServeBob();
      EXPECT_TRUE(Eventually([&] {
        return ThreadsOfThisProcess() <= threadsDuring && OpenDescriptors() <= descriptorsDuring;
      }));
    }
    EndAlice();
    EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));
    peer.Stop();
    EXPECT_TRUE(Eventually([&] { return ThreadsOfThisProcess() <= threads && OpenDescriptors() <= descriptors; }));
    ServeBob();
  }
}

// A stop ends the dispatch between documents: neither a backlog of slow documents nor a
// send the server does not read keeps it.
TEST_F(SessionPeerTest, AStopEndsTheSessionWhateverTheServerQueued) {
  struct Row {
    const char* peer;
    FakeSyncPeerScript script;
  };
  const Row rows[] = {
      // 400 documents of 50 ms each: 20 s of work in one write.
      {"a backlog of slow documents", {true, Pings("slow-", 400), {}, true}},
      {"answers the server does not read", {true, Pings("a-", 200, 65536), {}, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    FakeSyncPeer peer(row.script);
    const size_t pings = m_alicePings.Calls().size();
    StartAlice(peer.Port());
    ASSERT_GE(m_alicePings.WaitFor(pings + 1).size(), pings + 1);
    if (!row.script.keepReading) {
      ASSERT_TRUE(SendStalls(peer));
    }
    const auto start = std::chrono::steady_clock::now();
    EndAlice();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_LT(m_alicePings.Calls().size(), pings + 200);
    EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));
    ServeBob();
  }
}

}  // namespace
