// A setting document that does not parse is damage: a damaged manager document fails the
// open and is left as it is; a damaged account is left out from its first use while every
// other account of the file stays usable.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/streams/file_stream.h"
#include "storage/engine/streams/file_system.h"
#include "tests/storage/service/service_storage_fixture.h"
#include "tests/support/file_contents.h"

namespace {

using namespace service_storage_tests;

constexpr RECORD_FIELD kSmsText = SMS_FIELD_TEXT;

struct ACCOUNT {
  const WCHAR* name;
  const WCHAR* email;
  const WCHAR* message;
};
constexpr ACCOUNT kAccounts[] = {
    {u"alice", u"alice@example.com", u"hello from alice"},
    {u"bob", u"bob@example.com", u"hello from bob"},
    {u"carol", u"carol@example.com", u"hello from carol"},
};

std::string Utf16Bytes(std::u16string_view text) {
  return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t));
}

// A stack of its own on the database file, as another program would open it.
class FileStack {
 public:
  explicit FileStack(const std::u16string& path) {
    m_file = ComPtr<CFileStream>::Attach(new CFileStream);
    EXPECT_EQ(m_file->InitData(FILESTREAM_READ | FILESTREAM_WRITE | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE,
                               path.c_str()),
              1);
    m_root = ComPtr<CFileSystem>::Attach(new CFileSystem);
    EXPECT_EQ(m_root->InitData(m_file.Get()), S_OK);
  }
  CFileSystem* Root() { return m_root.Get(); }
  // The bytes of the named stream ("account\\stream" below an account); none when it
  // does not open.
  std::optional<std::string> Read(const WCHAR* name) {
    ComPtr<IBasicStream> stream;
    if (FAILED(m_root->OpenNamedStream(name, stream.Put()))) return std::nullopt;
    std::string bytes(size_t(stream->GetLength()), '\0');
    if (!stream->Seek(0, STREAM_SEEK_BEGIN) || stream->Read(bytes.data(), DWORD(bytes.size())) != bytes.size())
      return std::nullopt;
    return bytes;
  }
  void Write(const WCHAR* name, const std::string& bytes) {
    ComPtr<IBasicStream> stream;
    ASSERT_EQ(m_root->OpenNamedStream(name, stream.Put()), S_OK);
    ASSERT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
    ASSERT_EQ(stream->Write(bytes.data(), DWORD(bytes.size())), bytes.size());
    ASSERT_EQ(stream->SetLength(bytes.size()), 1);
    ASSERT_EQ(m_root->Flush(), S_OK);
    ASSERT_EQ(m_file->Flush(), 1);
  }

 private:
  ComPtr<CFileStream> m_file;
  ComPtr<CFileSystem> m_root;
};

// How a stored document is damaged, from its bytes as written.
using Damage = std::function<std::string(const std::string& written)>;

struct DAMAGE_CASE {
  const char* name;
  Damage damage;
};

const DAMAGE_CASE kDamages[] = {
    {"cut mid-element", [](const std::string& w) { return w.substr(0, (w.size() / 2) & ~size_t(1)); }},
    {"cut inside its declaration", [](const std::string& w) { return w.substr(0, 24); }},
    {"cut, then zero filler",
     [](const std::string& w) {
       return w.substr(0, (w.size() / 3) & ~size_t(1)) + std::string(w.size() / 2, '\0');
     }},
    {"not XML", [](const std::string&) { return Utf16Bytes(u"this is not a setting document"); }},
    {"emptied", [](const std::string&) { return std::string(); }},
};

class DamagedDocumentTest : public ServiceStorageTest {
 protected:
  // A new database with the three accounts, each with credentials and one message.
  void BuildDataBase() {
    ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
    auto manager = OpenManager();
    for (const ACCOUNT& a : kAccounts) {
      AddAccount(manager.Get(), a.name);
      auto account = Account(manager.Get(), a.name);
      SetCredentials(account.Get(), a.email, u"secret");
      ASSERT_EQ(account->Lock(StorageLockMode::kWrite), S_OK);
      ASSERT_EQ(account->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_OK);
      ComPtr<IDataBase> db;
      ASSERT_EQ(account->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, db.Put(), 0), 1);
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::u16string message = a.message;
      ASSERT_EQ(db->SetFieldString(kSmsText, message.data(), DWORD(message.size())), S_OK);
      ASSERT_EQ(db->Flush(), S_OK);
      ASSERT_EQ(account->Unlock(StorageLockMode::kWrite), S_OK);
    }
  }
  // Rewrites the named stream with bytes made from the ones it holds.
  void RewriteStream(const WCHAR* name, const Damage& rewrite) {
    FileStack stack(m_path);
    std::optional<std::string> written = stack.Read(name);
    ASSERT_TRUE(written);
    stack.Write(name, rewrite(*written));
  }
  std::optional<std::string> StreamBytes(const WCHAR* name) { return FileStack(m_path).Read(name); }
  // The account opens with its setting, its password and its message.
  static void ExpectIntact(IServiceStorageManager* manager, const ACCOUNT& a) {
    SCOPED_TRACE(platform::Utf16ToUtf8(a.name));
    ComPtr<IServiceStorage> account;
    ASSERT_EQ(manager->GetStorage(a.name, 0, account.Put()), S_OK);
    ASSERT_EQ(account->Lock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(SettingString(Setting(account.Get()).Get(), SETTING_ACCOUNT_EMAIL), a.email);
    EXPECT_EQ(account->CheckPassword(u"secret"), 1);
    ComPtr<IDataBase> db;
    ASSERT_EQ(account->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, db.Put(), 0), 1);
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    WCHAR* text = nullptr;
    DWORD length = 0;
    ASSERT_EQ(db->GetFieldString(kSmsText, &text, &length), S_OK);
    EXPECT_EQ(TakeText(text, length), a.message);
    EXPECT_EQ(account->Unlock(StorageLockMode::kReload), S_OK);
  }
};

// The manager document is the only list of the accounts: damaged, it fails the open
// rather than listing none, and the attempt writes nothing.
TEST_F(DamagedDocumentTest, ADamagedManagerDocumentFailsTheOpenAndStaysAsItIs) {
  BuildDataBase();
  const std::optional<std::string> written = StreamBytes(kManagerSettingStream);
  ASSERT_TRUE(written);
  for (const DAMAGE_CASE& c : kDamages) {
    SCOPED_TRACE(c.name);
    RewriteStream(kManagerSettingStream, c.damage);
    const std::string file = testing_support::GetFile(platform::Utf16ToUtf8(m_path));
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
      EXPECT_EQ(manager->InitData(m_path.c_str()), E_DOCUMENT_DAMAGED);
    }
    EXPECT_EQ(testing_support::GetFile(platform::Utf16ToUtf8(m_path)), file);
    // With its document back, every account is there again.
    RewriteStream(kManagerSettingStream, [&](const std::string&) { return *written; });
    auto manager = OpenManager();
    EXPECT_EQ(ListedNames(manager.Get()), (std::vector<std::u16string>{u"alice", u"bob", u"carol"}));
  }
}

// A damaged account is listed until its first use reads its document, which refuses it and
// leaves it out of the list from then on; the others open whole, new accounts can be
// added, the damaged account's name stays taken, and its document is left as it is.
TEST_F(DamagedDocumentTest, ADamagedAccountIsLeftOutAndTheOthersStayUsable) {
  const std::u16string bobSetting = std::u16string(u"bob\\") + kAccountSettingStream;
  for (const DAMAGE_CASE& c : kDamages) {
    SCOPED_TRACE(c.name);
    BuildDataBase();
    RewriteStream(bobSetting.c_str(), c.damage);
    const std::optional<std::string> damaged = StreamBytes(bobSetting.c_str());
    {
      auto manager = OpenManager();
      EXPECT_EQ(ListedNames(manager.Get()), (std::vector<std::u16string>{u"alice", u"bob", u"carol"}));
      ComPtr<IServiceStorage> bob;
      EXPECT_EQ(manager->GetStorage(u"bob", 0, bob.Put()), E_INVALIDARG);
      EXPECT_EQ(manager->GetStorage(u"bob", 0, bob.Put()), E_INVALIDARG);
      EXPECT_EQ(ListedNames(manager.Get()), (std::vector<std::u16string>{u"alice", u"carol"}));
      ExpectIntact(manager.Get(), kAccounts[0]);
      ExpectIntact(manager.Get(), kAccounts[2]);
      ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
      EXPECT_EQ(manager->CreateStorage(u"Bob"), E_INVALIDARG);
      EXPECT_EQ(manager->CreateStorage(u"dave"), S_OK);
      EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
      EXPECT_EQ(ListedNames(manager.Get()), (std::vector<std::u16string>{u"alice", u"carol", u"dave"}));
    }
    EXPECT_EQ(StreamBytes(bobSetting.c_str()), damaged);
    auto reopened = OpenManager();
    ComPtr<IServiceStorage> bob;
    EXPECT_EQ(reopened->GetStorage(u"bob", 0, bob.Put()), E_INVALIDARG);
    EXPECT_EQ(ListedNames(reopened.Get()), (std::vector<std::u16string>{u"alice", u"carol", u"dave"}));
    ExpectIntact(reopened.Get(), kAccounts[0]);
    ExpectIntact(reopened.Get(), kAccounts[2]);
    reopened = nullptr;
  }
}

}  // namespace
