// The contact synchronisation tests' fixture: an account in a fresh database file, the
// contact upload handler over a fake servlet, and the reply and field builders.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <cctype>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "common/vocabulary/storage_event_names.h"
#include "service_provider/base/service_contact.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/service_command_factory.h"
#include "service_provider/sync/service_command_contact_restore.h"
#include "service_provider/sync/service_command_contact_upload.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/fakes/fake_upload_sink.h"
#include "tests/service_provider/sync/sync_test_support.h"
#include "tests/support/fixed_clock.h"
#include "tests/support/one_account_test.h"
#include "tests/support/temp_root.h"

namespace contact_sync_testing {

using namespace sync_testing;
using testing_support::FakeServlet;

constexpr const char* kPasswordMd5 = "5ebe2294ecd0e0f08eab7690d2a6ee69";  // MD5 of "secret"
constexpr const char* kPassStamp = "20261212210509000";                   // the fixed clock's time stamp

// Base64 written out by hand.
constexpr const char* kB64Alice = "QWxpY2U=";
constexpr const char* kB64Bob = "Qm9i";
constexpr const char* kB64Carol = "Q2Fyb2w=";
constexpr const char* kB64Dave = "RGF2ZQ==";
constexpr const char* kB64Mobile1 = "MTM4MDAwMDAwMDA=";  // 13800000000
constexpr const char* kB64Mobile2 = "MTM5MDAwMDAwMDA=";  // 13900000000
constexpr const char* kB64Email = "YUBiLmM=";            // a@b.c

inline const WCHAR* const kWatched[] = {
    kServiceStorageEventSynchronzeRunning,
    kServiceStorageEventSynchronzeContactFinish,
    kServiceStorageEventSynchronzeCONTACTFail,
    kServiceStorageEventContact,
};

using Fields = std::map<RECORD_FIELD, std::u16string>;

inline std::string Item(int mimetype, bool del, const std::string& value) {
  return R"({"mimetype":)" + std::to_string(mimetype) + R"(,"del":)" + (del ? "true" : "false") + R"(,"value":{)" +
         value + "}}";
}
inline std::string Number(bool del, const char* number, const char* typeB64) {
  return Item(5, del, std::string(R"("NUMBER":")") + number + R"(","TYPE":")" + typeB64 + R"(")");
}
inline std::string Entry(const char* name, const std::vector<std::string>& items) {
  std::string list;
  for (const std::string& item : items) list += (list.empty() ? "" : ",") + item;
  return std::string(R"({"displayname":")") + name + R"(","params":[)" + list + "]}";
}
inline std::string Reply(unsigned version, const std::vector<std::string>& entries) {
  std::string list;
  for (const std::string& entry : entries) list += (list.empty() ? "" : ",") + entry;
  return R"([{"result":0},{"version":)" + std::to_string(version) + R"(,"params":[)" + list + "]}]";
}

// Another user of the account, as the main program: until stopped it takes the account's
// write lock again and again, and while holding it deletes the first record when its name
// starts with `fillerPrefix` (every `deleteEvery` rounds, so that the records after it move
// down) or reads the last record. With `rotate`, every `deleteEvery` rounds it moves the
// first record, whatever its name, to the end (a copy appended, the record deleted), as a
// program that sorts again and again: the records never stop moving.
class AccountUser {
 public:
  AccountUser(IServiceStorage* storage, char fillerPrefix, int deleteEvery = 5, bool rotate = false)
      : m_storage(storage), m_prefix(fillerPrefix), m_every(deleteEvery), m_rotate(rotate) {
    m_thread = std::thread([this] { Run(); });
  }
  ~AccountUser() { Stop(); }
  void Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
  }
  int Deleted() const { return m_deleted; }

 private:
  void Run() {
    while (!m_stop) {
      if (m_storage->Lock(StorageLockMode::kWrite) != S_OK) {
        ADD_FAILURE() << "lock";
        return;
      }
      ++m_rounds;
      {
        ComPtr<IDataBase> database;
        if (m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
          const DWORD count = database->GetRecordCount();
          if (count && database->MoveTo(DB_MOVE_BEGIN, 0) == S_OK && m_rounds % m_every == 0 &&
              (m_rotate || FieldText(database.Get(), CONTACT_FIELD_NAME_GIVEN).rfind(m_prefix, 0) == 0)) {
            if (m_rotate) CopyFirstToTheEnd(database.Get());
            EXPECT_EQ(database->DeleteRecord(0), S_OK);
            ++m_deleted;
          } else if (count && database->MoveTo(DB_MOVE_BEGIN, LONG(count - 1)) == S_OK) {
            FieldText(database.Get(), CONTACT_FIELD_EMAIL);
          }
          database->Flush();
        }
      }
      m_storage->Unlock(StorageLockMode::kWrite);
      std::this_thread::yield();
    }
  }

  static void CopyFirstToTheEnd(IDataBase* database) {
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    std::vector<std::u16string> texts;
    for (const CONTACT_FIELD field : kCopied) texts.push_back(platform::Utf8ToUtf16(FieldText(database, field)));
    INT flags = 0;
    database->GetInt(CONTACT_FIELD_FLAGS, &flags);
    DWORD record = 0;
    ASSERT_EQ(database->AppendRecord(&record), S_OK);
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    for (size_t i = 0; i < std::size(kCopied); ++i)
      if (!texts[i].empty()) EXPECT_EQ(database->SetFieldString(kCopied[i], texts[i].c_str(), DWORD(texts[i].size())), S_OK);
    EXPECT_EQ(database->SetInt(CONTACT_FIELD_FLAGS, flags), S_OK);
  }
  static constexpr CONTACT_FIELD kCopied[] = {CONTACT_FIELD_NAME_GIVEN, CONTACT_FIELD_EMAIL, CONTACT_FIELD_ID};

  IServiceStorage* m_storage;
  const char m_prefix;
  const int m_every;
  const bool m_rotate;
  std::atomic<bool> m_stop{false};
  int m_rounds = 0;
  int m_deleted = 0;
  std::thread m_thread;  // last: started once the members above are made
};

// Appends `count` contacts named `prefix` + number from `first` on, each with an e-mail
// (name@example.com) and the flags `flags(number)`, under one lock.
template <class Flags>
void AppendNamedContacts(IServiceStorage* storage, const char* prefix, DWORD first, DWORD count, Flags flags) {
  ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
  ComPtr<IDataBase> database;
  if (!storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
    ASSERT_EQ(storage->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX), S_OK);
    ASSERT_TRUE(storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
  }
  for (DWORD i = first; i < first + count; ++i) {
    DWORD record = 0;
    ASSERT_EQ(database->AppendRecord(&record), S_OK);
    ASSERT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    const std::u16string name = platform::Utf8ToUtf16(prefix + std::to_string(i));
    const std::u16string email = name + u"@example.com";
    ASSERT_EQ(database->SetFieldString(CONTACT_FIELD_NAME_GIVEN, name.c_str(), DWORD(name.size())), S_OK);
    ASSERT_EQ(database->SetFieldString(CONTACT_FIELD_EMAIL, email.c_str(), DWORD(email.size())), S_OK);
    ASSERT_EQ(database->SetInt(CONTACT_FIELD_FLAGS, flags(i)), S_OK);
  }
  ASSERT_EQ(database->Flush(), S_OK);
  database = nullptr;
  ASSERT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
}

class ContactSyncTest : public testing_support::OneAccountTest {
 protected:
  void SetUp() override {
    OneAccountTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting;
    ASSERT_EQ(m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0), 1);
    EXPECT_EQ(setting->SetString(0x10001, nullptr, u"a@example.com"), S_OK);
    EXPECT_EQ(setting->SetString(0x10002, nullptr, u"secret"), S_OK);
    EXPECT_EQ(setting->SetString(0x10003, nullptr, u"00-11-22-33-44-55"), S_OK);
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
    for (const WCHAR* name : kWatched) ASSERT_EQ(m_storage->AddEventHandler(name, EventLog::Record, &m_events), S_OK);
    m_session = ComPtr<IServicesProvider>::Attach(new FakeSession(m_storage.Get()));
    m_handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactUpload::Create(m_session.Get()));
    ASSERT_TRUE(m_handler);
  }
  void TearDown() override {
    m_handler = nullptr;
    m_session = nullptr;
    if (m_storage) {
      for (const WCHAR* name : kWatched) m_storage->RemoveEventHandler(name, EventLog::Record);
    }
    OneAccountTest::TearDown();
  }

  CServiceCommandContactUpload* Handler() { return static_cast<CServiceCommandContactUpload*>(m_handler.Get()); }

  HRESULT Command(const WCHAR* name = u"SYNC_CONTACTS") {
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    DWORD action = 0;
    const HRESULT hr = m_handler->RecieveCommand(name, document.Get(), nullptr, &action, nullptr);
    EXPECT_EQ(action, 0u);
    return hr;
  }

  void Raise(const WCHAR* name) {
    auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
    ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
    ASSERT_EQ(m_storage->Dispatch(event.Get()), S_OK);
  }

  // Appends a contact; its record number.
  DWORD AddContact(const Fields& fields, INT flags) {
    EXPECT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<IDataBase> database;
    if (!m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
      EXPECT_EQ(m_storage->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX), S_OK);
      EXPECT_TRUE(m_storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0));
    }
    DWORD record = 0;
    EXPECT_EQ(database->AppendRecord(&record), S_OK);
    EXPECT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    for (const auto& [field, text] : fields) {
      EXPECT_EQ(database->SetFieldString(field, text.c_str(), DWORD(text.size())), S_OK);
    }
    EXPECT_EQ(database->SetInt(CONTACT_FIELD_FLAGS, flags), S_OK);
    EXPECT_EQ(database->Flush(), S_OK);
    EXPECT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
    return record;
  }

  // The contact database, reloaded from the file, with the account lock held while the
  // view lives. The table and its current record are shared: the handler's check of a
  // contact event (IsUpdateNeeded, on the listener thread) walks the same records, so a
  // MoveTo and the reads after it hold the lock. Nothing that needs the listener is waited
  // for while a view is open: its handlers wait for the lock.
  class ContactsView {
   public:
    explicit ContactsView(IServiceStorage* storage) : m_lock(storage, StorageLockMode::kReload) {
      EXPECT_EQ(m_lock.Result(), S_OK);
      if (m_lock.Locked()) storage->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, m_database.Put(), 0);
    }
    ContactsView(const ContactsView&) = delete;
    ContactsView& operator=(const ContactsView&) = delete;
    IDataBase* Get() const { return m_database.Get(); }
    IDataBase* operator->() const { return m_database.Get(); }
    explicit operator bool() const { return bool(m_database); }

   private:
    CStorageLockGuard<IServiceStorage> m_lock;
    ComPtr<IDataBase> m_database;  // released before the lock
  };
  ContactsView Contacts() { return ContactsView(m_storage.Get()); }

  std::vector<INT> AllFlags() {
    std::vector<INT> flags;
    auto database = Contacts();
    if (!database) return flags;
    for (DWORD i = 0; i < database->GetRecordCount(); ++i) {
      EXPECT_EQ(database->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
      INT value = -1;
      database->GetInt(CONTACT_FIELD_FLAGS, &value);
      flags.push_back(value);
    }
    return flags;
  }

  std::string Text(DWORD record, RECORD_FIELD field) {
    auto database = Contacts();
    if (!database || database->MoveTo(DB_MOVE_BEGIN, LONG(record)) != S_OK) return "<no record>";
    return FieldText(database.Get(), field);
  }

  std::string Setting(DWORD id) {
    ComPtr<ISmartStore> setting;
    if (m_storage->Lock(StorageLockMode::kReload) != S_OK) return "<lock>";
    std::string text = "<none>";
    if (m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) {
      WCHAR* value = nullptr;
      DWORD capacity = 0;
      if (SUCCEEDED(setting->GetString(id, nullptr, &value, &capacity)) && value) text = Utf8(value);
      delete[] value;
    }
    m_storage->Unlock(StorageLockMode::kReload);
    return text;
  }

  // The stored contact version.
  std::string Version() {
    ComPtr<ISmartStore> setting;
    if (m_storage->Lock(StorageLockMode::kReload) != S_OK) return "<lock>";
    std::string text = "<none>";
    UINT version = 0;
    if (m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0) &&
        SUCCEEDED(setting->GetUInt(0x10013, nullptr, &version))) {
      text = std::to_string(version);
    }
    m_storage->Unlock(StorageLockMode::kReload);
    return text;
  }

  // The data object of the last request, as the servlet decodes it.
  Json::Value LastData(const FakeServlet& servlet) {
    const auto requests = servlet.Requests();
    if (requests.empty()) return {};
    const std::string* data = requests.back().Field("data");
    if (!data) return {};
    Json::Value root;
    Json::Reader reader;
    if (!reader.parse(*data, root) || !root.isArray() || root.size() != 2) return {};
    return root[1];
  }

  FakeServlet m_servlet;
  ScopedEnv m_host{"VANTYX_SERVLET_HOST", "127.0.0.1"};
  ScopedEnv m_port{"VANTYX_SERVLET_PORT", std::to_string(m_servlet.Port())};
  testing_support::ScopedFixedClock m_clock{SYSTEMTIME{2026, 12, 6, 12, 21, 5, 9, 0}};
  EventLog m_events;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_handler;
};

}  // namespace contact_sync_testing
