// The settings sheet's pages over a recording host and a document whose shared folders are
// a list in memory.
#include "account/setting_pages.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "account/account_settings.h"
#include "common/module/app_data_folder.h"
#include "tests/account/support/account_fixture.h"
#include "tests/account/support/recording_document.h"
#include "tests/account/support/setting_reads.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;

namespace {

using namespace account_test;
using namespace settings;
using testing_support::Eventually;

// Shorthand for the UTF-8 paths built with std::filesystem, turned into the UTF-16 the pages take.
std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

class SettingPagesTest : public AccountTest {
 protected:
  // Creates the account with a stored serial "OLD123" and access code "code". It gives the
  // document three folders, of which only "desktop" and "documents" are shared.
  void SetUp() override {
    m_receive = Folder("receive");
    ASSERT_EQ(CreateAccountStorage(kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"用户", u"PC-1", u"OLD123", m_receive.c_str(),
                                   u"code", NewAccountOptions{}),
              S_OK);
    CallServiceStorageUninitialize();
    m_doc.account = kAccount;
    m_doc.folders = {{Folder("desktop"), true}, {Folder("unshared"), false}, {Folder("documents"), true}};
    // The security page's Load is what binds the document to the account, so GetStorage below has
    // something to return.
    ASSERT_TRUE(m_sheet.m_security.Load());  // binds the account, as the first page does
    // Attach takes over the reference GetStorage returns instead of adding one.
    auto storage = ComPtr<IServiceStorage>::Attach(m_doc.GetStorage());
    ASSERT_TRUE(storage);
    // Counts share-path and download-path change events raised on that storage, which the tests
    // compare against expected totals.
    m_events = std::make_unique<SettingEvents>(storage.Get());
    // Drops the bind made during setup, so each test sees only its own document calls.
    m_doc.calls.clear();
  }
  // Releases the event listener before the fixture goes away.
  void TearDown() override { m_events.reset(); }

  // Both helpers go through the bound document, so reads see what the pages stored.
  std::u16string Setting(DWORD id) { return SettingText(m_doc, id); }
  std::u16string Folder(const std::string& name) { return MadeFolder(m_root.Path(), name); }

  RecordingHost m_host;
  RecordingDocument m_doc;
  SettingSheetModel m_sheet{&m_doc, m_host};
  std::u16string m_receive;
  std::unique_ptr<SettingEvents> m_events;
};

TEST_F(SettingPagesTest, ASecurityChangeAlonePostsOnceStoresAndClosesTheSheet) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  SecuritySettings& page = m_sheet.m_security;
  EXPECT_EQ(page.m_displayName, u"用户");
  EXPECT_EQ(page.m_computerName, u"PC-1");
  EXPECT_EQ(page.m_accessPassword, u"code");
  page.m_computerName = u"书房电脑";
  page.m_accessPassword = u"4321";
  page.m_autoLogin = true;
  page.m_changed = true;

  EXPECT_TRUE(m_sheet.OnOK());
  const auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pc/setting");
  EXPECT_EQ(requests[0].body.find("email=user%40example.cn&passwd=pw&name=%E7%94%A8%E6%88%B7&computerName="
                                  "%E4%B9%A6%E6%88%BF%E7%94%B5%E8%84%91&macs="),
            0u)
      << requests[0].body;
  // "OLD123" is stored, yet the posted serial is the fixed "000000": the last 10 characters of the
  // body are exactly "&sn=000000".
  EXPECT_EQ(requests[0].body.substr(requests[0].body.size() - 10), "&sn=000000");
  EXPECT_EQ(Setting(SETTING_ACCOUNT_COMPUTER_NAME), u"书房电脑");
  EXPECT_EQ(Setting(SETTING_ACCOUNT_LOGIN_ACCESSCODE), u"4321");
  EXPECT_EQ(SettingUInt(m_doc, SETTING_ACCOUNT_LOGIN_AUTO), 1u);
  // Only the computer name reaches the host; the access code and auto-login change are stored
  // without a host step.
  EXPECT_EQ(m_host.steps, std::vector<std::string>{"computer name 书房电脑"});
  // The advanced page was never shown: its empty folder stores nothing, yet the event comes.
  EXPECT_EQ(Setting(SETTING_SHARED_DOWNLOAD_PATH), m_receive);
  // Events arrive on another thread, so the count is polled rather than read once.
  ASSERT_TRUE(Eventually([this] { return m_events->DownloadPath() == 1; }));
  EXPECT_EQ(m_events->SharePath(), 0);
  EXPECT_TRUE(m_doc.calls.empty());
  EXPECT_TRUE(m_host.shown.empty());
}

// Each reply is a failure: error 401, an "ERROR" type, HTTP 500, and text that is not XML. Each
// returns E_FAIL, keeps "PC-1" stored and shows the failure once, which gives four messages in
// all.
TEST_F(SettingPagesTest, ARefusedOrLostRequestStoresNothingAndShowsOperationFailed) {
  for (auto reply : {FakeHttpResponse::WithStatus(200, Reply("error", "401")), FakeHttpResponse::WithStatus(200, Reply("ERROR")),
                     FakeHttpResponse::WithStatus(500), FakeHttpResponse::WithStatus(200, "not xml")}) {
    m_server.Enqueue(reply);
    SecuritySettings& page = m_sheet.m_security;
    page.m_computerName = u"别的名字";
    page.m_changed = true;
    EXPECT_EQ(page.SetAccountInfo(), E_FAIL);
    EXPECT_EQ(Setting(SETTING_ACCOUNT_COMPUTER_NAME), u"PC-1");
  }
  EXPECT_TRUE(m_host.steps.empty());
  EXPECT_EQ(m_host.shown, std::vector<std::string>(4, "操作失败 (error)"));
}

// Pages not marked changed post nothing. The security and paths pages return 1, while the advanced
// page returns E_FAIL.
TEST_F(SettingPagesTest, UnchangedPagesPostAndStoreNothing) {
  EXPECT_EQ(m_sheet.m_security.SetAccountInfo(), 1);
  EXPECT_EQ(m_sheet.m_paths.SavePublicPaths(), 1);
  EXPECT_EQ(m_sheet.m_advanced.SetAdvancedSettingInfo(), E_FAIL);
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_TRUE(m_doc.calls.empty());
  EXPECT_EQ(m_events->SharePath(), 0);
}

// With no document each page loads empty fields. OK still closes with every page marked changed,
// even with an advanced folder that does not exist, and it sends no request.
TEST_F(SettingPagesTest, WithoutADocumentPagesAreEmptyAndOkCloses) {
  SettingSheetModel sheet(nullptr, m_host);
  EXPECT_TRUE(sheet.m_security.Load());
  sheet.m_paths.Load();
  sheet.m_advanced.Load();
  EXPECT_TRUE(sheet.m_security.m_computerName.empty());
  EXPECT_FALSE(sheet.m_paths.m_changed);
  sheet.m_security.m_changed = sheet.m_paths.m_changed = sheet.m_advanced.m_changed = true;
  sheet.m_advanced.m_downloadFolder = u"/nowhere";
  EXPECT_TRUE(sheet.OnOK());
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SettingPagesTest, AnAccountNotInTheDatabaseLeavesTheSecurityPageEmpty) {
  RecordingDocument empty;
  empty.account = u"nobody@example.cn";
  SettingSheetModel sheet(&empty, m_host);
  // Binding is still attempted, as the single "bind" call shows, but the absent account makes Load
  // return false.
  EXPECT_FALSE(sheet.m_security.Load());  // the account is not there
  EXPECT_TRUE(sheet.m_security.m_displayName.empty());
  EXPECT_EQ(empty.calls, std::vector<std::string>{"bind"});
}

TEST_F(SettingPagesTest, TheSerialIsStoredUpperCasedWithSixCharactersOrNone) {
  struct Case {
    std::u16string typed;
    std::u16string stored;
  } cases[] = {{u"abcdef", u"ABCDEF"}, {u"xy12z", u"ABCDEF"}, {u"abcdefg", u"ABCDEF"}, {u"", u""}};
  // Every post gets an error reply, which the page ignores, so each round still returns S_OK.
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, Reply("error")));
  size_t posts = 0;
  for (const Case& c : cases) {
    AdvancedSettings page(&m_doc, m_host);
    page.Load();
    page.m_serial = c.typed;
    page.m_changed = true;
    EXPECT_EQ(page.SetAdvancedSettingInfo(), S_OK);
    EXPECT_EQ(Setting(SETTING_ACCOUNT_VNQ_ID), c.stored) << platform::Utf16ToUtf8(c.typed);
    // One post per row; the posted serial always matches what ends up stored, not what was typed.
    ASSERT_TRUE(m_server.WaitForRequests(++posts));
    const std::string body = m_server.Requests().back().body;
    EXPECT_EQ(body.substr(body.rfind("&sn=")), "&sn=" + platform::Utf16ToUtf8(c.stored));
  }
  EXPECT_TRUE(m_host.shown.empty());  // the reply is ignored
}

// An account without a box serial still shows its receive folder; one without a receive
// folder (as the demo account, made with none) shows the shared LAN receive folder it
// receives into.
TEST_F(SettingPagesTest, TheAdvancedPageShowsTheFolderTheAccountReceivesInto) {
  // Shared receive path from the application data folder, given as UTF-8.
  const std::u16string shared = U16(SharedReceiveFolderPath());
  ASSERT_FALSE(shared.empty());
  const struct {
    const char* name;
    std::u16string storedFolder;
    std::u16string storedSerial;
    std::u16string folder;
  } cases[] = {
      {"an empty box serial", m_receive, u"", m_receive},
      {"no receive folder", u"", u"OLD123", shared},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // Writes the two settings directly under a write lock and saves before the guard leaves its
      // scope, so the page's Load sees them.
      const ComPtr<IServiceStorage> storage = BoundStorage(m_doc);
      CStorageLockGuard<IServiceStorage> lock(storage.Get(), StorageLockMode::kWrite);
      const auto setting = lock.Setting<CLocalSmartStore>();
      ASSERT_TRUE(setting);
      ASSERT_EQ(setting->SetString(SETTING_ACCOUNT_VNQ_ID, nullptr, c.storedSerial.c_str()), S_OK);
      ASSERT_EQ(setting->SetString(SETTING_SHARED_DOWNLOAD_PATH, nullptr, c.storedFolder.c_str()), S_OK);
      ASSERT_EQ(setting->Save(), S_OK);
    }
    AdvancedSettings page(&m_doc, m_host);
    page.Load();
    // An empty stored folder is shown as the shared path, while an empty serial leaves the stored
    // folder shown.
    EXPECT_EQ(page.m_downloadFolder, c.folder);
    EXPECT_EQ(page.m_serial, c.storedSerial);
  }
}

TEST_F(SettingPagesTest, TheAdvancedFormIsPostedWithTheAccountFree) {
  // The reply waits until the server stops, so the post is in flight while another thread
  // takes the account.
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, Reply("success"));
  // Holds the reply until the server stops, keeping SetAdvancedSettingInfo blocked inside its
  // post.
  slow.delay = std::chrono::seconds(60);
  m_server.Enqueue(slow);
  AdvancedSettings& page = m_sheet.m_advanced;
  page.m_serial = u"abcdef";
  page.m_changed = true;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    page.SetAdvancedSettingInfo();
    posted = true;
  });
  // Ensures the request has reached the server before another thread tries the account.
  ASSERT_TRUE(m_server.WaitForRequests(1));
  std::atomic<bool> locked{false};
  // Taking the write lock can only succeed here if the page is not holding the account's lock
  // across the post.
  std::thread other([&] {
    const auto storage = BoundStorage(m_doc);
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    locked = static_cast<bool>(lock.Setting<CLocalSmartStore>());
  });
  const bool lockedDuringPost = Eventually([&] { return locked.load(); });
  // Read after the lock was seen, so the poster was still waiting at that moment.
  const bool stillPosting = !posted.load();
  // Stopping releases the delayed reply, so the poster thread returns and both threads can be
  // joined.
  m_server.Stop();
  poster.join();
  other.join();
  EXPECT_TRUE(lockedDuringPost);
  EXPECT_TRUE(stillPosting);
}

TEST_F(SettingPagesTest, BrowseWithOpenAllOnAndOffRewritesTheFolders) {
  PublicPathSettings& page = m_sheet.m_paths;
  page.Load();
  // A new account has open-all on, so the folder list starts disabled and lists only the folders
  // shared in the document.
  EXPECT_FALSE(page.m_changed);  // reading is no change
  EXPECT_EQ(page.SavePublicPaths(), 1);  // so nothing is written
  EXPECT_TRUE(page.m_openAll);  // a new account opens every path
  EXPECT_FALSE(page.FoldersEnabled());
  const std::vector<std::u16string> before = m_doc.Shared();
  EXPECT_EQ(page.m_folders, before);
  // Folder creates the directory and returns its path, so the add below refers to a real folder.
  const std::u16string photos = Folder("共享/照片");
  EXPECT_TRUE(page.OnAddPath(U16(m_root / "共享/照片")));
  EXPECT_FALSE(page.OnAddPath(photos));                          // the same text
  // Paths are compared after resolving "..", so a second spelling of the same folder is refused.
  EXPECT_FALSE(page.OnAddPath(U16(m_root / "共享/../共享/照片")));  // the same folder
  // Pushed straight into the list, past OnAddPath's checks, to see what saving does with them.
  page.m_folders.push_back(u"/");
  page.m_folders.push_back(U16(m_root / "gone"));

  // Saving disables all shared folders, then adds each kept one in list order. With open-all on,
  // the root and the missing folder are dropped and the flags become 1.
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  // The root and the missing folder are left out.
  std::vector<std::string> calls{"disable all"};
  for (const auto& folder : before) calls.push_back("add " + platform::Utf16ToUtf8(folder));
  calls.push_back("add " + platform::Utf16ToUtf8(photos));
  EXPECT_EQ(m_doc.calls, calls);
  std::vector<std::u16string> expected = before;
  expected.push_back(photos);
  EXPECT_EQ(m_doc.Shared(), expected);
  EXPECT_EQ(SettingUInt(m_doc, SETTING_SHARED_FLAGS), 1u);
  ASSERT_TRUE(Eventually([this] { return m_events->SharePath() == 1; }));

  // Choosing folders: the root is a folder like any other.
  page.m_openAll = false;
  page.OnOpenAllPaths();
  EXPECT_TRUE(page.ChooseFoldersEnabled());
  EXPECT_TRUE(page.FoldersEnabled());
  ASSERT_TRUE(page.OnRemovePath(0));
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  expected.erase(expected.begin());
  expected.push_back(u"/");
  EXPECT_EQ(m_doc.Shared(), expected);
  EXPECT_EQ(SettingUInt(m_doc, SETTING_SHARED_FLAGS), 0u);
  ASSERT_TRUE(Eventually([this] { return m_events->SharePath() == 2; }));
  EXPECT_EQ(m_events->DownloadPath(), 0);
}

// A cancelled choice and a folder that does not exist each show the message. Removing from an
// empty list fails, and neither attempt marks the page changed.
TEST_F(SettingPagesTest, AddingWithoutAFolderShowsTheMessage) {
  PublicPathSettings& page = m_sheet.m_paths;
  EXPECT_FALSE(page.OnAddPath(std::nullopt));
  EXPECT_FALSE(page.OnAddPath(U16(m_root / "missing")));
  EXPECT_EQ(m_host.shown, std::vector<std::string>(2, "未选择要开放的目录 (error)"));
  EXPECT_FALSE(page.OnRemovePath(0));
  EXPECT_FALSE(page.m_changed);
}

TEST_F(SettingPagesTest, AFailingAddNeitherSavesNorRaisesAndFreesTheAccount) {
  // The second add fails: after "disable all", the first shared folder is added and the next add
  // fails, so later folders are never tried.
  m_doc.failAddAt = 2;
  PublicPathSettings& page = m_sheet.m_paths;
  page.Load();
  page.m_openAll = false;
  ASSERT_TRUE(page.OnAddPath(Folder("文档")));
  // The failure is returned, the flags are not saved and no share-path event is raised.
  EXPECT_TRUE(FAILED(page.SavePublicPaths()));
  ASSERT_EQ(m_doc.calls.size(), 3u);  // disable all, the first add, the failing one
  EXPECT_EQ(SettingUInt(m_doc, SETTING_SHARED_FLAGS), 0u);

  // A write lock taken from another thread afterwards succeeds, so the failed save left the
  // account unlocked.
  std::atomic<bool> locked{false};
  std::thread other([&] {
    const auto storage = BoundStorage(m_doc);
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    locked = static_cast<bool>(lock.Setting<CLocalSmartStore>());
  });
  other.join();
  EXPECT_TRUE(locked.load());
  EXPECT_EQ(m_events->SharePath(), 0);
}

TEST_F(SettingPagesTest, AMissingReceiveFolderIsRefusedAndNothingStored) {
  AdvancedSettings& page = m_sheet.m_advanced;
  page.Load();
  EXPECT_EQ(page.m_downloadFolder, m_receive);
  EXPECT_EQ(page.m_serial, u"OLD123");
  { std::ofstream(m_root / "plain.txt") << "x"; }
  // A path that does not exist and a plain file are both refused at OK, each with one message.
  // Nothing is stored, no host step runs and no event is raised.
  for (const std::string& wrong : {m_root / "nowhere", m_root / "plain.txt"}) {
    page.m_downloadFolder = U16(wrong);
    page.m_changed = true;
    EXPECT_FALSE(m_sheet.OnOK());
  }
  EXPECT_EQ(m_host.shown, std::vector<std::string>(2, "请输入正确目录 (error)"));
  EXPECT_EQ(Setting(SETTING_SHARED_DOWNLOAD_PATH), m_receive);
  EXPECT_TRUE(m_host.steps.empty());
  EXPECT_EQ(m_events->DownloadPath(), 0);

  // The directory is created only after the field is set; the check happens at OK, and the ".."
  // form is stored resolved.
  page.m_downloadFolder = U16(m_root / "接收/../接收");
  fs::create_directories(m_root / "接收");
  EXPECT_TRUE(m_sheet.OnOK());
  EXPECT_EQ(Setting(SETTING_SHARED_DOWNLOAD_PATH), Folder("接收"));
  EXPECT_EQ(m_host.steps, std::vector<std::string>{"receive folder " + platform::Utf16ToUtf8(Folder("接收"))});
  ASSERT_TRUE(Eventually([this] { return m_events->DownloadPath() == 1; }));
}

}  // namespace
