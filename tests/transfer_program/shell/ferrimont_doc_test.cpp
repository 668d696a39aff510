/*
 * Tests CFerrimontDoc against a real account database in a temporary root: picking the default
 * account, locking it, and reading and changing its shared-folder list. Accounts are made with
 * CreateLocalAccount, each gets its default flag written and saved, and the storage library is
 * then shut down so a document opens the manager afresh with OpenStorageManager and binds with
 * FindDefaultStorage. Folder lists are read back from the account setting under a lock and printed
 * as one line for comparison. Further cases use a helper process that holds the account's lock,
 * and replace the database under a bound document.
 */
#include "transfer_program/shell/ferrimont_doc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/app_data_folder.h"
#include "tests/support/database_aside.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/storage_wait_log.h"
#include "transfer_program/shell/local_account.h"

namespace fs = std::filesystem;

namespace {

using platform::ComPtr;

std::string Utf8(const std::u16string& text) { return platform::Utf16ToUtf8(text); }

// "(none)" stands for no storage, so the table can compare unbound documents by name too.
std::string NameOf(IServiceStorage* storage) {
  if (!storage) return "(none)";
  OutText name;
  storage->GetName(&name.pszText, &name.cchText);
  return Utf8(name.Str());
}

// "@max_id id:path:send:disable ..." of the document's folder list.
std::string Folders(ISmartStore* s) {
  // -1 is what gets printed if GetInt leaves the value untouched.
  INT maxId = -1;
  s->GetInt(0x20011, nullptr, &maxId);
  std::string line = std::to_string(maxId);
  OutText key;
  // Each key is a folder id; the two string fields are read at that id, with "(none)" where one is
  // missing.
  for (BOOL more = s->GetFirstItem(0x20012, nullptr, &key.pszText, &key.cchText); more;
       more = s->GetNextItem(&key.pszText, &key.cchText)) {
    const std::u16string id = key.Str();
    line += ' ';
    line += Utf8(id);
    for (DWORD field : {0x20014u, 0x20015u}) {
      OutText text;
      line += ':';
      line += SUCCEEDED(s->GetStringAt(field, nullptr, id.c_str(), &text.pszText, &text.cchText)) ? Utf8(text.Str())
                                                                                                 : "(none)";
    }
    // 9 is neither 0 nor 1, so a folder with no disable value shows as 9 instead of passing for
    // enabled.
    UINT disable = 9;
    s->GetUIntAt(0x20016, nullptr, id.c_str(), &disable);
    line += ':';
    line += std::to_string(disable);
  }
  return line;
}

std::vector<std::string> Shared(CFerrimontDoc& doc) {
  WCHAR** paths = nullptr;
  // count starts at 99 so a call that leaves it unset shows up; each path and then the array are
  // freed with delete[], and an empty result must hand back no array.
  DWORD count = 99;
  EXPECT_EQ(doc.GetSharedFolders(&paths, &count), S_OK);
  std::vector<std::string> list;
  for (DWORD i = 0; i < count; ++i) {
    list.push_back(Utf8(paths[i]));
    delete[] paths[i];
  }
  if (count == 0) {
    EXPECT_EQ(paths, nullptr);
  }
  delete[] paths;
  return list;
}

class FerrimontDocTest : public testing::Test {
 protected:
  void SetUp() override {
    // The temporary root gives fresh common-documents and home folders; Desktop and Documents are
    // made so new accounts get those two special folders.
    fs::create_directories(platform::CommonDocumentsFolder());
    m_home = platform::UserHomeFolder();
    fs::create_directories(m_home + "/Desktop");
    fs::create_directories(m_home + "/Documents");
  }
  // Shutting the library down after each test keeps its open database from carrying into the next
  // one.
  void TearDown() override { CallServiceStorageUninitialize(); }

  void CreateAccounts(std::vector<std::pair<std::u16string, UINT>> accounts) {
    for (const auto& [name, isDefault] : accounts) {
      // Every account is created with the same details; only the default flag differs, written
      // under a write lock and saved.
      ASSERT_EQ(CreateLocalAccount(m_state, name.c_str(), u"pw", u"00-1A-2B-3C-4D-5E", u"U", u"PC-1", nullptr,
                                   u"/receive", nullptr),
                S_OK);
      ComPtr<IServiceStorageManager> manager;
      ASSERT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
      ComPtr<IServiceStorage> storage;
      ASSERT_EQ(manager->GetStorage(name.c_str(), 0, storage.Put()), S_OK);
      CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
      ASSERT_TRUE(lock.Locked());
      ComPtr<ISmartStore> setting;
      ASSERT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
      ASSERT_EQ(setting->SetUInt(0x10015, nullptr, isDefault), S_OK);
      ASSERT_EQ(setting->Save(), S_OK);
    }
    CallServiceStorageUninitialize();  // the document starts the library afresh
  }

  // Opens a document the way the program does and expects it bound; the storage GetStorage returns
  // is taken with Attach, so the test owns that pointer.
  std::unique_ptr<CFerrimontDoc> OpenBound() {
    auto doc = std::make_unique<CFerrimontDoc>();
    doc->OpenStorageManager();
    EXPECT_TRUE(doc->FindDefaultStorage());
    auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
    EXPECT_TRUE(storage);
    return doc;
  }

  std::string DatabaseFile() {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    const std::string path = Utf8(folder) + "/VantyxStorage.db";
    delete[] folder;
    return path;
  }

  testing_support::TempRoot m_root;
  std::string m_home;
  AppState m_state;
};

class FerrimontDocReplaceTest : public FerrimontDocTest {
 protected:
  void ReplaceUnderTheProgram(bool looksBeforeTheNewOne);
};

// The bound account is the first in creation order whose default is 1. With no default set
// FindDefaultStorage still succeeds but binds nothing; an empty database fails, while no database
// at all succeeds unbound.
TEST_F(FerrimontDocTest, FindDefaultStorageTable) {
  struct {
    const char* name;
    std::vector<std::pair<std::u16string, UINT>> accounts;
    bool database;
    bool result;
    std::string bound;
  } cases[] = {
      {"0 then 1", {{u"a@example.cn", 0}, {u"b@example.cn", 1}}, true, true, "b@example.cn"},
      {"1 then 1", {{u"a@example.cn", 1}, {u"b@example.cn", 1}}, true, true, "a@example.cn"},
      {"0 and 0", {{u"a@example.cn", 0}, {u"b@example.cn", 0}}, true, true, "(none)"},
      {"empty database", {}, true, false, "(none)"},
      {"no database", {}, false, true, "(none)"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty documents folder, so accounts and databases of earlier cases
    // are gone.
    fs::remove_all(platform::CommonDocumentsFolder());
    fs::create_directories(platform::CommonDocumentsFolder());
    if (c.database) {
      ComPtr<IServiceStorageManager> manager;
      // TRUE is passed only where a database is wanted, so the "no database" case never creates
      // one.
      ASSERT_EQ(GetStorageManager(manager.Put(), TRUE), S_OK) << c.name;
      manager.Reset();
      CreateAccounts(c.accounts);
      CallServiceStorageUninitialize();
    }
    CFerrimontDoc doc;
    doc.OpenStorageManager();
    EXPECT_EQ(doc.FindDefaultStorage(), c.result) << c.name;
    auto storage = ComPtr<IServiceStorage>::Attach(doc.GetStorage());
    EXPECT_EQ(NameOf(storage.Get()), c.bound) << c.name;
  }
}

TEST_F(FerrimontDocTest, WithoutABoundAccount) {
  // Without OpenStorageManager every storage call fails with E_FAIL, yet null out-parameters or a
  // null path are rejected with E_INVALIDARG even though nothing is bound.
  CFerrimontDoc doc;
  EXPECT_TRUE(doc.FindDefaultStorage());  // no manager
  EXPECT_EQ(doc.GetStorage(), nullptr);
  EXPECT_EQ(doc.LockStorage(StorageLockMode::kRead), E_FAIL);
  EXPECT_EQ(doc.UnlockStorage(StorageLockMode::kRead), E_FAIL);
  WCHAR** paths = nullptr;
  DWORD count = 0;
  EXPECT_EQ(doc.GetSharedFolders(&paths, &count), E_FAIL);
  EXPECT_EQ(doc.GetSharedFolders(nullptr, &count), E_INVALIDARG);
  EXPECT_EQ(doc.GetSharedFolders(&paths, nullptr), E_INVALIDARG);
  EXPECT_EQ(doc.DisableAllSharedFolders(), E_FAIL);
  EXPECT_EQ(doc.AddSharedFolder(u"/data"), E_FAIL);
  EXPECT_EQ(doc.AddSharedFolder(nullptr), E_INVALIDARG);
}

TEST_F(FerrimontDocTest, AddSharedFolderTable) {
  CreateAccounts({{u"a@example.cn", 1}});
  auto doc = OpenBound();
  const std::string desktop = m_home + "/Desktop";
  const std::string documents = m_home + "/Documents";
  // A new account lists Desktop as 1 and Documents as 2 with @max_id 3, the id the next added
  // folder receives.
  const std::string start =
      "3 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:0";
  {
    auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    const auto setting = lock.Setting<CLocalSmartStore>();
    ASSERT_TRUE(setting);
    EXPECT_EQ(Folders(setting.Get()), start);
    // Disabling all sets each folder's disable value to 1, so the shared list below is empty.
    EXPECT_EQ(doc->DisableAllSharedFolders(), S_OK);
  }
  EXPECT_TRUE(Shared(*doc).empty());

  // Each step on top of the ones before.
  const struct {
    // Traces: a trailing slash is dropped, so Desktop with "/" re-enables id 1 instead of adding;
    // the same path again changes nothing; "/data" gets id 3, its last name as second field, and
    // @max_id 4; "/DATA" is a new entry, so paths compare with case; "/" keeps "/" for both fields
    // and is not added twice; a relative path is kept as given.
    std::string path;
    std::string folders;
  } steps[] = {
      {desktop + "/", "3 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1"},
      {desktop, "3 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1"},
      {"/data/", "4 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1 3:/data:data:0"},
      {"/DATA", "5 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1 3:/data:data:0 4:/DATA:DATA:0"},
      {"/", "6 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1 3:/data:data:0 4:/DATA:DATA:0 5:/:/:0"},
      {"/", "6 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1 3:/data:data:0 4:/DATA:DATA:0 5:/:/:0"},
      {"rel", "7 1:" + desktop + ":/Desktop:0 2:" + documents + ":/My Documents:1 3:/data:data:0 4:/DATA:DATA:0 5:/:/:0 "
              "6:rel:rel:0"},
  };
  for (const auto& s : steps) {
    auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    // AddSharedFolder runs under a write lock the caller holds, here taken so the setting can be
    // read under the same lock.
    EXPECT_EQ(doc->AddSharedFolder(platform::Utf8ToUtf16(s.path).c_str()), S_OK) << s.path;
    const auto setting = lock.Setting<CLocalSmartStore>();
    EXPECT_EQ(Folders(setting.Get()), s.folders) << s.path;
  }
  // Only enabled folders are listed, in id order; Documents stays out because it is still
  // disabled.
  EXPECT_EQ(Shared(*doc), (std::vector<std::string>{desktop, "/data", "/DATA", "/", "rel"}));

  // Saved: another document reads the same.
  doc.reset();
  CallServiceStorageUninitialize();
  doc = OpenBound();
  auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
  CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
  const auto setting = lock.Setting<CLocalSmartStore>();
  // std::end(steps)[-1] is the last step, whose line holds every change.
  EXPECT_EQ(Folders(setting.Get()), std::string(std::end(steps)[-1].folders));
}

TEST_F(FerrimontDocTest, DisableAllWithoutFoldersNeverSaves) {
  // Without the two special folders the new account has no folders, so there is no flag to change.
  fs::remove(m_home + "/Desktop");
  fs::remove(m_home + "/Documents");
  CreateAccounts({{u"a@example.cn", 1}});
  auto doc = OpenBound();
  const std::string before = testing_support::GetFile(DatabaseFile());
  ASSERT_FALSE(before.empty());
  {
    auto storage = ComPtr<IServiceStorage>::Attach(doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    EXPECT_EQ(doc->DisableAllSharedFolders(), S_OK);
  }
  // The database file is byte for byte the same, so DisableAllSharedFolders wrote nothing when no
  // folder existed.
  EXPECT_EQ(testing_support::GetFile(DatabaseFile()), before);
  EXPECT_TRUE(Shared(*doc).empty());
}

// Another program holds the account: the document's lock tells its sink that it waits,
// once before the wait and once after, and answers as the storage does; a free lock tells
// nothing.
TEST_F(FerrimontDocTest, ALockHeldByAnotherProgramShowsTheWaitOnceUntilTheLockComes) {
  testing_support::StorageWaitLog log;
  CreateAccounts({{u"a@example.cn", 1}});
  CFerrimontDoc doc(&log);
  doc.OpenStorageManager();
  ASSERT_TRUE(doc.FindDefaultStorage());
  // The helper runs as its own process on the same database and takes the write lock on the
  // account first.
  auto other = testing_support::StartReadyHelper("account_lock_helper");
  ASSERT_EQ(testing_support::Ask(other, "init " + testing_support::AppDataFolderUtf8()), "init 0");
  ASSERT_EQ(testing_support::Ask(other, "lock a@example.cn"), "locked 0");
  // The sink's begin callback tells the helper to unlock, so the document's wait can end; without
  // it LockStorage would wait on a lock nobody frees.
  log.onBegin = [&] { EXPECT_TRUE(other.WriteLine("unlock")); };
  EXPECT_EQ(doc.LockStorage(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"wait begins", "wait ends"}));
  // The helper's answer is read only after LockStorage returned, confirming the unlock the
  // callback sent.
  EXPECT_EQ(other.ReadLine().value_or("(no answer)"), "unlocked 0");
  EXPECT_EQ(doc.UnlockStorage(StorageLockMode::kWrite), S_OK);
  log.calls.clear();
  // With nobody else holding the account, the lock must tell the sink nothing.
  EXPECT_EQ(doc.LockStorage(StorageLockMode::kRead), S_OK);
  EXPECT_EQ(doc.UnlockStorage(StorageLockMode::kRead), S_OK);
  EXPECT_TRUE(log.calls.empty());
  // quit makes the helper uninitialize the library and exit with 0.
  EXPECT_TRUE(other.WriteLine("quit"));
  EXPECT_EQ(other.Wait(), 0);
}

// An install sets the database aside and lays a new one at the name while the program
// runs. The document's next look binds the default account of the database at the name;
// while there is none it holds nothing, and its pages bind again (BindAccount) once there
// is. The manager handed out to the account pages is the new database's too.
void FerrimontDocReplaceTest::ReplaceUnderTheProgram(bool looksBeforeTheNewOne) {
  CreateAccounts({{u"old@example.cn", 1}});
  auto doc = OpenBound();
  const std::string aside = m_root / "aside";
  fs::create_directory(aside);
  ASSERT_EQ(testing_support::SetDatabaseAside(platform::Utf8ToUtf16(aside)), S_OK);
  if (looksBeforeTheNewOne) {
    // With the database set aside the look fails and the document holds no account.
    EXPECT_EQ(doc->LockStorage(StorageLockMode::kRead), E_FAIL);
    EXPECT_EQ(NameOf(ComPtr<IServiceStorage>::Attach(doc->GetStorage()).Get()), "(none)");
  }
  CreateAccounts({{u"new@example.cn", 1}});
  if (looksBeforeTheNewOne) {
    EXPECT_EQ(NameOf(ComPtr<IServiceStorage>::Attach(doc->GetStorage()).Get()), "(none)");
    // BindAccount binds to the default account of the new database once it exists.
    EXPECT_TRUE(doc->BindAccount());
  }
  // Without an earlier look, the first GetStorage after the replacement already gives the new
  // account.
  EXPECT_EQ(NameOf(ComPtr<IServiceStorage>::Attach(doc->GetStorage()).Get()), "new@example.cn");
  ASSERT_EQ(doc->LockStorage(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(doc->AddSharedFolder(u"/srv/shared"), S_OK);
  EXPECT_EQ(doc->UnlockStorage(StorageLockMode::kWrite), S_OK);
  const std::vector<std::string> shared = Shared(*doc);
  // Counted, so a doubled entry for the folder would fail as well.
  EXPECT_EQ(std::count(shared.begin(), shared.end(), "/srv/shared"), 1);
  ComPtr<IServiceStorageManager> manager;
  // A manager taken separately, as the account pages get it, must see the new database, report it
  // as not moved, and hold only the new account.
  ASSERT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
  ASSERT_TRUE(manager);
  EXPECT_EQ(manager->DataBaseMoved(), 0);
  EXPECT_EQ(manager->GetStorageCount(), 1u);
}

// The database is replaced before any lock, so the document's next look binds the new account
// directly.
TEST_F(FerrimontDocReplaceTest, ADatabaseReplacedBeforeTheProgramLooksIsOpenedAgainAtItsName) {
  ReplaceUnderTheProgram(false);
}

// The document looks while no database exists, drops its binding, and binds again through
// BindAccount.
TEST_F(FerrimontDocReplaceTest, AProgramThatLooksWhileNoDatabaseIsThereBindsOnceOneIs) {
  ReplaceUnderTheProgram(true);
}

}  // namespace
