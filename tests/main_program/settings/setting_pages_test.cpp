#include "main_program/settings/setting_pages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "main_program/settings/setting_support.h"
#include "main_program/vantyx_doc.h"
#include "platform/base/convert.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/main_program/startup/startup_fixture.h"
#include "tests/main_program/status/doc_fixture.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;

namespace {

using namespace settings;
using startup_test::Reply;
using startup_test::ScopedEnv;
using startup_test::ScriptedPrompt;
using testing_support::Eventually;
using testing_support::FakeHttpResponse;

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

class SettingPagesTest : public status_test::DocFixture {
 protected:
  SettingPagesTest()
      : m_webHost("VANTYX_WEB_HOST", "127.0.0.1"),
        m_webScheme("VANTYX_WEB_SCHEME", "http"),
        m_webPort("VANTYX_WEB_PORT", std::to_string(m_server.Port())) {}

  void SetUp() override {
    DocFixture::SetUp();
    g_sharePathEvents = 0;
    g_downloadPathEvents = 0;
    m_storage = platform::ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    ASSERT_EQ(m_storage->AddEventHandler(u"ServiceStorageEventSharePathUpdate", CountSharePath, nullptr), S_OK);
    ASSERT_EQ(m_storage->AddEventHandler(u"ServiceStorageEventDownloadPath", CountDownloadPath, nullptr), S_OK);
  }
  void TearDown() override {
    m_storage->RemoveEventHandler(u"ServiceStorageEventSharePathUpdate", CountSharePath);
    m_storage->RemoveEventHandler(u"ServiceStorageEventDownloadPath", CountDownloadPath);
    m_storage.Reset();
    DocFixture::TearDown();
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
    if (FAILED(m_doc->GetPublicPaths(&paths, &count))) return out;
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

  testing_support::FakeHttpServer m_server;
  ScopedEnv m_webHost, m_webScheme, m_webPort;
  ScriptedPrompt m_prompt;
  platform::ComPtr<IServiceStorage> m_storage;
};

TEST_F(SettingPagesTest, ASecurityChangeAloneStoresAndStillRaisesTheDownloadPathEvent) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  SettingSheetModel sheet(*m_doc, m_prompt);
  sheet.m_security.Load();
  EXPECT_EQ(sheet.m_security.m_displayName, u"PC");
  EXPECT_EQ(sheet.m_security.m_computerName, u"PC-1");
  sheet.m_security.m_displayName = u"张三";
  sheet.m_security.m_autoLogin = true;
  sheet.m_security.m_changed = true;

  EXPECT_TRUE(sheet.OnOK());
  EXPECT_EQ(Text(SETTING_USER_NAME), u"张三");
  EXPECT_EQ(UInt(SETTING_LOGIN_AUTO), 1u);
  ASSERT_TRUE(Eventually([] { return g_downloadPathEvents.load() == 1; }));
  EXPECT_EQ(g_sharePathEvents.load(), 0);
  const auto requests = m_server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/pc/setting");
  EXPECT_NE(requests[0].body.find("email=status%40example.com&passwd=pw&name=%E5%BC%A0%E4%B8%89&computerName=PC-1"),
            std::string::npos)
      << requests[0].body;
  EXPECT_NE(requests[0].body.find("&sn=000000"), std::string::npos);
  EXPECT_TRUE(m_prompt.shown.empty());
}

TEST_F(SettingPagesTest, AWebErrorWritesNothingAndShowsOperationFailed) {
  for (auto reply : {FakeHttpResponse::WithStatus(200, Reply("error", "401")), FakeHttpResponse::WithStatus(500)}) {
    m_server.Enqueue(reply);
    SecuritySettings page(*m_doc, m_prompt);
    page.Load();
    page.m_displayName = u"李四";
    page.m_changed = true;
    EXPECT_EQ(page.SetAccountInfo(), E_FAIL);
    EXPECT_EQ(Text(SETTING_USER_NAME), u"PC");
  }
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"操作失败 (error)", "操作失败 (error)"}));
}

TEST_F(SettingPagesTest, AnUnchangedPagePostsNothing) {
  SettingSheetModel sheet(*m_doc, m_prompt);
  EXPECT_EQ(sheet.m_security.SetAccountInfo(), 1);
  EXPECT_EQ(sheet.m_advanced.SetAdvancedSettingInfo(), E_FAIL);
  EXPECT_EQ(sheet.m_paths.SavePublicPaths(), S_FALSE);
  EXPECT_TRUE(m_server.Requests().empty());
}

TEST_F(SettingPagesTest, OpeningTheBrowsePageThenOkRewritesTheFoldersAndRaisesTheShareEvent) {
  const std::vector<std::u16string> before = SharedFolders();
  ASSERT_FALSE(before.empty());
  SettingSheetModel sheet(*m_doc, m_prompt);
  sheet.m_paths.Load();
  EXPECT_TRUE(sheet.m_paths.m_changed);
  EXPECT_TRUE(sheet.m_paths.m_shareAll);  // a new account shares everything
  EXPECT_EQ(sheet.m_paths.m_folders, before);
  const std::u16string added = Folder("shared/photos");
  EXPECT_TRUE(sheet.m_paths.AddFolder(added));
  EXPECT_FALSE(sheet.m_paths.AddFolder(U16(m_root / "shared/../shared/photos")));  // the same folder
  EXPECT_EQ(sheet.m_paths.m_folders.size(), before.size() + 1);

  EXPECT_TRUE(sheet.OnOK());
  std::vector<std::u16string> expected = before;
  expected.push_back(added);
  EXPECT_EQ(SharedFolders(), expected);
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 1u);
  ASSERT_TRUE(Eventually([] { return g_sharePathEvents.load() == 1 && g_downloadPathEvents.load() == 1; }));
}

TEST_F(SettingPagesTest, SharingEverythingLeavesTheRootOutAndOnlyFoldersAreStored) {
  PublicPathSettings page(*m_doc, m_prompt);
  page.Load();
  page.m_folders = {u"/", Folder("docs"), U16(m_root / "gone")};
  ASSERT_TRUE(page.m_shareAll);
  EXPECT_FALSE(page.FoldersEnabled());
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  EXPECT_EQ(SharedFolders(), (std::vector<std::u16string>{Folder("docs")}));
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 1u);

  // Choosing folders: the root is a folder like any other.
  page.m_shareAll = false;
  page.OnShareAllClicked();
  EXPECT_TRUE(page.FoldersEnabled());
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  // A folder stored before keeps its place; the root is new.
  EXPECT_EQ(SharedFolders(), (std::vector<std::u16string>{Folder("docs"), u"/"}));
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 0u);
}

TEST_F(SettingPagesTest, AddingWithoutAFolderShowsTheMessage) {
  PublicPathSettings page(*m_doc, m_prompt);
  EXPECT_FALSE(page.AddFolder(std::nullopt));
  EXPECT_FALSE(page.AddFolder(U16(m_root / "missing")));
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"未选择要开放的目录 (error)", "未选择要开放的目录 (error)"}));
  EXPECT_FALSE(page.RemoveFolder(0));
  EXPECT_FALSE(page.m_changed);
}

TEST_F(SettingPagesTest, TheSerialIsStoredUpperCasedOnlyWithSixCharactersOrNone) {
  struct Case {
    std::u16string typed;
    std::u16string stored;
  } cases[] = {{u"ab12cd", u"AB12CD"}, {u"abcde", u"AB12CD"}, {u"", u""}};
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, Reply("success")));
  size_t posts = 0;
  for (const Case& c : cases) {
    AdvancedSettings page(*m_doc, m_prompt);
    page.Load();
    page.m_serial = c.typed;
    page.m_changed = true;
    EXPECT_EQ(page.SetAdvancedSettingInfo(), S_OK);
    EXPECT_EQ(Text(SETTING_VNQ_ID), c.stored);
    ASSERT_TRUE(m_server.WaitForRequests(++posts));
    EXPECT_NE(m_server.Requests().back().body.find("&sn=" + platform::Utf16ToUtf8(c.stored)), std::string::npos);
  }
}

TEST_F(SettingPagesTest, TheAdvancedFormIsPostedWithoutHoldingTheStorage) {
  // The reply never comes unless the server is stopped, so the post is in flight while
  // another thread takes the storage.
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, Reply("success"));
  slow.delay = std::chrono::seconds(60);
  m_server.Enqueue(slow);
  AdvancedSettings page(*m_doc, m_prompt);
  page.m_serial = u"abcdef";
  page.m_changed = true;
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    page.SetAdvancedSettingInfo();
    posted = true;
  });
  ASSERT_TRUE(m_server.WaitForRequests(1));
  std::atomic<bool> locked{false};
  std::thread other([&] {
    LockedSetting lock(*m_doc, STORAGE_LOCK_READ);
    locked = lock.Ok();
  });
  const bool lockedDuringPost = Eventually([&] { return locked.load(); });
  const bool stillPosting = !posted.load();
  m_server.Stop();
  poster.join();
  other.join();
  EXPECT_TRUE(lockedDuringPost);
  EXPECT_TRUE(stillPosting);
}

TEST_F(SettingPagesTest, TheReceiveFolderIsCheckedBeforeItIsStored) {
  AdvancedSettings page(*m_doc, m_prompt);
  page.Load();
  EXPECT_EQ(page.m_downloadFolder, U16(m_receive));
  page.m_downloadFolder = U16(m_root / "nowhere");
  EXPECT_EQ(page.SaveDownloadPath(), E_FAIL);
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"请输入正确目录 (error)"}));
  EXPECT_EQ(Text(SETTING_DOWNLOAD_PATH), U16(m_receive));
  EXPECT_EQ(g_downloadPathEvents.load(), 0);

  page.m_downloadFolder = U16(m_root / "in/../in");
  fs::create_directories(m_root / "in");
  EXPECT_EQ(page.SaveDownloadPath(), S_OK);
  EXPECT_EQ(Text(SETTING_DOWNLOAD_PATH), Folder("in"));
  ASSERT_TRUE(Eventually([] { return g_downloadPathEvents.load() == 1; }));

  SettingSheetModel sheet(*m_doc, m_prompt);
  sheet.m_advanced.m_downloadFolder = U16(m_root / "nowhere");
  EXPECT_FALSE(sheet.OnOK());
}

TEST_F(SettingPagesTest, TheSynchronizePageSwitchesTheComputerAndStoresTheState) {
  SynchronizeSettings page(*m_doc, m_prompt);
  page.Load();
  ASSERT_EQ(page.m_state, 2);  // a new account synchronises to this computer
  EXPECT_FALSE(page.m_allowEnabled);
  EXPECT_TRUE(page.m_stopEnabled);
  EXPECT_EQ(page.m_schedule, 0);  // "手动", 0 minutes
  EXPECT_EQ(SynchronizeSettings::Schedules().size(), 9u);

  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  page.ToggleComputerSync();
  EXPECT_EQ(page.m_state, 1);
  EXPECT_TRUE(page.m_allowEnabled);
  EXPECT_FALSE(page.m_stopEnabled);
  EXPECT_EQ(UInt(SETTING_STATUS_COMPUTER), 0u);
  EXPECT_EQ(m_server.Requests().back().target, "/pc/sync_pc_disable");

  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "506")));
  page.ToggleComputerSync();
  EXPECT_EQ(page.m_state, 1);
  EXPECT_EQ(UInt(SETTING_STATUS_COMPUTER), 0u);
  EXPECT_EQ(m_server.Requests().back().target, "/pc/sync_pc_enable");
  ASSERT_EQ(m_prompt.shown.size(), 2u);
  EXPECT_EQ(m_prompt.shown[0], "同步电脑设置修改成功！ (information)");
  EXPECT_NE(m_prompt.shown[1].find("同步电脑设置失败"), std::string::npos);
}

TEST_F(SettingPagesTest, UnlinkingAPhoneTellsTheOutcome) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "1")));
  EXPECT_EQ(UnlinkPhone(*m_doc, m_prompt, u"dev-1"), S_OK);
  EXPECT_EQ(UnlinkPhone(*m_doc, m_prompt, u"dev-1"), E_FAIL);
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"解除关联手机成功！ (information)", "解除关联手机失败！ (error)"}));
  EXPECT_NE(m_server.Requests()[0].body.find("did=dev-1"), std::string::npos);
}

}  // namespace
