/*
 * Drives the SMS and call-log sync command handlers end to end against a fake servlet that they
 * reach through two environment variables. The tests check the exact request each handler posts,
 * the records and marks it leaves in the account's storage, and the events it raises. In
 * SyncHandlerTest, every test gets one account whose settings SetAccount writes, an event log
 * subscribed to the six watched events, and handlers built over a FakeSession wrapping that
 * storage. Each test queues its replies on the servlet before a command runs, building them by
 * hand with SmsItem, CallItem and Reply. After Command returns, Mark and DataBase reload storage
 * to read what the pass left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/db/database.h"
#include "common/events/event.h"
#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/base/convert.h"
#include "service_provider/service_command_factory.h"
#include "service_provider/sync/service_command_call_log.h"
#include "service_provider/sync/service_command_sms.h"
#include "service_provider/sync/sync_servlet.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/service_provider/sync/sync_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/forwarding_storage.h"
#include "tests/support/one_account_test.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using platform::ComPtr;
using testing_support::Eventually;
using testing_support::FakeServlet;
using namespace sync_testing;

// FirstRequestIsExact expects this exact text as the login password, matching the "secret" that
// SetAccount writes into the account setting.
constexpr const char* kPasswordMd5 = "5eb65d433a752f20d1da4eb86c784c8a";  // MD5 of "secret"

// The account storage with a Flush that fails while armed; everything else is forwarded.
class FlakyFlushStorage final : public testing_support::ForwardingStorage {
 public:
  using ForwardingStorage::ForwardingStorage;
  // Atomic so a test can arm or disarm it between passes without a data race on the flag.
  std::atomic<bool> failFlush{false};
  // While armed, the wrapped storage's Flush is never reached, so a pass over this storage fails
  // at its flush step.
  HRESULT Flush() override { return failFlush ? E_FAIL : ForwardingStorage::Flush(); }
};

// Base64 written out by hand, so the tests do not lean on the encoder they check.
const char* const kB64Hello = "aGVsbG8=";           // "hello"
const char* const kB64Number = "Kzg2MTM4MDAwMA==";  // "+861380000"
const char* const kB64Chinese = "5L2g5aW9";         // "你好"

// One SMS item in the reply form: the fixed base64 number, the given body, an empty displayName,
// the time as a string and the type as a bare number. Passing "" as body gives an empty body
// string, which the three-item test expects to be stored as no text.
std::string SmsItem(const std::string& time, int type, const char* body = kB64Hello) {
  return std::string(R"({"address":")") + kB64Number + R"(","body":")" + body + R"(","displayName":"",)" +
         R"("time":")" + time + R"(","type":)" + std::to_string(type) + "}";
}

// Duration is written as a bare integer, so values such as -7 or 4294967296 reach the handler's
// parser unchanged.
std::string CallItem(const std::string& time, int type, long long duration) {
  return std::string(R"({"number":")") + kB64Number + R"(","name":")" + kB64Chinese + R"(","duration":)" +
         std::to_string(duration) + R"(,"time":")" + time + R"(","type":)" + std::to_string(type) + "}";
}

// The envelope is a two-element array: a result object, then an object whose params array holds
// the items. The function field is always "sms", yet CallLogTypesAndDurations still expects
// call-log records from these replies.
std::string Reply(const std::vector<std::string>& items) {
  std::string params;
  // The comma goes before every item but the first; an empty list gives "params":[].
  for (const std::string& item : items) params += (params.empty() ? "" : ",") + item;
  return R"([{"result":0},{"function":"sms","params":[)" + params + "]}]";
}

// SetUp subscribes m_events to exactly these six names and TearDown removes them, so Saw and Has
// can only report events from this list.
const WCHAR* const kWatched[] = {
    kServiceStorageEventSynchronzeSMSFinish,     kServiceStorageEventSynchronzeSMSFail,
    kServiceStorageEventSMS,                     kServiceStorageEventSynchronzeCallLogFinish,
    kServiceStorageEventSynchronzeCALLLOGFail,   kServiceStorageEventCallLog,
};

// One account with its settings in a database opened through the storage library's
// exports, and a fake servlet that the endpoint configuration points at.
class SyncHandlerTest : public testing_support::OneAccountTest {
 protected:
  void SetUp() override {
    OneAccountTest::SetUp();
    // A fatal failure in the base SetUp leaves m_storage unusable; returning here keeps the rest
    // of SetUp from touching it.
    if (HasFatalFailure()) return;
    SetAccount(u"a@example.com");
    // Subscribed before any handler exists, so no event from a pass can be missed.
    for (const WCHAR* name : kWatched) ASSERT_EQ(m_storage->AddEventHandler(name, EventLog::Record, &m_events), S_OK);
    // Attach takes the new object's reference without adding another; the handlers below are
    // created over this session and reach m_storage through it.
    m_session = ComPtr<IServicesProvider>::Attach(new FakeSession(m_storage.Get()));
    m_sms = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandSMS::Create(m_session.Get()));
    m_calls = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandCallLog::Create(m_session.Get()));
    ASSERT_TRUE(m_sms && m_calls);
  }
  // Releases the handlers before the session, and the session before the base tears the storage
  // down. Event handlers are removed only while the storage still exists.
  void TearDown() override {
    m_sms = nullptr;
    m_calls = nullptr;
    m_session = nullptr;
    if (m_storage) {
      for (const WCHAR* name : kWatched) m_storage->RemoveEventHandler(name, EventLog::Record);
    }
    OneAccountTest::TearDown();
  }

  // Rewrites the account setting under a write lock; tests call it again to change the email
  // before a command runs.
  void SetAccount(const std::u16string& email) {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting;
    // GetSetting's result is compared with 1 here and used as a truth value in Mark, not treated
    // as an HRESULT.
    ASSERT_EQ(m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0), 1);
    EXPECT_EQ(setting->SetString(0x10001, nullptr, email.c_str()), S_OK);
    EXPECT_EQ(setting->SetString(0x10002, nullptr, u"secret"), S_OK);
    EXPECT_EQ(setting->SetString(0x10003, nullptr, u"00-11-22-33-44-55"), S_OK);
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }

  std::string Mark(DWORD id) {
    ComPtr<ISmartStore> setting;
    if (m_storage->Lock(StorageLockMode::kReload) != S_OK) return "<lock>";
    std::string text = "<none>";
    if (m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) {
      WCHAR* value = nullptr;
      DWORD capacity = 0;
      // The buffer GetString hands back is released with delete[] on every path; deleting a null
      // pointer does nothing.
      if (SUCCEEDED(setting->GetString(id, nullptr, &value, &capacity)) && value) text = Utf8(value);
      delete[] value;
    }
    // Runs on every path after a successful Lock, including when the setting is missing.
    m_storage->Unlock(StorageLockMode::kReload);
    return text;
  }

  // The database of a kind, reloaded from the file.
  ComPtr<IDataBase> DataBase(RECORD_KIND kind) {
    ComPtr<IDataBase> database;
    EXPECT_EQ(m_storage->Lock(StorageLockMode::kReload), S_OK);
    // The call's result is not checked; callers test the returned pointer, and some tests accept a
    // null one as meaning no records.
    m_storage->GetDataBase(kind, RECORD_DATABASE_INDEX, database.Put(), 0);
    m_storage->Unlock(StorageLockMode::kReload);
    return database;
  }

  // Sends one named command with a fresh protocol document and expects the handler to leave action
  // at 0. The tests read storage and events right after it returns, so they rely on the pass being
  // over by then.
  HRESULT Command(IServiceCommandHandler* handler, const WCHAR* name) {
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    DWORD action = 0;
    const HRESULT hr = handler->RecieveCommand(name, document.Get(), nullptr, &action, nullptr);
    EXPECT_EQ(action, 0u);
    return hr;
  }

  FakeServlet m_servlet;
  // The handlers find the fake servlet through these variables. Members initialize in declaration
  // order, so m_servlet already exists when m_port reads its port.
  ScopedEnv m_host{"VANTYX_SERVLET_HOST", "127.0.0.1"};
  ScopedEnv m_port{"VANTYX_SERVLET_PORT", std::to_string(m_servlet.Port())};
  // Holds time-derived values, such as the record ids the SMS tests expect, the same on every run.
  testing_support::ScopedFixedClock m_clock{SYSTEMTIME{2026, 12, 6, 12, 21, 5, 9, 0}};
  EventLog m_events;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_sms;
  ComPtr<IServiceCommandHandler> m_calls;
};

// Checks each handler's first request byte for byte: a form-encoded POST whose data field holds a
// login entry, then the function entry with method 4 and time "0" because no mark exists yet,
// ending in a newline. The two command names differ in case, and both lead to a request.
TEST_F(SyncHandlerTest, FirstRequestIsExact) {
  struct Case {
    const char* function;
    const WCHAR* command;
    bool sms;
  };
  const Case cases[] = {{"sms", u"SYNC_SMS", true}, {"calllog", u"sync_calllog", false}};
  size_t seen = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Command(c.sms ? m_sms.Get() : m_calls.Get(), c.command), S_OK);
    // Requests accumulate on the servlet across cases, hence ++seen; back() is the one just made.
    ASSERT_TRUE(m_servlet.WaitForRequests(++seen));
    const auto request = m_servlet.Requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/servlet/SyncJson");
    EXPECT_EQ(request.contentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, std::string(R"(data=[{"function":"login","password":")") + kPasswordMd5 +
                                R"(","username":"a@example.com"},{"function":")" + c.function +
                                R"(","method":4,"time":"0"}])" + "\n")
        << c.function;
  }
}

// The email contains +, %, & and =, each of which would split or alter form fields if sent
// unescaped. The test expects exactly one form field, with the username intact after the servlet
// decodes it.
TEST_F(SyncHandlerTest, PlusInTheEmailSurvivesTheServletsFormDecoding) {
  SetAccount(u"a+b%41&c=d@example.com");
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  const auto request = m_servlet.Requests().back();
  ASSERT_EQ(request.form.size(), 1u);
  const std::string* data = request.Field("data");
  ASSERT_NE(data, nullptr);
  EXPECT_NE(data->find(R"("username":"a+b%41&c=d@example.com")"), std::string::npos) << *data;
}

TEST_F(SyncHandlerTest, ThreeItemsGiveThreeRecordsAndTheMarkOfItemOne) {
  // Type 7 keeps the direction of the item before it.
  m_servlet.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 1), SmsItem("2013-08-22 12:31:00", 2, kB64Chinese),
                               SmsItem("2013-08-22 12:32:00", 7, "")}));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSMS"));
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeSMSFinish"));
  // The mark is the time of item one, the second item, not the newest one.
  EXPECT_EQ(Mark(0x70002), "2013-08-22 12:31:00");

  auto sms = DataBase(RECORD_KIND_SMS);
  ASSERT_TRUE(sms);
  ASSERT_EQ(sms->GetRecordCount(), 3u);
  struct Row {
    const char* d;
    INT64 dt;
    const char* txt;
    const char* id;  // selector 0, then the position of the last record added
  };
  // Each id differs from the one before only in its first two digits, which step by one per
  // appended record.
  const Row rows[] = {
      {"R", 20130822123045, "hello", "20261212210509"},
      {"S", 20130822123100, "你好", "21261212210509"},
      {"S", 20130822123200, "<none>", "22261212210509"},
  };
  for (LONG r = 0; r < 3; ++r) {
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, r), S_OK);
    EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_NUMBER), "+861380000");
    EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_DIRECTION), rows[r].d) << r;
    INT64 dt = 0;
    EXPECT_EQ(sms->GetInt64(SMS_FIELD_TIME, &dt), S_OK);
    EXPECT_EQ(dt, rows[r].dt) << r;
    EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_TEXT), rows[r].txt) << r;
    EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_ID), rows[r].id) << r;
  }

  // The next request carries the mark.
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  ASSERT_TRUE(m_servlet.WaitForRequests(2));
  // Once the mark is set, the second request's time field carries it instead of "0".
  EXPECT_NE(m_servlet.Requests().back().body.find(R"("time":"2013-08-22 12:31:00")"), std::string::npos);
}

// Zero-item and one-item replies set no mark, yet the single item is still stored. Only the
// two-item reply moves the mark, to its second item's time.
TEST_F(SyncHandlerTest, MarkMovesOnlyWithTwoItems) {
  struct Case {
    std::vector<std::string> items;
    const char* mark;
  };
  const Case cases[] = {
      {{}, "<none>"},
      {{SmsItem("2013-01-01 00:00:01", 1)}, "<none>"},
      {{SmsItem("2013-01-01 00:00:02", 1), SmsItem("2013-01-01 00:00:03", 1)}, "2013-01-01 00:00:03"},
  };
  for (const Case& c : cases) {
    m_servlet.EnqueueJson(Reply(c.items));
    EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
    EXPECT_EQ(Mark(0x70002), c.mark);
  }
  auto sms = DataBase(RECORD_KIND_SMS);
  ASSERT_TRUE(sms);
  // Three records: none from the empty reply, one from the single item and two from the pair.
  EXPECT_EQ(sms->GetRecordCount(), 3u);
}

// The first pass stores two records. The second reply repeats the first stored time twice with a
// different body and type, then sends two items that share one new time.
TEST_F(SyncHandlerTest, StoredTimeIsSkipped) {
  m_servlet.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 1), SmsItem("2013-08-22 12:30:46", 1)}));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  // The stored time again with another body, twice; and two new items of one new time.
  m_servlet.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 2, kB64Chinese),
                               SmsItem("2013-08-22 12:30:45", 2, kB64Chinese), SmsItem("2013-08-23", 1),
                               SmsItem("2013-08-23", 1)}));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  auto sms = DataBase(RECORD_KIND_SMS);
  ASSERT_TRUE(sms);
  // Four records: the two from the first pass plus both new-time items. The repeats of a stored
  // time are dropped even though their content differs.
  ASSERT_EQ(sms->GetRecordCount(), 4u);
  ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  // Record 0 keeps its first body and direction, so a repeated time does not overwrite the stored
  // record.
  EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_TEXT), "hello");
  EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_DIRECTION), "R");
  // A known record keeps its key; each appended one gets its own.
  const char* const keys[] = {"20261212210509", "21261212210509", "22261212210509", "23261212210509"};
  for (LONG r = 0; r < 4; ++r) {
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, r), S_OK);
    EXPECT_EQ(FieldText(sms.Get(), SMS_FIELD_ID), keys[r]) << r;
  }
}

// The store reads the stored records and writes the items in small slices while another
// user of the account deletes records ahead of them, so that they move down between the
// slices: every time is stored once, a stored one is not stored again. The other user
// deletes while the items are written, or from the start, while the index is read too,
// with more records than the index has sliced reads.
struct MovingRecords {
  int fillers;     // the records the other user deletes, one at a time
  bool fromStart;  // else once the store has begun (a record appended)
};

class SyncMovingRecordsTest : public SyncHandlerTest, public testing::WithParamInterface<MovingRecords> {};

TEST_P(SyncMovingRecordsTest, StoredInSlicesWhileRecordsMoveUnderneath) {
  const int kFillers = GetParam().fillers;
  const bool fromStart = GetParam().fromStart;
  constexpr int kStored = 20;
  constexpr int kItems = 40;
  // Times for 0..39 differ only in seconds; time(5), for example, gives minute 10 and second 15.
  const auto time = [](int second) {
    return "2013-08-22 12:" + std::to_string(10 + second / 60) + ":" + std::to_string(10 + second % 50);
  };
  {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(m_storage->CreateDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX), S_OK);
    ComPtr<IDataBase> sms;
    ASSERT_TRUE(m_storage->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, sms.Put(), 0));
    for (int i = 0; i < kFillers; ++i) {
      DWORD record = 0;
      ASSERT_EQ(sms->AppendRecord(&record), S_OK);
      ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      ASSERT_EQ(sms->SetInt64(SMS_FIELD_TIME, 1000 + i), S_OK);
    }
    ASSERT_EQ(sms->Flush(), S_OK);
    // The database reference is dropped before Unlock, so no reference is held outside the lock.
    sms = nullptr;
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
  std::vector<std::string> items;
  for (int i = 0; i < kItems; ++i) items.push_back(SmsItem(time(i), 1));
  // The first pass stores items 0..19 with the default slicing, so the second pass finds them
  // already stored.
  m_servlet.EnqueueJson(Reply(std::vector<std::string>(items.begin(), items.begin() + kStored)));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);

  // Slices are set only after the first pass. The second pass then writes two items per slice,
  // giving the other thread many chances to delete between slices.
  static_cast<CServiceCommandSMS*>(m_sms.Get())->SetSlices({2, std::chrono::milliseconds(20),
                                                           std::chrono::milliseconds(1)});
  std::atomic<bool> passOver{false};
  int deleted = 0;
  std::thread other([&] {
    // Stops once the pass is over or every filler is gone.
    while (!passOver && deleted < kFillers) {
      if (m_storage->Lock(StorageLockMode::kWrite) != S_OK) return;
      {
        ComPtr<IDataBase> sms;
        // One record ahead of the items goes.
        if (m_storage->GetDataBase(RECORD_KIND_SMS, RECORD_DATABASE_INDEX, sms.Put(), 0) &&
            (fromStart || sms->GetRecordCount() > DWORD(kFillers - deleted + kStored))) {
          // Position 0 is always a filler while deleted < kFillers; removing it shifts every later
          // record down by one.
          EXPECT_EQ(sms->DeleteRecord(0), S_OK);
          ++deleted;
          sms->Flush();
        }
      }
      m_storage->Unlock(StorageLockMode::kWrite);
      std::this_thread::yield();
    }
  });
  m_servlet.EnqueueJson(Reply(items));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  // Set only after Command returns, so the other thread may go on deleting until the pass has
  // ended.
  passOver = true;
  other.join();

  auto sms = DataBase(RECORD_KIND_SMS);
  ASSERT_TRUE(sms);
  std::map<INT64, int> times;
  for (DWORD r = 0; r < sms->GetRecordCount(); ++r) {
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    INT64 stored = 0;
    ASSERT_EQ(sms->GetInt64(SMS_FIELD_TIME, &stored), S_OK);
    ++times[stored];
  }
  // Fillers the other thread did not reach remain, plus each of the 40 items once. With 8 fillers
  // and 3 deleted, for example, the count is 5 + 40 = 45.
  EXPECT_EQ(sms->GetRecordCount(), DWORD(kFillers - deleted + kItems));
  // Filler times of 1000 + i cannot collide with the parsed item times, so each item time must
  // count exactly one.
  for (int i = 0; i < kItems; ++i) EXPECT_EQ(times[ParseSyncTime(time(i))], 1) << time(i);
}

// With 8 fillers, deletions happen only while items are written; with 60 from the start, they also
// overlap the read of stored records.
INSTANTIATE_TEST_SUITE_P(Fillers, SyncMovingRecordsTest,
                         testing::Values(MovingRecords{8, false}, MovingRecords{60, true}));

// With the servlet stopped, each pass still raises its finish event and neither the fail nor the
// data event. It stores nothing and sets no mark; a database that was never created also counts as
// empty.
TEST_F(SyncHandlerTest, ServletDownStillEndsWithTheFinishEventAndNoRecords) {
  m_servlet.Stop();
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  EXPECT_EQ(Command(m_calls.Get(), u"SYNC_CALLLOG"), S_OK);
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeSMSFinish"));
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeCallLogFinish"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSynchronzeSMSFail"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSMS"));
  for (RECORD_KIND kind : {RECORD_KIND_SMS, RECORD_KIND_CALL_LOG}) {
    auto database = DataBase(kind);
    EXPECT_TRUE(!database || database->GetRecordCount() == 0) << static_cast<DWORD>(kind);
  }
  EXPECT_EQ(Mark(0x70002), "<none>");
}

// The first pass is held inside its post. The second command, sent meanwhile, must return without
// posting, so the servlet still records one request.
TEST_F(SyncHandlerTest, RequestDuringAPassIsDropped) {
  m_servlet.EnqueueJson(Reply({}), 200, std::chrono::hours(1));  // held until the servlet stops
  std::thread first([&] { EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK); });
  ASSERT_TRUE(m_servlet.WaitForRequests(1));

  std::atomic<bool> returned{false};
  std::thread second([&] {
    EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
    returned = true;
  });
  // Eventually polls until the second command has returned, without waiting for the held first
  // pass.
  EXPECT_TRUE(Eventually([&] { return returned.load(); }));
  EXPECT_EQ(m_servlet.Requests().size(), 1u);
  m_servlet.Stop();  // the held post fails; the pass still finishes
  first.join();
  second.join();
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeSMSFinish"));

  // The drop cleared the flag: the next request runs.
  FakeServlet next;
  // This override replaces m_port's value until the end of the test, so the next pass posts to the
  // new servlet.
  ScopedEnv port("VANTYX_SERVLET_PORT", std::to_string(next.Port()));
  next.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 1)}));
  EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
  EXPECT_EQ(next.Requests().size(), 1u);
  auto sms = DataBase(RECORD_KIND_SMS);
  ASSERT_TRUE(sms);
  EXPECT_EQ(sms->GetRecordCount(), 1u);
}

// Dispatching the storage-wide synchronize event must run both passes, each consuming one queued
// reply. The order of the two posts is not fixed, so the function names are sorted before
// comparing.
TEST_F(SyncHandlerTest, SynchronizeAllEventRunsBothPasses) {
  m_servlet.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 1)}));
  m_servlet.EnqueueJson(Reply({SmsItem("2013-08-22 12:30:45", 1)}));
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, kServiceStorageEventSynchronzeAll), S_OK);
  ASSERT_EQ(m_storage->Dispatch(event.Get()), S_OK);
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeSMSFinish"));
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeCallLogFinish"));
  ASSERT_TRUE(m_servlet.WaitForRequests(2));
  std::vector<std::string> functions;
  for (const auto& request : m_servlet.Requests()) {
    // A body without the sms function entry is counted as calllog.
    functions.push_back(request.body.find(R"("function":"sms")") != std::string::npos ? "sms" : "calllog");
  }
  std::sort(functions.begin(), functions.end());
  EXPECT_EQ(functions, (std::vector<std::string>{"calllog", "sms"}));
}

TEST_F(SyncHandlerTest, CallLogTypesAndDurations) {
  struct Row {
    int type;
    long long duration;
    const char* tp;
    UINT dur;
  };
  // A first item of an unknown type counts as received; later ones keep the type before them.
  const Row rows[] = {
      {9, 5, "TYPE_RECEIVED_CALL", 5},
      {3, 0, "TYPE_MISSED_CALL_UNOPENED", 0},
      {2, 61, "TYPE_PLACED_CALL", 61},
      {4, -7, "TYPE_PLACED_CALL", 0},  // a negative duration is stored as 0
      {1, 4294967296LL, "TYPE_RECEIVED_CALL", 0x7FFFFFFF},
  };
  std::vector<std::string> items;
  for (size_t i = 0; i < std::size(rows); ++i) {
    // Row i's time text ends in second 10 + i.
    items.push_back(CallItem("2013-08-22 12:30:" + std::to_string(10 + i), rows[i].type, rows[i].duration));
  }
  m_servlet.EnqueueJson(Reply(items));
  EXPECT_EQ(Command(m_calls.Get(), u"SYNC_CALLLOG"), S_OK);
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventCallLog"));
  // As with SMS, the mark is item one's time, here the one ending in second 11.
  EXPECT_EQ(Mark(0x70003), "2013-08-22 12:30:11");
  auto calls = DataBase(RECORD_KIND_CALL_LOG);
  ASSERT_TRUE(calls);
  ASSERT_EQ(calls->GetRecordCount(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    ASSERT_EQ(calls->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
    EXPECT_EQ(FieldText(calls.Get(), CALL_FIELD_NUMBER), "+861380000");
    EXPECT_EQ(FieldText(calls.Get(), CALL_FIELD_TYPE), rows[i].tp) << i;
    UINT dur = 1;
    EXPECT_EQ(calls->GetUInt(CALL_FIELD_DURATION, &dur), S_OK);
    EXPECT_EQ(dur, rows[i].dur) << i;
    INT64 dt = 0;
    EXPECT_EQ(calls->GetInt64(CALL_FIELD_TIME, &dt), S_OK);
    // Row i's stored time is the digits of its text, 20130822123010 + i.
    EXPECT_EQ(dt, 20130822123010 + INT64(i));
  }
}

// Each reply is broken in its own way: empty or non-JSON text, wrong shapes, non-object items,
// 100000 open brackets, members of the wrong type, a control character, or a 100-digit time. Every
// pass must still return S_OK, set no mark and store nothing.
TEST_F(SyncHandlerTest, GarbageRepliesStoreNothingAndStillFinish) {
  const std::string cases[] = {
      "",
      "not json",
      "{}",
      "[1]",
      "[0,[]]",
      R"([0,{"params":{}}])",
      R"([0,{"params":[1,"x",null,[]]}])",
      std::string(100000, '['),
      R"([0,{"params":[{"time":5},{"time":"1","type":"1"},{"time":"1","address":7},{"time":"1","body":[]}]}])",
      R"([0,{"params":[{"time":"2013\u0001"},{"time":")" + std::string(100, '1') + R"("}]}])",
  };
  size_t count = 0;
  for (const std::string& reply : cases) {
    m_servlet.EnqueueJson(reply);
    EXPECT_EQ(Command(m_sms.Get(), u"SYNC_SMS"), S_OK);
    // Confirms the pass really posted, so the empty mark is not simply a pass that never ran.
    ASSERT_TRUE(m_servlet.WaitForRequests(++count));
    EXPECT_EQ(Mark(0x70002), "<none>") << count;
  }
  EXPECT_TRUE(m_events.Saw("ServiceStorageEventSynchronzeSMSFinish"));
  EXPECT_FALSE(m_events.Has("ServiceStorageEventSMS"));
  auto sms = DataBase(RECORD_KIND_SMS);
  EXPECT_TRUE(!sms || sms->GetRecordCount() == 0);
}

// FlakyFlushStorage wraps the account storage, so the first pass over it fails at the flush and
// must leave the mark unset.
TEST_F(SyncHandlerTest, MarkStaysWhenTheStoreFailsAndTheNextPassCatchesUp) {
  auto flaky = ComPtr<FlakyFlushStorage>::Attach(new FlakyFlushStorage(m_storage.Get()));
  auto session = ComPtr<IServicesProvider>::Attach(new FakeSession(flaky.Get()));
  auto handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandCallLog::Create(session.Get()));
  const std::string reply = Reply({CallItem("2013-08-22 12:30:10", 1, 5), CallItem("2013-08-22 12:30:11", 2, 6)});

  flaky->failFlush = true;
  m_servlet.EnqueueJson(reply);
  EXPECT_EQ(Command(handler.Get(), u"SYNC_CALLLOG"), S_OK);
  EXPECT_EQ(Mark(0x70003), "<none>");  // the next pass asks for the same calls again

  flaky->failFlush = false;
  m_servlet.EnqueueJson(reply);
  EXPECT_EQ(Command(handler.Get(), u"SYNC_CALLLOG"), S_OK);
  EXPECT_EQ(Mark(0x70003), "2013-08-22 12:30:11");
  // back() is the second request, still asking from "0" because the failed pass set no mark.
  EXPECT_NE(m_servlet.Requests().back().body.find(R"("time":"0")"), std::string::npos);
  auto calls = DataBase(RECORD_KIND_CALL_LOG);
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->GetRecordCount(), 2u);  // what the failed pass kept is not stored twice
}

// Handlers are found by command name whatever its case, and each reports the type built from its
// four-character code.
TEST_F(SyncHandlerTest, FactoryTableMakesBothHandlers) {
  std::vector<ComPtr<IServiceCommandHandler>> handlers;
  CreateServiceCommandHandlers(m_session.Get(), &handlers);
  IServiceCommandHandler* sms = FindServiceCommandHandler(handlers, u"sync_sms");
  IServiceCommandHandler* calls = FindServiceCommandHandler(handlers, u"SYNC_CALLLOG");
  ASSERT_TRUE(sms && calls);
  EXPECT_EQ(sms->GetHandlerType(), ServiceCommandType("SCSM"));
  EXPECT_EQ(calls->GetHandlerType(), ServiceCommandType("SCCL"));
}

// The cases show the rule. -, space and : are passed over and their digits joined, as is a leading
// + or tab. A letter ends the number, so "12a34" gives 12, and text without a leading digit gives
// 0. Too many digits saturate at INT64's maximum.
TEST(SyncServlet, TimeTexts) {
  struct Case {
    const char* text;
    INT64 value;
  };
  const Case cases[] = {
      {"2013-08-22 12:30:45", 20130822123045},
      {"", 0},
      {"abc", 0},
      {"12a34", 12},
      {"+2013-01", 201301},
      {"\t7", 7},
      {"99999999999999999999", 0x7FFFFFFFFFFFFFFF},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseSyncTime(c.text), c.value) << c.text;
}

}  // namespace
