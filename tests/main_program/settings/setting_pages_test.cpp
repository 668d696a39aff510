// The main program's side of the settings: the browse page over its document's public
// paths, the synchronize page and the phone's unlinking. The pages' own work is tested with
// the account layer (tests/account).
#include "main_program/settings/orbeam_setting_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "account/setting_pages.h"
#include "account/account_settings.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/startup/orbeam_account_host.h"
#include "platform/base/convert.h"
#include "tests/account/support/setting_reads.h"
#include "tests/account/support/user_places.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/main_program/startup/startup_fixture.h"
#include "tests/main_program/status/doc_fixture.h"
#include "tests/support/thread_sync.h"

namespace fs = std::filesystem;

namespace {

using namespace settings;
using startup_test::Reply;
using startup_test::ScriptedPrompt;
using testing_support::Eventually;
using testing_support::FakeHttpResponse;

// Converts UTF-8 paths, such as those built from m_root, into the UTF-16 form that the pages and
// the document use.
std::u16string U16(const std::string& s) { return platform::Utf8ToUtf16(s); }

// The fixture wraps m_doc in the account document port that the pages work over, and it watches
// setting events on the document's storage.
class SettingPagesTest : public status_test::DocFixture {
 protected:
  void SetUp() override {
    DocFixture::SetUp();
    m_document = std::make_unique<OrbeamAccountDocument>(*m_doc);
    // Attach takes over the reference that GetStorage returns instead of adding another one.
    auto storage = platform::ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    m_events = std::make_unique<account_test::SettingEvents>(storage.Get());
  }
  void TearDown() override {
    // The events and the port are both built from m_doc, so they are dropped before the base
    // fixture tears the document down.
    m_events.reset();
    m_document.reset();
    DocFixture::TearDown();
  }

  UINT UInt(DWORD id) { return account_test::SettingUInt(*m_doc, id); }
  // Reads the stored public paths under a read lock; if the read fails, it gives an empty list.
  std::vector<std::u16string> SharedFolders() {
    const auto storage = BoundStorage(*m_doc);
    const CStorageLockGuard lock(storage.Get(), StorageLockMode::kRead);
    WCHAR** paths = nullptr;
    DWORD count = 0;
    if (FAILED(m_doc->GetPublicPaths(&paths, &count))) return {};
    return account_test::TakePaths(paths, count);
  }
  std::u16string Folder(const std::string& name) { return account_test::MadeFolder(m_root.Path(), name); }

  account_test::LoopbackWebService m_web;
  testing_support::FakeHttpServer& m_server = m_web.server;
  ScriptedPrompt m_prompt;
  // m_host is declared after m_prompt and holds a reference to it, so the prompt is constructed
  // first.
  OrbeamAccountHost m_host{m_prompt};
  std::unique_ptr<OrbeamAccountDocument> m_document;  // the pages' port over m_doc
  std::unique_ptr<account_test::SettingEvents> m_events;
};

// Load only reads, so nothing is marked as changed; the ".." spelling names a folder that is
// already listed and is refused, and OK appends the new folder after the stored ones and keeps
// share-all.
TEST_F(SettingPagesTest, AddingAFolderThenOkRewritesTheFoldersAndRaisesTheShareEvent) {
  const std::vector<std::u16string> before = SharedFolders();
  ASSERT_FALSE(before.empty());
  SettingSheetModel sheet(m_document.get(), m_host);
  sheet.m_paths.Load();
  EXPECT_FALSE(sheet.m_paths.m_changed);
  EXPECT_TRUE(sheet.m_paths.m_openAll);  // a new account shares everything
  EXPECT_EQ(sheet.m_paths.m_folders, before);
  const std::u16string added = Folder("shared/photos");
  EXPECT_TRUE(sheet.m_paths.OnAddPath(added));
  EXPECT_FALSE(sheet.m_paths.OnAddPath(U16(m_root / "shared/../shared/photos")));  // the same folder
  EXPECT_EQ(sheet.m_paths.m_folders.size(), before.size() + 1);

  EXPECT_TRUE(sheet.OnOK());
  std::vector<std::u16string> expected = before;
  expected.push_back(added);
  EXPECT_EQ(SharedFolders(), expected);
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 1u);
  // The share and download events arrive asynchronously, so the test waits until each one has been
  // counted once.
  ASSERT_TRUE(Eventually([this] { return m_events->SharePath() == 1 && m_events->DownloadPath() == 1; }));
}

// With share-all on, the folder list is disabled, and saving stores only the real folder: the root
// and the missing "gone" are both left out.
TEST_F(SettingPagesTest, SharingEverythingLeavesTheRootOutAndOnlyFoldersAreStored) {
  PublicPathSettings page(m_document.get(), m_host);
  page.Load();
  EXPECT_FALSE(page.m_changed);  // reading is no change
  page.m_folders = {u"/", Folder("docs"), U16(m_root / "gone")};
  page.m_changed = true;
  ASSERT_TRUE(page.m_openAll);
  EXPECT_FALSE(page.FoldersEnabled());
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  EXPECT_EQ(SharedFolders(), (std::vector<std::u16string>{Folder("docs")}));
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 1u);

  // Choosing folders: the root is a folder like any other.
  page.m_openAll = false;
  // Clearing m_openAll and then running the handler turns the folder list on, so the next save
  // keeps the root as a folder of its own.
  page.OnOpenAllPaths();
  EXPECT_TRUE(page.FoldersEnabled());
  EXPECT_EQ(page.SavePublicPaths(), S_OK);
  // A folder stored before keeps its place; the root is new.
  EXPECT_EQ(SharedFolders(), (std::vector<std::u16string>{Folder("docs"), u"/"}));
  EXPECT_EQ(UInt(SETTING_SHARED_FLAGS), 0u);
}

// A new account starts with synchronising on; each toggle sends one request, and only a successful
// reply changes the state and the stored setting.
TEST_F(SettingPagesTest, TheSynchronizePageSwitchesTheComputerAndStoresTheState) {
  SynchronizeSettings page(*m_doc, m_prompt);
  page.Load();
  ASSERT_EQ(page.m_state, SynchronizeSettings::COMPUTER_SYNC_ON);  // a new account synchronises here
  EXPECT_FALSE(page.m_allowEnabled);
  EXPECT_TRUE(page.m_stopEnabled);
  EXPECT_EQ(page.m_schedule, 0);  // "手动", 0 minutes
  EXPECT_EQ(SynchronizeSettings::Schedules().size(), 9u);

  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  page.ToggleComputerSync();
  EXPECT_EQ(page.m_state, SynchronizeSettings::COMPUTER_SYNC_OFF);
  EXPECT_TRUE(page.m_allowEnabled);
  EXPECT_FALSE(page.m_stopEnabled);
  EXPECT_EQ(UInt(SETTING_ACCOUNT_STATUS_COMPUTER), 0u);
  EXPECT_EQ(m_server.Requests().back().target, "/pc/sync_pc_disable");

  // With the state off, the toggle requests enable, but the error reply leaves the state off and
  // the stored value at 0, and the prompt reports the failure.
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "506")));
  page.ToggleComputerSync();
  EXPECT_EQ(page.m_state, SynchronizeSettings::COMPUTER_SYNC_OFF);
  EXPECT_EQ(UInt(SETTING_ACCOUNT_STATUS_COMPUTER), 0u);
  EXPECT_EQ(m_server.Requests().back().target, "/pc/sync_pc_enable");
  ASSERT_EQ(m_prompt.shown.size(), 2u);
  EXPECT_EQ(m_prompt.shown[0], "同步电脑设置修改成功！ (information)");
  EXPECT_NE(m_prompt.shown[1].find("同步电脑设置失败"), std::string::npos);
}

// The two queued replies are used in order, so the first unlink succeeds and the second fails, and
// each outcome is shown to the user; the first request's body carries the device id.
TEST_F(SettingPagesTest, UnlinkingAPhoneTellsTheOutcome) {
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("success")));
  m_server.Enqueue(FakeHttpResponse::WithStatus(200, Reply("error", "1")));
  EXPECT_EQ(UnlinkPhone(*m_doc, m_prompt, u"dev-1"), S_OK);
  EXPECT_EQ(UnlinkPhone(*m_doc, m_prompt, u"dev-1"), E_FAIL);
  EXPECT_EQ(m_prompt.shown, (std::vector<std::string>{"解除关联手机成功！ (information)", "解除关联手机失败！ (error)"}));
  EXPECT_NE(m_server.Requests()[0].body.find("did=dev-1"), std::string::npos);
}

}  // namespace
