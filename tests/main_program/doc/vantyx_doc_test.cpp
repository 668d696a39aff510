// The document: synchronisation state, login, the service's presence and the tables.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/vocabulary/storage_event_names.h"
#include "tests/support/database_aside.h"
#include "tests/main_program/doc/vantyx_doc_fixture.h"

namespace {

using namespace vantyx_doc_testing;

// One case: the storage event names raised in this order, the pending synchronisation state the
// document must reach, and the exact calls the sink must hold after one status pass.
struct SyncCase {
  std::vector<const char16_t*> events;
  LONG pending;
  Calls shown;
};

// Each failing case reports all three kinds (SMS, call log, contacts) with one failure placed at a
// different position, so the failed state must win whatever order the outcomes arrive in; the
// conflict case has a single event.
TEST_F(VantyxDocTest, ThreeKindsReportedInAnyOrderShowOneStateAndClearTheBits) {
  const SyncCase cases[] = {
      {{kServiceStorageEventSynchronzeSMSFinish, kServiceStorageEventSynchronzeCallLogFinish,
        kServiceStorageEventSynchronzeCONTACTFail},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{kServiceStorageEventSynchronzeCONTACTFail, kServiceStorageEventSynchronzeSMSFinish,
        kServiceStorageEventSynchronzeCallLogFinish},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{kServiceStorageEventSynchronzeCallLogFinish, kServiceStorageEventSynchronzeSMSFail,
        kServiceStorageEventSynchronzeContactFinish},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{kServiceStorageEventSynchronzeCALLLOGFail, kServiceStorageEventSynchronzeContactFinish,
        kServiceStorageEventSynchronzeSMSFinish},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{kServiceStorageEventSynchronzeConflict}, PENDING_SYNC_CONFLICT, {"sync 672"}},
  };
  // All cases run against the same document, so the checks that the bits are back to 0 and nothing
  // is pending are what let the next case start from a clean state.
  for (const SyncCase& c : cases) {
    // The trace names each case by its first event, which differs in every case.
    SCOPED_TRACE(platform::Utf16ToUtf8(c.events.front()));
    // Events are handled away from the test thread, so the state is polled with Eventually below
    // rather than read right after raising.
    for (const char16_t* name : c.events) Raise(Storage(), name);
    ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == c.pending; }));
    EXPECT_EQ(m_doc->SyncBits(), 0u);
    // The status pass turns the pending state into a sink call and consumes it, which is why
    // HasPendingState must be false afterwards.
    m_doc->UpdateFrameStatus();
    EXPECT_EQ(m_sink.Take(), c.shown);
    EXPECT_FALSE(m_doc->HasPendingState());
  }
}

// The running state is shown on its own pass first; the loop then checks the finishes after
// running was already shown, and after a fresh running that no pass showed before the finishes
// replaced it.
TEST_F(VantyxDocTest, RunningThenFinishesShowBothOrOnlyTheLastWithinOneTick) {
  Raise(Storage(), kServiceStorageEventSynchronzeRunning);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_RUNNING; }));
  m_doc->UpdateFrameStatus();
  EXPECT_EQ(m_sink.Take(), Calls{"sync 656"});
  // With sameTick false only the finished state is pending; with true the running state is pending
  // too, yet the sink must still hold only the finished call, so the later state replaces the
  // earlier one.
  for (bool sameTick : {false, true}) {
    SCOPED_TRACE(sameTick);
    if (sameTick) {
      Raise(Storage(), kServiceStorageEventSynchronzeRunning);
      ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_RUNNING; }));
    }
    // The held reference keeps the old storage object alive, so a newly bound one cannot reuse its
    // address and the inequality check is meaningful.
    ComPtr<IServiceStorage> before(Storage());
    for (const char16_t* name : {kServiceStorageEventSynchronzeContactFinish, kServiceStorageEventSynchronzeSMSFinish,
                                 kServiceStorageEventSynchronzeCallLogFinish})
      Raise(Storage(), name);
    ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_FINISHED; }));
    m_doc->UpdateFrameStatus();
    EXPECT_EQ(m_sink.Take(), Calls{"sync 657"});
    // The finished synchronisation bound the storage anew.
    EXPECT_NE(Storage(), before.Get());
    // The finishes of all three kinds must leave no per-kind bit set once the state is reached.
    EXPECT_EQ(m_doc->SyncBits(), 0u);
  }
}

// A synchronisation that changed every kind ends with one bind of the storage: the views'
// refreshes of the kinds it changed find them read already. A change after that bind is
// bound for once more.
TEST_F(VantyxDocTest, AFinishedSynchronisationBindsOnceForEveryKindItChanged) {
  // The three record kinds that both change and finish in this test.
  constexpr DWORD kTypes[] = {DOC_SOURCE_SMS, DOC_SOURCE_CALL_LOG, DOC_SOURCE_CONTACT};
  // Each kind's change event comes before the finishes, so the document holds every kind as
  // changed when the synchronisation ends.
  for (const char16_t* name : {kServiceStorageEventSMS, kServiceStorageEventCallLog, kServiceStorageEventContact,
                               kServiceStorageEventSynchronzeContactFinish, kServiceStorageEventSynchronzeSMSFinish,
                               kServiceStorageEventSynchronzeCallLogFinish})
    Raise(Storage(), name);
  // Both conditions are awaited together because the events are handled asynchronously and the
  // changed flags can lag the finished state.
  ASSERT_TRUE(Eventually([&] {
    return m_doc->PendingSyncState() == PENDING_SYNC_FINISHED &&
           std::all_of(std::begin(kTypes), std::end(kTypes), [&](DWORD t) { return m_doc->IsDataChanged(t); });
  }));
  ComPtr<IServiceStorage> before(Storage());
  // This single pass performs the one bind; the storage pointer before and after it must differ.
  m_doc->UpdateFrameStatus();
  ComPtr<IServiceStorage> bound(Storage());
  EXPECT_NE(bound.Get(), before.Get());
  // Each refresh still sees its kind as changed and clears the flag, but finds the data read by
  // the pass's bind, so the storage stays the one bound above.
  for (DWORD type : kTypes) {
    EXPECT_TRUE(m_doc->IsDataChanged(type));
    EXPECT_EQ(m_doc->RefreshData(type), S_OK);
    EXPECT_FALSE(m_doc->IsDataChanged(type));
  }
  EXPECT_EQ(Storage(), bound.Get());
  // A change after that bind is not covered by it: the next SMS refresh binds the storage once
  // more.
  Raise(Storage(), kServiceStorageEventSMS);
  ASSERT_TRUE(Eventually([&] { return m_doc->IsDataChanged(DOC_SOURCE_SMS) != FALSE; }));
  EXPECT_EQ(m_doc->RefreshData(DOC_SOURCE_SMS), S_OK);
  EXPECT_NE(Storage(), bound.Get());
}

// A helper process listens for the request to synchronise everything; a login on an account with
// no records must raise it.
TEST_F(VantyxDocTest, ALoginOnAnEmptyAccountAsksForOneSynchronisation) {
  ChildProcess helper = StartHelper();
  // The watch is set before the login so the request cannot be raised before the helper listens.
  ASSERT_EQ(Ask(helper, "watch ServiceStorageEventSynchronzeAll"), "watching");
  Raise(Storage(), kServiceStorageEventLogin);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGIN; }));
  m_doc->UpdateFrameStatus();
  EXPECT_EQ(m_sink.Take(), Calls{"connected"});
  EXPECT_TRUE(m_doc->IsOnline());
  EXPECT_TRUE(helper.WaitForLine("seen ServiceStorageEventSynchronzeAll"));

  // Logged out, one record, logged in again: nothing is asked for.
  Raise(Storage(), kServiceStorageEventLogout);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGOUT; }));
  m_doc->UpdateFrameStatus();
  EXPECT_FALSE(m_doc->IsOnline());
  // One SMS record makes the account non-empty, so the second login must not ask for a
  // synchronisation.
  AddSms(u"13800000001", u"hello", 0);
  Raise(Storage(), kServiceStorageEventLogin);
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGIN; }));
  m_doc->UpdateFrameStatus();
  // The pass after the logout left its call in the sink, so this Take returns the logout's and the
  // login's calls in that order.
  EXPECT_EQ(m_sink.Take(), (Calls{"disconnected", "connected"}));
  // Other threads get time so that any request raised by the second login would reach the helper
  // before it is asked again.
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(Ask(helper, "raise ServiceStorageEventSMS"), "raised");
  // The helper exits on quit, so no answer line comes back.
  EXPECT_EQ(Ask(helper, "quit"), "(no answer)");
}

// Both notices are posted and reach the sink on another thread, so calls are gathered until there
// are two and sorted before comparing.
TEST_F(VantyxDocTest, PasswordAndComputerNoticesArePostedNotShownOnTheListener) {
  Raise(Storage(), kServiceStorageEventPasswordChangeNotification);
  Raise(Storage(), kServiceStorageEventComputerAdd);
  std::vector<std::string> calls;
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& c : m_sink.Take()) calls.push_back(c);
    return calls.size() >= 2;
  }));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (Calls{"box 681", "box 688"}));
}

// The fixture's document is dropped and its sink calls discarded, so each case sees only the calls
// of its own document.
TEST_F(VantyxDocTest, TheStartLogsInFirstAndBindsTheAccountTheLoginNamed) {
  m_doc.reset();
  m_sink.Take();
  const struct {
    int login;
    std::u16string account;
    BOOL started;
    Calls calls;
  } cases[] = {
      {0, kAccount, FALSE, {}},                                         // no login: nothing bound or shown
      {1, u"nobody@example.com", FALSE, {}},                            // no such storage
      {1, kAccount, TRUE, {"disconnected", "refresh 0"}},               // online state, favourites notice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.account) + " login " + std::to_string(c.login));
    // The document starts with an empty account name, so the account comes only from what the
    // login step writes.
    CVantyxDoc doc(&m_sink, u"", m_helperFolder);
    int logins = 0;
    // OnNewDocument must call the login step exactly once and return whether the document started;
    // the step itself checks that nothing is bound before it runs.
    EXPECT_EQ(doc.OnNewDocument([&](std::u16string* account) {
      ++logins;
      EXPECT_FALSE(ComPtr<IServiceStorage>::Attach(doc.GetStorage()));  // nothing is bound before the login
      *account = c.account;
      return c.login;
    }),
              c.started);
    EXPECT_EQ(logins, 1);
    EXPECT_EQ(m_sink.Take(), c.calls);
    auto storage = ComPtr<IServiceStorage>::Attach(doc.GetStorage());
    // A storage is bound only when the start succeeded; otherwise GetStorage yields nothing.
    EXPECT_EQ(bool(storage), c.started == TRUE);
    if (storage) {
      OutText name;
      ASSERT_EQ(storage->GetName(&name.pszText, &name.cchText), S_OK);
      EXPECT_EQ(name.Str(), kAccount);
    }
  }
}

// An install sets the database aside and lays a new one at the name while the program
// runs. The document's next lock or look at its storage binds the account at the name:
// the new database's, with none of the old one's record databases. While the new one
// lacks the account the document holds nothing, and the next login binds it.
TEST_F(VantyxDocTest, ADatabaseReplacedUnderTheProgramIsBoundAgainAtItsName) {
  // Two rounds: the new database holds the same account, or only another one.
  for (const bool accountThere : {true, false}) {
    SCOPED_TRACE(accountThere ? "the account is in the new database" : "the new database lacks the account");
    // An SMS record database is opened on the old storage first, so the round can show the new
    // binding does not carry it over.
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    ASSERT_TRUE(ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS)));
    // Each round uses its own aside folder so the second does not collide with the first.
    const std::string aside = m_root / (accountThere ? "aside-1" : "aside-2");
    fs::create_directories(aside);
    ASSERT_EQ(testing_support::SetDatabaseAside(platform::Utf8ToUtf16(aside)), S_OK);
    ASSERT_EQ(ServiceStorageCreateStorage(accountThere ? kAccount : u"other@example.com", u"pw", u"00-1A-2B-3C-4D-5E",
                                          u"PC", u"PC-1", nullptr, u"/receive", u"code"),
              S_OK);
    if (accountThere) {
      // The lock binds the account at the name anew; opening with FALSE then yields nothing, since
      // the new database holds none of the old record databases.
      ASSERT_EQ(m_doc->LockStorage(StorageLockMode::kRead), S_OK);
      EXPECT_FALSE(ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS)));
      EXPECT_EQ(m_doc->UnlockStorage(StorageLockMode::kRead), S_OK);
      EXPECT_TRUE(ComPtr<IServiceStorage>::Attach(m_doc->GetStorage()));
    } else {
      // Without the account the lock fails and the document holds no storage, so even opening with
      // TRUE yields nothing.
      EXPECT_TRUE(FAILED(m_doc->LockStorage(StorageLockMode::kRead)));
      EXPECT_FALSE(ComPtr<IServiceStorage>::Attach(m_doc->GetStorage()));
      EXPECT_FALSE(ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS)));
      // Once the account exists, BindStorage binds it the way a login would.
      ASSERT_EQ(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                            u"/receive", u"code"),
                S_OK);
      EXPECT_EQ(m_doc->BindStorage(), S_OK);  // what a new login does
    }
    // Written through the document, a record lands in the database at the name.
    {
      // The guard holds the write lock only for this block, so it is released before the manager
      // is queried.
      CStorageLockGuard lock(m_doc.get(), StorageLockMode::kWrite);
      ASSERT_TRUE(lock.Locked());
      ASSERT_TRUE(ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS)));
    }
    ComPtr<IServiceStorageManager> manager;
    ASSERT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
    ASSERT_TRUE(manager);
    // The manager must answer 0 once the document has bound the database now at the name.
    EXPECT_EQ(manager->DataBaseMoved(), 0);
    // The storage is uninitialised so the next round binds from scratch.
    CallServiceStorageUninitialize();
  }
}

// The status pass meets the move: the views reload (and so drop what the old database
// held), and where the new database lacks the account the frame hears it is gone. The
// account is bound once the new database holds it, or by the next login.
TEST_F(VantyxDocTest, AMoveIsToldOnTheStatusPassAndTheAccountComesBackByItselfOrByALogin) {
  // Only the account differs between the databases this test lays down.
  auto create = [](const char16_t* account) {
    return ServiceStorageCreateStorage(account, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                       u"code");
  };
  for (const bool byLogin : {false, true}) {
    SCOPED_TRACE(byLogin ? "by a login" : "by itself");
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    // The calls from the bind are discarded so the pass below is compared alone.
    m_sink.Take();
    const std::string aside = m_root / (byLogin ? "aside-login" : "aside-itself");
    fs::create_directories(aside);
    ASSERT_EQ(testing_support::SetDatabaseAside(platform::Utf8ToUtf16(aside)), S_OK);
    // A new database holding only another account; the move alone marks the document as pending
    // before any pass.
    ASSERT_EQ(create(u"other@example.com"), S_OK);
    EXPECT_TRUE(m_doc->HasPendingState());
    m_doc->UpdateFrameStatus();
    // The pass reports the lost account, reloads the views and then refreshes, in this order.
    EXPECT_EQ(m_sink.Take(), (Calls{"account gone", "views 1", "refresh 0"}));
    EXPECT_TRUE(m_doc->AccountGone());
    EXPECT_FALSE(m_doc->IsOnline());
    EXPECT_FALSE(ComPtr<IServiceStorage>::Attach(m_doc->GetStorage()));
    // Passes while the account is missing tell nothing more.
    m_doc->UpdateFrameStatus();
    EXPECT_EQ(m_sink.Take(), Calls{});
    EXPECT_TRUE(m_doc->HasPendingState());

    // From here the new database holds the account, so either a pass or a login can bind it.
    ASSERT_EQ(create(kAccount), S_OK);
    if (byLogin) {
      const CVantyxDoc::LoginStep login = [](std::u16string* account) {
        *account = kAccount;
        return 1;
      };
      // The login's calls are searched rather than compared whole, so only their presence is
      // checked, not their order or count.
      EXPECT_TRUE(m_doc->OnNewDocument(login));
      const Calls calls = m_sink.Take();
      EXPECT_NE(std::find(calls.begin(), calls.end(), "disconnected"), calls.end());
      EXPECT_NE(std::find(calls.begin(), calls.end(), "views 1"), calls.end());
    } else {
      // Without a login, the next status pass binds the account itself and reports it in this
      // order.
      m_doc->UpdateFrameStatus();
      EXPECT_EQ(m_sink.Take(), (Calls{"disconnected", "views 1", "refresh 0"}));
    }
    EXPECT_FALSE(m_doc->AccountGone());
    EXPECT_TRUE(ComPtr<IServiceStorage>::Attach(m_doc->GetStorage()));
    CallServiceStorageUninitialize();
  }
}

TEST_F(VantyxDocTest, AHolderOfTheRunningMutexShowsOnlineUntilItIsKilled) {
  // No holder of the running mutex yet, so the check reports disconnected.
  m_doc->IsServiceRunning();
  EXPECT_EQ(m_sink.Take(), Calls{"disconnected"});
  ChildProcess helper = StartHelper();
  ASSERT_EQ(Ask(helper, "hold"), "holding");
  m_doc->IsServiceRunning();
  EXPECT_EQ(m_sink.Take(), Calls{"connected"});
  EXPECT_TRUE(m_doc->IsOnline());
  // SIGKILL gives the helper no chance to release the mutex, so the document must notice the
  // holder is gone by itself.
  helper.Kill(SIGKILL);
  helper.Wait();
  // The check is repeated until its last reported call is disconnected, since noticing the dead
  // holder is not immediate.
  EXPECT_TRUE(Eventually([&] {
    m_doc->IsServiceRunning();
    Calls calls = m_sink.Take();
    return !calls.empty() && calls.back() == "disconnected";
  }));
}

TEST_F(VantyxDocTest, WithoutTheHelperLibraryTheTablesStayEmpty) {
  // In the fixture's document both tables exist but hold no rows, never report a change, and still
  // refresh with S_OK.
  for (DWORD type : {DOC_SOURCE_PROCESS_LOG, DOC_SOURCE_ACTION_LOG}) {
    IDataBase* table = m_doc->GetDataSource(type);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetRecordCount(), 0u);
    EXPECT_FALSE(m_doc->IsDataChanged(type));
    EXPECT_EQ(m_doc->RefreshData(type), S_OK);
  }
  // A type with no table gives nullptr rather than an empty table.
  EXPECT_EQ(m_doc->GetDataSource(5), nullptr);
}

}  // namespace
