// Shared set-up of the data view tests: an account storage in a temporary root with SMS,
// call-log and contact databases, the document over it, a port that counts the
// synchronisations it is asked for, and a host that records what the view asks of it.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/views/call_log_view.h"
#include "main_program/views/sms_view.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/main_program/support/quiet_doc_sink.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace views_test {

using platform::ComPtr;

inline constexpr char16_t kAccount[] = u"views@example.com";

using QuietSink = testing_support::QuietDocSink;

class CountingPort : public CVantyxDocPort {
 public:
  using CVantyxDocPort::CVantyxDocPort;
  HRESULT SynchronizeAll() override {
    ++synchronisations;
    return S_OK;
  }
  BOOL IsDataChanged(DWORD) override { return changed.load() ? TRUE : FALSE; }
  HRESULT RefreshData(DWORD type) override {
    changed.store(false);
    ++refreshes;
    return CVantyxDocPort::RefreshData(type);
  }
  std::atomic<int> synchronisations{0};
  std::atomic<int> refreshes{0};
  std::atomic<bool> changed{false};
};

// A stand-in for the program's name order, which lives in the Qt kit: by the reading of a
// name's first character, its surname reading where the name's surname part holds it, then by
// the rest of the text. Characters not in its table come first, by their code.
inline NameCollation ReadingCollation() {
  return [](const SortName& a, const SortName& b) {
    static const std::map<char16_t, std::pair<std::u16string, std::u16string>> readings = {
        {u'查', {u"cha", u"zha"}},  {u'乐', {u"le", u"yue"}},      {u'单', {u"dan", u"shan"}},
        {u'曾', {u"ceng", u"zeng"}}, {u'张', {u"zhang", u"zhang"}}, {u'李', {u"li", u"li"}},
        {u'王', {u"wang", u"wang"}}};
    const auto key = [](const SortName& name) {
      if (name.text.empty()) return std::u16string();
      const auto found = readings.find(name.text[0]);
      if (found == readings.end()) return u"0" + std::u16string(name.text);
      return u"1" + (name.surname > 0 ? found->second.second : found->second.first) + u"|" +
             std::u16string(name.text.substr(1));
    };
    const std::u16string x = key(a), y = key(b);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
}

class FakeHost : public IDataViewHost {
 public:
  bool CreateTabControl(DWORD tab, int kind) override {
    if (failAt >= 0 && DWORD(failAt) == tab) return false;
    kinds[tab] = kind;
    visible[tab] = false;
    return true;
  }
  void DestroyTabControls() override {
    kinds.clear();
    visible.clear();
  }
  void ShowTabControl(DWORD tab, bool show) override { visible[tab] = show; }
  bool IsTabControlVisible(DWORD tab) override { return visible[tab]; }
  bool IsViewVisible() override { return viewVisible; }
  void SetItemCount(DWORD tab, DWORD count) override { itemCounts[tab] = count; }
  void SetSortMarker(DWORD tab, int column, bool ascending) override { markers[tab] = {column, ascending}; }
  int GetSortColumn(DWORD tab) override { return markers.count(tab) ? markers[tab].first : -1; }
  void InvalidateList(DWORD tab) override { invalidated.push_back(tab); }
  std::vector<DWORD> GetSelectedRows(DWORD tab) override { return selected[tab]; }
  void SelectRows(DWORD tab, const std::vector<DWORD>& rows) override { selected[tab] = rows; }
  void FillGrid(DWORD tab, std::vector<DataViewGridGroup> groups) override { grids[tab] = std::move(groups); }
  void PostRefresh(DWORD tab) override {
    std::lock_guard<std::mutex> guard(lock);
    refreshed.push_back(tab);
  }
  // Queued as the window queues it; the test runs the queue as the window's event loop would.
  void PostTabBuilt(DWORD tab) override {
    std::lock_guard<std::mutex> guard(lock);
    built.push_back(tab);
  }
  // Runs what the loaders posted (OnTabBuilt), on the calling thread; how many.
  size_t RunPosted(CDataView& view) {
    std::vector<DWORD> posted;
    {
      std::lock_guard<std::mutex> guard(lock);
      posted.swap(built);
    }
    for (DWORD tab : posted) view.OnTabBuilt(tab);
    return posted.size();
  }
  void SendToMainWindow(const wm::Sorted& message) override { Record(message.Pack()); }
  void SendToMainWindow(const wm::DetailPane& message) override { Record(message.Pack()); }
  void Record(const wm::PackedMessage& message) { sent.push_back({message.msg, message.wParam}); }
  void SetTimer(UINT id, DWORD period, bool oneShot) override { timers[id] = {period, oneShot}; }
  void KillTimer(UINT id) override { timers.erase(id); }
  void BeginWait() override {
    ++waits;
    ++waitsBegun;
  }
  void EndWait() override { --waits; }
  NameCollation MakeNameCollation() override { return collation; }

  int failAt = -1;
  bool viewVisible = true;
  NameCollation collation;  // what MakeNameCollation hands out
  std::map<DWORD, int> kinds;
  std::map<DWORD, bool> visible;
  std::map<DWORD, DWORD> itemCounts;
  std::map<DWORD, std::pair<int, bool>> markers;
  std::map<DWORD, std::vector<DWORD>> selected;
  std::map<DWORD, std::vector<DataViewGridGroup>> grids;
  std::vector<DWORD> invalidated;
  std::vector<std::pair<UINT, WPARAM>> sent;
  std::map<UINT, std::pair<DWORD, bool>> timers;
  int waits = 0;
  int waitsBegun = 0;  // BeginWait calls so far
  std::mutex lock;
  std::vector<DWORD> refreshed;
  std::vector<DWORD> built;  // posted OnTabBuilt calls not run yet
};

// Builds of hundreds of thousands of records take a while under the sanitisers on a loaded
// machine; the tests' second for one step of the GUI thread is far above a loader's slice.
inline constexpr std::chrono::milliseconds kBuildPatience = std::chrono::minutes(5);
inline constexpr std::chrono::milliseconds kLongestStep = std::chrono::seconds(1);

// Whether every tab of the view has its rows: none unloaded, none reloading.
inline bool AllTabsBuilt(CDataView& view) {
  for (DWORD tab = 0; tab < view.TabCount(); ++tab) {
    const int state = view.TabState(tab);
    if (state == TAB_UNLOADED || state == TAB_RELOADING) return false;
  }
  return true;
}

// Runs what the loaders post, as the GUI thread's loop would, until every tab has its rows.
inline bool WaitForBuilds(FakeHost& host, CDataView& view, std::chrono::milliseconds patience = kBuildPatience) {
  return testing_support::Eventually([&] { return host.RunPosted(view), AllTabsBuilt(view); }, patience);
}

// Chooses a tab as the window does, then runs what the loaders post until it shows its rows
// (a tab past the end: at once).
inline bool ChooseTab(FakeHost& host, CDataView& view, DWORD tab, LONG folder = -1) {
  view.SelectTab(tab, folder);
  return tab >= view.TabCount() || testing_support::Eventually(
                                       [&] { return host.RunPosted(view), view.TabState(tab) == TAB_SHOWN; },
                                       kBuildPatience);
}

// The GUI thread's side of a reload: runs what the loaders post until every tab of the view
// has its rows, then stops the loaders and runs the rest.
inline bool FinishReload(FakeHost& host, CDataView& view) {
  const bool built = WaitForBuilds(host, view);
  // A loader posts after it installed: once it ended, everything it posted is queued.
  view.StopLoaders();
  host.RunPosted(view);
  return built;
}

struct Sms {
  std::u16string number;
  std::u16string direction;
  std::u16string text;
  INT64 time = 0;
  LONG folder = -1;  // -1: none
  bool marked = false;
};

struct Call {
  std::u16string number;
  std::u16string type;  // empty: none
  UINT duration = 0;
  INT64 time = 0;
  LONG folder = -1;
  bool marked = false;
  bool noDuration = false;
};

class ViewTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Documents");
    ASSERT_EQ(ServiceStorageCreateStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr, u"/receive",
                                          u"code"),
              S_OK);
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_root / "helper/");
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    {
      CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
      for (DWORD type : {DOC_SOURCE_SMS, DOC_SOURCE_CALL_LOG, DOC_SOURCE_CONTACT})
        ASSERT_TRUE(ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, type)));
    }
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
    m_port = std::make_unique<CountingPort>(*m_doc);
  }
  void TearDown() override {
    m_port.reset();
    m_doc.reset();
    CallServiceStorageUninitialize();
  }

  IServiceStorage* Storage() {
    m_storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    return m_storage.Get();
  }

  // Contacts "姓n" with a mobile number each, written in one scope through the storage library.
  void FillContacts(DWORD first, DWORD count) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    ASSERT_TRUE(db);
    for (DWORD i = first; i < first + count; ++i) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
      const std::u16string family = u"姓" + n, mobile = u"139" + n;
      ASSERT_EQ(db->SetFieldString(CONTACT_FIELD_NAME_FAMILY, family.c_str(), DWORD(family.size())), S_OK);
      ASSERT_EQ(db->SetFieldString(CONTACT_FIELD_MOBILE, mobile.c_str(), DWORD(mobile.size())), S_OK);
    }
    ASSERT_EQ(db->Flush(), S_OK);
    ASSERT_EQ(lock.Commit(), S_OK);
  }

  void Add(const std::vector<Sms>& messages) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    ASSERT_TRUE(db);
    for (const Sms& m : messages) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      if (!m.number.empty()) {
        ASSERT_EQ(db->SetFieldString(SMS_FIELD_NUMBER, m.number.c_str(), DWORD(m.number.size())), S_OK);
      }
      if (!m.direction.empty()) {
        ASSERT_EQ(db->SetFieldString(SMS_FIELD_DIRECTION, m.direction.c_str(), DWORD(m.direction.size())), S_OK);
      }
      if (!m.text.empty()) {
        ASSERT_EQ(db->SetFieldString(SMS_FIELD_TEXT, m.text.c_str(), DWORD(m.text.size())), S_OK);
      }
      ASSERT_EQ(db->SetInt64(SMS_FIELD_TIME, m.time), S_OK);
      if (m.folder >= 0) {
        ASSERT_EQ(db->SetLong(SMS_FIELD_FOLDER, m.folder), S_OK);
      }
      if (m.marked) {
        ASSERT_TRUE(SUCCEEDED(db->MarkRecord(record)));
      }
    }
    ASSERT_EQ(db->Flush(), S_OK);
  }

  void Add(const std::vector<Call>& calls) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CALL_LOG));
    ASSERT_TRUE(db);
    for (const Call& c : calls) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      if (!c.number.empty()) {
        ASSERT_EQ(db->SetFieldString(CALL_FIELD_NUMBER, c.number.c_str(), DWORD(c.number.size())), S_OK);
      }
      if (!c.type.empty()) {
        ASSERT_EQ(db->SetFieldString(CALL_FIELD_TYPE, c.type.c_str(), DWORD(c.type.size())), S_OK);
      }
      if (!c.noDuration) {
        ASSERT_EQ(db->SetUInt(CALL_FIELD_DURATION, c.duration), S_OK);
      }
      ASSERT_EQ(db->SetInt64(CALL_FIELD_TIME, c.time), S_OK);
      if (c.folder >= 0) {
        ASSERT_EQ(db->SetLong(CALL_FIELD_FOLDER, c.folder), S_OK);
      }
      if (c.marked) {
        ASSERT_TRUE(SUCCEEDED(db->MarkRecord(record)));
      }
    }
    ASSERT_EQ(db->Flush(), S_OK);
  }

  void AddContact(const std::u16string& family, const std::u16string& given, const std::u16string& mobile,
                  const std::u16string& title = {}) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    ASSERT_TRUE(db);
    const ContactColumnEntry pairs[] = {{CONTACT_FIELD_NAME_FAMILY, family.c_str()},
                                        {CONTACT_FIELD_NAME_GIVEN, given.c_str()},
                                        {CONTACT_FIELD_MOBILE, mobile.c_str()},
                                        {CONTACT_FIELD_TITLE, title.c_str()}};
    ASSERT_EQ(m_doc->SaveContactRecord(db.Get(), 0, pairs, 4, 1), S_OK);
  }

  // The texts of one column of a list tab after showing it again.
  std::vector<std::u16string> Column(CRecordView& view, DWORD tab, DWORD column) {
    EXPECT_EQ(view.ShowTab(tab, TRUE), S_OK);
    std::vector<std::u16string> texts;
    for (DWORD row = 0; row < view.ShownRows(tab); ++row) {
      DataViewCell cell;
      view.GetCell(tab, row, column, &cell);
      texts.push_back(cell.text);
    }
    return texts;
  }

  testing_support::TempRoot m_root;
  QuietSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
  std::unique_ptr<CountingPort> m_port;
  ComPtr<IServiceStorage> m_storage;
  FakeHost m_host;
};

}  // namespace views_test
