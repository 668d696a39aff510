// The push dialog against the fake web server: a whole push, a refused file and its
// restart, a close while uploading, the checks before it opens; a screenshot mid-push.
#include "transfer_program/lan/ui/pfts_dialog.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QPointer>
#include <filesystem>
#include <fstream>

#include "platform/base/convert.h"
#include "platform/ui/looks.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/transfer_program/lan/sync_service_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeHttpResponse;

// Fixture built on the sync-service fixture, which provides root, server and GetSyncServiceTarget.
// Each test gets a fresh 照片 folder under the temporary root, its own bus and a prompt whose button
// answers are scripted.
class PftsDialogUiTest : public lan_testing::SyncServiceFixture {
 protected:
  PftsDialogUiTest() {
    folder = root / "照片";
    fs::create_directories(folder);
  }

  // Writes size bytes of 'x' to folder/name, replacing any earlier file, and returns the full path
  // in UTF-16, the form the dialog's lists take.
  std::u16string File(const std::string& name, size_t size) {
    std::ofstream(folder + "/" + name, std::ios::binary) << std::string(size, 'x');
    return platform::Utf8ToUtf16(folder + "/" + name);
  }

  // Names are relative to folder. Tests that go through StartOfflinePush pass an empty list there
  // and give full paths instead. piecePauseMs of 0 sends pieces back to back.
  CPftsDlg::Setup MakeSetup(std::vector<std::u16string> names) {
    CPftsDlg::Setup setup;
    setup.files.folder = platform::Utf8ToUtf16(folder);
    setup.files.names = std::move(names);
    setup.targetName = u"华为 Mate 60";
    setup.targetId = u"12";
    setup.userName = "ann@example.com";
    setup.password = "pw";
    setup.service = GetSyncServiceTarget();
    setup.piecePauseMs = 0;
    return setup;
  }

  std::string folder;
  platform::ui::MessageBus bus;
  testing_support::FakePrompt prompt;
};

TEST_F(PftsDialogUiTest, AWholePushEndsWithItsBoxAndCloses) {
  File("一.jpg", 1023);
  File("二.mp4", 70000);
  QMainWindow main;
  main.setGeometry(600, 100, 400, 300);
  std::atomic<int> offset{0};
  // This one answer is taken by the box shown when the push ends.
  prompt.buttons = {platform::ui::IDOK};
  QPointer<CPftsDlg> dialog = StartOfflinePush({platform::Utf8ToUtf16(folder + "/一.jpg"),
                                                platform::Utf8ToUtf16(folder + "/二.mp4")},
                                               MakeSetup({}), bus, prompt, &main, &offset);
  ASSERT_TRUE(dialog);
  // One open dialog puts the offset at 35. It returns to 0 once the dialog has closed, as checked
  // at the end.
  EXPECT_EQ(offset.load(), 35);
  EXPECT_EQ(dialog->windowTitle(), "文件上传进度 - 对象：华为 Mate 60 总数(2)");
  EXPECT_EQ(dialog->CellText(0, 0), "1");
  // 1023 stays in bytes, while 70000 / 1024 = 68.359... is shown with two decimals as 68.36 KB.
  EXPECT_EQ(dialog->CellText(0, 2), "1023 B");
  EXPECT_EQ(dialog->CellText(1, 2), "68.36 KB");
  // The text reads as files left over total: it goes 2/2, then 1/2, then 0/2 as files finish.
  EXPECT_EQ(dialog->CountsText(), "2/2");
  EXPECT_EQ(dialog->StatusText(), "请按上传按钮...");
  // The dialog opens with its right edge against the left edge of the main window's frame.
  EXPECT_EQ(dialog->x(), main.frameGeometry().left() - dialog->width());

  dialog->OnUpload();
  // The QPointer turns null once the dialog has been deleted after its end box.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return dialog.isNull(); }));  // closed and deleted
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, u"文件上传结束");
  // One request per file.
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(offset.load(), 0);
}

TEST_F(PftsDialogUiTest, ARefusedFileOffersARestartFromTheFirst) {
  File("a.txt", 10);
  File("b.txt", 10);
  CPftsDlg dialog(MakeSetup({u"a.txt", u"b.txt"}), bus, prompt);
  // The empty body accepts a.txt. The body "1" that follows is the service refusing b.txt.
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "1"));
  dialog.OnUpload();
  // After the refusal the button reads 重新上传 and no worker is running.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return dialog.ButtonText() == "重新上传" && !dialog.IsUploading(); }));
  EXPECT_EQ(dialog.CellText(0, 3), "  100%");
  EXPECT_EQ(dialog.CellText(1, 3), "  100.00%");  // every byte went out; the service refused
  // One of the two files is still left, so the counts read 1/2 and the percent reads 50%.
  EXPECT_EQ(dialog.CountsText(), "1/2");
  EXPECT_EQ(dialog.PercentText(), "50%");
  EXPECT_EQ(dialog.StatusText(), "上传已经开始...");

  prompt.buttons = {platform::ui::IDOK};
  dialog.OnUpload();  // not running: no question, a new worker from the first file
  ASSERT_TRUE(testing_support::PumpUntil([&] { return dialog.StatusText() == "文件上传结束"; }));
  // The restart sends both files again, starting at a.txt, so two more requests follow the first
  // two.
  EXPECT_EQ(server.Requests().size(), 4u);
  // The bar is at 2 of 2 and no file is left, so the counts read 0/2.
  EXPECT_EQ(dialog.ProgressValue(), 2);
  EXPECT_EQ(dialog.PercentText(), "100%");
  EXPECT_EQ(dialog.CountsText(), "0/2");
}

TEST_F(PftsDialogUiTest, ClosingWhileUploadingStopsTheWorker) {
  File("slow.bin", 10);
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, "");
  slow.delay = std::chrono::seconds(30);  // the reply never comes in time
  server.Enqueue(slow);
  QPointer<CPftsDlg> dialog = new CPftsDlg(MakeSetup({u"slow.bin"}), bus, prompt);
  // WA_DeleteOnClose makes close delete the dialog, and the QPointer shows that.
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  dialog->OnUpload();
  // Waiting for the request to arrive makes the close land while it is in flight.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_TRUE(dialog->IsUploading());
  dialog->close();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return dialog.isNull(); }));
  // Closing mid-upload shows no question and no end box.
  EXPECT_TRUE(prompt.calls.empty());
}

TEST_F(PftsDialogUiTest, PressingAgainWhileUploadingAsksStopsAndStartsOver) {
  File("a.bin", 10);
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, "");
  slow.delay = std::chrono::seconds(30);
  server.Enqueue(slow);
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  CPftsDlg dialog(MakeSetup({u"a.bin"}), bus, prompt);
  dialog.OnUpload();
  ASSERT_TRUE(server.WaitForRequests(1));
  // The first answer confirms the stop. The second dismisses the end box of the restarted push.
  prompt.buttons = {platform::ui::IDOK, platform::ui::IDOK};
  dialog.OnUpload();
  ASSERT_GE(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, u"正在上传文件，是否要停止当前文件的上传？");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return dialog.StatusText() == "文件上传结束"; }));
  // The first request never gets its reply in time. The restart is answered by the second queued
  // reply.
  EXPECT_EQ(server.Requests().size(), 2u);
  ASSERT_EQ(prompt.calls.size(), 2u);
  EXPECT_EQ(prompt.calls[1].text, u"文件上传结束");
}

TEST_F(PftsDialogUiTest, ABadChoiceOpensNothing) {
  const std::u16string good = File("good.txt", 5);
  const std::u16string empty = File("empty.txt", 0);
  std::atomic<int> offset{0};
  prompt.buttons = {platform::ui::IDOK};
  // The empty file fails the size check, so nothing opens and nullptr comes back. The one error
  // box names only that file, and the offset stays at 0.
  EXPECT_EQ(StartOfflinePush({good, empty}, MakeSetup({}), bus, prompt, nullptr, &offset), nullptr);
  ASSERT_EQ(prompt.calls.size(), 1u);
  EXPECT_EQ(prompt.calls[0].text, u"empty.txt 可能大于20M，或为0字节，\r\n\r\n请推送大于0字节小于20M的文件。");
  EXPECT_EQ(prompt.calls[0].type, platform::ui::MB_ICONERROR);
  EXPECT_EQ(offset.load(), 0);
}

TEST_F(PftsDialogUiTest, ScreenshotMidPush) {
  File("旅行照片-001.jpg", 2400000);
  File("会议纪要.docx", 183000);
  File("家庭视频 2024.mp4", 19000000);
  File("readme.txt", 800);
  CPftsDlg dialog(MakeSetup({u"旅行照片-001.jpg", u"会议纪要.docx", u"家庭视频 2024.mp4", u"readme.txt"}), bus,
                  prompt);
  // What the worker posts while the third file is under way.
  for (const PftsProgress& progress : std::vector<PftsProgress>{{PFTS_UPLOAD_BEGINS, 0},
                                                                {PFTS_FILE_BEGINS, 0},
                                                                {PFTS_FILES_DONE, 1},
                                                                {PFTS_FILE_BEGINS, 1},
                                                                {PFTS_FILES_DONE, 2},
                                                                {PFTS_FILE_BEGINS, 2},
                                                                {PFTS_BYTES_SENT, 7864320}}) {
    // The steps go straight to the handler on this thread, with no worker running.
    dialog.OnPftsProgress(progress);
  }
  // 7864320 / 19000000 = 0.41391..., shown with two decimals as 41.39%.
  EXPECT_EQ(dialog.CellText(2, 3), "  41.39%");
  // The row of the file under way is ticked, and the row after it is not.
  EXPECT_TRUE(dialog.IsRowTicked(2));
  EXPECT_FALSE(dialog.IsRowTicked(3));
  // Two of the four files are done, so 2/4 are left and the percent is 50%. The part-sent third
  // file is not counted in the percent.
  EXPECT_EQ(dialog.CountsText(), "2/4");
  EXPECT_EQ(dialog.PercentText(), "50%");
  dialog.show();
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&dialog, "lan_offline_push_dialog", &why)) << why;
  platform::ui::ApplyLook(216);  // "黑色"
  QCoreApplication::processEvents();  // the palette reaches the open windows
  EXPECT_TRUE(testing_support::SaveScreenshot(&dialog, "lan_offline_push_dialog_dark", &why)) << why;
  // Restores the default look so that later tests start from it.
  platform::ui::ApplyLook(platform::ui::kDefaultLook);
  QCoreApplication::processEvents();
}

}  // namespace
