#include "service_provider/pc_client_service.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "common/module/app_data_folder.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/fs/roots.h"
#include "platform/reg/registry.h"
#include "service_provider/commands/session_hooks.h"
#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/session_handlers.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/full_listener.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/set_aside_copy.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using namespace session_testing;
using platform::ComPtr;
using platform::RegistryKey;
using testing_support::Eventually;
using testing_support::FakeSyncReply;
using testing_support::FakeSyncServer;
using testing_support::Recorder;

const std::u16string kAccount = u"alice@example.com";
const WCHAR kLoginKey[] = u"Software\\Vantyx\\岚屿坊\\Login";

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// A handler of a given type that counts the session's reloads.
class ReloadingHandler : public CServiceCommandHandler, public IServiceSessionHooks {
 public:
  ReloadingHandler(IServicesProvider* owner, DWORD type) : CServiceCommandHandler(owner), m_type(type) {}
  DWORD GetHandlerType() override { return m_type; }
  void ReloadPaths() override { ++reloads; }
  void CancelTransfer() override { ++cancels; }
  std::atomic<int> reloads{0};
  std::atomic<int> cancels{0};

 private:
  DWORD m_type;
};

// The session with the test's handlers in front of the factory's, and waits that are
// recorded and then last only a moment (unless told to last as asked).
class TestSession : public CPCClientService {
 public:
  static ComPtr<TestSession> Make(IServiceStorage* storage, Recorder* pings, bool realWaits = false) {
    auto session = ComPtr<TestSession>::Attach(new TestSession(pings, realWaits));
    EXPECT_EQ(session->InitData(storage), S_OK);
    return session;
  }

  std::vector<DWORD> Waits() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_waits;
  }
  bool Waited(DWORD milliseconds) {
    const auto waits = Waits();
    return std::find(waits.begin(), waits.end(), milliseconds) != waits.end();
  }
  ReloadingHandler* download = nullptr;
  ReloadingHandler* directory = nullptr;

 protected:
  void CreateCommandHandlers() override {
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new LoginHandler(this)));
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(new PingHandler(this, m_pings)));
    download = new ReloadingHandler(this, ServiceCommandType("SCFD"));
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(download));
    directory = new ReloadingHandler(this, ServiceCommandType("SCDI"));
    m_handlers.push_back(ComPtr<IServiceCommandHandler>::Attach(directory));
    CPCClientService::CreateCommandHandlers();
  }
  void WaitTimeOut(DWORD milliseconds) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_waits.push_back(milliseconds);
    }
    CPCClientService::WaitTimeOut(m_bRealWaits ? milliseconds : 20);
  }

 private:
  TestSession(Recorder* pings, bool realWaits) : m_pings(pings), m_bRealWaits(realWaits) {}

  Recorder* m_pings;
  bool m_bRealWaits;
  std::mutex m_lock;
  std::vector<DWORD> m_waits;
};

// Records the account events that the session raises.
HRESULT RecordEvent(void* context, IEvent* event) {
  static_cast<Recorder*>(context)->Add(Utf8(event->GetName()));
  return 0;
}

const WCHAR* const kAccountEvents[] = {kServiceStorageEventLogin, kServiceStorageEventLogout,
                                       kServiceStorageEventComputerAdd,
                                       kServiceStorageEventPasswordChangeNotification};

class PCClientServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(storage_library::Load().Loaded());
    m_manager = OpenManager(platform::Utf8ToUtf16(m_root.Path()));
    ASSERT_TRUE(m_manager);
  }

  void TearDown() override {
    EndSession();
    if (m_storage) {
      for (const WCHAR* name : kAccountEvents) m_storage->RemoveEventHandler(name, RecordEvent);
    }
    m_storage.Reset();
    m_manager.Reset();
    CloseManager();
  }

  void AddAlice(UINT loginDisable = 1, UINT loginDefault = 1) {
    m_storage = AddAccount(m_manager.Get(), kAccount, loginDisable, loginDefault);
    ASSERT_TRUE(m_storage);
    for (const WCHAR* name : kAccountEvents) ASSERT_EQ(m_storage->AddEventHandler(name, RecordEvent, &m_events), S_OK);
  }

  TestSession* StartSession(bool realWaits = false) {
    m_session = TestSession::Make(m_storage.Get(), &m_pings, realWaits);
    EXPECT_EQ(m_session->Start(), S_OK);
    return m_session.Get();
  }

  // The provider's way to end a session: Shutdown, then the last Release.
  void EndSession() {
    if (!m_session) return;
    m_session->Shutdown();
    m_session.Reset();
  }

  void ScriptLogin(int returnCode, size_t chunkSize = 0, const std::string& behind = "") {
    FakeSyncReply reply;
    reply.bytes = NotificationDocument("LOGIN", returnCode) + behind;
    reply.chunkSize = chunkSize;
    if (chunkSize) reply.delay = std::chrono::milliseconds(2);
    m_server.ScriptReply("LOGIN", reply);
  }

  // True once the session raised the event, after the first `from` events.
  bool SawEvent(const std::string& name, size_t from = 0) {
    return Eventually([&] { return Raised(name, from); });
  }
  bool Raised(const std::string& name, size_t from = 0) {
    const auto calls = m_events.Calls();
    return calls.size() > from && std::find(calls.begin() + long(from), calls.end(), name) != calls.end();
  }

  std::string RunningMutexName() const { return "Global\\ServiceStorageAccount-Running-" + Utf8(kAccount); }

  testing_support::TempRoot m_root;
  FakeSyncServer m_server;
  ScopedSyncEndpoint m_endpoint{m_server.Port()};
  ComPtr<IServiceStorageManager> m_manager;
  ComPtr<IServiceStorage> m_storage;
  Recorder m_events;
  Recorder m_pings;
  ComPtr<TestSession> m_session;
};

TEST_F(PCClientServiceTest, NoLoginUnlessBothSettingsAllowIt) {
  struct Case {
    UINT loginDisable;
    UINT loginDefault;
  };
  int index = 0;
  for (const Case c : {Case{0, 1}, Case{1, 0}, Case{0, 0}, Case{2, 1}}) {
    SCOPED_TRACE(testing::Message() << c.loginDisable << "," << c.loginDefault);
    FakeSyncServer server;
    ScopedSyncEndpoint endpoint(server.Port());
    const std::u16string name = u"case" + platform::Utf8ToUtf16(std::to_string(index++)) + u"@example.com";
    ComPtr<IServiceStorage> storage = AddAccount(m_manager.Get(), name, c.loginDisable, c.loginDefault);
    ASSERT_TRUE(storage);
    Recorder pings;
    auto session = TestSession::Make(storage.Get(), &pings);
    ASSERT_EQ(session->Start(), S_OK);
    // It connects, does not log in, disconnects and tries again after the refused-login wait.
    EXPECT_TRUE(server.WaitForConnections(2));
    EXPECT_TRUE(Eventually([&] { return session->Waited(CPCClientService::kLoginFailWait); }));
    session->Shutdown();
    session.Reset();
    EXPECT_TRUE(server.Documents().empty());
  }
}

TEST_F(PCClientServiceTest, ReplyZeroMakesTheAccountOnlineAndAServerCloseOfflineUntilTheReconnect) {
  AddAlice();
  // The reply comes in pieces of a few bytes: the session assembles it.
  ScriptLogin(0, 9);
  ScriptLogin(0);
  TestSession* session = StartSession();
  ASSERT_TRUE(m_server.WaitForDocuments(1));
  EXPECT_EQ(testing_support::SyncCommandName(m_server.Documents()[0]), "LOGIN");
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogin"));

  testing_support::ChildProcess other = testing_support::StartReadyHelper("running_mutex_helper");
  EXPECT_EQ(testing_support::Ask(other, "exists " + RunningMutexName()), "yes");

  m_server.DropConnection();
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogout"));
  // After the normal-end wait it connects and logs in again.
  ASSERT_TRUE(m_server.WaitForConnections(2));
  EXPECT_EQ(session->Waits().at(0), CPCClientService::kNormalEndWait);
  ASSERT_TRUE(m_server.WaitForDocuments(2));
  EXPECT_TRUE(Eventually([&] {
    const auto calls = m_events.Calls();
    return std::count(calls.begin(), calls.end(), "ServiceStorageEventLogin") == 2;
  }));

  EndSession();
  EXPECT_EQ(testing_support::Ask(other, "exists " + RunningMutexName()), "no");
}

// Reply 5 edits the account's key only in the hive of the account's owner, the one user
// whose own hive holds it: here the current user's. Copies of that hive under other
// users' names are no one's own and stay as they are.
TEST_F(PCClientServiceTest, LoginRepliesFourAndFiveRaiseTheirEventsAndEditOnlyTheOwnersHive) {
  const std::string self = platform::CurrentRegistryUser();
  if (!getpwnam(self.c_str())) GTEST_SKIP() << "the current user has no passwd entry, so no hive of its own";
  struct Case {
    int code;
    const char* event;
    bool clearsCache;
  };
  const Case cases[] = {
      {4, "ServiceStorageEventComputerAdd", false},
      {5, "ServiceStorageEventPasswordChangeNotification", true},
  };
  AddAlice();
  const std::u16string accountKey = std::u16string(kLoginKey) + u"\\" + kAccount;
  const std::string own = platform::RegistryHivePath(self);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Copies as the hive grows: without the login key, with it only, with the account's key.
    RegistryKey key;
    ASSERT_EQ(RegistryKey::CurrentUser().Create(u"Software\\Other", platform::KEY_ALL_ACCESS, &key), 0);
    std::filesystem::copy_file(own, platform::RegistryHivePath("aa-first"),
                               std::filesystem::copy_options::overwrite_existing);
    // A user who logged in to other accounts only is not given this one's key.
    ASSERT_EQ(RegistryKey::CurrentUser().Create(kLoginKey, platform::KEY_ALL_ACCESS, &key), 0);
    std::filesystem::copy_file(own, platform::RegistryHivePath("ab-login-only"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(RegistryKey::CurrentUser().Create(accountKey.c_str(), platform::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.SetString(u"PasswordCached", u"secret"), 0);
    ASSERT_EQ(key.SetDWord(u"IsPasswordCached", 1), 0);
    std::filesystem::copy_file(own, platform::RegistryHivePath("bb-copy"),
                               std::filesystem::copy_options::overwrite_existing);

    const size_t mark = m_events.Calls().size();
    ScriptLogin(c.code);
    StartSession();
    ASSERT_TRUE(SawEvent(c.event, mark));
    EXPECT_TRUE(Eventually([&] { return m_session->Waited(CPCClientService::kLoginFailWait); }));
    EndSession();
    testing_support::GiveOtherThreadsTime();
    EXPECT_FALSE(Raised("ServiceStorageEventLogin", mark));

    const RegistryKey users = RegistryKey::Users();
    RegistryKey first;
    EXPECT_NE(users.Open((u"aa-first\\" + std::u16string(kLoginKey)).c_str(), platform::KEY_READ, &first), 0);
    EXPECT_NE(users.Open((u"ab-login-only\\" + accountKey).c_str(), platform::KEY_READ, &first), 0);
    for (const std::string& hive : {self, std::string("bb-copy")}) {
      SCOPED_TRACE(hive);
      const bool edited = c.clearsCache && hive == self;
      RegistryKey account;
      ASSERT_EQ(users.Open((platform::Utf8ToUtf16(hive) + u"\\" + accountKey).c_str(), platform::KEY_READ, &account),
                0);
      DWORD size = 0;
      EXPECT_EQ(account.QueryValue(u"PasswordCached", nullptr, nullptr, &size) == 0, !edited);
      EXPECT_EQ(account.QueryValue(u"IsPasswordCached", nullptr, nullptr, &size) == 0, !edited);
      WCHAR marker[8] = {};
      size = sizeof(marker);
      const LONG rc = account.QueryValue(u"IsPassWordChange", nullptr, reinterpret_cast<BYTE*>(marker), &size);
      EXPECT_EQ(rc == 0, edited);
      if (edited) {
        EXPECT_EQ(std::u16string(marker), u"N");
      }
    }
    for (const char* hive : {"aa-first", "ab-login-only", "bb-copy"})
      std::filesystem::remove(platform::RegistryHivePath(hive));
    std::filesystem::remove(own);
  }
}

// Run as root with user 65534 as the account's would-be owner A and uid 4242 as B, a
// member of the product group: a hive named for A that is not A's own file, or a key held
// by two owners, leaves every hive as it was; the rest of the login goes on.
TEST_F(PCClientServiceTest, ReplyFiveEditsNoHiveWithoutASingleOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give hives to other users";
  const passwd* a = getpwuid(65534);
  if (!a) GTEST_SKIP() << "no user 65534";
  const std::string aHive = platform::RegistryHivePath(a->pw_name);
  const std::string own = platform::RegistryHivePath(platform::CurrentRegistryUser());
  struct Case {
    const char* label;
    uid_t owner;  // of the hive named for A
    mode_t mode;
    bool secondLink;
    bool rootHolds;  // root's own hive holds the key too
  };
  const Case cases[] = {
      {"named for A, owned by B", testing_support::kGroupMemberUid, 0600, false, false},
      {"named for A, with a second link", 65534, 0600, true, false},
      {"named for A, group-writable", 65534, 0660, false, false},
      {"A's and root's own", 65534, 0600, false, true},
  };
  AddAlice();
  const std::u16string accountKey = std::u16string(kLoginKey) + u"\\" + kAccount;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegistryKey key;
    ASSERT_EQ(RegistryKey::CurrentUser().Create(accountKey.c_str(), platform::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.SetString(u"PasswordCached", u"secret"), 0);
    std::filesystem::copy_file(own, aHive, std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(chown(aHive.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(aHive.c_str(), c.mode), 0);
    const std::string link = aHive + ".link";
    if (c.secondLink) {
      ASSERT_EQ(::link(aHive.c_str(), link.c_str()), 0);
    }
    if (!c.rootHolds) std::filesystem::remove(own);
    const std::string aBefore = testing_support::GetFile(aHive);
    const std::string ownBefore = testing_support::GetFile(own);

    const size_t mark = m_events.Calls().size();
    ScriptLogin(5);
    StartSession();
    ASSERT_TRUE(SawEvent("ServiceStorageEventPasswordChangeNotification", mark));
    EXPECT_TRUE(Eventually([&] { return m_session->Waited(CPCClientService::kLoginFailWait); }));
    EndSession();

    // What is not A's own hive at A's name is set aside by root's look-up, unchanged.
    const std::string aside = testing_support::SetAsideCopy(aHive);
    const bool setAside = c.owner != 65534 || c.mode != 0600 || c.secondLink;
    EXPECT_EQ(aside.empty(), !setAside);
    EXPECT_EQ(testing_support::GetFile(setAside ? aside : aHive), aBefore);
    EXPECT_EQ(testing_support::GetFile(own), ownBefore);
    for (const std::string& file : {aHive, own, link, aside})
      if (!file.empty()) std::filesystem::remove(file);
  }
}

TEST_F(PCClientServiceTest, DocumentsAreFramedByDeclarationAndTrailerWhateverTheReads) {
  AddAlice();
  // A command right behind the login reply is served at once.
  ScriptLogin(0, 0, CommandDocument("PING", "p0"));
  StartSession();
  ASSERT_EQ(m_pings.WaitFor(1), std::vector<std::string>({"p0"}));

  // Several documents in one read, with noise before them and a declaration that spells
  // the encoding in lower case (never recognised); an unclaimed command is dropped.
  std::string lower = CommandDocument("PING", "lower");
  lower.replace(lower.find("UTF-8"), 5, "utf-8");
  FakeSyncReply several;
  several.bytes = "noise" + CommandDocument("PING", "p1") + CommandDocument("NOBODY", "x") + lower +
                  CommandDocument("PING", "p2") + CommandDocument("ping", "p3");
  m_server.Push(several);
  EXPECT_EQ(m_pings.WaitFor(4), std::vector<std::string>({"p0", "p1", "p2", "p3"}));

  // One document split over many reads is dispatched once, when it is whole.
  FakeSyncReply split;
  split.bytes = CommandDocument("PING", "p4");
  split.chunkSize = 7;
  split.delay = std::chrono::milliseconds(1);
  m_server.Push(split);
  EXPECT_EQ(m_pings.WaitFor(5), std::vector<std::string>({"p0", "p1", "p2", "p3", "p4"}));

  // Each PING was answered with its PONG, after the LOGIN.
  ASSERT_TRUE(m_server.WaitForDocuments(6));
  std::vector<std::string> names;
  for (const std::string& document : m_server.Documents()) names.push_back(testing_support::SyncCommandName(document));
  EXPECT_EQ(names, std::vector<std::string>({"LOGIN", "PONG", "PONG", "PONG", "PONG", "PONG"}));
  EXPECT_EQ(m_server.Connections(), 1u);
}

// A document a handler refuses, or answers with action 2, holds up none behind it: the
// documents already in the buffer are served at once, without waiting for more bytes.
TEST_F(PCClientServiceTest, ARefusedDocumentHoldsUpNoneBehindIt) {
  SteppingClock clock;  // no keep-alive: nothing but the three documents reaches the session
  AddAlice();
  ScriptLogin(0);
  StartSession();
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogin"));
  std::vector<std::string> expected;
  for (const std::string middle : {"refuse-1", "end-1"}) {
    SCOPED_TRACE(middle);
    FakeSyncReply three;
    three.bytes = CommandDocument("PING", "before-" + middle) + CommandDocument("PING", middle) +
                  CommandDocument("PING", "after-" + middle);
    m_server.Push(three);
    for (const std::string& uuid : {"before-" + middle, middle, "after-" + middle}) expected.push_back(uuid);
    EXPECT_EQ(m_pings.WaitFor(expected.size()), expected);
  }
  ASSERT_TRUE(m_server.WaitForDocuments(5));
  std::vector<std::string> names;
  for (const std::string& document : m_server.Documents()) names.push_back(testing_support::SyncCommandName(document));
  EXPECT_EQ(names, std::vector<std::string>({"LOGIN", "PONG", "PONG", "PONG", "PONG"}));
}

TEST_F(PCClientServiceTest, SixtySecondsOfSilenceAfterDataEndTheConnection) {
  SteppingClock clock;
  AddAlice();
  ScriptLogin(0);
  ScriptLogin(0);
  TestSession* session = StartSession();
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogin"));
  FakeSyncReply ping;
  ping.bytes = CommandDocument("PING", "p1");
  m_server.Push(ping);
  ASSERT_EQ(m_pings.WaitFor(1).size(), 1u);

  clock.Advance(CPCClientService::kSilenceLimit - 1);
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_server.Connections(), 1u);
  EXPECT_TRUE(session->Waits().empty());

  clock.Advance(1);
  ASSERT_TRUE(m_server.WaitForConnections(2));
  EXPECT_EQ(session->Waits().at(0), CPCClientService::kNormalEndWait);
  EXPECT_TRUE(SawEvent("ServiceStorageEventLogout"));
  EndSession();  // before the clock goes
}

TEST_F(PCClientServiceTest, APeerThatSendsNoWholeDocumentWithinTheCapIsDisconnected) {
  AddAlice();
  ScriptLogin(0);
  TestSession* session = StartSession();
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogin"));
  FakeSyncReply endless;
  endless.bytes = kDeclaration + "<protocol>" + std::string(CPCClientService::kMaxReceiveBytes, 'x');
  m_server.Push(endless);
  ASSERT_TRUE(m_server.WaitForConnections(2));
  EXPECT_EQ(session->Waits().at(0), CPCClientService::kNormalEndWait);
}

TEST_F(PCClientServiceTest, TeardownDuringASilentLoginEndsTheThreadAndFreesEverything) {
  AddAlice();
  StartSession();  // the server never answers the LOGIN
  ASSERT_TRUE(m_server.WaitForDocuments(1));
  EndSession();
  EXPECT_TRUE(m_server.WaitForDisconnect());
  EXPECT_TRUE(SawEvent("ServiceStorageEventLogout"));
  // The session's registrations went with it: no callback reaches the freed session.
  Raise(m_storage.Get(), kServiceStorageEventDownloadPath);
  Raise(m_storage.Get(), kServiceStorageEventSharePathUpdate);
  testing_support::GiveOtherThreadsTime();
}

TEST_F(PCClientServiceTest, ALoginReplyThatNeverCompletesTimesOut) {
  SteppingClock clock;
  AddAlice();
  FakeSyncReply half;
  const std::string reply = NotificationDocument("LOGIN", 0);
  half.bytes = reply.substr(0, reply.size() / 2);
  m_server.ScriptReply("LOGIN", half);
  TestSession* session = StartSession();
  ASSERT_TRUE(m_server.WaitForDocuments(1));
  testing_support::GiveOtherThreadsTime();
  EXPECT_TRUE(session->Waits().empty());
  clock.Advance(CPCClientService::kLoginReplyTimeout);
  EXPECT_TRUE(Eventually([&] { return session->Waited(CPCClientService::kLoginFailWait); }));
  EXPECT_TRUE(SawEvent("ServiceStorageEventLogout"));
  EXPECT_FALSE(Raised("ServiceStorageEventLogin"));
  EndSession();  // before the clock goes
}

// A server that answers no connect (its accept queue is full): the connect ends at its
// bound on the session's clock, and a stop ends it at once.
TEST_F(PCClientServiceTest, AConnectToASilentServerEndsAtItsBoundOrAtAStop) {
  const testing_support::FullListener silent;
  ASSERT_TRUE(silent.Valid()) << "the accept queue never filled";
  const ScopedSyncEndpoint endpoint(silent.Port());
  SteppingClock clock;
  AddAlice();
  TestSession* session = StartSession();
  testing_support::GiveOtherThreadsTime();
  EXPECT_TRUE(session->Waits().empty());
  clock.Advance(CPCClientService::kConnectTimeout);
  EXPECT_TRUE(Eventually([&] { return session->Waited(CPCClientService::kConnectFailWait); }));

  // The session connects again after its wait; a stop does not sit out that connect's bound.
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(session->Waits().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  EndSession();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(m_server.Connections(), 0u);
  EXPECT_FALSE(Raised("ServiceStorageEventLogin"));
}

TEST_F(PCClientServiceTest, ShutdownCutsTheWaitAfterARefusedLoginShort) {
  AddAlice(0, 1);
  TestSession* session = StartSession(/*realWaits=*/true);
  ASSERT_TRUE(Eventually([&] { return session->Waited(CPCClientService::kLoginFailWait); }));
  EndSession();  // does not sit out the 150 s
  // The connect completes at the handshake, before the server's accept: the refusal needs no reply.
  EXPECT_TRUE(m_server.WaitForConnections(1));
  EXPECT_EQ(m_server.Connections(), 1u);
}

TEST_F(PCClientServiceTest, PathEventsReloadTheHandlersOfTheirTypeOnly) {
  AddAlice(0, 1);
  TestSession* session = StartSession();
  Raise(m_storage.Get(), kServiceStorageEventDownloadPath);
  EXPECT_TRUE(Eventually([&] { return session->download->reloads == 1; }));
  Raise(m_storage.Get(), kServiceStorageEventSharePathUpdate);
  EXPECT_TRUE(Eventually([&] { return session->directory->reloads == 1; }));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(session->download->reloads, 1);
  EXPECT_EQ(session->directory->reloads, 1);
  // The teardown asks running transfers to give up before it joins the thread.
  session->Stop();
  EXPECT_EQ(session->download->cancels, 1);
}

TEST_F(PCClientServiceTest, PauseHoldsTheSessionOfflineUntilContinue) {
  AddAlice();
  ScriptLogin(0);
  ScriptLogin(0);
  TestSession* session = StartSession();
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogin"));
  ASSERT_EQ(session->Pause(), S_OK);
  ASSERT_TRUE(SawEvent("ServiceStorageEventLogout"));
  ASSERT_TRUE(Eventually([&] { return !session->Waits().empty(); }));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_server.Connections(), 1u);
  ASSERT_EQ(session->Continue(), S_OK);
  EXPECT_TRUE(m_server.WaitForConnections(2));
}

}  // namespace
