/*
 * Tests CVantyxDoc against a real account storage created in SetUp. Events dispatched with Raise
 * are turned by the document into pending states, and UpdateFrameStatus then reports them to
 * RecordingSink. Child helper processes watch or raise events, hold the running mutex, or fire
 * event storms. A fake helper library feeds the process and action tables. Contact lookup, find
 * text, the time filter, favourite folders and public paths are checked on records written here.
 * Every test starts from a bound document with SMS and contact tables, and the sink calls made
 * during SetUp are dropped.
 */
#include "main_program/vantyx_doc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/account/account_storage.h"
#include "common/events/event.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "main_program/storage_lock.h"
#include "platform/base/convert.h"
#include "platform/dl/library.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;

namespace {

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::Eventually;

// The name under which SetUp creates the storage and opens the document.
constexpr char16_t kAccount[] = u"doc@example.com";

// Records each sink call as a short string. The mutex guards the list because reports can arrive
// from the document's listener while the test thread calls Take.
class RecordingSink : public IVantyxDocSink {
 public:
  void ShowServiceConnected() override { Add("connected"); }
  void ShowServiceDisconnected() override { Add("disconnected"); }
  void SetSyncStatus(UINT id, const WCHAR* text) override {
    // A null or empty text is marked " (no text)", so a test sees both the id and whether a text
    // came with it.
    Add("sync " + std::to_string(id) + (text && text[0] ? "" : " (no text)"));
  }
  void UpdateAllViews(intptr_t hint) override { Add("views " + std::to_string(hint)); }
  bool PostRefresh(intptr_t lParam) override {
    Add("refresh " + std::to_string(lParam));
    return true;
  }
  void PostMessageBox(UINT id, const WCHAR*) override { Add("box " + std::to_string(id)); }

  // Take returns the calls and empties the list, so each check sees only what happened since the
  // previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_calls, {});
  }

 private:
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
};

using Calls = std::vector<std::string>;

// Attach adopts the new event's reference without adding one. A failed ASSERT only returns from
// this helper, and the calling test goes on running.
void Raise(IServiceStorage* storage, const char16_t* name) {
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
  ASSERT_EQ(storage->Dispatch(event.Get()), S_OK);
}

SYSTEMTIME Day(WORD year, WORD month, WORD day, WORD hour = 0) {
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  return t;
}

// The record is selected before reading. A field that cannot be read comes back as "(none)", which
// tells a missing field apart from an empty one.
std::u16string Text(IDataBaseReadOnly* table, DWORD record, DWORD field) {
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  OutText text;
  if (FAILED(table->GetFieldString(field, &text.pszText, &text.cchText))) return u"(none)";
  return text.Str();
}

// The value starts at -1, so a failed read does not look like a real zero.
INT Int(IDataBaseReadOnly* table, DWORD record, DWORD field) {
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  INT value = -1;
  EXPECT_EQ(table->GetInt(field, &value), S_OK);
  return value;
}

class VantyxDocTest : public testing::Test {
 protected:
  // The storage is created before the document exists and the storage layer is shut down. The
  // document is then built and bound.
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    ASSERT_EQ(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                          u"/receive", u"code"),
              S_OK);
    CallServiceStorageUninitialize();
    m_helperFolder = m_root / "helper/";
    fs::create_directories(m_helperFolder);
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_helperFolder);
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    {
      // Opening each table for writing under a write lock creates it. The braces release the lock
      // before the second BindStorage.
      CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
      for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CONTACT}) {
        auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type));
        ASSERT_TRUE(db);
      }
    }
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    // The reports from binding are dropped, so each test's first Take sees only its own calls.
    m_sink.Take();
  }
  // The document goes before the storage layer is shut down.
  void TearDown() override {
    m_doc.reset();
    CallServiceStorageUninitialize();
  }

  // GetStorage's result is adopted with Attach and held in m_storage. The pointer returned stays
  // valid until the next call replaces it or m_storage is reset.
  IServiceStorage* Storage() {
    m_storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    return m_storage.Get();
  }

  // The helper gets the account in UTF-8. It prints "ready" once it can take commands, and it is
  // asked questions through Ask.
  ChildProcess StartHelper() {
    ChildProcess child = ChildProcess::Start("doc_events_helper", {platform::Utf16ToUtf8(kAccount)});
    EXPECT_TRUE(child.WaitForLine("ready"));
    return child;
  }

  // Writes one SMS under a write lock and flushes it. A folder of 0 or less leaves the folder
  // field unwritten, and only a positive folder writes it.
  void AddSms(const std::u16string& number, const std::u16string& text, LONG folder) {
    CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
    ASSERT_TRUE(lock.Locked());
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    ASSERT_TRUE(db);
    DWORD record = 0;
    ASSERT_EQ(db->AppendRecord(&record), S_OK);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(db->SetFieldString(0x0001, number.c_str(), DWORD(number.size())), S_OK);
    ASSERT_EQ(db->SetFieldString(0x0003, text.c_str(), DWORD(text.size())), S_OK);
    ASSERT_EQ(db->SetInt64(0x0004, 1370765103000), S_OK);  // 2013-06-09 08:05:03 UTC
    if (folder > 0) {
      ASSERT_EQ(db->SetLong(0x0007, folder), S_OK);
    }
    ASSERT_EQ(db->Flush(), S_OK);
  }

  // The pairs are given in family, given, mobile order. A later test reads back flags of 1 after
  // this call.
  void AddContact(const std::u16string& family, const std::u16string& given, const std::u16string& mobile) {
    CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
    ASSERT_TRUE(lock.Locked());
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    ASSERT_TRUE(db);
    const ContactColumnEntry pairs[] = {{0x1008, family.c_str()}, {0x1009, given.c_str()}, {0x1005, mobile.c_str()}};
    ASSERT_EQ(m_doc->SaveContactRecord(db.Get(), 0, pairs, 3, 1), S_OK);
  }

  testing_support::TempRoot m_root;
  std::string m_helperFolder;
  RecordingSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  ComPtr<IServiceStorage> m_storage;
};

// The events raised in order, the pending state expected after them, and the sink calls expected
// from one UpdateFrameStatus.
struct SyncCase {
  std::vector<const char16_t*> events;
  LONG pending;
  Calls shown;
};

// The three kinds (SMS, call log, contact) are reported in different orders. A single failure in
// any of them gives the failed state, and a conflict stands alone. Once every kind has reported,
// the bits are clear, one report is shown, and UpdateFrameStatus leaves no pending state.
TEST_F(VantyxDocTest, ThreeKindsReportedInAnyOrderShowOneStateAndClearTheBits) {
  const SyncCase cases[] = {
      {{u"ServiceStorageEventSynchronzeSMSFinish", u"ServiceStorageEventSynchronzeCallLogFinish",
        u"ServiceStorageEventSynchronzeCONTACTFail"},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{u"ServiceStorageEventSynchronzeCONTACTFail", u"ServiceStorageEventSynchronzeSMSFinish",
        u"ServiceStorageEventSynchronzeCallLogFinish"},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{u"ServiceStorageEventSynchronzeCallLogFinish", u"ServiceStorageEventSynchronzeSMSFail",
        u"ServiceStorageEventSynchronzeContactFinish"},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{u"ServiceStorageEventSynchronzeCALLLOGFail", u"ServiceStorageEventSynchronzeContactFinish",
        u"ServiceStorageEventSynchronzeSMSFinish"},
       PENDING_SYNC_FAILED,
       {"sync 659"}},
      {{u"ServiceStorageEventSynchronzeConflict"}, PENDING_SYNC_CONFLICT, {"sync 672"}},
  };
  for (const SyncCase& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.events.front()));
    for (const char16_t* name : c.events) Raise(Storage(), name);
    ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == c.pending; }));
    EXPECT_EQ(m_doc->SyncBits(), 0u);
    m_doc->UpdateFrameStatus();
    EXPECT_EQ(m_sink.Take(), c.shown);
    EXPECT_FALSE(m_doc->HasPendingState());
  }
}

// The first pass sees only finishes after a running state that has already been shown. The second
// pass raises running and the finishes within one tick, so only the finished report shows.
TEST_F(VantyxDocTest, RunningThenFinishesShowBothOrOnlyTheLastWithinOneTick) {
  Raise(Storage(), u"ServiceStorageEventSynchronzeRunning");
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_RUNNING; }));
  m_doc->UpdateFrameStatus();
  EXPECT_EQ(m_sink.Take(), Calls{"sync 656"});
  for (bool sameTick : {false, true}) {
    SCOPED_TRACE(sameTick);
    if (sameTick) {
      Raise(Storage(), u"ServiceStorageEventSynchronzeRunning");
      ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_RUNNING; }));
    }
    // Holding the old storage keeps it alive, so the rebound storage cannot reuse its address and
    // the pointer comparison below is meaningful.
    ComPtr<IServiceStorage> before(Storage());
    for (const char16_t* name : {u"ServiceStorageEventSynchronzeContactFinish", u"ServiceStorageEventSynchronzeSMSFinish",
                                 u"ServiceStorageEventSynchronzeCallLogFinish"})
      Raise(Storage(), name);
    ASSERT_TRUE(Eventually([&] { return m_doc->PendingSyncState() == PENDING_SYNC_FINISHED; }));
    m_doc->UpdateFrameStatus();
    EXPECT_EQ(m_sink.Take(), Calls{"sync 657"});
    // The finished synchronisation bound the storage anew.
    EXPECT_NE(Storage(), before.Get());
    EXPECT_EQ(m_doc->SyncBits(), 0u);
  }
}

// The helper watches for the synchronise-all request. A login on an account with no records shows
// connected and makes that request.
TEST_F(VantyxDocTest, ALoginOnAnEmptyAccountAsksForOneSynchronisation) {
  ChildProcess helper = StartHelper();
  ASSERT_EQ(Ask(helper, "watch ServiceStorageEventSynchronzeAll"), "watching");
  Raise(Storage(), u"ServiceStorageEventLogin");
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGIN; }));
  m_doc->UpdateFrameStatus();
  EXPECT_EQ(m_sink.Take(), Calls{"connected"});
  EXPECT_TRUE(m_doc->IsOnline());
  EXPECT_TRUE(helper.WaitForLine("seen ServiceStorageEventSynchronzeAll"));

  // Logged out, one record, logged in again: nothing is asked for.
  Raise(Storage(), u"ServiceStorageEventLogout");
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGOUT; }));
  m_doc->UpdateFrameStatus();
  EXPECT_FALSE(m_doc->IsOnline());
  AddSms(u"13800000001", u"hello", 0);
  Raise(Storage(), u"ServiceStorageEventLogin");
  ASSERT_TRUE(Eventually([&] { return m_doc->PendingLoginState() == PENDING_LOGIN; }));
  m_doc->UpdateFrameStatus();
  // Both calls are taken here because the Take after the logout's UpdateFrameStatus was skipped.
  EXPECT_EQ(m_sink.Take(), (Calls{"disconnected", "connected"}));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(Ask(helper, "raise ServiceStorageEventSMS"), "raised");
  // The helper exits on quit without replying, so Ask returns "(no answer)".
  EXPECT_EQ(Ask(helper, "quit"), "(no answer)");
}

// Both notices are posted to the sink as message boxes from another thread, so their order is not
// fixed and the calls are sorted.
TEST_F(VantyxDocTest, PasswordAndComputerNoticesArePostedNotShownOnTheListener) {
  Raise(Storage(), u"ServiceStorageEventPasswordChangeNotification");
  Raise(Storage(), u"ServiceStorageEventComputerAdd");
  std::vector<std::string> calls;
  ASSERT_TRUE(Eventually([&] {
    for (const std::string& c : m_sink.Take()) calls.push_back(c);
    return calls.size() >= 2;
  }));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (Calls{"box 681", "box 688"}));
}

// The document is dropped first, so only the documents in the cases report. Each one starts with
// no account. The callback runs exactly once, names the account and returns the login result.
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
    CVantyxDoc doc(&m_sink, u"", m_helperFolder);
    int logins = 0;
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
    EXPECT_EQ(bool(storage), c.started == TRUE);
    if (storage) {
      OutText name;
      ASSERT_EQ(storage->GetName(&name.pszText, &name.cchText), S_OK);
      EXPECT_EQ(name.Str(), kAccount);
    }
  }
}

// Without a holder of the running mutex the service shows disconnected. While the helper holds it,
// the service shows connected and online. After the helper is killed, polling shows disconnected
// again.
TEST_F(VantyxDocTest, AHolderOfTheRunningMutexShowsOnlineUntilItIsKilled) {
  m_doc->IsServiceRunning();
  EXPECT_EQ(m_sink.Take(), Calls{"disconnected"});
  ChildProcess helper = StartHelper();
  ASSERT_EQ(Ask(helper, "hold"), "holding");
  m_doc->IsServiceRunning();
  EXPECT_EQ(m_sink.Take(), Calls{"connected"});
  EXPECT_TRUE(m_doc->IsOnline());
  helper.Kill(SIGKILL);
  helper.Wait();
  EXPECT_TRUE(Eventually([&] {
    m_doc->IsServiceRunning();
    Calls calls = m_sink.Take();
    return !calls.empty() && calls.back() == "disconnected";
  }));
}

// The helper folder holds no library, yet both tables exist. They stay empty, never change, and
// refresh with S_OK. Type 5 has no table.
TEST_F(VantyxDocTest, WithoutTheHelperLibraryTheTablesStayEmpty) {
  for (DWORD type : {DOC_SOURCE_PROCESS_LOG, DOC_SOURCE_ACTION_LOG}) {
    IDataBase* table = m_doc->GetDataSource(type);
    ASSERT_TRUE(table);
    EXPECT_EQ(table->GetRecordCount(), 0u);
    EXPECT_FALSE(m_doc->IsDataChanged(type));
    EXPECT_EQ(m_doc->RefreshData(type), S_OK);
  }
  EXPECT_EQ(m_doc->GetDataSource(5), nullptr);
}

// The fake library is copied into the folder under the file name the document loads. The test
// loads the same copied file to reach its setters, which decide what ids it reports.
class HelperLibraryTest : public VantyxDocTest {
 protected:
  void SetUp() override {
    VantyxDocTest::SetUp();
    m_fakeFolder = m_root / "fake/";
    fs::create_directories(m_fakeFolder);
    fs::copy_file(testing_support::ExecutableFolder() + "libVantyxFakeServiceHelper.so",
                  m_fakeFolder + kServiceHelperLibraryFile);
    platform::HMODULE fake = platform::LoadSharedLibrary(platform::Utf8ToUtf16(m_fakeFolder + kServiceHelperLibraryFile));
    ASSERT_TRUE(fake);
    m_setCount = reinterpret_cast<void (*)(int32_t)>(platform::GetLibrarySymbol(fake, "FakeServiceHelperSetCount"));
    m_setOverreport =
        reinterpret_cast<void (*)(int32_t)>(platform::GetLibrarySymbol(fake, "FakeServiceHelperSetOverreport"));
    ASSERT_TRUE(m_setCount && m_setOverreport);
  }
  std::string m_fakeFolder;
  void (*m_setCount)(int32_t) = nullptr;
  void (*m_setOverreport)(int32_t) = nullptr;
};

// A count of 2 gives ids 100 and 101. Record 0's 0x3005 text is 256 characters long.
TEST_F(HelperLibraryTest, TablesTakeOnlyTheNewIdsAndBoundedTexts) {
  CVantyxDoc doc(&m_sink, kAccount, m_fakeFolder);
  m_setCount(2);
  IDataBase* processes = doc.GetDataSource(DOC_SOURCE_PROCESS_LOG);
  ASSERT_TRUE(processes);
  ASSERT_EQ(processes->GetRecordCount(), 2u);
  EXPECT_EQ(Int(processes, 0, 0x3000), 100);
  EXPECT_EQ(Text(processes, 0, 0x3005), std::u16string(256, u'x'));
  EXPECT_EQ(Text(processes, 0, 0x3001), u"path100");
  EXPECT_EQ(Text(processes, 1, 0x3005), u"name101");

  // Raising the count to 3 appends only id 102 and keeps the earlier records. After the refresh
  // nothing is reported as changed.
  m_setCount(3);
  EXPECT_TRUE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));
  ASSERT_EQ(doc.RefreshData(DOC_SOURCE_PROCESS_LOG), S_OK);
  ASSERT_EQ(processes->GetRecordCount(), 3u);
  EXPECT_EQ(Int(processes, 0, 0x3000), 100);
  EXPECT_EQ(Int(processes, 2, 0x3000), 102);
  EXPECT_FALSE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));

  IDataBase* actions = doc.GetDataSource(DOC_SOURCE_ACTION_LOG);
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->GetRecordCount(), 3u);
  EXPECT_EQ(Int(actions, 1, 0x2000), 101);
  EXPECT_EQ(Int(actions, 1, 0x2001), 103);
  EXPECT_EQ(Int(actions, 1, 0x2003), 102);
  EXPECT_EQ(Text(actions, 1, 0x2002), u"action101");
  EXPECT_EQ(Text(actions, 1, 0x2004), u"2013-06-09 08:05:03");
  EXPECT_EQ(Text(actions, 1, 0x2005), u"2014-01-02 03:04:05");

  // A library that claims more ids than the array holds is not believed.
  m_setCount(4);
  m_setOverreport(1);
  EXPECT_EQ(doc.BuildActionLog(), E_FAIL);
  EXPECT_EQ(actions->GetRecordCount(), 3u);
  m_setOverreport(0);

  // The id count is bounded.
  m_setCount(5000);
  ASSERT_EQ(doc.RefreshData(DOC_SOURCE_PROCESS_LOG), S_OK);
  EXPECT_EQ(processes->GetRecordCount(), 4096u);
  EXPECT_FALSE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));
}

// The first two contacts share one number in the +86 form, and the first contact keeps it. So
// looking up the +86 number gives the first contact's name, and the bare form finds no name.
TEST_F(VantyxDocTest, NumbersAreLookedUpInThePlus86FormAndTheFirstContactKeepsANumber) {
  AddContact(u"\u5f20", u"\u4e09", u"13800000001");
  AddContact(u"\u674e", u"\u56db", u"+8613800000001");
  AddContact(u"\u738b", u"\u4e94", u"13900000002");
  AddSms(u"13800000001", u"a", 0);
  AddSms(u"8613800000001", u"b", 0);
  AddSms(u"+8613800000001", u"c", 0);
  AddSms(u"13900000002", u"d", 0);
  AddSms(u"13700000003", u"\u5f20 wrote", 0);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);

  CStorageLockGuard lock(Storage(), STORAGE_LOCK_READ);
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  ASSERT_TRUE(contacts);
  struct NameCase {
    std::u16string number;
    std::u16string name;
  };
  for (const NameCase& c : {NameCase{u"+8613800000001", u"\u5f20\u4e09"}, NameCase{u"13800000001", u""},
                            NameCase{u"+8613900000002", u"\u738b\u4e94"}}) {
    WCHAR* name = nullptr;
    DWORD length = 0;
    EXPECT_EQ(m_doc->GetContactDisplayName(contacts.Get(), c.number.c_str(), DWORD(c.number.size()), &name, &length),
              S_OK);
    EXPECT_EQ(name ? std::u16string(name) : u"", c.name);
    if (name) {
      EXPECT_EQ(length, c.name.size() + 2);
    }
    delete[] name;
  }

  struct FindCase {
    const char16_t* find;
    std::vector<int> hidden;  // per SMS record
  };
  // Each list gives, for the five SMS in the order they were added, whether the filter hides the
  // record (1).
  const FindCase finds[] = {
      {u"\u5f20", {0, 0, 0, 1, 0}},   // the name of the "+86" form, and a text
      {u"138", {0, 0, 0, 1, 1}},      // number mode: numbers only
      {u"\u738b\u4e94", {1, 1, 1, 0, 1}},
  };
  auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  ASSERT_TRUE(sms);
  for (const FindCase& f : finds) {
    SCOPED_TRACE(platform::Utf16ToUtf8(f.find));
    ASSERT_EQ(m_doc->SetFindText(f.find), S_OK);
    RecordFilter filter;
    ASSERT_EQ(m_doc->InitRecordFilter(&filter, DOC_SOURCE_SMS), S_OK);
    std::vector<int> hidden;
    // Each SMS is selected before FilterRecord runs, and a nonzero result means hidden.
    for (DWORD i = 0; i < sms->GetRecordCount(); ++i) {
      ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
      hidden.push_back(m_doc->FilterRecord(sms.Get(), &filter) != 0);
    }
    m_doc->FreeRecordFilter(&filter);
    EXPECT_EQ(hidden, f.hidden);
  }
}

// Saving the contact sends one refresh and one views hint. The empty given name is left unwritten,
// and the record can be looked up at once in its +86 form.
TEST_F(VantyxDocTest, ASavedContactIsLookedUpAtOnceAndEmptyFieldsStayUnwritten) {
  AddContact(u"\u8d75", u"", u"13600000006");
  EXPECT_EQ(m_sink.Take(), (Calls{"refresh 0", "views 2"}));
  CStorageLockGuard lock(Storage(), STORAGE_LOCK_READ);
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  ASSERT_TRUE(contacts);
  ASSERT_EQ(contacts->GetRecordCount(), 1u);
  ASSERT_EQ(contacts->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  EXPECT_FALSE(contacts->HasField(CONTACT_NAME_GIVEN));
  INT flags = 0;
  ASSERT_EQ(contacts->GetInt(RECORD_FLAGS, &flags), S_OK);
  EXPECT_EQ(flags, 1);
  WCHAR* name = nullptr;
  DWORD length = 0;
  EXPECT_EQ(m_doc->GetContactDisplayName(contacts.Get(), u"+8613600000006", 14, &name, &length), S_OK);
  EXPECT_EQ(name ? std::u16string(name) : u"", u"\u8d75");
  delete[] name;
  const ContactColumnEntry none[] = {{0x1008, nullptr}};
  // A null table and a null pair array are both refused with E_INVALIDARG.
  EXPECT_EQ(m_doc->SaveContactRecord(nullptr, 0, none, 1, 1), E_INVALIDARG);
  EXPECT_EQ(m_doc->SaveContactRecord(contacts.Get(), 0, nullptr, 0, 1), E_INVALIDARG);
}

// SetTimeFilter returns 0 when it accepts, 2 for an end before the start, and 1 for a start after
// the end. Refusals, and setting a start equal to the current one, send no views hint.
TEST_F(VantyxDocTest, TimeFilterRefusalsChangeNothing) {
  const SYSTEMTIME start = Day(2014, 1, 10), end = Day(2014, 1, 20);
  const SYSTEMTIME before = Day(2014, 1, 5), after = Day(2014, 1, 25);
  EXPECT_EQ(m_doc->SetTimeFilter(&start, nullptr), 0);
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
  EXPECT_EQ(m_doc->SetTimeFilter(nullptr, &before), 2);
  EXPECT_EQ(m_doc->SetTimeFilter(&start, nullptr), 0);
  EXPECT_EQ(m_sink.Take(), Calls{});
  EXPECT_EQ(m_doc->SetTimeFilter(nullptr, &end), 0);
  EXPECT_EQ(m_doc->SetTimeFilter(&after, nullptr), 1);
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
  struct Inside {
    SYSTEMTIME time;
    int outside;
  };
  // The bounds are inclusive, and the document does not widen them to whole days. So 1 o'clock on
  // the 20th is outside an end at 00:00 that day.
  for (const Inside& c : {Inside{Day(2014, 1, 9, 23), 1}, Inside{start, 0}, Inside{Day(2014, 1, 15), 0},
                          Inside{end, 0}, Inside{Day(2014, 1, 20, 1), 1}, Inside{before, 1}, Inside{after, 1}})
    EXPECT_EQ(m_doc->IsOutsideTimeFilter(&c.time), c.outside) << c.time.wDay << " " << c.time.wHour;
  // A null time counts as outside.
  EXPECT_EQ(m_doc->IsOutsideTimeFilter(nullptr), 1);
  EXPECT_TRUE(m_doc->IsFilterActive());
  m_doc->ClearTimeFilter();
  EXPECT_FALSE(m_doc->IsFilterActive());
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
}

// Find texts compare without regard to letter case. Only three changes send a hint: to "Zhang", to
// "li" and to empty. Going from empty to null sends none, and after either one no find is active.
TEST_F(VantyxDocTest, AFindTextChangedOnlyInLetterCaseSendsNoHint) {
  EXPECT_EQ(m_doc->SetFindText(u"Zhang"), S_OK);
  EXPECT_EQ(m_doc->SetFindText(u"zHANG"), S_OK);
  EXPECT_TRUE(m_doc->IsFindActive());
  EXPECT_EQ(m_doc->SetFindText(u"li"), S_OK);
  EXPECT_EQ(m_doc->SetFindText(u""), S_OK);
  EXPECT_EQ(m_doc->SetFindText(nullptr), S_OK);
  EXPECT_FALSE(m_doc->IsFindActive());
  EXPECT_EQ(m_sink.Take(), (Calls{"views 1", "views 1", "views 1"}));
}

// Ids count from 1 for each kind, and call_log has its own sequence. Kind and folder names match
// without regard to case. A null folder name finds root 0, and a kind containing a quote and a
// bracket is refused with -1. The deleted id 3 is not reused, so the next folder gets 4. The
// listing keeps id order under the new name.
TEST_F(VantyxDocTest, FavouriteFoldersKeepTheirIdsAndTheirRecords) {
  CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
  ASSERT_TRUE(lock.Locked());
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Work"), 1);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"wORK"), -1);
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"SMS", u"WORK"), 1);
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"sms", nullptr), 0);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Home"), 2);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Trip"), 3);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"call_log", u"Work"), 1);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"other\"]", u"Work"), -1);
  EXPECT_EQ(m_doc->DeleteFavoriteFolder(u"sms", u"trip"), S_OK);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Fun"), 4);
  EXPECT_EQ(m_doc->RenameFavoriteFolder(u"HOME", u"House", u"sms"), S_OK);
  WCHAR** names = nullptr;
  DWORD count = 0;
  ASSERT_EQ(m_doc->GetFavoriteFolders(u"sms", &names, &count), S_OK);
  std::vector<std::u16string> listed;
  for (DWORD i = 0; i < count; ++i) {
    listed.emplace_back(names[i]);
    delete[] names[i];
  }
  delete[] names;
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"Work", u"House", u"Fun"}));
}

// With the find text "hello", cRecords counts all of a folder's records and cVisible only those
// passing the filter. Folder 1 has 2 and 1, folder 2 has 1 and 1.
TEST_F(VantyxDocTest, ADeletedFoldersRecordsLeaveItAndCountsFollowTheFilter) {
  AddSms(u"13800000001", u"hello", 1);
  AddSms(u"13800000002", u"world", 1);
  AddSms(u"13800000003", u"hello again", 2);
  AddSms(u"13800000004", u"none", 0);
  CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
  ASSERT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"One"), 1);
  ASSERT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Two"), 2);
  ASSERT_EQ(m_doc->SetFindText(u"hello"), S_OK);
  _tagFAVORITE_FOLDER_DATA_INFO* infos = nullptr;
  DWORD count = 0;
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ((std::vector<DWORD>{infos[0].dwFolder, infos[0].cRecords, infos[0].cVisible}),
            (std::vector<DWORD>{1, 2, 1}));
  EXPECT_EQ((std::vector<DWORD>{infos[1].dwFolder, infos[1].cRecords, infos[1].cVisible}),
            (std::vector<DWORD>{2, 1, 1}));
  delete[] infos;

  // Deleting folder one keeps its two records but removes their folder field, and only folder 2 is
  // listed afterwards.
  ASSERT_EQ(m_doc->DeleteFavoriteFolder(u"sms", u"one"), S_OK);
  auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  ASSERT_TRUE(sms);
  ASSERT_EQ(sms->GetRecordCount(), 4u);
  for (DWORD i : {0u, 1u}) {
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
    EXPECT_FALSE(sms->HasField(0x0007));
  }
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(infos[0].dwFolder, 2u);
  delete[] infos;
}

// The SMS is moved to folder 0, which is the root. Until root 0 is asked for, the infos call
// returns S_FALSE.
TEST_F(VantyxDocTest, TheRootEntryCountsWithoutAnyNamedFolder) {
  AddSms(u"13800000001", u"filed at the root", 0);
  CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
  {
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    ASSERT_TRUE(sms);
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(sms->SetLong(0x0007, 0), S_OK);
    ASSERT_EQ(sms->Flush(), S_OK);
  }
  _tagFAVORITE_FOLDER_DATA_INFO* infos = nullptr;
  DWORD count = 0;
  EXPECT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_FALSE);  // no kind element yet
  // Filing at the root asks for folder 0 first, which makes the kind element.
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"sms", nullptr), 0);
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ((std::vector<DWORD>{infos[0].dwFolder, infos[0].cRecords}), (std::vector<DWORD>{0, 1}));
  delete[] infos;
}

// Each key under 0x20012 becomes "path|send|disabled". The disabled flag starts at 9, so a value
// that is missing shows as 9.
std::vector<std::string> SharedFolders(CVantyxDoc* doc) {
  auto setting = ComPtr<CLocalSmartStore>::Attach(doc->GetAccountSetting());
  std::vector<std::string> folders;
  OutText key;
  for (BOOL more = setting->GetFirstItem(0x20012, nullptr, &key.pszText, &key.cchText); more;
       more = setting->GetNextItem(&key.pszText, &key.cchText)) {
    const std::u16string id = key.Str();
    OutText path, send;
    UINT disabled = 9;
    setting->GetStringAt(0x20014, nullptr, id.c_str(), &path.pszText, &path.cchText);
    setting->GetStringAt(0x20015, nullptr, id.c_str(), &send.pszText, &send.cchText);
    setting->GetUIntAt(0x20016, nullptr, id.c_str(), &disabled);
    folders.push_back(platform::Utf16ToUtf8(path.Str() + u"|" + send.Str() + u"|") + std::to_string(disabled));
  }
  return folders;
}

// The caller frees each returned path and then the array. The same pattern appears in the folder
// listing test.
std::vector<std::u16string> PublicPaths(CVantyxDoc* doc) {
  WCHAR** paths = nullptr;
  DWORD count = 0;
  EXPECT_EQ(doc->GetPublicPaths(&paths, &count), S_OK);
  std::vector<std::u16string> listed;
  for (DWORD i = 0; i < count; ++i) {
    listed.emplace_back(paths[i]);
    delete[] paths[i];
  }
  delete[] paths;
  return listed;
}

// A trailing slash is dropped when a path is stored. RemoveAllPublicPaths clears the public list
// but keeps the shared entries. So adding "/data/Music" again re-enables its entry (0) instead of
// adding one, while "/" stays but is disabled (1).
TEST_F(VantyxDocTest, APublicPathAddedAgainIsReEnabledNotDuplicated) {
  CStorageLockGuard lock(Storage(), STORAGE_LOCK_WRITE);
  const size_t defaults = SharedFolders(m_doc.get()).size();
  ASSERT_EQ(m_doc->RemoveAllPublicPaths(), S_OK);
  EXPECT_TRUE(PublicPaths(m_doc.get()).empty());
  ASSERT_EQ(m_doc->AddPublicPath(u"/data/Music/"), S_OK);
  ASSERT_EQ(m_doc->AddPublicPath(u"/"), S_OK);
  EXPECT_EQ(PublicPaths(m_doc.get()), (std::vector<std::u16string>{u"/data/Music", u"/"}));
  ASSERT_EQ(m_doc->RemoveAllPublicPaths(), S_OK);
  ASSERT_EQ(m_doc->AddPublicPath(u"/data/Music"), S_OK);
  EXPECT_EQ(PublicPaths(m_doc.get()), (std::vector<std::u16string>{u"/data/Music"}));
  std::vector<std::string> folders = SharedFolders(m_doc.get());
  ASSERT_EQ(folders.size(), defaults + 2);
  EXPECT_EQ(folders[defaults], "/data/Music|Music|0");
  EXPECT_EQ(folders[defaults + 1], "/|/|1");
}

// Over three rounds, the storage reference and the document are dropped while the helper storms
// events. The first SMS change the document sees shows it is listening. A new document is bound
// only after the helper has calmed, and the helper must then exit with status 0.
TEST_F(VantyxDocTest, TeardownWhileEventsFireIsClean) {
  ChildProcess helper = StartHelper();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Bound while calm: a listener rebuilt under a storm of a watched event may wait long
    // for its turn. Torn down while the events fire.
    ASSERT_EQ(Ask(helper, "storm"), "storming");
    ASSERT_TRUE(Eventually([&] { return m_doc->IsDataChanged(DOC_SOURCE_SMS) != FALSE; }));
    m_storage.Reset();
    m_doc.reset();
    ASSERT_EQ(Ask(helper, "calm"), "calm");
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_helperFolder);
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
  }
  EXPECT_EQ(Ask(helper, "quit"), "(no answer)");
  EXPECT_EQ(helper.Wait(), 0);
}

}  // namespace
