#include "transfer_program/shell/setting_pages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/account/account_settings.h"
#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"
#include "transfer_program/shell/local_account.h"

namespace fs = std::filesystem;

namespace {

using namespace settings;
using platform::ComPtr;
using testing_support::Ask;
using testing_support::Eventually;
using testing_support::FakeHttpResponse;

constexpr char16_t kAccount[] = u"pw@example.cn";

std::atomic<int> g_sharePathEvents{0};
std::atomic<int> g_downloadPathEvents{0};

HRESULT CountSharePath(void*, IEvent*) {
  ++g_sharePathEvents;
  return S_OK;
}
HRESULT CountDownloadPath(void*, IEvent*) {
  ++g_downloadPathEvents;
  return S_OK;
}

std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

std::string Reply(const std::string& type) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><result><resultType>" + type +
         "</resultType><errorCode>0</errorCode></result>";
}

using testing_support::ScopedEnv;

class RecordingPrompt final : public IAccountPrompt {
 public:
  std::vector<std::string> shown;  // text, then " (error)" for the error icon
  void ShowMessage(const std::u16string& text, UINT icon) override {
    shown.push_back(platform::Utf16ToUtf8(text) + (icon == ACCOUNT_PROMPT_ERROR ? " (error)" : ""));
  }
};

class SettingPagesTest : public testing::Test {
 protected:
  SettingPagesTest()
      : m_webHost("VANTYX_WEB_HOST", "127.0.0.1"),
        m_webScheme("VANTYX_WEB_SCHEME", "http"),
        m_webPort("VANTYX_WEB_PORT", std::to_string(m_server.Port())) {}

  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    fs::create_directories(home + "/Desktop");
    fs::create_directories(home + "/Documents");
    m_receive = Folder("receive");
    ASSERT_EQ(CreateLocalAccount(m_state, kAccount, u"pw", u"00-1A-2B-3C-4D-5E", u"用户", u"PC-1", u"OLD123",
                                 m_receive.c_str(), u"code"),
              S_OK);
    {
      ComPtr<IServiceStorageManager> manager;
      ASSERT_EQ(CallServiciceStorageGetManager(manager.Put()), 0);
      ComPtr<IServiceStorage> storage;
      ASSERT_EQ(manager->GetStorage(kAccount, 0, storage.Put()), S_OK);
      CStorageLockGuard lock(storage.Get(), STORAGE_LOCK_WRITE);
      ComPtr<ISmartStore> setting;
      ASSERT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
      ASSERT_EQ(setting->SetUInt(0x10015, nullptr, 1), S_OK);  // @login_default
      ASSERT_EQ(setting->Save(), S_OK);
    }
    CallServiceStorageUninitialize();
    m_doc = std::make_unique<CFerrimontDoc>();
    m_sheet = std::make_unique<FerrimontSettingSheet>(m_doc.get(), m_state, m_prompt);
    ASSERT_TRUE(m_sheet->m_security.Load());  // binds the account, as the first page does
    m_storage = ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    ASSERT_TRUE(m_storage);
    g_sharePathEvents = 0;
    g_downloadPathEvents = 0;
    ASSERT_EQ(m_storage->AddEventHandler(u"ServiceStorageEventSharePathUpdate", CountSharePath, nullptr), S_OK);
    ASSERT_EQ(m_storage->AddEventHandler(u"ServiceStorageEventDownloadPath", CountDownloadPath, nullptr), S_OK);
  }
  void TearDown() override {
    if (m_storage) {
      m_storage->RemoveEventHandler(u"ServiceStorageEventSharePathUpdate", CountSharePath);
      m_storage->RemoveEventHandler(u"ServiceStorageEventDownloadPath", CountDownloadPath);
    }
    m_storage.Reset();
    m_sheet.reset();
    m_doc.reset();
    CallServiceStorageUninitialize();
  }

  std::u16string Text(DWORD id) {
    LockedSetting locked(*m_doc, STORAGE_LOCK_READ);
    if (!locked.Ok()) return u"<unlocked>";
    return ReadText(locked.Setting(), id).value_or(u"<none>");
  }
  UINT UInt(DWORD id) {
    LockedSetting locked(*m_doc, STORAGE_LOCK_READ);
    UINT value = 99;
    if (!locked.Ok() || FAILED(locked.Setting()->GetUInt(id, nullptr, &value))) return 99;
    return value;
  }
  std::vector<std::u16string> SharedFolders() {
    LockedSetting locked(*m_doc, STORAGE_LOCK_READ);
    std::vector<std::u16string> out;
    WCHAR** paths = nullptr;
    DWORD count = 0;
    if (FAILED(m_doc->GetSharedFolders(&paths, &count))) return out;
    for (DWORD i = 0; i < count; ++i) {
      out.emplace_back(paths[i]);
      delete[] paths[i];
    }
    delete[] paths;
    return out;
  }
  std::u16string Folder(const std::string& name) {
    const std::string path = m_root / name;
    fs::create_directories(path);
    return U16(fs::canonical(path).string());
  }
  std::string DataFolder() {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    const std::string text = platform::Utf16ToUtf8(folder ? folder : u"");
    delete[] folder;
    return text;
  }
  // Another program on the same database.
  testing_support::ChildProcess StartOtherProgram() {
    auto child = testing_support::StartReadyHelper("account_lock_helper");
    EXPECT_EQ(Ask(child, "init " + DataFolder()), "init 0");
    return child;
  }

  testing_support::TempRoot m_root;
  testing_support::FakeHttpServer m_server;
  ScopedEnv m_webHost, m_webScheme, m_webPort;
  RecordingPrompt m_prompt;
  AppState m_state;
  std::u16string m_receive;
  std::unique_ptr<CFerrimontDoc> m_doc;
  std::unique_ptr<FerrimontSettingSheet> m_sheet;
  ComPtr<IServiceStorage> m_storage;
};

TEST_F(SettingPagesTest, ASecurityChangeAlonePostsOnceStoresAndClosesTheSheet) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  FerrimontSecuritySettings& page = m_sheet->m_security;
  EXPECT_EQ(page.m_displayName, u"用户");
  EXPECT_EQ(page.m_computerName, u"PC-1");
  EXPECT_EQ(page.m_accessPassword, u"code");
  page.m_computerName = u"书房电脑";
  page.m_accessPassword = u"4321";
  page.m_autoLogin = true;
  page.m_changed = true;

  EXPECT_TRUE(m_sheet->OnOK());
  const auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pc/setting");
  EXPECT_EQ(requests[0].body.find("email=pw%40example.cn&passwd=pw&name=%E7%94%A8%E6%88%B7&computerName="
                                  "%E4%B9%A6%E6%88%BF%E7%94%B5%E8%84%91&macs="),
            0u)
      << requests[0].body;
  EXPECT_EQ(requests[0].body.substr(requests[0].body.size() - 10), "&sn=000000");
  EXPECT_EQ(Text(SETTING_COMPUTER_NAME), u"书房电脑");
  EXPECT_EQ(Text(SETTING_LOGIN_ACCESSCODE), u"4321");
  EXPECT_EQ(UInt(SETTING_LOGIN_AUTO), 1u);
  EXPECT_EQ(m_state.ComputerDisplayName(), u"书房电脑");
  // The advanced page was never shown: its empty folder stores nothing, yet the event comes.
  EXPECT_EQ(Text(SETTING_DOWNLOAD_PATH), m_receive);
  EXPECT_EQ(m_state.ReceiveFolder(), u"");
  ASSERT_TRUE(Eventually([] { return g_downloadPathEvents.load() == 1; }));
  EXPECT_EQ(g_sharePathEvents.load(), 0);
  EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(SettingPagesTest, ARefusedOrLostRequestStoresNothingAndShowsOperationFailed) {
  for (auto reply : {FakeHttpResponse::WithStatus(200, Reply("error")), FakeHttpResponse::WithStatus(200, Reply("ERROR")),
                     FakeHttpResponse::WithStatus(500), FakeHttpResponse::WithStatus(200, "not xml")}) {
    m_server.Enqueue(reply);
    FerrimontSecuritySettings& page = m_sheet->m_security;
    page.m_computerName = u"别的名字";
    page.m_changed = true;
    EXPECT_EQ(page.SetAccountInfo(), E_FAIL);
    EXPECT_EQ(Text(SETTING_COMPUTER_NAME), u"PC-1");
  }
  EXPECT_EQ(m_state.ComputerDisplayName(), u"");
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>(4, "操作失败 (error)"));
}

TEST_F(SettingPagesTest, UnchangedPagesPostAndStoreNothing) {
  EXPECT_EQ(m_sheet->m_security.SetAccountInfo(), 1);
  EXPECT_EQ(m_sheet->m_paths.SavePublicPaths(), 1);
  EXPECT_EQ(m_sheet->m_advanced.SetAdvancedSettingInfo(), 1);
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_EQ(g_sharePathEvents.load(), 0);
}

TEST_F(SettingPagesTest, WithoutADocumentPagesAreEmptyAndOkCloses) {
  FerrimontSettingSheet sheet(nullptr, m_state, m_prompt);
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

TEST_F(SettingPagesTest, TheSerialIsStoredUpperCasedWithSixCharactersOrNone) {
  struct Case {
    std::u16string typed;
    std::u16string stored;
  } cases[] = {{u"abcdef", u"ABCDEF"}, {u"xy12z", u"ABCDEF"}, {u"abcdefg", u"ABCDEF"}, {u"", u""}};
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, Reply("error")));
  size_t posts = 0;
  for (const Case& c : cases) {
    FerrimontAdvancedSettings page(m_doc.get(), m_state, m_prompt);
    page.Load();
    page.m_serial = c.typed;
    page.m_changed = true;
    EXPECT_EQ(page.SetAdvancedSettingInfo(), S_OK);
    EXPECT_EQ(Text(SETTING_VNQ_ID), c.stored) << platform::Utf16ToUtf8(c.typed);
    ASSERT_TRUE(m_server.WaitForRequests(++posts));
    const std::string body = m_server.Requests().back().body;
    EXPECT_EQ(body.substr(body.rfind("&sn=")), "&sn=" + platform::Utf16ToUtf8(c.stored));
  }
  EXPECT_TRUE(m_prompt.shown.empty());  // the reply is ignored
}

TEST_F(SettingPagesTest, TheAdvancedFormIsPostedWithTheAccountFree) {
  // The reply waits until the server stops, so the post is in flight while another
  // program takes the account for writing.
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, Reply("success"));
  slow.delay = std::chrono::seconds(60);
  m_server.Enqueue(slow);
  auto other = StartOtherProgram();
  FerrimontAdvancedSettings& page = m_sheet->m_advanced;
  page.m_serial = u"abcdef";
  page.m_changed = true;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    page.SetAdvancedSettingInfo();
    posted = true;
  });
  ASSERT_TRUE(m_server.WaitForRequests(1));
  const std::string locked = Ask(other, "lock " + platform::Utf16ToUtf8(kAccount));
  const bool stillPosting = !posted.load();
  EXPECT_EQ(Ask(other, "unlock"), "unlocked 0");
  m_server.Stop();
  poster.join();
  EXPECT_EQ(locked, "locked 0");
  EXPECT_TRUE(stillPosting);
  other.WriteLine("quit");
  EXPECT_EQ(other.Wait(), 0);
}

TEST_F(SettingPagesTest, BrowseWithOpenAllOnAndOffRewritesTheFolders) {
  const std::vector<std::u16string> before = SharedFolders();
  ASSERT_EQ(before.size(), 2u);  // desktop and documents
  FerrimontPublicPathSettings& page = m_sheet->m_paths;
  page.Load();
  EXPECT_TRUE(page.m_changed);  // showing the page is a change
  EXPECT_TRUE(page.m_openAll);  // a new account opens every path
  EXPECT_FALSE(page.FoldersEnabled());
  EXPECT_EQ(page.m_folders, before);
  const std::u16string photos = Folder("共享/照片");
  EXPECT_TRUE(page.OnAddPath(U16(m_root / "共享/照片")));
  EXPECT_FALSE(page.OnAddPath(photos));                          // the same text
  EXPECT_FALSE(page.OnAddPath(U16(m_root / "共享/../共享/照片")));  // the same folder
  page.m_folders.push_back(u"/");
  page.m_folders.push_back(U16(m_root / "gone"));

  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  std::vector<std::u16string> expected = before;
  expected.push_back(photos);
  EXPECT_EQ(SharedFolders(), expected);  // the root and the missing folder left out
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 1u);
  ASSERT_TRUE(Eventually([] { return g_sharePathEvents.load() == 1; }));

  page.m_openAll = false;
  page.OnOpenAllPaths();
  EXPECT_TRUE(page.ChooseFoldersEnabled());
  EXPECT_TRUE(page.FoldersEnabled());
  ASSERT_TRUE(page.OnRemovePath(0));
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  expected.erase(expected.begin());
  expected.push_back(u"/");
  EXPECT_EQ(SharedFolders(), expected);
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 0u);
  ASSERT_TRUE(Eventually([] { return g_sharePathEvents.load() == 2; }));
  EXPECT_EQ(g_downloadPathEvents.load(), 0);
}

TEST_F(SettingPagesTest, AddingWithoutAFolderShowsTheMessage) {
  FerrimontPublicPathSettings& page = m_sheet->m_paths;
  EXPECT_FALSE(page.OnAddPath(std::nullopt));
  EXPECT_FALSE(page.OnAddPath(U16(m_root / "missing")));
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>(2, "未选择要开放的目录 (error)"));
  EXPECT_FALSE(page.OnRemovePath(0));
  EXPECT_FALSE(page.m_changed);
}

TEST_F(SettingPagesTest, AFailingAddNeitherSavesNorRaisesAndFreesTheAccount) {
  // A folder item without a path: every add stops at it.
  {
    LockedSetting locked(*m_doc, STORAGE_LOCK_WRITE);
    ASSERT_TRUE(locked.Ok());
    ASSERT_EQ(locked.Setting()->AddItem(0x20012, nullptr, u"90"), S_OK);
  }
  const std::vector<std::u16string> before = SharedFolders();
  FerrimontPublicPathSettings& page = m_sheet->m_paths;
  page.Load();
  page.m_openAll = false;
  ASSERT_TRUE(page.OnAddPath(Folder("文档")));
  EXPECT_TRUE(FAILED(page.SavePublicPaths()));
  EXPECT_EQ(SharedFolders(), before);  // the listed ones enabled again, the new one not added
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 0u);

  auto other = StartOtherProgram();
  EXPECT_EQ(Ask(other, "lock " + platform::Utf16ToUtf8(kAccount)), "locked 0");
  EXPECT_EQ(Ask(other, "unlock"), "unlocked 0");
  other.WriteLine("quit");
  EXPECT_EQ(other.Wait(), 0);
  EXPECT_EQ(g_sharePathEvents.load(), 0);
}

TEST_F(SettingPagesTest, AMissingReceiveFolderIsRefusedAndNothingStored) {
  FerrimontAdvancedSettings& page = m_sheet->m_advanced;
  page.Load();
  EXPECT_EQ(page.m_downloadFolder, m_receive);
  EXPECT_EQ(page.m_serial, u"OLD123");
  { std::ofstream(m_root / "plain.txt") << "x"; }
  for (const std::string& wrong : {m_root / "nowhere", m_root / "plain.txt"}) {
    page.m_downloadFolder = U16(wrong);
    page.m_changed = true;
    EXPECT_FALSE(m_sheet->OnOK());
  }
  EXPECT_EQ(m_prompt.shown, std::vector<std::string>(2, "请输入正确目录 (error)"));
  EXPECT_EQ(Text(SETTING_DOWNLOAD_PATH), m_receive);
  EXPECT_EQ(m_state.ReceiveFolder(), u"");
  EXPECT_EQ(g_downloadPathEvents.load(), 0);

  page.m_downloadFolder = U16(m_root / "接收/../接收");
  fs::create_directories(m_root / "接收");
  EXPECT_TRUE(m_sheet->OnOK());
  EXPECT_EQ(Text(SETTING_DOWNLOAD_PATH), Folder("接收"));
  EXPECT_EQ(m_state.ReceiveFolder(), Folder("接收"));
  ASSERT_TRUE(Eventually([] { return g_downloadPathEvents.load() == 1; }));
}

}  // namespace
