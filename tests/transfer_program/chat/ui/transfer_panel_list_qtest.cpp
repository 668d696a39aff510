// The transfer panel list's widgets: clicks post their requests, and pictures of uploads, a
// waiting job and a finished download.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <string>
#include <vector>

#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/screenshot.h"
#include "transfer_program/chat/ui/transfer_panel_list.h"

namespace {

// Builds a CTransferPanelList owner from two callbacks. A posted message is recorded as "msg
// wParam lParam", and an event as "event w". The lambdas capture this, so the recorder must
// outlive the list.
struct Recorder {
  std::vector<std::string> posts;
  CTransferPanelList::Owner Owner() {
    return {[this](const PackedMessage& m) {
              posts.push_back(std::to_string(m.msg) + " " + std::to_string(m.wParam) + " " + std::to_string(m.lParam));
            },
            [this](uintptr_t w) { posts.push_back("event " + std::to_string(w)); }};
  }
};

// Formats an expected post the same way Recorder records one.
std::string Post(UINT m, uintptr_t w, intptr_t l) {
  return std::to_string(m) + " " + std::to_string(w) + " " + std::to_string(l);
}

// Builds a file entry. The path defaults to empty, as receive entries in these tests use.
FileEntry Entry(int32_t jobId, const char* name, uint32_t size, const char* path = "") {
  FileEntry e;
  e.jobId = jobId;
  e.name = name;
  e.size = size;
  e.path = path;
  return e;
}

}  // namespace

class TransferPanelListTest : public QObject {
  Q_OBJECT

 private slots:
  void aClickPostsItsRequestToTheChatWindow() {
    testing_support::FakePrompt prompt;
    Recorder owner;
    CTransferPanelList list(prompt, owner.Owner(), u"/home/u/接收");
    // One incoming file, job 4, merged in and given a download panel before the list is shown.
    list.Model().MergeReceiveFiles({Entry(4, "合同.pdf", 52000)}, false);
    list.Model().OnNewPanels(TRANSFER_DOWNLOAD);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QPushButton* accept = list.Button(0, PanelButton::Accept);
    QVERIFY(accept);
    QTest::mouseClick(accept, Qt::LeftButton);
    // Clicking Accept on job 4 posts the receive action with wParam 8 and the job id 4 as lParam.
    // The button then reads as pause and Save As is hidden.
    QCOMPARE(owner.posts, (std::vector<std::string>{Post(WM_TRANSFER_RECEIVE_ACTION, 8, 4)}));
    QCOMPARE(accept->text(), QStringLiteral("暂 停"));
    QVERIFY(!list.Button(0, PanelButton::SaveAs)->isVisible());
    // The title is plain text, so a file name is never read as markup.
    QCOMPARE(list.Title(0)->textFormat(), Qt::PlainText);

    // Closing asks, and a No keeps the transfers.
    prompt.buttons.push_back(platform::ui::IDNO);
    // Closing asks through the fake prompt. The queued No answer leaves "event 1" as the owner's
    // last post.
    list.close();
    QCOMPARE(owner.posts.back(), std::string("event 1"));
  }

  void pictureOfUploadsAWaitingJobAndAFinishedDownload() {
    testing_support::FakePrompt prompt;
    Recorder owner;
    CTransferPanelList list(prompt, owner.Owner(), u"/home/u/接收");
    PanelListModel& model = list.Model();
    model.MergeSendFiles({Entry(0, "季度销售报表.xlsx", 1536000, "/d/a"), Entry(1, "产品演示视频.mp4", 60000000, "/d/b"),
                          Entry(2, "会议纪要.docx", 23552, "/d/c")},
                         false);
    model.OnNewPanels(TRANSFER_UPLOAD);
    model.MergeReceiveFiles({Entry(3, "设计稿_最终版.psd", 8388608)}, false);
    model.OnNewPanels(TRANSFER_DOWNLOAD);
    // Jobs 0 and 1 each get notices 16 and 4 and then a send progress value. Job 2 gets notices 16
    // and 17, which leave its Send button disabled and showing 等 待, as checked below.
    model.OnNotice(16, 0, nullptr);
    model.OnNotice(4, 0, nullptr);
    model.OnProgress(true, 0, 4217);
    model.OnNotice(16, 1, nullptr);
    model.OnNotice(4, 1, nullptr);
    model.OnProgress(true, 1, 1234);
    model.OnNotice(16, 2, nullptr);
    model.OnNotice(17, 2, nullptr);
    // Job 3 is accepted and then reaches progress 10000, which gives it the finished-download
    // title.
    model.Click(3, PanelButton::Accept, 1000);
    model.OnProgress(false, 3, 10000);
    // A fixed size keeps the screenshot the same between runs.
    list.resize(380, 620);
    list.show();
    QVERIFY(QTest::qWaitForWindowExposed(&list));

    QCOMPARE(list.Button(2, PanelButton::Send)->text(), QStringLiteral("等 待"));
    QVERIFY(!list.Button(2, PanelButton::Send)->isEnabled());
    QCOMPARE(list.Title(3)->text(), QStringLiteral("接收文件结束："));
    std::string why;
    QVERIFY2(testing_support::SaveScreenshot(&list, "chat_transfer_panels", &why), why.c_str());
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  TransferPanelListTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "transfer_panel_list_qtest.moc"
