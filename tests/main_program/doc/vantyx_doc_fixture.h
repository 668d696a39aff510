// The document tests' fixture: a document over a fresh account storage in a temporary
// root, and a sink that records what the document shows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/vocabulary/record_fields.h"
#include "main_program/doc/vantyx_doc.h"

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/events/event.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/dl/library.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace vantyx_doc_testing {

namespace fs = std::filesystem;

using platform::ComPtr;
using testing_support::Ask;
using testing_support::ChildProcess;
using testing_support::Eventually;

// Account under which SetUp creates the storage and which the helper process is given.
constexpr char16_t kAccount[] = u"doc@example.com";

// Turns each sink call into a string. A mutex guards both lists, since the document's sink may be
// called from threads other than the test's. Waits go to their own list, so tests of hints never
// see them.
class RecordingSink : public IVantyxDocSink {
 public:
  void ShowServiceConnected() override { Add("connected"); }
  void ShowServiceDisconnected() override { Add("disconnected"); }
  void ShowAccountGone() override { Add("account gone"); }
  void SetSyncStatus(UINT id, const WCHAR* text) override {
    // An empty or missing text is marked "(no text)".
    Add("sync " + std::to_string(id) + (text && text[0] ? "" : " (no text)"));
  }
  void UpdateAllViews(intptr_t hint) override { Add("views " + std::to_string(hint)); }
  bool PostRefresh(intptr_t lParam) override {
    Add("refresh " + std::to_string(lParam));
    // Always reports the post as made.
    return true;
  }
  void PostMessageBox(UINT id, const WCHAR*) override { Add("box " + std::to_string(id)); }
  // The storage waits, apart from the other calls; `onWaitBegins` runs at each begin.
  void StorageWaitBegins() override {
    AddWait("wait begins");
    // Runs after the entry is recorded and with the mutex released, so the callback may itself
    // read the sink.
    if (onWaitBegins) onWaitBegins();
  }
  void StorageWaitEnds() override { AddWait("wait ends"); }
  std::function<void()> onWaitBegins;

  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(m_lock);
    // Returns the calls so far and leaves the list empty, so each check sees only what came after
    // the last Take.
    return std::exchange(m_calls, {});
  }
  std::vector<std::string> TakeWaits() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_waits, {});
  }

 private:
  void AddWait(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_waits.push_back(call);
  }
  void Add(const std::string& call) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_calls.push_back(call);
  }
  std::mutex m_lock;
  std::vector<std::string> m_calls;
  std::vector<std::string> m_waits;
};

using Calls = std::vector<std::string>;

// Dispatches a named event through the storage; the ASSERTs end only this helper, not the calling
// test.
inline void Raise(IServiceStorage* storage, const char16_t* name) {
  auto event = ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
  ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
  ASSERT_EQ(storage->Dispatch(event.Get()), S_OK);
}

inline SYSTEMTIME Day(WORD year, WORD month, WORD day, WORD hour = 0) {
  // Zeroed first, so minutes, seconds and the rest are 0.
  SYSTEMTIME t{};
  t.wYear = year;
  t.wMonth = month;
  t.wDay = day;
  t.wHour = hour;
  return t;
}

inline std::u16string Text(IDataBaseReadOnly* table, DWORD record, RECORD_FIELD field) {
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  OutText text;
  // A field that cannot be read gives "(none)" instead of failing the test.
  if (FAILED(table->GetFieldString(field, &text.pszText, &text.cchText))) return u"(none)";
  return text.Str();
}

inline INT Int(IDataBaseReadOnly* table, DWORD record, RECORD_FIELD field) {
  EXPECT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
  // Stays -1 if the read fails.
  INT value = -1;
  EXPECT_EQ(table->GetInt(field, &value), S_OK);
  return value;
}

class VantyxDocTest : public testing::Test {
 protected:
  void SetUp() override {
    // Creates the common documents, desktop and documents folders before the storage is created.
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    ASSERT_EQ(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                          u"/receive", u"code"),
              S_OK);
    // Uninitialises the storage after creating it, so the document binds to it from that state.
    CallServiceStorageUninitialize();
    m_helperFolder = m_root / "helper/";
    fs::create_directories(m_helperFolder);
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_helperFolder);
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    {
      CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
      // Both tables are opened under the write lock with TRUE, then the storage is bound again.
      for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CONTACT}) {
        auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type));
        ASSERT_TRUE(db);
      }
    }
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    // Drops the hints that setup caused, so each test starts with an empty sink.
    m_sink.Take();
  }
  void TearDown() override {
    // The document goes before the storage is uninitialised.
    m_doc.reset();
    CallServiceStorageUninitialize();
  }

  IServiceStorage* Storage() {
    // Keeps the returned reference in m_storage, so the pointer stays valid until the next call or
    // reset.
    m_storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    return m_storage.Get();
  }

  ChildProcess StartHelper() {
    ChildProcess child = ChildProcess::Start("doc_events_helper", {platform::Utf16ToUtf8(kAccount)});
    // The helper prints ready once it is running on the account.
    EXPECT_TRUE(child.WaitForLine("ready"));
    return child;
  }

  void AddSms(const std::u16string& number, const std::u16string& text, LONG folder) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    ASSERT_TRUE(lock.Locked());
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    ASSERT_TRUE(db);
    DWORD record = 0;
    ASSERT_EQ(db->AppendRecord(&record), S_OK);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(db->SetFieldString(SMS_FIELD_NUMBER, number.c_str(), DWORD(number.size())), S_OK);
    ASSERT_EQ(db->SetFieldString(SMS_FIELD_TEXT, text.c_str(), DWORD(text.size())), S_OK);
    ASSERT_EQ(db->SetInt64(SMS_FIELD_TIME, 1370765103000), S_OK);  // 2013-06-09 08:05:03 UTC
    // Folder 0 or less leaves the folder field unset.
    if (folder > 0) {
      ASSERT_EQ(db->SetLong(SMS_FIELD_FOLDER, folder), S_OK);
    }
    ASSERT_EQ(db->Flush(), S_OK);
  }

  void AddContact(const std::u16string& family, const std::u16string& given, const std::u16string& mobile) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    ASSERT_TRUE(lock.Locked());
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    ASSERT_TRUE(db);
    const ContactColumnEntry pairs[] = {{CONTACT_FIELD_NAME_FAMILY, family.c_str()},
                                        {CONTACT_FIELD_NAME_GIVEN, given.c_str()},
                                        {CONTACT_FIELD_MOBILE, mobile.c_str()}};
    // Saves the three name and number pairs as one contact.
    ASSERT_EQ(m_doc->SaveContactRecord(db.Get(), 0, pairs, 3, 1), S_OK);
  }

  testing_support::TempRoot m_root;
  std::string m_helperFolder;
  RecordingSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  ComPtr<IServiceStorage> m_storage;
};

// Copies the fake helper library into its own folder under the service helper's file name, loads
// it and looks up its two setters; the fixture fails if either is missing.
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

}  // namespace vantyx_doc_testing
