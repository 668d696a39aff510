/*
 * Drives service storage accounts through the fixture's manager helpers. It covers names and
 * versions, the account setting document, the password, access code and authorization checks,
 * database creation, and when Lock and Unlock read an account again from its file. Several tests
 * open two managers on the same files to stand for two openers: one commits, and the other is
 * checked before and after Lock(kReload). Fault injection covers a failed commit, and events cover
 * handlers that wait for the account mutex, including one whose account is released while it
 * waits.
 */
#include "storage/service/service_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "platform/sync/thread_event.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/thread_sync.h"

namespace service_storage_tests {
namespace {

TEST_F(ServiceStorageTest, NewAccountListsTheThreeKindsAndTheDocumentVersion) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice@example.com");
  // Lookup ignores case: the account added in lower case is found by an upper-case name, yet
  // GetName returns the text as it was added.
  auto storage = Account(manager.Get(), u"ALICE@example.com");
  ASSERT_TRUE(storage);
  WCHAR* version = nullptr;
  ASSERT_EQ(storage->GetVersion(&version), S_OK);
  // GetVersion gives no length, so 3, the length of "1.2", is passed to TakeText.
  EXPECT_EQ(TakeText(version, 3), u"1.2");
  WCHAR* name = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(storage->GetName(&name, &capacity), S_OK);
  EXPECT_EQ(TakeText(name, capacity), u"alice@example.com");
  EXPECT_EQ(storage->GetName(nullptr, nullptr), E_INVALIDARG);
  for (RECORD_KIND kind : {RECORD_KIND_SMS, RECORD_KIND_CONTACT, RECORD_KIND_CALL_LOG})
    EXPECT_EQ(storage->CreateDataBase(kind, RECORD_INDEX{0}), S_OK) << static_cast<DWORD>(kind);
  // A kind outside these three is refused with E_FAIL.
  EXPECT_EQ(storage->CreateDataBase(RECORD_KIND{0x20005}, RECORD_INDEX{0}), E_FAIL);
  WCHAR* id = nullptr;
  // This account holds no id, so GetId fails, while a null out pointer gives E_INVALIDARG.
  EXPECT_EQ(storage->GetId(&id), E_FAIL);
  EXPECT_EQ(storage->GetId(nullptr), E_INVALIDARG);
}

TEST_F(ServiceStorageTest, GetSettingHandsOutOnlyTheAccountDocument) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  // Seeded with a non-null sentinel so the test can see that a refused request writes null back.
  ISmartStore* setting = reinterpret_cast<ISmartStore*>(0x1);
  // Only SERVICE_STORAGE_SETTING_ACCOUNT is handed out. Other ids and a null out pointer return 0,
  // and success returns 1 with a reference the caller must release.
  EXPECT_EQ(storage->GetSetting(0x10002, &setting, 0), 0);
  EXPECT_EQ(setting, nullptr);
  EXPECT_EQ(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, nullptr, 0), 0);
  ASSERT_EQ(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, &setting, 0), 1);
  ASSERT_NE(setting, nullptr);
  setting->Release();
}

TEST_F(ServiceStorageTest, CheckPasswordIsExactAndRefusesEmptyPasswords) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  // No password stored: nothing matches, not even the empty text.
  EXPECT_EQ(storage->CheckPassword(u""), 0);
  EXPECT_EQ(storage->CheckPassword(u"x"), 0);
  SetCredentials(storage.Get(), u"alice@example.com", u"Secret1");
  struct Case {
    const WCHAR* text;
    BOOL expected;
  } cases[] = {{u"Secret1", 1}, {u"secret1", 0}, {u"SECRET1", 0}, {u"", 0}, {u"Secret", 0}, {u"Secret12", 0}, {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(storage->CheckPassword(c.text), c.expected);
}

TEST_F(ServiceStorageTest, ChangePasswordNeedsTheOldOne) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  SetCredentials(storage.Get(), u"alice@example.com", u"old-pass");
  // A wrong old password fails and leaves the stored password as it was, which the next line reads
  // straight from the document.
  EXPECT_EQ(storage->ChangePassword(u"wrong", u"new-pass"), E_FAIL);
  EXPECT_EQ(SettingString(Setting(storage.Get()).Get(), SETTING_ACCOUNT_PASSWORD), u"old-pass");
  EXPECT_EQ(storage->ChangePassword(u"old-pass", u"new-pass"), S_OK);
  EXPECT_EQ(storage->CheckPassword(u"new-pass"), 1);
  EXPECT_EQ(storage->CheckPassword(u"old-pass"), 0);
}

TEST_F(ServiceStorageTest, AccessCodeSizesAndAuthorize) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  SetCredentials(storage.Get(), u"alice@example.com", u"pass");
  // Sixteen U's plus the terminator. With a size of 0 the call reports the needed length 16 and
  // writes nothing.
  WCHAR untouched[17] = u"UUUUUUUUUUUUUUUU";
  EXPECT_EQ(storage->GetAccessCode(u"pass", untouched, 0), 16);
  EXPECT_EQ(std::u16string(untouched), u"UUUUUUUUUUUUUUUU");
  // A size of 15 is one short and gives -1. A null buffer, a wrong password and a null password
  // give -1 as well.
  EXPECT_EQ(storage->GetAccessCode(u"pass", untouched, 15), -1);
  EXPECT_EQ(storage->GetAccessCode(u"pass", nullptr, 16), -1);
  EXPECT_EQ(storage->GetAccessCode(u"wrong", untouched, 16), -1);
  EXPECT_EQ(storage->GetAccessCode(nullptr, untouched, 16), -1);
  const std::u16string code = AccessCode(storage.Get(), u"pass");
  ASSERT_EQ(code.size(), 16u);
  EXPECT_EQ(storage->Authorize(code.c_str()), 1);
  // A made-up 16-character code and a null code are both refused.
  EXPECT_EQ(storage->Authorize(u"0123456789ABCDEF"), 0);
  EXPECT_EQ(storage->Authorize(nullptr), 0);
}

TEST_F(ServiceStorageTest, PasswordChangeRetiresTheOldAccessCodeAtOnce) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  SetCredentials(storage.Get(), u"alice@example.com", u"pass");
  const std::u16string oldCode = AccessCode(storage.Get(), u"pass");
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  // The change is made inside a write scope, and right after its unlock the old code is refused
  // while the new code differs from it.
  ASSERT_EQ(storage->ChangePassword(u"pass", u"pass2"), S_OK);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(storage->Authorize(oldCode.c_str()), 0);
  const std::u16string newCode = AccessCode(storage.Get(), u"pass2");
  EXPECT_NE(newCode, oldCode);
  EXPECT_EQ(storage->Authorize(newCode.c_str()), 1);
}

TEST_F(ServiceStorageTest, PasswordChangedThroughAnotherManagerRetiresTheCodeOnReload) {
  auto first = OpenManager();
  AddAccount(first.Get(), u"alice");
  auto mine = Account(first.Get(), u"alice");
  SetCredentials(mine.Get(), u"alice@example.com", u"pass");
  const std::u16string oldCode = AccessCode(mine.Get(), u"pass");

  auto second = OpenManager();
  auto theirs = Account(second.Get(), u"alice");
  ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(theirs->ChangePassword(u"pass", u"other"), S_OK);
  ASSERT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);

  EXPECT_EQ(mine->Authorize(oldCode.c_str()), 1);  // not re-read yet
  // An empty reload scope is enough to pick up the other manager's committed password. After it
  // the old code fails and a code for "other" passes.
  ASSERT_EQ(mine->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(mine->Unlock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(mine->Authorize(oldCode.c_str()), 0);
  EXPECT_EQ(mine->Authorize(AccessCode(mine.Get(), u"other").c_str()), 1);
}

// Lock(kReload) reads the account again only when the file or the document in memory changed
// since this opener last read or committed it; a reload hands out a new document object.
TEST_F(ServiceStorageTest, LockWithReloadKeepsWhatItReadWhileNothingChanged) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  CreateSms(storage.Get());
  ASSERT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);  // the document changed in memory: read again
  ASSERT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
  // This is the document object that reload produced. Later steps compare object identity against
  // it to tell whether a reload happened.
  ComPtr<ISmartStore> read = Setting(storage.Get());

  // Its own durable scope that wrote a record.
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  const ComPtr<IDataBase> sms = AppendSms(storage.Get());
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  // A write scope right after a committed one, with nothing changed in between, keeps the same
  // document and the same database object, and the appended record is still there.
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(Setting(storage.Get()).Get(), read.Get());
  ComPtr<IDataBase> again;
  ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, again.Put(), 0), 1);
  EXPECT_EQ(again.Get(), sms.Get());
  EXPECT_EQ(again->GetRecordCount(), 1u);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);

  // A document changed through its own object and saved is read again, so what is built
  // from it (the authorization) is too.
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  // The write goes through the held document object inside a write scope, so the commit saves it
  // and the next reload hands out a new object.
  ASSERT_EQ(read->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, u"pass"), S_OK);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_NE(Setting(storage.Get()).Get(), read.Get());
  ASSERT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
  EXPECT_NE(AccessCode(storage.Get(), u"pass"), u"<failed>");
}

// Whatever another opener committed, and what this one changed in memory only, is read
// again by Lock(kReload) after this opener's own commit.
TEST_F(ServiceStorageTest, LockWithReloadSeesWhatChangedSinceItsOwnCommit) {
  auto first = OpenManager();
  AddAccount(first.Get(), u"alice");
  auto mine = Account(first.Get(), u"alice");
  SetCredentials(mine.Get(), u"alice@example.com", u"pass");
  CreateSms(mine.Get());
  auto second = OpenManager();
  auto theirs = Account(second.Get(), u"alice");
  // Each case pairs a change with a check. insideOwnScope decides whether the change runs while
  // this opener holds its write scope or after that scope has been committed.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::function<void()> check;
    bool insideOwnScope = false;  // the change comes while this opener holds the account
  };
  // Captured by reference, so the password case checks the code taken in the loop just before its
  // change.
  std::u16string code = AccessCode(mine.Get(), u"pass");
  const Case cases[] = {
      {"the other opener commits an e-mail",
       [&] {
         ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
         EXPECT_EQ(Setting(theirs.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"new@example.com"), S_OK);
         EXPECT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);
       },
       [&] { EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"new@example.com"); }},
      {"the other opener changes the password",
       [&] {
         ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
         EXPECT_EQ(theirs->ChangePassword(u"pass", u"other"), S_OK);
         EXPECT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);
       },
       [&] {
         EXPECT_EQ(mine->Authorize(code.c_str()), 0);
         EXPECT_EQ(mine->CheckPassword(u"other"), 1);
         EXPECT_EQ(mine->Authorize(AccessCode(mine.Get(), u"other").c_str()), 1);
       }},
      {"this opener changed the e-mail in memory only",
       [&] { EXPECT_EQ(Setting(mine.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"unsaved@example.com"), S_OK); },
       [&] { EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"new@example.com"); }},
      // The account mutex is the thread's again: the other opener's scope nests in this one's,
      // and this one's commit must not count what it never read as read.
      {"the other opener commits inside this opener's scope on the same thread",
       [&] {
         ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
         EXPECT_EQ(Setting(theirs.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"nested@example.com"), S_OK);
         EXPECT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);
         // This opener also appends a record inside the same scope, which then ends with kReload
         // instead of a flushing unlock.
         AppendSms(mine.Get());
       },
       [&] { EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"nested@example.com"); },
       true},
  };
  // The cases run in order and build on one another. The memory-only case expects the e-mail the
  // first case committed, because the reload throws away the unsaved one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A durable scope of its own first: what it read and wrote is what the file holds.
    ASSERT_EQ(mine->Lock(StorageLockMode::kWrite), S_OK);
    // Taken inside the scope for the nested case and taken again after the commit for the others,
    // so it names the document the reload must replace.
    ComPtr<ISmartStore> before = Setting(mine.Get());
    if (c.insideOwnScope) c.change();
    // Inside, no flush: a flush would save this opener's document over the other's.
    ASSERT_EQ(mine->Unlock(c.insideOwnScope ? StorageLockMode::kReload : StorageLockMode::kWrite), S_OK);
    // A fresh code for the password the document now holds, for the password case to retire.
    code = AccessCode(mine.Get(), SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_PASSWORD).c_str());
    if (!c.insideOwnScope) {
      before = Setting(mine.Get());
      c.change();
    }
    ASSERT_EQ(mine->Lock(StorageLockMode::kReload), S_OK);
    // Every reload in these cases must hand out a new document object.
    EXPECT_NE(Setting(mine.Get()).Get(), before.Get());
    c.check();
    ASSERT_EQ(mine->Unlock(StorageLockMode::kReload), S_OK);
  }
}

// A scope whose commit failed leaves copies ahead of the file: the next Lock reads again.
TEST_F(ServiceStorageTest, LockAfterAnUndoneScopeReadsTheAccountAgain) {
  testing_support::FaultFileIo io(m_root.Path());
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  CreateSms(storage.Get());
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  ComPtr<ISmartStore> before = Setting(storage.Get());

  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  const ComPtr<IDataBase> sms = AppendSms(storage.Get());
  // The first sync fails, so the commit of the appended record fails and Unlock returns an error.
  // Fired confirms the fault was actually hit.
  io.FailSync(1);
  EXPECT_NE(storage->Unlock(StorageLockMode::kWrite), S_OK);
  io.Disarm();
  ASSERT_TRUE(io.Fired());

  // The reload reads the file again: the document and the database object are new, and the
  // uncommitted append is gone.
  ASSERT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_NE(Setting(storage.Get()).Get(), before.Get());
  ComPtr<IDataBase> again;
  ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, again.Put(), 0), 1);
  EXPECT_NE(again.Get(), sms.Get());
  EXPECT_EQ(again->GetRecordCount(), 0u);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
}

TEST_F(ServiceStorageTest, UpdateEventMakesEveryOpenerOfTheAccountReadItAgain) {
  auto first = OpenManager();
  AddAccount(first.Get(), u"alice");
  auto mine = Account(first.Get(), u"alice");
  auto second = OpenManager();
  auto theirs = Account(second.Get(), u"alice");
  ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(Setting(theirs.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"new@example.com"), S_OK);
  ASSERT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);
  // Without a reload, this opener still sees the template's empty e-mail.
  EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"");

  // Registered after the storage's own handler, so called once that one has finished.
  platform::Event handled(true, false);
  // Captureless, so it converts to a plain function pointer. The context it receives is the event
  // to set.
  auto signal = [](void* context, IEvent*) -> HRESULT {
    static_cast<platform::Event*>(context)->Set();
    return S_OK;
  };
  ASSERT_EQ(mine->AddEventHandler(kServiceStorageManagerEventStorageUpdate, signal, &handled), S_OK);
  auto* event = new Utility::CEvent();
  ASSERT_EQ(event->Initialize(nullptr, kServiceStorageManagerEventStorageUpdate), S_OK);
  // Dispatched through the other opener, yet the update reaches this opener, whose storage reads
  // the account again before the test's handler signals.
  EXPECT_EQ(theirs->Dispatch(event), S_OK);
  event->Release();
  // Waits up to 10000 ms for the test's handler to run.
  ASSERT_EQ(handled.Wait(10000), platform::WAIT_OBJECT_0);
  EXPECT_EQ(mine->RemoveEventHandler(kServiceStorageManagerEventStorageUpdate, signal), S_OK);
  EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"new@example.com");
  // The handler let go of the account mutex.
  ASSERT_EQ(theirs->Lock(StorageLockMode::kRead), S_OK);
  EXPECT_EQ(theirs->Unlock(StorageLockMode::kRead), S_OK);
}

TEST_F(ServiceStorageTest, CreateDataBaseTwiceKeepsOneDatabase) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_OK);
  // A second create for the same kind and index returns S_FALSE instead of making another
  // database.
  EXPECT_EQ(storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_FALSE);
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  ComPtr<IDataBase> first, second, missing;
  ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, first.Put(), 0), 1);
  ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, second.Put(), 0), 1);
  EXPECT_EQ(first.Get(), second.Get());
  // Another index, a kind never created and a null out pointer each return 0.
  EXPECT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{1}, missing.Put(), 0), 0);
  EXPECT_EQ(storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_INDEX{0}, missing.Put(), 0), 0);
  EXPECT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, nullptr, 0), 0);
  // Eight SMS columns under "1.2".
  const DB_COLUMN_DESC* columns = nullptr;
  DWORD count = 0;
  ASSERT_EQ(first->GetFieldDescriptors(&columns, &count), S_OK);
  EXPECT_EQ(count, 8u);

  // The document names the table stream after the kind and the index.
  auto setting = Setting(storage.Get());
  WCHAR* path = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(setting->GetItemPath(SETTING_STORAGE_TYPE, nullptr, u"sms", &path, &capacity), S_OK);
  std::u16string parent = TakeText(path, capacity);
  WCHAR* file = nullptr;
  capacity = 0;
  // The data row for item "0" under the sms type path names the table stream "sms-0".
  ASSERT_EQ(setting->GetStringAt(SETTING_DATA_FILE, parent.c_str(), u"0", &file, &capacity), S_OK);
  EXPECT_EQ(TakeText(file, capacity), u"sms-0");
}

TEST_F(ServiceStorageTest, RecordsWrittenUnderTheLockAreSeenByANewManager) {
  {
    auto manager = OpenManager();
    AddAccount(manager.Get(), u"alice");
    auto storage = Account(manager.Get(), u"alice");
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_OK);
    ComPtr<IDataBase> sms;
    ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), 1);
    for (int i = 0; i < 3; ++i) {
      DWORD record = 0;
      ASSERT_EQ(sms->AppendRecord(&record), S_OK);
      ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      // The numbers end in 0, 1 and 2, so record 2 reads back later as 13800000002.
      const std::u16string number = u"1380000000" + std::u16string(1, WCHAR(u'0' + i));
      ASSERT_EQ(sms->SetFieldString(SMS_FIELD_NUMBER, number.data(), DWORD(number.size())), S_OK);
    }
    // Flushed before the unlock. The closing brace then releases this manager, so the next one
    // reads from the file.
    sms->Flush();
    ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
  auto manager = OpenManager();
  auto storage = Account(manager.Get(), u"alice");
  ComPtr<IDataBase> sms;
  ASSERT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), 1);
  ASSERT_EQ(sms->GetRecordCount(), 3u);
  ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, 2), S_OK);
  WCHAR* text = nullptr;
  DWORD length = 0;
  ASSERT_EQ(sms->GetFieldString(SMS_FIELD_NUMBER, &text, &length), S_OK);
  EXPECT_EQ(TakeText(text, length), u"13800000002");
}

TEST_F(ServiceStorageTest, AccountReleasedWhileItsHandlerWaitsForTheLockGoesAway) {
  auto first = OpenManager();
  AddAccount(first.Get(), u"alice");
  auto second = OpenManager();
  auto theirs = Account(second.Get(), u"alice");
  // Two objects for the same account, each obtained through a different manager.
  auto mine = Account(first.Get(), u"alice");
  // Watched here, as a program that shows the account watches it: its listener runs.
  ASSERT_EQ(mine->AddEventHandler(kServiceStorageEventCallLog, [](void*, IEvent*) { return S_OK; }, nullptr), S_OK);
  // This thread holds the account; the SMS event sends the other object's listener
  // into its handler, which waits for the account mutex.
  ASSERT_EQ(theirs->Lock(StorageLockMode::kRead), S_OK);
  auto* event = new Utility::CEvent();
  ASSERT_EQ(event->Initialize(nullptr, kServiceStorageEventSMS), S_OK);
  EXPECT_EQ(theirs->Dispatch(event), S_OK);
  event->Release();
  testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(300));  // to reach the lock
  // The last references go while the handler still waits: it gives up instead of
  // running later on a freed object.
  mine = nullptr;
  first = nullptr;
  // Unlocking lets the waiting handler take the mutex, which it must refuse now that its account
  // is gone.
  EXPECT_EQ(theirs->Unlock(StorageLockMode::kRead), S_OK);
  testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(300));  // a late handler would run now
  // A reload scope afterwards still locks and unlocks, so the handler did not keep hold of the
  // mutex.
  ASSERT_EQ(theirs->Lock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(theirs->Unlock(StorageLockMode::kReload), S_OK);
}

}  // namespace
}  // namespace service_storage_tests
