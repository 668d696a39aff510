// The transfer dialogs and the view's transfer handlers as widgets: placement and cascade,
// the checks before a push, offers, the dialogs' ends, the discovered tree; screenshots
// with CJK names; a phone on loopback that is found and whose two files are received.
#include <arpa/inet.h>
#include <dirent.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <fstream>
#include <span>
#include <sstream>

#include "platform/base/convert.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/looks.h"
#include "tests/fakes/fake_lan_phone.h"
#include "tests/fakes/fake_lan_phone_transfer.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/platform/ui/support/contrast.h"
#include "platform/base/last_error.h"
#include "tests/platform/ui/support/screenshot.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/lan_device_part.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"
#include "transfer_program/lan/ui/lan_transfer_view.h"
#include "transfer_program/lan/ui/push_file_dialog.h"
#include "transfer_program/lan/ui/receive_file_dialog.h"
#include "transfer_program/shell/ui/side_bar_view.h"
#include "transfer_program/shell/ui/tree_widget_mirror.h"

using testing_support::PumpUntil;

namespace {

// Converts UTF-8 test paths into the UTF-16 strings the view and the engine use.
std::u16string U(const std::string& s) { return platform::Utf8ToUtf16(s); }
QString Q(const std::u16string& s) { return QString::fromStdU16String(s); }

// Binary mode writes the bytes unchanged, so a file's size is exactly the string's length.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Reads the whole file as bytes. The result is empty when the file cannot be opened.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Prompt whose answers are scripted. Every box appends its text and caption and returns answer,
// which is IDNO unless a test sets it. OpenFiles returns chosen, so a reset chosen acts as a
// cancelled picker. The other dialogs always return nullopt.
class ScriptedPrompt : public platform::ui::IPrompt {
 public:
  int MessageBox(QWidget*, const std::u16string& text, const std::u16string& caption, UINT) override {
    boxes.push_back(text);
    captions.push_back(caption);
    return answer;
  }
  std::optional<std::u16string> OpenFile(QWidget*, const std::u16string&, const std::u16string&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::u16string>> OpenFiles(QWidget*, const std::u16string&,
                                                       const std::u16string&) override {
    return chosen;
  }
  std::optional<std::u16string> SaveFile(QWidget*, const std::u16string&, const std::u16string&,
                                         const std::u16string&) override {
    return std::nullopt;
  }
  std::optional<std::u16string> PickFolder(QWidget*, const std::u16string&, const std::u16string&) override {
    return std::nullopt;
  }
  void RememberFolder(const std::u16string&) override {}
  std::vector<std::u16string> boxes, captions;
  std::optional<std::vector<std::u16string>> chosen;
  int answer = platform::ui::IDNO;
};

// Launcher for which only OpenFolder succeeds, recording each folder it is asked to open. The
// other two calls always fail.
class RecordingLaunch : public platform::desktop::ILaunch {
 public:
  HRESULT StartSibling(const std::u16string&, const std::vector<std::u16string>&) override { return E_FAIL; }
  HRESULT OpenUrl(const std::u16string&) override { return E_FAIL; }
  HRESULT OpenFolder(const std::u16string& folder) override {
    folders.push_back(folder);
    return S_OK;
  }
  std::vector<std::u16string> folders;
};

class ScriptedEngine : public ILanTransferEngine {
 public:
  void SetPushFileList(const std::vector<std::u16string>& paths) override { pushList = paths; }
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink>) override {
    calls.push_back(u"push " + address);
    return S_OK;
  }
  void StopPushToDevice(const std::u16string& address) override { calls.push_back(u"stop " + address); }
  BOOL CanAnswerRequest(const std::u16string&) override { return 1; }
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink>) override {
    calls.push_back(u"agree " + address);
    return S_OK;
  }
  HRESULT SendRefuseResponse(const std::u16string& address) override {
    calls.push_back(u"refuse " + address);
    return S_OK;
  }
  std::u16string GetReceiveFolder() override { return u"/home/用户/接收/小米手机"; }
  std::vector<std::u16string> calls, pushList;
};

// The default name carries HTML tags so that tests can see it shown as literal text in titles and
// boxes.
discover_devices_tag Phone(const std::u16string& name = u"华为平板 <b>MatePad</b>") {
  discover_devices_tag d;
  d.address = u"127.0.0.2";
  d.name = name;
  d.type = u"Android";
  return d;
}

class TransferView : public ::testing::Test {
 protected:
  // The main window's frame geometry is what the dialogs are placed against. The view takes the
  // bus, prompt, launcher, engine and main window when it is made.
  TransferView() {
    main.setGeometry(700, 120, 260, 600);
    view = std::make_unique<CLanTransferView>(bus, prompt, launch, engine, &main);
  }
  // Drops the view in the destructor body, before any member it was given is destroyed.
  ~TransferView() override { view.reset(); }

  std::string Path(const std::string& name) { return root / name; }
  // A later call to OnPushFile picks up these paths through OpenFiles.
  void ChooseFiles(const std::vector<std::string>& names) {
    std::vector<std::u16string> paths;
    for (const auto& n : names) paths.push_back(U(Path(n)));
    prompt.chosen = paths;
  }
  // 3 << 20 is 3145728 bytes, shown as 3.00 MB. The peer name carries tags so that tests can check
  // it is shown as plain text.
  LanOfferList Offer() {
    LanOfferList offer;
    offer.offers = {{u"相册 2026.zip", 3 << 20, u"小米手机 <i>Redmi</i>", u"127.0.0.2"},
                    {u"会议录音.m4a", 500, u"小米手机 <i>Redmi</i>", u"127.0.0.2"},
                    {u"说明.txt", 2048, u"小米手机 <i>Redmi</i>", u"127.0.0.2"}};
    return offer;
  }

  testing_support::TempRoot root;
  platform::ui::MessageBus bus;
  ScriptedPrompt prompt;
  RecordingLaunch launch;
  ScriptedEngine engine;
  QWidget main;
  std::unique_ptr<CLanTransferView> view;
};

// Every text of the window reads in the look applied now.
void ExpectReadable(QWidget* window, const std::string& name) {
  // Gathers every text that LowContrastTexts reports, one per line, so that a failure lists them
  // all.
  std::string low;
  for (const std::string& line : testing_support::LowContrastTexts(*window)) low += line + "\n";
  EXPECT_TRUE(low.empty()) << name << ":\n" << low;
}

// A screenshot in the default look and one in "黑色" (look 216), every text readable in both.
void SaveInBothLooks(QWidget* window, const std::string& name) {
  // Checks and saves in the default look, switches to look 216, and lets the event loop carry the
  // palette to the open windows before checking and saving again. The default look is then
  // restored for later tests.
  std::string why;
  ExpectReadable(window, name);
  EXPECT_TRUE(testing_support::SaveScreenshot(window, name, &why)) << why;
  platform::ui::ApplyLook(216);
  QCoreApplication::processEvents();  // the palette reaches the open windows
  ExpectReadable(window, name + "_dark");
  EXPECT_TRUE(testing_support::SaveScreenshot(window, name + "_dark", &why)) << why;
  platform::ui::ApplyLook(platform::ui::kDefaultLook);
  QCoreApplication::processEvents();
}

TEST_F(TransferView, PushDialogsOpenLeftOfTheMainWindowCascadeAndGoBack) {
  WriteFile(Path("报告.docx"), std::string(500, 'a'));
  WriteFile(Path("b.bin"), std::string(2048, 'b'));
  ChooseFiles({"报告.docx", "b.bin"});
  // Two pushes with the same chosen files open two dialogs, each adding 35 to the cascade offset,
  // for 70.
  view->OnPushFile(Phone());
  view->OnPushFile(Phone());
  auto dialogs = view->PushDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(view->CascadeOffset(), 70);
  const QRect mainRect = main.frameGeometry();
  // The first dialog sits left of the main frame at the same top, and the second is moved 35 right
  // and 35 down from it.
  EXPECT_EQ(dialogs[0]->pos(), QPoint(mainRect.left() - dialogs[0]->frameGeometry().width(), mainRect.top()));
  EXPECT_EQ(dialogs[1]->pos(), dialogs[0]->pos() + QPoint(35, 35));
  EXPECT_TRUE(dialogs[0]->isVisible());

  CUploadFileProgressDlg* first = dialogs[0];
  // The title keeps the peer's tags as written and ends with a space.
  EXPECT_EQ(first->windowTitle(), Q(u"推送进度--去向：华为平板 <b>MatePad</b> 总数(2) "));
  EXPECT_EQ(first->ControlText(IDC_PUSH_STATUS), Q(kPushReadyText));
  EXPECT_EQ(first->ControlText(IDC_PUSH_FOLDER), Q(U(root.Path() + "/")));
  EXPECT_EQ(first->CellText(0, 1), QStringLiteral("报告.docx"));
  EXPECT_EQ(first->CellText(0, 2), QStringLiteral("500 B"));
  EXPECT_EQ(first->CellText(1, 2), QStringLiteral("2.00 KB"));

  // A file done past the last row changes no row.
  first->ProgressSink()->PostSendProgress({LAN_PROGRESS_FILE_DONE, 2});
  // The post arrives through the event loop, so the test pumps until the count of files left reads
  // 0.
  ASSERT_TRUE(PumpUntil([&] { return first->ControlText(IDC_PUSH_LEFT) == QStringLiteral("0"); }));
  EXPECT_EQ(first->RowCount(), 2);
  EXPECT_EQ(first->CellText(0, 3), QStringLiteral("  100%"));
  EXPECT_TRUE(first->CellText(1, 3).isEmpty());

  // Clicking Push hands the engine both paths, in the order chosen, and then starts the push to
  // the phone's address.
  first->PushButton()->click();
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"push 127.0.0.2"});
  EXPECT_EQ(engine.pushList, (std::vector<std::u16string>{U(Path("报告.docx")), U(Path("b.bin"))}));

  // Close with Yes stops the push; the view destroys the dialog after its end.
  prompt.answer = platform::ui::IDYES;
  first->close();
  // With Yes the close asks the engine to stop the push to that address.
  EXPECT_EQ(engine.calls.back(), u"stop 127.0.0.2");
  ASSERT_TRUE(PumpUntil([&] { return view->PushDialogs().size() == 1; }));
  // One dialog is left, so the offset drops back by 35.
  EXPECT_EQ(view->CascadeOffset(), 35);

  // The second ends by its transfer's progress.
  prompt.answer = platform::ui::IDOK;
  // The sink is kept past the dialog's end so that the late post below can be tried.
  std::shared_ptr<ILanProgressSink> sink = view->PushDialogs()[0]->ProgressSink();
  sink->PostSendProgress({LAN_PROGRESS_REFUSED, 0});
  ASSERT_TRUE(PumpUntil([&] { return view->PushDialogs().empty(); }));
  // The refusal's box names the peer followed by 取消接收, and the view then removes the dialog,
  // bringing the offset to 0.
  EXPECT_EQ(prompt.boxes.back(), u"华为平板 <b>MatePad</b> 取消接收");
  EXPECT_EQ(view->CascadeOffset(), 0);
  // Posts after the dialog is gone are dropped.
  sink->PostSendProgress({LAN_PROGRESS_ALL_DONE, 1});
  // One pass of the event loop delivers the late post to nowhere, with no crash and no new box.
  EXPECT_TRUE(PumpUntil([] { return true; }));
}

TEST_F(TransferView, AFileHeldElsewhereGivesOneMessageAndNoPush) {
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) WriteFile(Path(name), "x");
  // A helper process holds b.txt open so that the view's check on it fails.
  testing_support::ChildProcess holder = testing_support::StartReadyHelper("lan_file_hold_helper");
  ASSERT_EQ(testing_support::Ask(holder, "hold " + Path("b.txt")), "held");
  ChooseFiles({"a.txt", "b.txt", "c.txt"});
  view->OnPushFile(Phone());
  // Exactly one box, naming the held file. No dialog is made and the engine is never called.
  EXPECT_EQ(prompt.boxes, std::vector<std::u16string>{u"b.txt或在其它地方已经被使用，或被损坏。"});
  EXPECT_TRUE(view->PushDialogs().empty());
  EXPECT_EQ(view->CascadeOffset(), 0);
  EXPECT_TRUE(engine.calls.empty());

  prompt.chosen.reset();  // cancelled picker
  // A cancelled picker makes the push a no-op: no dialog and no further box.
  view->OnPushFile(Phone());
  EXPECT_TRUE(view->PushDialogs().empty());
  EXPECT_EQ(prompt.boxes.size(), 1u);
}

TEST_F(TransferView, OffersOpenReceiveDialogsAndEscRefuses) {
  // A null list returns 1. An empty list returns 0 and opens no dialog.
  EXPECT_EQ(view->OnLanFileRequest(nullptr), 1);
  LanOfferList empty;
  EXPECT_EQ(view->OnLanFileRequest(&empty), 0);
  EXPECT_TRUE(view->ReceiveDialogs().empty());

  LanOfferList offer = Offer();
  EXPECT_EQ(view->OnLanFileRequest(&offer), 0);
  ASSERT_EQ(view->ReceiveDialogs().size(), 1u);
  CDownLoadFileDlg* dialog = view->ReceiveDialogs()[0];
  // The title keeps the peer's tags and has two spaces before 总数.
  EXPECT_EQ(dialog->windowTitle(), Q(u"接收进度--来源：小米手机 <i>Redmi</i>  总数(3)"));
  EXPECT_EQ(dialog->RowCount(), 3);
  EXPECT_EQ(dialog->CellText(0, 2), QStringLiteral("3.00 MB"));
  EXPECT_EQ(dialog->CellText(1, 2), QStringLiteral("500 B"));
  EXPECT_EQ(dialog->ControlText(IDC_RECEIVE_FOLDER), Q(u"/home/用户/接收/小米手机/"));
  EXPECT_EQ(dialog->ControlText(IDC_RECEIVE_COUNT), QStringLiteral("0 / 3"));
  // A receive dialog adds 35 to the same cascade offset the push dialogs use.
  EXPECT_EQ(view->CascadeOffset(), 35);

  // Accept sends the agreement to the offer's address and sets the status to waiting.
  dialog->AcceptButton()->click();
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"agree 127.0.0.2"});
  EXPECT_EQ(dialog->ControlText(IDC_RECEIVE_STATUS), QStringLiteral("在等待对方发送..."));

  // Esc refuses without asking.
  dialog->reject();
  EXPECT_TRUE(prompt.boxes.empty());
  EXPECT_EQ(engine.calls.back(), u"refuse 127.0.0.2");
  ASSERT_TRUE(PumpUntil([&] { return view->ReceiveDialogs().empty(); }));
  EXPECT_EQ(view->CascadeOffset(), 0);
}

TEST_F(TransferView, CloseWithNoKeepsTheReceiveDialog) {
  LanOfferList offer = Offer();
  view->OnLanFileRequest(&offer);
  CDownLoadFileDlg* dialog = view->ReceiveDialogs()[0];
  prompt.answer = platform::ui::IDNO;
  // Closing asks once, naming the peer. The answer No keeps the dialog open, refuses nothing and
  // leaves the dialog in the view's list.
  dialog->close();
  EXPECT_EQ(prompt.boxes, std::vector<std::u16string>{u"确定要取消接收 小米手机 <i>Redmi</i> 的文件操作吗？"});
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(view->ReceiveDialogs().size(), 1u);
}

TEST_F(TransferView, AReceiveDialogThatCannotBeMadeRefusesTheOffer) {
  // A maker that returns no dialog makes the view show one box and refuse the offer. The offset
  // stays at 0.
  view->SetReceiveDialogMaker([](std::function<void()>) { return std::unique_ptr<CDownLoadFileDlg>(); });
  LanOfferList offer = Offer();
  EXPECT_EQ(view->OnLanFileRequest(&offer), 0);
  EXPECT_EQ(prompt.boxes, std::vector<std::u16string>{u"Create Download Dlg failed."});
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"refuse 127.0.0.2"});
  EXPECT_EQ(view->CascadeOffset(), 0);
}

// At a desktop font larger than the one the dialog units were drawn for, every text of both
// dialogs shows whole on one line, each status text in turn; the controls stay apart and
// inside the dialog.
TEST_F(TransferView, EveryTextShowsWholeAtALargerFont) {
  const QFont usual = QApplication::font();
  QFont larger = usual;
  // The application font is raised by a quarter for the whole test.
  larger.setPointSizeF(usual.pointSizeF() * 1.25);
  QApplication::setFont(larger);
  // Restores the usual font when the test's scope ends, even if an ASSERT returns early.
  struct Restore {
    QFont font;
    ~Restore() { QApplication::setFont(font); }
  } restore{usual};
  WriteFile(Path("年度报告.pdf"), "r");
  ChooseFiles({"年度报告.pdf"});
  view->OnPushFile(Phone());
  LanOfferList offer = Offer();
  view->OnLanFileRequest(&offer);
  ASSERT_EQ(view->PushDialogs().size(), 1u);
  ASSERT_EQ(view->ReceiveDialogs().size(), 1u);
  CUploadFileProgressDlg* push = view->PushDialogs()[0];
  CDownLoadFileDlg* receive = view->ReceiveDialogs()[0];
  // Pairs each dialog with its status control and the list of every status text that control can
  // show.
  const struct {
    CTransferDialogWidget* dialog;
    int status;
    std::span<const char16_t* const> texts;
  } cases[] = {{push, IDC_PUSH_STATUS, kPushStatusTexts}, {receive, IDC_RECEIVE_STATUS, kReceiveStatusTexts}};
  for (const auto& c : cases) {
    // The direct children are taken once, before the status texts are swapped in.
    const QList<QWidget*> controls = c.dialog->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (const char16_t* text : c.texts) {
      c.dialog->SetControlText(c.status, text);
      for (QLabel* label : c.dialog->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        SCOPED_TRACE(label->text().toStdString());
        // A label at least as wide as its size hint shows its text whole on one line.
        EXPECT_GE(label->width(), label->sizeHint().width());
      }
      // The status text has room to spare: it never ends flush with its box.
      QLabel* status = c.dialog->TextControl(c.status);
      ASSERT_NE(status, nullptr);
      EXPECT_GE(status->width(), status->sizeHint().width() + status->fontMetrics().averageCharWidth())
          << platform::Utf16ToUtf8(text);
    }
    for (QWidget* control : controls) {
      // Every control lies inside the dialog's rect. Each visible pair is checked for overlap, in
      // both orders.
      EXPECT_TRUE(c.dialog->rect().contains(control->geometry())) << control->metaObject()->className();
      for (QWidget* other : controls) {
        if (other != control && other->isVisibleTo(c.dialog) && control->isVisibleTo(c.dialog)) {
          EXPECT_FALSE(control->geometry().intersects(other->geometry())) << control->metaObject()->className();
        }
      }
    }
  }
  // Sets a chosen status in each dialog before saving the screenshots.
  receive->SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusStarted);
  push->SetControlText(IDC_PUSH_STATUS, kPushStatusFinishing);
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(receive, "lan_receive_dialog_larger_font", &why)) << why;
  EXPECT_TRUE(testing_support::SaveScreenshot(push, "lan_push_dialog_larger_font", &why)) << why;
}

// One file on its way: the bar and the percent beside it move with the file's row.
TEST_F(TransferView, TheWholeBarMovesWithASingleFile) {
  WriteFile(Path("全家福.jpg"), std::string(10000, 'p'));
  ChooseFiles({"全家福.jpg"});
  view->OnPushFile(Phone());
  CUploadFileProgressDlg* push = view->PushDialogs()[0];
  push->PushButton()->click();
  // The steps accept the push, give the file's size as 10000, and report 5898 bytes sent.
  for (const LanProgress& step : std::vector<LanProgress>{
           {LAN_PROGRESS_ACCEPTED, 0}, {LAN_PROGRESS_FILE_SIZE, 10000}, {LAN_PROGRESS_BYTES, 5898}})
    push->ProgressSink()->PostSendProgress(step);
  // 5898 / 10000 shows as 58.98% in the row and as 58% in the whole percent label.
  ASSERT_TRUE(PumpUntil([&] { return push->CellText(0, 3) == QStringLiteral("  58.98%"); }));
  EXPECT_EQ(push->ControlText(IDC_PUSH_STATUS), QStringLiteral("对方正在接收，请耐心..."));
  EXPECT_EQ(push->ControlText(IDC_PUSH_PERCENT), QStringLiteral("58%"));
  // The bar is filled to about the row's share, with a maximum of 1 for the single file.
  EXPECT_NEAR(push->ProgressFill(), 0.5898, 0.01);
  EXPECT_EQ(push->ProgressMaximum(), 1);
  SaveInBothLooks(push, "lan_push_dialog_one_file");
}

TEST_F(TransferView, ScreenshotsOfBothDialogsMidTransfer) {
  WriteFile(Path("年度报告.pdf"), std::string(3000, 'r'));
  WriteFile(Path("全家福.jpg"), std::string(1 << 20, 'p'));
  WriteFile(Path("旅行视频.mp4"), std::string(700, 'v'));
  ChooseFiles({"年度报告.pdf", "全家福.jpg", "旅行视频.mp4"});
  view->OnPushFile(Phone());
  CUploadFileProgressDlg* push = view->PushDialogs()[0];
  push->PushButton()->click();
  // The first file is 3000 of 3000 and then done. The second file is 400000 of 1048576.
  for (const LanProgress& step : std::vector<LanProgress>{{LAN_PROGRESS_ACCEPTED, 0},
                                                          {LAN_PROGRESS_FILE_SIZE, 3000},
                                                          {LAN_PROGRESS_BYTES, 3000},
                                                          {LAN_PROGRESS_FILE_DONE, 1},
                                                          {LAN_PROGRESS_FILE_SIZE, 1 << 20},
                                                          {LAN_PROGRESS_BYTES, 400000}})
    push->ProgressSink()->PostSendProgress(step);
  // 400000 / 1048576 = 0.38147..., shown as 38.15%.
  ASSERT_TRUE(PumpUntil([&] { return push->CellText(1, 3) == QStringLiteral("  38.15%"); }));
  EXPECT_EQ(push->ControlText(IDC_PUSH_STATUS), QStringLiteral("对方正在接收，请耐心..."));
  // Two files are left: the second, which is under way, and the third.
  EXPECT_EQ(push->ControlText(IDC_PUSH_LEFT), QStringLiteral("2"));
  EXPECT_EQ(push->ControlText(IDC_PUSH_PERCENT), QStringLiteral("46%"));  // (1 + 0.38) of 3 files
  EXPECT_TRUE(push->IsRowTicked(0));
  // The file under way is ticked along with the finished one. The third file is not.
  EXPECT_TRUE(push->IsRowTicked(1));
  EXPECT_FALSE(push->IsRowTicked(2));
  // The bar's value counts whole files done, which is 1 here.
  EXPECT_EQ(push->ProgressValue(), 1);
  SaveInBothLooks(push, "lan_push_dialog");

  LanOfferList offer = Offer();
  view->OnLanFileRequest(&offer);
  CDownLoadFileDlg* receive = view->ReceiveDialogs()[0];
  receive->AcceptButton()->click();
  // The first offered file arrives whole and is done. The second has 250 of its 500 bytes.
  for (const LanProgress& step : std::vector<LanProgress>{{LAN_PROGRESS_FILE_SIZE, 3 << 20},
                                                          {LAN_PROGRESS_BYTES, 3 << 20},
                                                          {LAN_PROGRESS_FILE_DONE, 1},
                                                          {LAN_PROGRESS_FILE_SIZE, 500},
                                                          {LAN_PROGRESS_BYTES, 250}})
    receive->ProgressSink()->PostReceiveProgress(step);
  // Receive rows end their percentage with a space.
  ASSERT_TRUE(PumpUntil([&] { return receive->CellText(1, 3) == QStringLiteral("  50.00% "); }));
  EXPECT_EQ(receive->ControlText(IDC_RECEIVE_COUNT), QStringLiteral("1 / 3"));
  // The percent is the share the bar shows: 1.5 of 3 files.
  EXPECT_EQ(receive->ControlText(IDC_RECEIVE_PERCENT), QStringLiteral("50%"));
  EXPECT_NEAR(receive->ProgressFill(), 0.5, 0.01);
  EXPECT_EQ(receive->CellText(0, 3), QStringLiteral("  100%"));
  // Peer names are plain text in the labels.
  for (QLabel* label : receive->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  // A folder wider than its place keeps its start and its last folder, the middle left out,
  // and is whole on hover.
  const std::u16string deep = u"/home/用户/文档/岚屿坊/接收的文件/二〇二六年十二月/来自手机的照片和视频/家庭相册与旅行记录/小米手机/";
  receive->SetControlText(IDC_RECEIVE_FOLDER, deep);
  // The folder control is an ElidedLabel. Its text() keeps the whole path, while ShownText is the
  // shortened form with an ellipsis, U+2026.
  auto* folder = dynamic_cast<platform::ui::ElidedLabel*>(receive->TextControl(IDC_RECEIVE_FOLDER));
  ASSERT_NE(folder, nullptr);
  EXPECT_EQ(folder->text(), Q(deep));
  EXPECT_TRUE(folder->IsElided());
  const QString shown = folder->ShownText();
  EXPECT_TRUE(shown.startsWith(QStringLiteral("/home/"))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QStringLiteral("小米手机/"))) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QChar(0x2026))) << shown.toStdString();
  SaveInBothLooks(receive, "lan_receive_dialog");
}

// A file that did not fit: its row says why, the count and the bar leave it out, and the
// next file goes on in its own row.
TEST_F(TransferView, AReceivedFileThatCouldNotBeStoredShowsWhy) {
  LanOfferList offer = Offer();
  view->OnLanFileRequest(&offer);
  CDownLoadFileDlg* receive = view->ReceiveDialogs()[0];
  receive->AcceptButton()->click();
  // The first file fails on a full disk after 1 MiB. The steps that follow do not fill its row,
  // and the second and third files go on.
  for (const LanProgress& step : std::vector<LanProgress>{{LAN_PROGRESS_FILE_SIZE, 3 << 20},
                                                          {LAN_PROGRESS_BYTES, 1 << 20},
                                                          {LAN_PROGRESS_FILE_FAILED, platform::ERROR_DISK_FULL},
                                                          {LAN_PROGRESS_BYTES, 3 << 20},
                                                          {LAN_PROGRESS_FILE_SIZE, 1},
                                                          {LAN_PROGRESS_BYTES, 0},
                                                          {LAN_PROGRESS_FILE_DONE, 1},
                                                          {LAN_PROGRESS_FILE_SIZE, 500},
                                                          {LAN_PROGRESS_BYTES, 500},
                                                          {LAN_PROGRESS_FILE_DONE, 2},
                                                          {LAN_PROGRESS_FILE_SIZE, 2048},
                                                          {LAN_PROGRESS_BYTES, 1024}})
    receive->ProgressSink()->PostReceiveProgress(step);
  ASSERT_TRUE(PumpUntil([&] { return receive->CellText(2, 3) == QStringLiteral("  50.00% "); }));
  // The failed row shows the reason for the disk-full code instead of a percentage, and it is not
  // ticked.
  EXPECT_EQ(receive->CellText(0, 3), QStringLiteral("  磁盘已满"));
  EXPECT_FALSE(receive->IsRowTicked(0));
  EXPECT_EQ(receive->CellText(1, 3), QStringLiteral("  100%"));
  // "1 / 3" and 50% match one stored file plus 1024 of 2048 bytes of the third, out of three. The
  // failed first file is counted in neither.
  EXPECT_EQ(receive->ControlText(IDC_RECEIVE_COUNT), QStringLiteral("1 / 3"));
  EXPECT_EQ(receive->ControlText(IDC_RECEIVE_PERCENT), QStringLiteral("50%"));
  SaveInBothLooks(receive, "lan_receive_dialog_failed_file");
}

// The tree's picture index of an item; -1 when it is not an item.
int32_t ImageOf(const TreeControl& tree, HTREEITEM item) {
  // Returns -1 when GetItem finds no such item.
  TreeControl::Item info;
  return tree.GetItem(item, &info) ? info.image : -1;
}

TEST(DiscoveredTreeWidget, ScreenshotWithCjkNames) {
  testing_support::TempRoot root;
  platform::ui::MessageBus bus;
  TreeControl tree;
  QTreeWidget widget;
  widget.setHeaderHidden(true);
  widget.resize(260, 240);
  // The mirror copies the TreeControl into the QTreeWidget through the bus, so the widget changes
  // only when events are pumped.
  TreeWidgetMirror mirror(tree, widget, bus, SideBarTreeImages());
  TreeControlSink sink(tree);
  CDiscoveredDeviceTree model(sink);
  DiscoveredDeviceList devices;
  // This root is added before the discovered root, to check that Sync leaves it in place.
  const uintptr_t otherRoot = sink.InsertItem(u"联系人 [ 0 ]", 0, 0);
  const uintptr_t treeRoot = model.InsertRoot();
  const struct {
    const char16_t* address;
    const char16_t* name;
    const char16_t* type;
  } phones[] = {{u"127.0.0.2", u"小米手机 Redmi K70", u"Android"},
                {u"127.0.0.3", u"张伟的 iPhone", u"iPhone"},
                {u"127.0.0.4", u"书房电脑", u"Windows PC"},
                {u"127.0.0.5", u"<b>平板</b>", u"iPad"},
                {u"127.0.0.6", u"客厅电视", u"TV"}};
  for (const auto& p : phones) {
    discover_devices_tag d;
    d.address = p.address;
    d.name = p.name;
    d.type = p.type;
    OnDiscoveredDeviceAdd(devices, d);
  }
  // Sync adds one child per listed device under treeRoot, and UpdateCount puts the count in the
  // root's text.
  model.Sync(devices, treeRoot);
  model.UpdateCount(treeRoot, devices.size());
  ASSERT_TRUE(PumpUntil([&] {
    const QTreeWidgetItem* item = mirror.ItemOf(treeRoot);
    return item && item->childCount() == 5 && item->text(0) == QStringLiteral("发现设备 [ 5 ]");
  }));
  QTreeWidgetItem* rootItem = mirror.ItemOf(treeRoot);
  EXPECT_TRUE(rootItem->isExpanded());
  EXPECT_EQ(ImageOf(tree, treeRoot), DEVICE_IMAGE_ROOT);
  // A tagged name is shown as literal text.
  EXPECT_EQ(rootItem->child(3)->text(0), QStringLiteral("<b>平板</b>"));
  // The expected picture index of each device, in the order the devices were added.
  const int32_t images[] = {2, 3, 4, 6, 5};
  for (size_t i = 0; i < devices.size(); ++i) EXPECT_EQ(ImageOf(tree, devices[i]->treeItem), images[i]);
  EXPECT_NE(mirror.ItemOf(otherRoot), nullptr);  // the other roots stay
  std::string why;
  EXPECT_TRUE(testing_support::SaveScreenshot(&widget, "lan_discovered_tree", &why)) << why;

  // One goes, one is renamed: the next pass.
  OnDiscoveredDeviceRemove(devices, discover_devices_tag{[] {
                             discover_devices_tag d;
                             d.address = u"127.0.0.6";
                             return d;
                           }()});
  discover_devices_tag renamed;
  renamed.address = u"127.0.0.2";
  renamed.name = u"小米手机（卧室）";
  // The rename is matched by address, and the new name shows on the same first row after the next
  // Sync.
  OnDiscoveredDeviceRename(devices, renamed);
  model.Sync(devices, treeRoot);
  model.UpdateCount(treeRoot, devices.size());
  ASSERT_TRUE(PumpUntil([&] { return rootItem->text(0) == QStringLiteral("发现设备 [ 4 ]"); }));
  EXPECT_EQ(rootItem->childCount(), 4);
  EXPECT_EQ(rootItem->child(0)->text(0), QStringLiteral("小米手机（卧室）"));
}

// ---- End to end on loopback

// The main view as far as this part needs it: its bus target takes the LAN messages.
class LanEndToEnd : public ::testing::Test {
 protected:
  // Members are built in declaration order. That order has viewTarget before sink, then sink,
  // shell and adapters before manager, and prompt and launch before transfers, which is what these
  // initializers use. Until the target is registered, viewTarget is 0.
  LanEndToEnd()
      : port(testing_support::FakeLanPhone::FreeUdpPort()),
        phone(port),
        sink(bus, [this] { return viewTarget.load(); }, [](const std::u16string&) {}),
        manager(lan_testing::LoopbackConfig(port), Timing(), sink, shell, adapters),
        engine(manager),
        mirror(treeModel, tree, bus, SideBarTreeImages()),
        treeSink(treeModel),
        part(manager, treeSink),
        transfers(bus, prompt, launch, engine, nullptr) {
    // The receive folder is set here in the constructor body, so every test starts with it already
    // in place.
    shell.folder = U(root / "接收");
    // The handler keeps the device list for add and remove posts and passes offers to the transfer
    // view. It ignores any other message.
    viewTarget = bus.Register([this](platform::ui::Message& m) -> LRESULT {
      for (LanViewPost& post : TakeLanPosts(m)) {
        auto* device = dynamic_cast<discover_devices_tag*>(post.record.get());
        switch (post.msg) {
          case WM_LAN_DEVICE_ADD:
            if (device) OnDiscoveredDeviceAdd(devices, *device);
            break;
          case WM_LAN_DEVICE_REMOVE:
            if (device) OnDiscoveredDeviceRemove(devices, *device);
            break;
          case WM_LAN_FILE_REQUEST:
            transfers.OnLanFileRequest(LanFileRequestMessage::Unpack(post.record.get()));
            break;
          default:
            break;
        }
      }
      return 0;
    });
    manager.SetLocalAdapter(lan_testing::LoopbackAdapter());
  }
  static std::string Announcement() {
    return testing_support::FakeLanPhone::Announcement(
        {{"deviceName", "小米手机"}, {"ipAddress", "127.0.0.2"}, {"deviceState", "Add"},
         {"macsAddress", "AA-BB-CC-DD-EE-02"}, {"port", "9025"}, {"deviceType", "Android"}});
  }
  // Stops the manager before the view's target is unregistered.
  ~LanEndToEnd() override {
    manager.Stop();
    bus.Unregister(viewTarget.load());
  }
  // Short intervals and deadlines, with the piece and send pauses set to 0.
  static LanTiming Timing() {
    LanTiming t;
    t.announceInterval = 200;
    t.removeRepeatPause = 1;
    t.socketTimeout = 100;
    t.piecePause = 0;
    t.documentSendPause = 0;
    t.listenWait = 50;
    t.listenIdlePause = 0;
    t.documentDeadline = 2000;
    return t;
  }

  testing_support::TempRoot root;
  uint16_t port;
  testing_support::FakeLanPhone phone;
  platform::ui::MessageBus bus;
  std::atomic<platform::ui::TargetId> viewTarget{0};
  LanBusViewSink sink;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
  LanManagerTransferEngine engine;
  TreeControl treeModel;
  QTreeWidget tree;
  TreeWidgetMirror mirror;
  TreeControlSink treeSink;
  CLanDevicePart part;
  ScriptedPrompt prompt;
  RecordingLaunch launch;
  CLanTransferView transfers;
  DiscoveredDeviceList devices;
};

TEST_F(LanEndToEnd, APhoneIsFoundAndItsTwoFilesAreReceivedThroughTheDialog) {
  ASSERT_TRUE(phone.Ready());
  ASSERT_EQ(manager.Start(), S_OK);
  CDiscoveredDeviceTree model(treeSink);
  const uintptr_t treeRoot = model.InsertRoot();
  ASSERT_TRUE(phone.Announce(Announcement()));
  // The announcement reaches the view as a post, so the list grows only while events are pumped.
  ASSERT_TRUE(PumpUntil([&] { return devices.size() == 1; }));
  // The part fills the tree from the list, and the mirror shows it once the bus has run.
  part.SyncDiscoveredDeviceTree(devices, treeRoot);
  part.UpdateDiscoveredDeviceCount(treeRoot, devices.size());
  ASSERT_TRUE(PumpUntil([&] {
    const QTreeWidgetItem* item = mirror.ItemOf(treeRoot);
    return item && item->text(0) == QStringLiteral("发现设备 [ 1 ]");
  }));
  ASSERT_EQ(mirror.ItemOf(treeRoot)->childCount(), 1);
  EXPECT_EQ(mirror.ItemOf(treeRoot)->child(0)->text(0), QStringLiteral("小米手机"));

  testing_support::FakeLanPhoneSender sender;
  // The offer has two files, of 10 and 6 bytes, sent to the manager's command port.
  ASSERT_TRUE(sender.Offer(manager.GetCommandPort(),
                           testing_support::PhoneRequest("小米手机", {{"1", "笔记.txt", "10"}, {"2", "图.png", "6"}})));
  ASSERT_TRUE(PumpUntil([&] { return transfers.ReceiveDialogs().size() == 1; }));
  CDownLoadFileDlg* dialog = transfers.ReceiveDialogs()[0];
  EXPECT_EQ(dialog->windowTitle(), QStringLiteral("接收进度--来源：小米手机  总数(2)"));
  dialog->AcceptButton()->click();
  // The phone's answer gives the port the file data goes to. A port of 0 means no such port was
  // found.
  const std::string answer = sender.Answer();
  ASSERT_NE(testing_support::FakeLanPhoneSender::PortOf(answer), 0);
  ASSERT_TRUE(sender.ConnectData(testing_support::FakeLanPhoneSender::PortOf(answer)));
  // The 16 bytes are split by the offered sizes: the first 10 go to 笔记.txt and the last 6 to
  // 图.png.
  ASSERT_TRUE(sender.SendData("0123456789PNGPNG"));

  // Yes to the end box makes the view ask the launcher to open the receive folder.
  prompt.answer = platform::ui::IDYES;  // open the folder
  ASSERT_TRUE(PumpUntil([&] { return transfers.ReceiveDialogs().empty(); }));
  EXPECT_EQ(prompt.boxes, std::vector<std::u16string>{u"小米手机 的文件接收结束，是否要打开目录"});
  // Files land in the shell's folder, under a folder named after the device.
  const std::string folder = root / "接收/小米手机";
  EXPECT_EQ(launch.folders, std::vector<std::u16string>{U(folder)});
  EXPECT_EQ(Read(folder + "/笔记.txt"), "0123456789");
  EXPECT_EQ(Read(folder + "/图.png"), "PNGPNG");
  EXPECT_EQ(transfers.CascadeOffset(), 0);
}

TEST_F(LanEndToEnd, AnOfferDuringTheCloseNeverHoldsTheJoin) {
  ASSERT_EQ(manager.Start(), S_OK);
  // Feeds the announcement straight to the manager, with no socket involved.
  ASSERT_EQ(manager.OnDeviceDatagram(Announcement().data(), Announcement().size(), "127.0.0.2"), S_OK);
  testing_support::FakeLanPhoneSender sender;
  ASSERT_TRUE(sender.Offer(manager.GetCommandPort(),
                           testing_support::PhoneRequest("小米手机", {{"1", "a.txt", "1"}})));
  // The offer is with the view, which has not run yet: the close stops and joins the
  // LAN threads on the GUI thread without waiting for it.
  ASSERT_TRUE(testing_support::Eventually([&] {
    LONG state = -1;
    manager.GetReceiveState(u"127.0.0.2", &state);
    return state == device_link_tag::RECEIVE_OFFERED;
  }));
  // Stop joins the LAN threads here on the GUI thread while the offer is still waiting.
  manager.Stop();
  ASSERT_TRUE(PumpUntil([&] { return transfers.ReceiveDialogs().size() == 1; }));
  // Its link is gone: accepting sends nothing, refusing ends the dialog.
  CDownLoadFileDlg* dialog = transfers.ReceiveDialogs()[0];
  dialog->AcceptButton()->click();
  // With the link gone, Accept leaves the status at its ready text.
  EXPECT_EQ(dialog->ControlText(IDC_RECEIVE_STATUS), QStringLiteral("请按接收按钮..."));
  dialog->RefuseButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return transfers.ReceiveDialogs().empty(); }));
}

}  // namespace
