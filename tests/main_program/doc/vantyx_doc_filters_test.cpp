// The document: time filter, find text, favourite folders and teardown.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/interfaces/storage_lock.h"
#include "common/vocabulary/record_fields.h"
#include "tests/main_program/doc/vantyx_doc_fixture.h"

namespace {

using namespace vantyx_doc_testing;

// SetTimeFilter answers 0 when it takes a bound, 2 when the end would fall before the start and 1
// when the start would fall after the end; a null bound keeps the current one, and a refused bound
// changes nothing and sends no hint.
TEST_F(VantyxDocTest, TimeFilterRefusalsChangeNothing) {
  const SYSTEMTIME start = Day(2014, 1, 10), end = Day(2014, 1, 20);
  const SYSTEMTIME before = Day(2014, 1, 5), after = Day(2014, 1, 25);
  EXPECT_EQ(m_doc->SetTimeFilter(&start, nullptr), 0);
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
  EXPECT_EQ(m_doc->SetTimeFilter(nullptr, &before), 2);
  // Setting the start it already has is accepted but sends no hint, as the empty sink below shows.
  EXPECT_EQ(m_doc->SetTimeFilter(&start, nullptr), 0);
  EXPECT_EQ(m_sink.Take(), Calls{});
  EXPECT_EQ(m_doc->SetTimeFilter(nullptr, &end), 0);
  EXPECT_EQ(m_doc->SetTimeFilter(&after, nullptr), 1);
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
  struct Inside {
    SYSTEMTIME time;
    int outside;
  };
  // Bounds are inclusive and compare the full time: 23:00 the day before the start is outside, the
  // end at midnight is inside, and 01:00 that same day is outside.
  for (const Inside& c : {Inside{Day(2014, 1, 9, 23), 1}, Inside{start, 0}, Inside{Day(2014, 1, 15), 0},
                          Inside{end, 0}, Inside{Day(2014, 1, 20, 1), 1}, Inside{before, 1}, Inside{after, 1}})
    EXPECT_EQ(m_doc->IsOutsideTimeFilter(&c.time), c.outside) << c.time.wDay << " " << c.time.wHour;
  // A missing time counts as outside.
  EXPECT_EQ(m_doc->IsOutsideTimeFilter(nullptr), 1);
  EXPECT_TRUE(m_doc->IsFilterActive());
  m_doc->ClearTimeFilter();
  EXPECT_FALSE(m_doc->IsFilterActive());
  EXPECT_EQ(m_sink.Take(), Calls{"views 1"});
}

TEST_F(VantyxDocTest, AFindTextChangedOnlyInLetterCaseSendsNoHint) {
  EXPECT_EQ(m_doc->SetFindText(u"Zhang"), S_OK);
  // Differs from Zhang only in letter case, so no hint is sent.
  EXPECT_EQ(m_doc->SetFindText(u"zHANG"), S_OK);
  EXPECT_TRUE(m_doc->IsFindActive());
  EXPECT_EQ(m_doc->SetFindText(u"li"), S_OK);
  EXPECT_EQ(m_doc->SetFindText(u""), S_OK);
  EXPECT_EQ(m_doc->SetFindText(nullptr), S_OK);
  EXPECT_FALSE(m_doc->IsFindActive());
  // Three hints: Zhang, li and the empty text; nullptr after the empty text changes nothing.
  EXPECT_EQ(m_sink.Take(), (Calls{"views 1", "views 1", "views 1"}));
}

// A load holds the views' lock while it filters: the find text and the time filter change
// only after it, and the views hear of the change once it is made.
TEST_F(VantyxDocTest, FilterChangesWaitForALoadInProgress) {
  const SYSTEMTIME start = Day(2014, 1, 10);
  std::atomic<int> done{0};
  std::thread gui;
  {
    // Held here as a load holds it, the views' lock blocks each setter on the other thread until
    // this scope ends.
    platform::AutoLock load(m_doc->ViewsLock());
    gui = std::thread([&] {
      EXPECT_EQ(m_doc->SetFindText(u"Zhang"), S_OK);
      done = 1;
      EXPECT_EQ(m_doc->SetTimeFilter(&start, nullptr), 0);
      done = 2;
      m_doc->ClearTimeFilter();
      done = 3;
    });
    testing_support::GiveOtherThreadsTime();
    // done still 0 shows the first setter has not returned while the lock is held.
    EXPECT_EQ(done.load(), 0);
    EXPECT_FALSE(m_doc->IsFindActive());
    EXPECT_EQ(m_sink.Take(), Calls{});
  }
  gui.join();
  EXPECT_EQ(done.load(), 3);
  EXPECT_TRUE(m_doc->IsFindActive());
  // Each of the three changes sends its hint once the lock is free.
  EXPECT_EQ(m_sink.Take(), (Calls{"views 1", "views 1", "views 1"}));
}

// The storage is bound again after a synchronisation only between loads.
TEST_F(VantyxDocTest, ARebindWaitsForALoadInProgress) {
  std::atomic<bool> done{false};
  std::thread gui;
  {
    platform::AutoLock load(m_doc->ViewsLock());
    gui = std::thread([&] {
      // Blocks on the views' lock held above.
      EXPECT_EQ(m_doc->BindStorage(), S_OK);
      done = true;
    });
    testing_support::GiveOtherThreadsTime();
    EXPECT_FALSE(done.load());
  }
  gui.join();
  EXPECT_TRUE(done.load());
}

TEST_F(VantyxDocTest, FavouriteFoldersKeepTheirIdsAndTheirRecords) {
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  ASSERT_TRUE(lock.Locked());
  // Ids start at 1 in each kind; a name already used in the kind, compared without letter case, is
  // refused with -1.
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Work"), 1);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"wORK"), -1);
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"SMS", u"WORK"), 1);
  // A null name finds the root, id 0.
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"sms", nullptr), 0);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Home"), 2);
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Trip"), 3);
  // Each kind numbers its folders on its own.
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"call_log", u"Work"), 1);
  // A kind holding a quote and a bracket is refused.
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"other\"]", u"Work"), -1);
  EXPECT_EQ(m_doc->DeleteFavoriteFolder(u"sms", u"trip"), S_OK);
  // Id 3 of the deleted Trip is not reused: the next folder gets 4.
  EXPECT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Fun"), 4);
  EXPECT_EQ(m_doc->RenameFavoriteFolder(u"HOME", u"House", u"sms"), S_OK);
  WCHAR** names = nullptr;
  DWORD count = 0;
  ASSERT_EQ(m_doc->GetFavoriteFolders(u"sms", &names, &count), S_OK);
  std::vector<std::u16string> listed;
  for (DWORD i = 0; i < count; ++i) {
    listed.emplace_back(names[i]);
    // The caller frees each name and then the array with delete[].
    delete[] names[i];
  }
  delete[] names;
  // Listed in creation order; the rename keeps House in Home's place.
  EXPECT_EQ(listed, (std::vector<std::u16string>{u"Work", u"House", u"Fun"}));
}

TEST_F(VantyxDocTest, ADeletedFoldersRecordsLeaveItAndCountsFollowTheFilter) {
  // Two records go to folder 1 and one to folder 2; folder 0 leaves the folder field unset.
  AddSms(u"13800000001", u"hello", 1);
  AddSms(u"13800000002", u"world", 1);
  AddSms(u"13800000003", u"hello again", 2);
  AddSms(u"13800000004", u"none", 0);
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  ASSERT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"One"), 1);
  ASSERT_EQ(m_doc->CreateFavoriteFolder(u"sms", u"Two"), 2);
  ASSERT_EQ(m_doc->SetFindText(u"hello"), S_OK);
  _tagFAVORITE_FOLDER_DATA_INFO* infos = nullptr;
  DWORD count = 0;
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 2u);
  // Folder 1 holds hello and world, of which only hello matches the find text; folder 2 holds
  // hello again, which matches.
  EXPECT_EQ((std::vector<DWORD>{infos[0].dwFolder, infos[0].cRecords, infos[0].cVisible}),
            (std::vector<DWORD>{1, 2, 1}));
  EXPECT_EQ((std::vector<DWORD>{infos[1].dwFolder, infos[1].cRecords, infos[1].cVisible}),
            (std::vector<DWORD>{2, 1, 1}));
  delete[] infos;

  ASSERT_EQ(m_doc->DeleteFavoriteFolder(u"sms", u"one"), S_OK);
  // Attach takes over the reference the document returns.
  auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  ASSERT_TRUE(sms);
  // Deleting the folder keeps all four records; the first two only lose their folder field.
  ASSERT_EQ(sms->GetRecordCount(), 4u);
  for (DWORD i : {0u, 1u}) {
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
    EXPECT_FALSE(sms->HasField(SMS_FIELD_FOLDER));
  }
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(infos[0].dwFolder, 2u);
  delete[] infos;
}

TEST_F(VantyxDocTest, TheRootEntryCountsWithoutAnyNamedFolder) {
  AddSms(u"13800000001", u"filed at the root", 0);
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  {
    auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    ASSERT_TRUE(sms);
    ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(sms->SetLong(SMS_FIELD_FOLDER, 0), S_OK);
    ASSERT_EQ(sms->Flush(), S_OK);
  }
  _tagFAVORITE_FOLDER_DATA_INFO* infos = nullptr;
  DWORD count = 0;
  // S_FALSE: the record sits at folder 0 but the kind has no element yet.
  EXPECT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_FALSE);  // no kind element yet
  // Filing at the root asks for folder 0 first, which makes the kind element.
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"sms", nullptr), 0);
  ASSERT_EQ(m_doc->GetFavoriteFolderInfos(u"sms", &infos, &count), S_OK);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ((std::vector<DWORD>{infos[0].dwFolder, infos[0].cRecords}), (std::vector<DWORD>{0, 1}));
  delete[] infos;
}

// Reads each shared-folder setting as path|send|disabled text, in the order the setting lists
// them.
std::vector<std::string> SharedFolders(CVantyxDoc* doc) {
  const auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
  const auto setting = AccountSetting(storage.Get());
  std::vector<std::string> folders;
  OutText key;
  for (BOOL more = setting->GetFirstItem(0x20012, nullptr, &key.pszText, &key.cchText); more;
       more = setting->GetNextItem(&key.pszText, &key.cchText)) {
    const std::u16string id = key.Str();
    OutText path, send;
    // Preset to 9 so an entry without the value shows as 9.
    UINT disabled = 9;
    setting->GetStringAt(0x20014, nullptr, id.c_str(), &path.pszText, &path.cchText);
    setting->GetStringAt(0x20015, nullptr, id.c_str(), &send.pszText, &send.cchText);
    setting->GetUIntAt(0x20016, nullptr, id.c_str(), &disabled);
    folders.push_back(platform::Utf16ToUtf8(path.Str() + u"|" + send.Str() + u"|") + std::to_string(disabled));
  }
  return folders;
}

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

TEST_F(VantyxDocTest, APublicPathAddedAgainIsReEnabledNotDuplicated) {
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  const size_t defaults = SharedFolders(m_doc.get()).size();
  // Emptying the list first makes the listing below begin from nothing.
  ASSERT_EQ(m_doc->RemoveAllPublicPaths(), S_OK);
  EXPECT_TRUE(PublicPaths(m_doc.get()).empty());
  ASSERT_EQ(m_doc->AddPublicPath(u"/data/Music/"), S_OK);
  ASSERT_EQ(m_doc->AddPublicPath(u"/"), S_OK);
  // A trailing slash is dropped except from the root path.
  EXPECT_EQ(PublicPaths(m_doc.get()), (std::vector<std::u16string>{u"/data/Music", u"/"}));
  ASSERT_EQ(m_doc->RemoveAllPublicPaths(), S_OK);
  ASSERT_EQ(m_doc->AddPublicPath(u"/data/Music"), S_OK);
  EXPECT_EQ(PublicPaths(m_doc.get()), (std::vector<std::u16string>{u"/data/Music"}));
  // Remove-all only disables the entries: the settings still hold both after the default ones,
  // Music re-enabled with 0 and the root left disabled with 1, and Music's send name is its last
  // path part.
  std::vector<std::string> folders = SharedFolders(m_doc.get());
  ASSERT_EQ(folders.size(), defaults + 2);
  EXPECT_EQ(folders[defaults], "/data/Music|Music|0");
  EXPECT_EQ(folders[defaults + 1], "/|/|1");
}

TEST_F(VantyxDocTest, TeardownWhileEventsFireIsClean) {
  ChildProcess helper = StartHelper();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Bound while calm: a listener rebuilt under a storm of a watched event may wait long
    // for its turn. Torn down while the events fire.
    ASSERT_EQ(Ask(helper, "storm"), "storming");
    // Waits until the storm has reached the document as a change of the SMS data.
    ASSERT_TRUE(Eventually([&] { return m_doc->IsDataChanged(DOC_SOURCE_SMS) != FALSE; }));
    // The fixture's storage reference goes before the document.
    m_storage.Reset();
    m_doc.reset();
    ASSERT_EQ(Ask(helper, "calm"), "calm");
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_helperFolder);
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
  }
  // The helper ends on quit without answering, and must exit with 0.
  EXPECT_EQ(Ask(helper, "quit"), "(no answer)");
  EXPECT_EQ(helper.Wait(), 0);
}

}  // namespace
