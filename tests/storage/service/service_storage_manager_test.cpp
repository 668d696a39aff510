#include "storage/service/service_storage_manager.h"

#include <gtest/gtest.h>

#include "common/streams/file_stream.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/earlier_version_object.h"
#include "tests/support/mapping_advice.h"

namespace service_storage_tests {
namespace {

// The manager document as it lies in the file.
class ManagerDocument {
 public:
  explicit ManagerDocument(const std::u16string& path) {
    m_stream = ComPtr<CFileStream>::Attach(new CFileStream());
    EXPECT_EQ(m_stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                                 path.c_str()),
              1);
    m_root = ComPtr<CFileSystem>::Attach(new CFileSystem());
    EXPECT_EQ(m_root->InitData(m_stream.Get()), S_OK);
    ComPtr<IBasicStream> stream;
    EXPECT_EQ(m_root->OpenNamedStream(kManagerSettingStream, stream.Put()), S_OK);
    m_setting = ComPtr<CServiceStorageManagerSetting>::Attach(new CServiceStorageManagerSetting());
    EXPECT_EQ(m_setting->InitStream(stream.Get()), S_OK);
  }
  CServiceStorageManagerSetting* operator->() { return m_setting.Get(); }
  std::u16string StringAt(DWORD id, const WCHAR* key) {
    WCHAR* buffer = nullptr;
    DWORD capacity = 0;
    if (FAILED(m_setting->GetStringAt(id, nullptr, key, &buffer, &capacity))) return u"<failed>";
    return TakeText(buffer, capacity);
  }

 private:
  ComPtr<CFileStream> m_stream;
  ComPtr<CFileSystem> m_root;
  ComPtr<CServiceStorageManagerSetting> m_setting;
};

TEST_F(ServiceStorageTest, NewDataBaseIsEmptyAndCurrent) {
  auto manager = OpenManager();
  EXPECT_EQ(manager->GetStorageCount(), 0u);
  EXPECT_EQ(manager->IsCurrentVersion(), 1);
  WCHAR* version = nullptr;
  ASSERT_EQ(manager->GetVersion(&version), S_OK);
  EXPECT_EQ(TakeText(version, 3), u"1.2");
  EXPECT_EQ(manager->GetVersion(nullptr), E_INVALIDARG);
}

// A fault on the mapping reads only its page, at the open (its heads) and after it (the
// trees' look-ups); reads in order fetch what lies ahead of them themselves.
TEST_F(ServiceStorageTest, TheFilesMappingReadsOnlyThePagesItFaultsOn) {
  {
    auto manager = OpenManager();
    AddAccount(manager.Get(), u"alice");
    CreateSms(Account(manager.Get(), u"alice").Get());
  }
  const std::string path = platform::Utf16ToUtf8(m_path);
  EXPECT_EQ(testing_support::MappingAdvice(path), "");
  auto manager = OpenManager();
  EXPECT_EQ(testing_support::MappingAdvice(path), "R");
  ASSERT_EQ(manager->GetStorageCount(), 1u);
  ComPtr<IServiceStorage> alice = Account(manager.Get(), u"alice");
  ASSERT_EQ(alice->Lock(StorageLockMode::kReload), S_OK);
  ComPtr<IDataBase> sms;
  EXPECT_EQ(alice->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), 1);
  EXPECT_EQ(alice->Unlock(StorageLockMode::kReload), S_OK);
  EXPECT_EQ(testing_support::MappingAdvice(path), "R");
}

TEST_F(ServiceStorageTest, AccountsAreNumberedFromOne) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  AddAccount(manager.Get(), u"bob");
  EXPECT_EQ(manager->GetStorageCount(), 2u);
  ManagerDocument document(m_path);
  UINT idMax = 0;
  ASSERT_EQ(document->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &idMax), S_OK);
  EXPECT_EQ(idMax, 2u);
  EXPECT_EQ(document.StringAt(SETTING_MANAGER_STORAGE_DIR, u"1"), u"alice");
  EXPECT_EQ(document.StringAt(SETTING_MANAGER_STORAGE_DIR, u"2"), u"bob");
}

TEST_F(ServiceStorageTest, CreateStorageRefusesNamesItCannotUse) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
  const std::u16string overlong(kMaxAccountName + 1, u'x');
  const WCHAR* refused[] = {nullptr, u"ALICE", u"", u"a\\b", overlong.c_str()};
  for (const WCHAR* name : refused) EXPECT_EQ(manager->CreateStorage(name), E_INVALIDARG);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(manager->GetStorageCount(), 1u);
}

// Every length of account name the account forms take, in ASCII and in CJK: each account
// gets a directory of its own, found again by its name from another manager; an account
// that differs only in its last character is another account.
TEST_F(ServiceStorageTest, AccountsOfEveryNameLengthHaveDirectoriesOfTheirOwn) {
  const struct {
    const char* what;
    std::u16string name;
  } cases[] = {
      {"1 ASCII", u"a"},
      {"200 ASCII", std::u16string(189, u'a') + u"@example.cn"},
      {"256 ASCII", std::u16string(245, u'a') + u"@example.cn"},
      {"40 CJK", std::u16string(40, u'\u5c9a')},
      {"256 CJK", std::u16string(256, u'\u5c9a')},
  };
  auto writer = OpenManager();
  std::vector<std::u16string> accounts;
  for (const auto& c : cases) {
    std::u16string twin = c.name;
    twin.back() = char16_t(twin.back() + 1);
    for (const std::u16string& account : {c.name, twin}) {
      AddAccount(writer.Get(), account.c_str());
      SetCredentials(Account(writer.Get(), account.c_str()).Get(), account.c_str(), u"secret1");
      accounts.push_back(account);
    }
    // A name that fits an entry name is the directory's own name.
    const std::u16string directory = AccountDirectoryName(c.name.c_str());
    EXPECT_LE(directory.size(), MAX_ENTRY_NAME_LENGTH) << c.what;
    if (c.name.size() <= MAX_ENTRY_NAME_LENGTH) {
      EXPECT_EQ(directory, c.name) << c.what;
    }
    // The same name in other A-Z case is taken.
    std::u16string upper = c.name;
    for (char16_t& ch : upper) ch = platform::FoldUpper(ch);
    if (upper != c.name) {
      ASSERT_EQ(writer->Lock(StorageLockMode::kWrite), S_OK);
      EXPECT_EQ(writer->CreateStorage(upper.c_str()), E_INVALIDARG) << c.what;
      EXPECT_EQ(writer->Unlock(StorageLockMode::kWrite), S_OK);
    }
  }
  auto reader = OpenManager();
  ASSERT_EQ(reader->GetStorageCount(), DWORD(accounts.size()));
  for (DWORD i = 0; i < accounts.size(); ++i) {
    WCHAR* name = nullptr;
    DWORD capacity = 0;
    ASSERT_EQ(reader->GetStorageName(i, &name, &capacity), S_OK);
    EXPECT_EQ(TakeText(name, capacity), accounts[i]);
    auto storage = Account(reader.Get(), accounts[i].c_str());
    ASSERT_TRUE(storage);
    ASSERT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(SettingString(Setting(storage.Get()).Get(), SETTING_ACCOUNT_EMAIL), accounts[i]);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(storage->CheckPassword(u"secret1"), 1);
  }
}

TEST_F(ServiceStorageTest, NamesByIndexAndByName) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  WCHAR* name = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(manager->GetStorageName(0, &name, &capacity), S_OK);
  EXPECT_EQ(TakeText(name, capacity), u"alice");
  name = nullptr;
  EXPECT_EQ(manager->GetStorageName(1, &name, &capacity), E_INVALIDARG);
  ComPtr<IServiceStorage> storage;
  EXPECT_EQ(manager->GetStorage(u"nobody", 0, storage.Put()), E_INVALIDARG);
  EXPECT_EQ(manager->GetStorage(nullptr, 0, storage.Put()), E_INVALIDARG);
  EXPECT_EQ(manager->DeleteStorage(u"alice"), E_INVALIDARG);
  EXPECT_EQ(manager->DeleteStorage(u"nobody"), E_UNEXPECTED);
  EXPECT_EQ(manager->GetStorageCount(), 1u);
}

TEST_F(ServiceStorageTest, NamesFollowTheStringOutConvention) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  auto storage = Account(manager.Get(), u"alice");
  // A buffer of at least length + 1 characters is filled in place; a smaller one is
  // replaced; either way the capacity comes back as the length. A replacement may come
  // back at the old address (the allocator reuses the freed array), so only its text
  // tells; under ASan a fill in place of a short buffer would overflow it.
  struct Case {
    DWORD capacity;
    bool inPlace;
  } cases[] = {{64, true}, {6, true}, {5, false}, {1, false}};
  for (const Case& c : cases) {
    for (int which = 0; which < 2; ++which) {
      // Larger than the capacity told, so that a replacement cannot reuse its memory.
      WCHAR* buffer = new WCHAR[c.capacity + 64];
      WCHAR* const given = buffer;
      DWORD capacity = c.capacity;
      const HRESULT hr = which == 0 ? manager->GetStorageName(0, &buffer, &capacity)
                                    : storage->GetName(&buffer, &capacity);
      EXPECT_EQ(hr, S_OK) << c.capacity;
      if (c.inPlace) {
        EXPECT_EQ(buffer, given) << c.capacity;
      }
      EXPECT_EQ(capacity, 5u) << c.capacity;
      EXPECT_EQ(std::u16string(buffer), u"alice") << c.capacity;
      delete[] buffer;
    }
  }
  // The capacity alone gives the length; a buffer alone gets a new array.
  DWORD capacity = 99;
  EXPECT_EQ(manager->GetStorageName(0, nullptr, &capacity), S_OK);
  EXPECT_EQ(capacity, 5u);
  capacity = 99;
  EXPECT_EQ(storage->GetName(nullptr, &capacity), S_OK);
  EXPECT_EQ(capacity, 5u);
  WCHAR* buffer = nullptr;
  ASSERT_EQ(storage->GetName(&buffer, nullptr), S_OK);
  EXPECT_EQ(TakeText(buffer, 5), u"alice");
  buffer = nullptr;
  ASSERT_EQ(manager->GetStorageName(0, &buffer, nullptr), S_OK);
  EXPECT_EQ(TakeText(buffer, 5), u"alice");
  EXPECT_EQ(manager->GetStorageName(0, nullptr, nullptr), E_INVALIDARG);
}

TEST_F(ServiceStorageTest, CreateStorageSeesAccountsThatAnotherManagerAdded) {
  auto first = OpenManager();
  auto second = OpenManager();
  AddAccount(first.Get(), u"alice");
  // The second manager has not counted since: it still adds after re-reading the list.
  AddAccount(second.Get(), u"bob");
  ASSERT_EQ(second->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(second->CreateStorage(u"Alice"), E_INVALIDARG);
  EXPECT_EQ(second->Unlock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(second->GetStorageCount(), 2u);
  // Releasing a manager does not write its older view back.
  first = nullptr;
  auto third = OpenManager();
  EXPECT_EQ(third->GetStorageCount(), 2u);
}

// A create that fails at any step leaves no account: none listed, in this manager or in
// another, none in the document, no directory (the same name is created once what stopped
// it is gone, and takes the next number). Here the account's mutex is held by a program
// of the earlier version, which its open leaves to that program, inside the caller's lock
// scope and outside any.
TEST_F(ServiceStorageTest, ACreateThatFailsLeavesNoAccountBehind) {
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"alice");
  for (const bool scoped : {true, false}) {
    SCOPED_TRACE(scoped ? "in a lock scope" : "without one");
    const std::u16string name = scoped ? u"carol" : u"dave";
    const DWORD before = manager->GetStorageCount();
    {
      const platform::UniqueFd earlier =
          testing_support::HoldAsEarlierVersion(u"Global\\ServiceStorage-Vantyx-" + name, 1);
      ASSERT_TRUE(earlier);
      if (scoped) {
        ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
      }
      EXPECT_TRUE(FAILED(manager->CreateStorage(name.c_str())));
      if (scoped) {
        EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
      }
      EXPECT_EQ(manager->GetStorageCount(), before);
      EXPECT_EQ(OpenManager()->GetStorageCount(), before);
      ManagerDocument document(m_path);
      UINT idMax = 0;
      ASSERT_EQ(document->GetUInt(SETTING_MANAGER_ID_MAX, nullptr, &idMax), S_OK);
      EXPECT_EQ(idMax, before);
    }
    AddAccount(manager.Get(), name.c_str());
    EXPECT_EQ(manager->GetStorageCount(), before + 1);
    auto other = OpenManager();
    EXPECT_EQ(other->GetStorageCount(), before + 1);
    Account(other.Get(), name.c_str());
    ManagerDocument document(m_path);
    EXPECT_EQ(document.StringAt(SETTING_MANAGER_STORAGE_DIR, platform::Format(u"%u", before + 1).c_str()), name);
  }
}

// A listed account without a directory is refused at its first use and left out from then
// on; the accounts after it still open, and its name stays taken.
TEST_F(ServiceStorageTest, AListedAccountWithoutADirectoryIsLeftOut) {
  {
    auto manager = OpenManager();
    AddAccount(manager.Get(), u"alice");
  }
  {
    ManagerDocument document(m_path);
    ASSERT_EQ(document->AddItem(SETTING_MANAGER_STORAGES, nullptr, u"7"), S_OK);
    ASSERT_EQ(document->SetStringAt(SETTING_MANAGER_STORAGE_DIR, nullptr, u"7", u"ghost"), S_OK);
    ASSERT_EQ(document->SetUInt(SETTING_MANAGER_ID_MAX, nullptr, 7), S_OK);
    ASSERT_EQ(document->Save(), S_OK);
  }
  auto manager = OpenManager();
  AddAccount(manager.Get(), u"bob");
  ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(manager->CreateStorage(u"Ghost"), E_INVALIDARG);
  EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  manager = OpenManager();
  EXPECT_EQ(manager->GetStorageCount(), 3u);
  ComPtr<IServiceStorage> ghost;
  EXPECT_EQ(manager->GetStorage(u"ghost", 0, ghost.Put()), E_INVALIDARG);
  EXPECT_EQ(manager->GetStorageCount(), 2u);
  EXPECT_EQ(manager->GetStorage(u"ghost", 0, ghost.Put()), E_INVALIDARG);
  Account(manager.Get(), u"bob");
}

TEST_F(ServiceStorageTest, ManagerLockReloadsEveryAccount) {
  auto first = OpenManager();
  AddAccount(first.Get(), u"alice");
  auto second = OpenManager();
  auto theirs = Account(second.Get(), u"alice");
  ASSERT_EQ(theirs->Lock(StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(Setting(theirs.Get())->SetString(SETTING_ACCOUNT_EMAIL, nullptr, u"a@example.com"), S_OK);
  ASSERT_EQ(theirs->Unlock(StorageLockMode::kWrite), S_OK);
  auto mine = Account(first.Get(), u"alice");
  ASSERT_EQ(first->Lock(StorageLockMode::kWrite), S_OK);
  EXPECT_EQ(SettingString(Setting(mine.Get()).Get(), SETTING_ACCOUNT_EMAIL), u"a@example.com");
  EXPECT_EQ(first->Unlock(StorageLockMode::kWrite), S_OK);
}

}  // namespace
}  // namespace service_storage_tests
