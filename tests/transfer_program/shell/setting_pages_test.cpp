// The file transfer program's side of the settings: the pages over its document, and the
// computer's name and the receive folder it keeps for itself. The pages' own work is
// tested with the account layer (tests/account).
#include "account/setting_pages.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "account/account_settings.h"
#include "tests/account/support/account_fixture.h"
#include "tests/account/support/setting_reads.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/storage_wait_log.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"
#include "transfer_program/shell/local_account.h"
#include "transfer_program/shell/parcelwing_account_host.h"

namespace fs = std::filesystem;

namespace {

using namespace settings;
using platform::ComPtr;
using testing_support::Ask;
using testing_support::FakeHttpResponse;

constexpr char16_t kAccount[] = u"pw@example.cn";

using account_test::Reply;

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// SetUp creates a local account with its own receive folder and a "PC-1" computer name. It then
// builds a document over the lock-wait log and a sheet over that document with the program's host.
// Loading the security page binds the account, and SettingEvents watches the document's storage.
class SettingPagesTest : public account_test::AccountTest {
 protected:
  void SetUp() override {
    m_receive = Folder("receive");
    ASSERT_EQ(CreateLocalAccount(m_state, kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"用户", u"PC-1", u"OLD123",
                                 m_receive.c_str(), u"code"),
              S_OK);
    WithSetting(kAccount, [](ISmartStore* s) { s->SetUInt(0x10015, nullptr, 1); });  // @login_default
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CFerrimontDoc>(&m_waits);
    m_sheet = std::make_unique<SettingSheetModel>(m_doc.get(), m_host);
    ASSERT_TRUE(m_sheet->m_security.Load());  // binds the account, as the first page does
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    ASSERT_TRUE(storage);
    m_events = std::make_unique<account_test::SettingEvents>(storage.Get());
  }
  // The sheet was given the document's raw pointer and the events the document's storage, so both
  // are reset before the document.
  void TearDown() override {
    m_events.reset();
    m_sheet.reset();
    m_doc.reset();
  }

  std::u16string Text(DWORD id) { return account_test::SettingText(*m_doc, id); }
  UINT UInt(DWORD id) { return account_test::SettingUInt(*m_doc, id); }
  // Reads under a read lock on the bound storage. A failed read gives an empty list.
  std::vector<std::u16string> SharedFolders() {
    const auto storage = settings::BoundStorage(*m_doc);
    const CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
    WCHAR** paths = nullptr;
    DWORD count = 0;
    if (FAILED(m_doc->GetSharedFolders(&paths, &count))) return {};
    return account_test::TakePaths(paths, count);
  }
  std::u16string Folder(const std::string& name) { return account_test::MadeFolder(m_root.Path(), name); }
  // Another program on the same database.
  testing_support::ChildProcess StartOtherProgram() {
    // The helper's "init 0" answer means it has opened the same data folder as this program.
    auto child = testing_support::StartReadyHelper("account_lock_helper");
    EXPECT_EQ(Ask(child, "init " + DataFolder()), "init 0");
    return child;
  }

  // The document's lock waits.
  testing_support::StorageWaitLog m_waits;
  account_test::RecordingPrompt m_prompt;
  AppState m_state;
  ParcelwingAccountHost m_host{m_state, m_prompt};
  std::u16string m_receive;
  std::unique_ptr<CFerrimontDoc> m_doc;
  std::unique_ptr<SettingSheetModel> m_sheet;
  std::unique_ptr<account_test::SettingEvents> m_events;
};

// A server "error" reply makes SetAccountInfo fail and leaves the program's display name empty.
// After a "success" reply, both the stored setting and AppState hold the new name.
TEST_F(SettingPagesTest, TheProgramKeepsTheStoredComputerName) {
  SecuritySettings& page = m_sheet->m_security;
  page.m_computerName = u"书房电脑";
  page.m_changed = true;
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error")));
  EXPECT_EQ(page.SetAccountInfo(), E_FAIL);
  EXPECT_EQ(m_state.ComputerDisplayName(), u"");
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  EXPECT_EQ(page.SetAccountInfo(), S_OK);
  EXPECT_EQ(Text(SETTING_ACCOUNT_COMPUTER_NAME), u"书房电脑");
  EXPECT_EQ(m_state.ComputerDisplayName(), u"书房电脑");
}

TEST_F(SettingPagesTest, AFailingAddNeitherSavesNorRaisesAndFreesTheAccount) {
  // A folder item without a path: every add stops at it.
  {
    const auto storage = BoundStorage(*m_doc);
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    ASSERT_TRUE(lock.Locked());
    const auto setting = lock.Setting<CLocalSmartStore>();
    ASSERT_TRUE(setting);
    ASSERT_EQ(setting->AddItem(0x20012, nullptr, u"90"), S_OK);
    ASSERT_EQ(lock.Commit(), S_OK);
  }
  const std::vector<std::u16string> before = SharedFolders();
  PublicPathSettings& page = m_sheet->m_paths;
  page.Load();
  page.m_openAll = false;
  ASSERT_TRUE(page.OnAddPath(Folder("文档")));
  // The failed save must leave the shared list unchanged and SETTING_SHARED_FLAGS at 0.
  EXPECT_TRUE(FAILED(page.SavePublicPaths()));
  EXPECT_EQ(SharedFolders(), before);  // the listed ones enabled again, the new one not added
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 0u);

  // Another program taking and dropping the lock shows that the page released the account. No
  // share-path event was raised either.
  auto other = StartOtherProgram();
  EXPECT_EQ(Ask(other, "lock " + platform::Utf16ToUtf8(kAccount)), "locked 0");
  EXPECT_EQ(Ask(other, "unlock"), "unlocked 0");
  other.WriteLine("quit");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(m_events->SharePath(), 0);
}

// A download folder that does not exist makes OnOK fail and leaves ReceiveFolder empty. A path
// with ".." in it is stored, and handed to AppState, in the resolved form that Folder returns.
TEST_F(SettingPagesTest, TheProgramReceivesIntoTheStoredFolder) {
  AdvancedSettings& page = m_sheet->m_advanced;
  page.Load();
  page.m_downloadFolder = U16(m_root / "nowhere");
  page.m_changed = true;
  EXPECT_FALSE(m_sheet->OnOK());
  EXPECT_EQ(m_state.ReceiveFolder(), u"");
  page.m_downloadFolder = U16(m_root / "接收/../接收");
  fs::create_directories(m_root / "接收");
  EXPECT_TRUE(m_sheet->OnOK());
  EXPECT_EQ(Text(SETTING_SHARED_DOWNLOAD_PATH), Folder("接收"));
  EXPECT_EQ(m_state.ReceiveFolder(), Folder("接收"));
}

// Each page's lock of the account goes through the document: a wait for another program
// shows until the lock comes, and the page then does its work; with nothing held the page
// shows nothing.
TEST_F(SettingPagesTest, APageOnAnAccountAnotherProgramHoldsShowsTheWait) {
  fs::create_directories(m_root / "接收");
  const struct {
    const char* name;
    std::function<bool()> run;  // true when the page did its work
  } rows[] = {
      {"security page", [&] { return m_sheet->m_security.Load() && m_sheet->m_security.m_computerName == u"PC-1"; }},
      {"browse page",
       [&] {
         m_sheet->m_paths.Load();
         return true;
       }},
      {"advanced page",
       [&] {
         m_sheet->m_advanced.Load();
         return m_sheet->m_advanced.m_serial == u"OLD123";
       }},
      {"receive folder",
       [&] {
         m_sheet->m_advanced.m_downloadFolder = U16(m_root / "接收");
         return m_sheet->m_advanced.SaveDownloadPath() == S_OK && Text(SETTING_SHARED_DOWNLOAD_PATH) == Folder("接收");
       }},
      {"shared folders",
       [&] {
         m_sheet->m_paths.m_folders = {Folder("接收")};
         m_sheet->m_paths.m_changed = true;
         return m_sheet->m_paths.SavePublicPaths() == S_OK && SharedFolders() == std::vector{Folder("接收")};
       }},
  };
  auto other = StartOtherProgram();
  // Each row runs twice. First it runs while the helper holds the account's lock, and the log must
  // show one wait that begins and then ends. Then it runs with nothing held, and the log must show
  // no wait.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    m_waits.calls.clear();
    ASSERT_EQ(Ask(other, "lock " + platform::Utf16ToUtf8(kAccount)), "locked 0");
    // The helper is told to unlock only from inside the document's wait. The row therefore cannot
    // finish without first waiting, and the wait is what releases it.
    m_waits.onBegin = [&] { EXPECT_TRUE(other.WriteLine("unlock")); };
    EXPECT_TRUE(row.run());
    EXPECT_EQ(m_waits.calls, (std::vector<std::string>{"wait begins", "wait ends"}));
    // The helper's answer to the unlock is read after the row, to confirm it let go before the
    // next row locks again.
    EXPECT_EQ(other.ReadLine().value_or("(no answer)"), "unlocked 0");
    m_waits.onBegin = nullptr;
    m_waits.calls.clear();
    EXPECT_TRUE(row.run());
    EXPECT_TRUE(m_waits.calls.empty());
  }
  other.WriteLine("quit");
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
