// The two transfer dialogs' controllers on a recording window and a scripted engine.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "transfer_program/lan/push_dialog_controller.h"
#include "transfer_program/lan/receive_dialog_controller.h"

namespace {

// The values MessageBox returns for the controllers to compare, equal to the Win32 IDYES, IDNO and
// IDOK.
constexpr int kYes = 6, kNo = 7, kOk = 1;

// What the controller did to its window.
class RecordingWindow : public ITransferDialogWindow {
 public:
  void SetCaption(const std::u16string& text) override { caption = text; }
  // texts keeps each control's last text and shown keeps every text in order, so a test can check
  // the whole series of percentages a dialog displayed.
  void SetControlText(int id, const std::u16string& text) override {
    texts[id] = text;
    shown[id].push_back(text);
  }
  void SetProgressRange(int maximum) override { range = maximum; }
  void SetProgressPosition(int position) override {
    position_ = position;
    bar.push_back(position);
  }
  // The bar is recorded in positions: the files counted plus the fraction of the one under way, so
  // 0.25 means a quarter of the first file.
  void SetProgressBetween(int position, double fraction) override {
    position_ = position;
    bar.push_back(position + fraction);
  }
  void AppendRow(const std::u16string& number, const std::u16string& name, const std::u16string& size) override {
    rows.push_back({number, name, size, u""});
    ticked.push_back(false);
  }
  void SetCell(int row, int column, const std::u16string& text) override {
    // Rows past the end are ignored, so progress that names the row after the last leaves the list
    // as it is.
    if (row < static_cast<int>(rows.size())) rows[row][column] = text;
  }
  void TickRow(int row) override {
    if (row < static_cast<int>(rows.size())) ticked[row] = true;
  }
  void UntickRow(int row) override {
    if (row < static_cast<int>(rows.size())) ticked[row] = false;
  }
  void ScrollToRow(int) override {}
  // Records the box, then runs duringBox once before returning the scripted answer; std::exchange
  // clears it first, so a box opened from inside it does not run it again.
  int MessageBox(const std::u16string& text, const std::u16string& caption_, UINT type) override {
    boxes.push_back(text);
    boxCaptions.push_back(caption_);
    boxTypes.push_back(type);
    if (duringBox) std::exchange(duringBox, nullptr)();
    return answer;
  }
  void OpenFolder(const std::u16string& folder) override { opened.push_back(folder); }
  void End() override { ++ends; }

  // Starts as "template" so a test can tell a caption that was never set.
  std::u16string caption = u"template";
  std::map<int, std::u16string> texts;
  std::map<int, std::vector<std::u16string>> shown;  // every text a control showed, in order
  // -1 stands for never set.
  int range = -1;
  int position_ = -1;
  std::vector<double> bar;  // every place of the bar, in positions
  std::vector<std::array<std::u16string, 4>> rows;
  std::vector<bool> ticked;
  std::vector<std::u16string> boxes, boxCaptions, opened;
  std::vector<UINT> boxTypes;
  int answer = kOk;
  std::function<void()> duringBox;  // runs inside the next box, as a nested loop would
  int ends = 0;
};

// Records each call as a verb and the address, in order, keeps the progress sinks it is handed and
// returns the scripted results.
class ScriptedEngine : public ILanTransferEngine {
 public:
  void SetPushFileList(const std::vector<std::u16string>& paths) override { pushList = paths; }
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) override {
    calls.push_back(u"push " + address);
    pushedWith = progress;
    return pushResult;
  }
  void StopPushToDevice(const std::u16string& address) override { calls.push_back(u"stop " + address); }
  BOOL CanAnswerRequest(const std::u16string& address) override {
    calls.push_back(u"can " + address);
    return canAnswer;
  }
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) override {
    calls.push_back(u"agree " + address);
    agreedWith = progress;
    return agreeResult;
  }
  HRESULT SendRefuseResponse(const std::u16string& address) override {
    calls.push_back(u"refuse " + address);
    return S_OK;
  }
  std::u16string GetReceiveFolder() override { return u"/home/用户/接收/小米手机"; }

  std::vector<std::u16string> calls, pushList;
  std::shared_ptr<ILanProgressSink> pushedWith, agreedWith;
  BOOL canAnswer = 1;
  HRESULT pushResult = S_OK;
  HRESULT agreeResult = S_OK;
};

// Drops all progress, because the tests call the controllers' progress methods directly.
class NoProgress : public ILanProgressSink {
 public:
  void PostSendProgress(const LanProgress&) override {}
  void PostReceiveProgress(const LanProgress&) override {}
};

// ---- Receive

class ReceiveController : public ::testing::Test {
 protected:
  // Each file row gives number, name, size, device name and address; the folder shown comes from
  // the engine, so the engine is set before ShowReceiveFolder.
  ReceiveController() : controller(window, sink) {
    controller.OnInitDialog();
    controller.SetFileList({{u"1", u"相册.zip", u"500 B", u"小米手机", u"127.0.0.2"},
                            {u"2", u"<b>视频</b>.mp4", u"2.00 KB", u"小米手机", u"127.0.0.2"}});
    controller.SetDeviceManager(&engine);
    controller.ShowReceiveFolder();
  }
  RecordingWindow window;
  ScriptedEngine engine;
  std::shared_ptr<ILanProgressSink> sink = std::make_shared<NoProgress>();
  ReceiveDialogController controller;
};

TEST_F(ReceiveController, FillsCaptionRowsCountsAndFolder) {
  // The caption takes the device name and the count from the rows.
  EXPECT_EQ(window.caption, u"接收进度--来源：小米手机  总数(2)");
  ASSERT_EQ(window.rows.size(), 2u);
  EXPECT_EQ(window.rows[1][1], u"<b>视频</b>.mp4");
  EXPECT_EQ(window.rows[1][2], u"2.00 KB");
  EXPECT_EQ(window.range, 2);
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"0 / 2");
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"0%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"请按接收按钮...");
  // The engine's folder with a slash added.
  EXPECT_EQ(window.texts[IDC_RECEIVE_FOLDER], u"/home/用户/接收/小米手机/");
  // The peer is the address in the rows.
  EXPECT_EQ(controller.PeerAddress(), u"127.0.0.2");
}

// With no rows there is no peer: the caption stays as it was, and accepting makes no engine call,
// not even CanAnswerRequest.
TEST(ReceiveControllerEmpty, AnEmptyOfferKeepsTheTemplateCaptionAndAcceptDoesNothing) {
  RecordingWindow window;
  ScriptedEngine engine;
  ReceiveDialogController controller(window, std::make_shared<NoProgress>());
  controller.OnInitDialog();
  controller.SetFileList({});
  controller.SetDeviceManager(&engine);
  controller.OnAccept();
  EXPECT_EQ(window.caption, u"template");
  EXPECT_EQ(controller.FileCount(), 0);
  EXPECT_TRUE(controller.PeerAddress().empty());
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"请按接收按钮...");
}

TEST_F(ReceiveController, AcceptAgreesOnceAndOnlyWhileTheLinkCanAnswer) {
  // While the link cannot answer, accept only asks and leaves the status as it was.
  engine.canAnswer = 0;
  controller.OnAccept();
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"can 127.0.0.2"});
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"请按接收按钮...");

  engine.canAnswer = 1;
  engine.calls.clear();
  controller.OnAccept();
  // Once the link can answer, accept agrees with the fixture's own sink and waits; a further
  // accept while the files arrive calls nothing and does not end the dialog.
  EXPECT_EQ(engine.calls, (std::vector<std::u16string>{u"can 127.0.0.2", u"agree 127.0.0.2"}));
  EXPECT_EQ(engine.agreedWith, sink);
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"在等待对方发送...");
  engine.calls.clear();
  controller.OnAccept();  // while the files arrive
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(window.ends, 0);
}

// The offer went while the dialog waited (its link gave its place): accepting says so and
// ends the dialog.
TEST_F(ReceiveController, AcceptingAnOfferThatIsGoneSaysSoAndEnds) {
  // With E_ABORT from the agree, the status says the link broke, one box names the device and the
  // dialog ends.
  engine.agreeResult = E_ABORT;
  controller.OnAccept();
  EXPECT_EQ(engine.calls, (std::vector<std::u16string>{u"can 127.0.0.2", u"agree 127.0.0.2"}));
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"连接中断，或对方退出！");
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0], u"小米手机 的文件请求已失效，请让对方重新发送！");
  EXPECT_EQ(window.ends, 1);
  EXPECT_TRUE(controller.IsEnded());
}

// Answering no to the close question leaves the dialog running with no engine call; OnRefuse then
// refuses without a box and ends, and a second refuse or an ALL_DONE after the end neither ends
// again nor calls the engine.
TEST_F(ReceiveController, CloseAsksAndEscRefusesAtOnce) {
  window.answer = kNo;
  controller.OnClose();
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0], u"确定要取消接收 小米手机 的文件操作吗？");
  EXPECT_EQ(window.boxCaptions[0], u"岚屿坊");
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(window.ends, 0);
  EXPECT_FALSE(controller.IsEnded());

  controller.OnRefuse();  // Esc, "拒绝"
  EXPECT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"refuse 127.0.0.2"});
  EXPECT_EQ(window.ends, 1);
  controller.OnRefuse();
  controller.OnReceiveProgress({LAN_PROGRESS_ALL_DONE, 1});
  EXPECT_EQ(window.ends, 1);  // ends once
  EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(ReceiveController, CloseWithYesRefusesAndEnds) {
  window.answer = kYes;
  controller.OnClose();
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"refuse 127.0.0.2"});
  EXPECT_EQ(window.ends, 1);
}

TEST_F(ReceiveController, ProgressOfTwoFiles) {
  // Before any FILE_SIZE the size counts as 1, so 1 byte shows 100.00%.
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 1});  // before any size: of 1 byte
  EXPECT_EQ(window.rows[0][3], u"  100.00% ");
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 500});
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"接收已经开始了，请耐心...");
  // 125 of 500 is 25% of the first file; over two files that is 0.25 of the range 2, which the
  // percent text shows rounded down as 12%.
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 125});
  EXPECT_EQ(window.rows[0][3], u"  25.00% ");
  EXPECT_TRUE(window.ticked[0]);
  // The bar and the percentage beside it move with the file under way.
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"12%");
  ASSERT_FALSE(window.bar.empty());
  EXPECT_EQ(window.bar.back(), 0.25);
  // FILE_DONE 1 finishes row 0, ticks row 1 at 0.0% and puts the bar at position 1 of 2, which is
  // 50%.
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_DONE, 1});
  EXPECT_EQ(window.rows[0][3], u"  100%");
  EXPECT_EQ(window.rows[1][3], u"  0.0%");
  EXPECT_TRUE(window.ticked[1]);
  EXPECT_EQ(window.position_, 1);
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"50%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"1 / 2");
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 0});  // an empty file: no division by 0
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 0});
  EXPECT_EQ(window.rows[1][3], u"  0.00% ");
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_DONE, 2});  // names the row past the end
  EXPECT_EQ(window.rows[1][3], u"  100%");
  // The done count follows the value 2, even though its row is past the end.
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"2 / 2");
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"100%");
  controller.OnReceiveProgress(LanProgress::Unpack(0, 9));  // unknown kinds are ignored
  EXPECT_EQ(window.ends, 0);
}

// The percent beside the bar is the share the bar shows, rounded down, at every step of both
// dialogs: with one of two files received and the second 40% to 74% in, the bar stands at
// 70% to 87% and so does the text.
TEST(TransferProgress, ThePercentTextIsTheShareTheBarShows) {
  // The first file, of 4000, goes to 1000 and then 4000; the second, of 4,000,000, goes to
  // 1,600,000 and 2,960,000 (40% and 74%), so the bar stands at 1.4 and 1.74 of 2.
  const LanProgress steps[] = {
      {LAN_PROGRESS_FILE_SIZE, 4000}, {LAN_PROGRESS_BYTES, 1000}, {LAN_PROGRESS_BYTES, 4000},
      {LAN_PROGRESS_FILE_DONE, 1},    {LAN_PROGRESS_FILE_SIZE, 4000000}, {LAN_PROGRESS_BYTES, 1600000},
      {LAN_PROGRESS_BYTES, 2960000},  {LAN_PROGRESS_BYTES, 4000000},     {LAN_PROGRESS_FILE_DONE, 2},
  };
  const auto agree = [](RecordingWindow& window, int percentId, const LanProgress& step) {
    SCOPED_TRACE(step.value);
    ASSERT_FALSE(window.bar.empty());
    // Takes the bar's last place as a share of the range; the 1e-6 keeps a value such as 70, which
    // floating point can give as just under it, from truncating to 69.
    const int share = static_cast<int>(window.bar.back() * 100 / window.range + 1e-6);
    EXPECT_EQ(window.texts[percentId], platform::Format(u"%d%%", share));
  };
  {
    RecordingWindow window;
    ReceiveDialogController receive(window, std::make_shared<NoProgress>());
    receive.SetFileList(
        {{u"1", u"a", u"", u"小米手机", u"127.0.0.2"}, {u"2", u"b", u"", u"小米手机", u"127.0.0.2"}});
    for (const LanProgress& step : steps) {
      receive.OnReceiveProgress(step);
      if (step.kind != LAN_PROGRESS_FILE_SIZE) agree(window, IDC_RECEIVE_PERCENT, step);
    }
    // The first 0% comes with the file list; each later text comes from a BYTES or FILE_DONE step,
    // and the FILE_SIZE step adds none.
    EXPECT_EQ(window.shown[IDC_RECEIVE_PERCENT],
              (std::vector<std::u16string>{u"0%", u"12%", u"50%", u"50%", u"70%", u"87%", u"100%", u"100%"}));
    EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"2 / 2");
  }
  {
    RecordingWindow window;
    PushDialogController push(window, std::make_shared<NoProgress>());
    // Ready text, total, files left, device name and folder; the test appends the rows itself,
    // because no file names are set here.
    push.SetTexts(kPushReadyText, u"2", u"2", u"华为平板", u"/home/用户");
    push.OnInitDialog();
    for (int i = 0; i < 2; ++i) window.AppendRow(u"", u"", u"");
    for (const LanProgress& step : steps) {
      push.OnSendProgress(step);
      if (step.kind != LAN_PROGRESS_FILE_SIZE) agree(window, IDC_PUSH_PERCENT, step);
    }
  }
}

TEST_F(ReceiveController, EndsOfAReception) {
  // ALL_DONE asks yes/no (0x4, MB_YESNO) and opens the engine's folder only on yes; FAILED warns
  // (0x30, MB_ICONWARNING), and the value kLanFailedSilent picks the message about no data.
  const struct {
    LanProgressKind kind;
    WPARAM value;
    int answer;
    const char16_t* status;
    const char16_t* box;
    UINT type;
    bool opens;
  } cases[] = {
      {LAN_PROGRESS_ALL_DONE, 1, kYes, u"接收完成", u"小米手机 的文件接收结束，是否要打开目录", 0x4, true},
      {LAN_PROGRESS_ALL_DONE, 1, kNo, u"接收完成", u"小米手机 的文件接收结束，是否要打开目录", 0x4, false},
      {LAN_PROGRESS_FAILED, 0, kOk, u"连接中断，或对方退出！", u"小米手机 的连接中断，或退出！", 0x30, false},
      {LAN_PROGRESS_FAILED, kLanFailedSilent, kOk, u"连接中断，或对方退出！",
       u"小米手机 长时间没有发送数据，接收已中断！", 0x30, false},
  };
  for (const auto& c : cases) {
    RecordingWindow w;
    // A fresh window and controller for each case, so each case sees exactly one box and one end.
    ReceiveDialogController r(w, sink);
    r.SetFileList({{u"1", u"a", u"1 B", u"小米手机", u"127.0.0.2"}});
    r.SetDeviceManager(&engine);
    r.ShowReceiveFolder();
    w.answer = c.answer;
    r.OnReceiveProgress({c.kind, c.value});
    EXPECT_EQ(w.texts[IDC_RECEIVE_STATUS], c.status);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0], c.box);
    EXPECT_EQ(w.boxTypes[0], c.type);
    EXPECT_EQ(w.opened.size(), c.opens ? 1u : 0u);
    if (c.opens) {
      EXPECT_EQ(w.opened[0], u"/home/用户/接收/小米手机");
    }
    EXPECT_EQ(w.ends, 1);
  }
}

// A file that could not be stored shows why in its row and is never counted: the count,
// the percentage and the bar say the files that arrived, and so does the end.
TEST_F(ReceiveController, AFileThatCouldNotBeStoredIsShownFailedAndNotCounted) {
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 500});
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 200});
  // The failure puts the reason for ERROR_DISK_FULL in row 0, unticks it and leaves the bar at
  // position 0.
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_FAILED, platform::ERROR_DISK_FULL});
  EXPECT_EQ(window.rows[0][3], u"  磁盘已满");
  EXPECT_FALSE(window.ticked[0]);
  EXPECT_EQ(window.position_, 0);
  // Its dropped bytes and its end leave the row as it is.
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 500});
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 1});
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 0});
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_DONE, 1});
  EXPECT_EQ(window.rows[0][3], u"  磁盘已满");
  EXPECT_EQ(window.rows[1][3], u"  0.0%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"0 / 2");
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"0%");
  EXPECT_EQ(window.position_, 0);
  // The next file is under way in its own row, and the bar stands at the files stored.
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 2048});
  controller.OnReceiveProgress({LAN_PROGRESS_BYTES, 1024});
  EXPECT_EQ(window.rows[1][3], u"  50.00% ");
  EXPECT_EQ(window.bar.back(), 0.5);
  controller.OnReceiveProgress({LAN_PROGRESS_FILE_DONE, 2});
  EXPECT_EQ(window.rows[1][3], u"  100%");
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"1 / 2");
  EXPECT_EQ(window.texts[IDC_RECEIVE_PERCENT], u"50%");
  EXPECT_EQ(window.position_, 1);
  // Received and failed files are counted apart, one each.
  EXPECT_EQ(controller.FilesReceived(), 1);
  EXPECT_EQ(controller.FilesFailed(), 1);
  window.answer = kYes;
  controller.OnReceiveProgress({LAN_PROGRESS_ALL_DONE, 1});
  // With some files stored and some failed, the status gets its own text, not the plain
  // receive-complete one.
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"接收结束，有文件未保存");
  ASSERT_EQ(window.boxes.size(), 1u);
  // The end box gives both counts and the disk-full reason; 0x34 is a yes/no question with a
  // warning icon.
  EXPECT_EQ(window.boxes[0], u"小米手机 的文件接收结束：收到 1 个，1 个未能保存（磁盘空间不足）。是否要打开目录");
  EXPECT_EQ(window.boxTypes[0], 0x34u);
  // Yes opens the engine's folder, without the trailing slash that the folder text shows.
  EXPECT_EQ(window.opened, std::vector<std::u16string>{u"/home/用户/接收/小米手机"});
  EXPECT_EQ(window.ends, 1);
}

TEST_F(ReceiveController, NoFileStoredEndsWithAWarningAndOpensNothing) {
  // Both files fail, one with access denied and one with the code 1234, which gets the general
  // failure text.
  for (WPARAM file : {1, 2}) {
    controller.OnReceiveProgress({LAN_PROGRESS_FILE_SIZE, 10});
    controller.OnReceiveProgress({LAN_PROGRESS_FILE_FAILED, file == 1 ? platform::ERROR_ACCESS_DENIED : 1234});
    controller.OnReceiveProgress({LAN_PROGRESS_FILE_DONE, file});
  }
  EXPECT_EQ(window.rows[0][3], u"  无权写入");
  EXPECT_EQ(window.rows[1][3], u"  保存失败");
  EXPECT_EQ(window.texts[IDC_RECEIVE_COUNT], u"0 / 2");
  window.answer = kYes;
  // With nothing stored, the end is a plain warning (0x30) and opens nothing, even though the
  // scripted answer is yes.
  controller.OnReceiveProgress({LAN_PROGRESS_ALL_DONE, 1});
  EXPECT_EQ(window.texts[IDC_RECEIVE_STATUS], u"接收失败，文件未保存");
  ASSERT_EQ(window.boxes.size(), 1u);
  EXPECT_EQ(window.boxes[0], u"小米手机 的 2 个文件都未能保存（没有写入权限）！");
  EXPECT_EQ(window.boxTypes[0], 0x30u);
  EXPECT_TRUE(window.opened.empty());
  EXPECT_EQ(window.ends, 1);
}

TEST_F(ReceiveController, AnEndDuringAnOpenBoxWaitsForTheBox) {
  // The close question is open when the connection breaks: the dialog must not be
  // destroyed under the open box, and ends once after it.
  window.answer = kYes;
  window.duringBox = [&] {
    controller.OnReceiveProgress({LAN_PROGRESS_FAILED, 0});
    EXPECT_EQ(window.ends, 0);
  };
  controller.OnClose();
  // The yes answer ends the dialog once, after the failure's own box was shown inside the first
  // box.
  EXPECT_EQ(window.ends, 1);
  EXPECT_EQ(window.boxes.size(), 2u);
  EXPECT_TRUE(engine.calls.empty());  // already over: nothing left to refuse
}

// ---- Push

class PushController : public ::testing::Test {
 protected:
  // Ready text, total, files left, device name and folder; the folder is joined with each file
  // name into the paths the push hands over.
  PushController() : controller(window, sink) {
    controller.SetTexts(kPushReadyText, u"3", u"3", u"华为平板", u"/home/用户/照片");
    controller.OnInitDialog();
    controller.SetFileNames({u"a.jpg", u"b.jpg", u"c.jpg"});
    controller.SetTargetId(u"127.0.0.2");
    controller.SetDeviceManager(&engine);
  }
  RecordingWindow window;
  ScriptedEngine engine;
  std::shared_ptr<ILanProgressSink> sink = std::make_shared<NoProgress>();
  PushDialogController controller;
};

TEST_F(PushController, InitialisesFromItsTexts) {
  // The caption ends with a space, unlike the receive caption.
  EXPECT_EQ(window.caption, u"推送进度--去向：华为平板 总数(3) ");
  EXPECT_EQ(window.texts[IDC_PUSH_FOLDER], u"/home/用户/照片/");
  EXPECT_EQ(window.texts[IDC_PUSH_STATUS], u"请按推送按钮...");
  EXPECT_EQ(window.texts[IDC_PUSH_TOTAL], u"3");
  EXPECT_EQ(window.texts[IDC_PUSH_LEFT], u"3");
  EXPECT_EQ(window.texts[IDC_PUSH_PERCENT], u"0%");
  // The bar's range is the total parsed from the text, 3.
  EXPECT_EQ(window.range, 3);
  EXPECT_EQ(window.position_, 0);
}

// OnPush sets the file list before pushing to the target, with the fixture's sink.
TEST_F(PushController, PushHandsTheFullPathsOverAndWaits) {
  controller.OnPush();
  EXPECT_EQ(engine.pushList,
            (std::vector<std::u16string>{u"/home/用户/照片/a.jpg", u"/home/用户/照片/b.jpg", u"/home/用户/照片/c.jpg"}));
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"push 127.0.0.2"});
  EXPECT_EQ(engine.pushedWith, sink);
  EXPECT_EQ(window.texts[IDC_PUSH_STATUS], u"等待对方接收，请耐心...");

  window.texts[IDC_PUSH_STATUS] = u"kept";
  engine.pushResult = E_FAIL;  // the manager tells the user itself
  controller.OnPush();
  EXPECT_EQ(window.texts[IDC_PUSH_STATUS], u"kept");
  EXPECT_TRUE(window.boxes.empty());
}

TEST(PushControllerNoTarget, WithoutATargetItAsksForOne) {
  RecordingWindow window;
  ScriptedEngine engine;
  PushDialogController controller(window, std::make_shared<NoProgress>());
  // Counts that are not digits read as 0; no target id was set, so OnPush shows an error box
  // (0x10, MB_ICONERROR) and calls nothing.
  controller.SetTexts(kPushReadyText, u"x", u"x", u"", u"/f");
  controller.OnInitDialog();
  EXPECT_EQ(controller.FileCount(), 0);  // no digits
  controller.SetDeviceManager(&engine);
  controller.OnPush();
  EXPECT_EQ(window.boxes, std::vector<std::u16string>{u"请选择设备"});
  EXPECT_EQ(window.boxTypes[0], 0x10u);
  EXPECT_TRUE(engine.calls.empty());
}

// No keeps the push going; yes stops the target and ends, and later closes and pushes do nothing
// more.
TEST_F(PushController, CloseWithYesBeforeAPushStopsAndEnds) {
  window.answer = kNo;
  controller.OnClose();
  EXPECT_TRUE(engine.calls.empty());
  EXPECT_EQ(window.ends, 0);
  window.answer = kYes;
  controller.OnClose();
  EXPECT_EQ(window.boxes[1], u"确定要取消 华为平板 的文件推送操作吗？");
  EXPECT_EQ(engine.calls, std::vector<std::u16string>{u"stop 127.0.0.2"});
  EXPECT_EQ(window.ends, 1);
  controller.OnClose();
  controller.OnPush();
  EXPECT_EQ(window.ends, 1);
  EXPECT_EQ(engine.calls.size(), 1u);
}

TEST_F(PushController, TheEightKinds) {
  const struct {
    LanProgressKind kind;
    WPARAM value;
    const char16_t* status;  // null: unchanged
    const char16_t* box;     // null: none
    bool ends;
    UINT icon = 0x30;        // the box's: warning, information for a push done
  } cases[] = {
      {LAN_PROGRESS_FILE_SIZE, 400, u"对方正在接收，请耐心...", nullptr, false},
      {LAN_PROGRESS_BYTES, 100, nullptr, nullptr, false},
      {LAN_PROGRESS_FILE_DONE, 1, nullptr, nullptr, false},
      {LAN_PROGRESS_ALL_DONE, 1, u"推送完成", u"完成对 华为平板 文件推送", true, 0x40},
      {LAN_PROGRESS_FAILED, 0, u"连接中断，或对方退出", u"华为平板 的连接中断，或退出", true},
      {LAN_PROGRESS_REFUSED, 0, u"对方取消接收", u"华为平板 取消接收", true},
      {LAN_PROGRESS_NO_ANSWER, 0, u"等待对方操作超时", u"等待 华为平板 操作超时", true},
      {LAN_PROGRESS_ACCEPTED, 0, u"正在处理文件，请耐心等待...", nullptr, false},
  };
  // Each kind runs on a fresh dialog with three rows; a null status means the ready text is still
  // shown.
  for (const auto& c : cases) {
    RecordingWindow w;
    PushDialogController p(w, sink);
    p.SetTexts(kPushReadyText, u"3", u"3", u"华为平板", u"/f");
    p.OnInitDialog();
    for (int i = 0; i < 3; ++i) w.AppendRow(u"", u"", u"");
    p.OnSendProgress({c.kind, c.value});
    EXPECT_EQ(w.texts[IDC_PUSH_STATUS], c.status ? c.status : kPushReadyText) << c.kind;
    EXPECT_EQ(w.boxes.size(), c.box ? 1u : 0u) << c.kind;
    if (c.box) {
      EXPECT_EQ(w.boxes[0], c.box);
      EXPECT_EQ(w.boxCaptions[0], u"岚屿坊");
      EXPECT_EQ(w.boxTypes[0], c.icon) << c.kind;
    }
    EXPECT_EQ(w.ends, c.ends ? 1 : 0) << c.kind;
  }
}

TEST(PushPercent, TheWholePushCountsTheFileBeingSent) {
  // Finished files plus the share of the current one, divided by the number of files and rounded
  // down; for example, 3 files with 1 done and 200 of 400 give 1.5 of 3, which is 50%.
  const struct {
    int files;
    int finished;
    uint64_t bytes;
    uint32_t size;
    const char16_t* text;
  } rows[] = {
      {1, 0, 0, 10000, u"0%"},       {1, 0, 5898, 10000, u"58%"},  // one file at 58.98%
      {1, 0, 9999, 10000, u"99%"},   {1, 0, 10000, 10000, u"100%"},
      {3, 1, 0, 400, u"33%"},        {3, 1, 200, 400, u"50%"},     {3, 2, 399, 400, u"99%"},
      {7, 1, 0, 1, u"14%"},          // as the finished count alone shows it: 100 / 7 rounded down
      {2, 0, 3, 1, u"50%"},          // more than the size: the file counts whole, no more
      {2, 1, 0, 0, u"50%"},          // an empty file
      {2, 2, 5, 1, u"100%"},         // past the last file: never above 100%
      {3, 0, 3000000000u, 4000000000u, u"25%"},
      {0, 0, 1, 1, u""},             // no files: nothing to show
  };
  for (const auto& row : rows) {
    EXPECT_EQ(TransferPercentText(row.files, row.finished, row.bytes, row.size), row.text)
        << row.files << " files, " << row.finished << " finished, " << row.bytes << " of " << row.size;
  }
}

TEST_F(PushController, TheWholePushMovesWithEachFileAndNeverBack) {
  // The engine's end-of-file marker, 0 bytes of a size of 1, would read as a fall back to the
  // start of a file; it changes neither the bar nor the percent.
  for (int i = 0; i < 3; ++i) window.AppendRow(u"", u"", u"");
  // As the engine posts them: each file's size, its bytes, the end of the file (size 1,
  // no bytes) and the count of files done.
  const LanProgress steps[] = {
      {LAN_PROGRESS_ACCEPTED, 0},   {LAN_PROGRESS_FILE_SIZE, 1000}, {LAN_PROGRESS_BYTES, 600},
      {LAN_PROGRESS_BYTES, 1000},   {LAN_PROGRESS_FILE_SIZE, 1},    {LAN_PROGRESS_BYTES, 0},
      {LAN_PROGRESS_FILE_DONE, 1},  {LAN_PROGRESS_FILE_SIZE, 0},    {LAN_PROGRESS_FILE_SIZE, 1},
      {LAN_PROGRESS_BYTES, 0},      {LAN_PROGRESS_FILE_DONE, 2},    {LAN_PROGRESS_FILE_SIZE, 400},
      {LAN_PROGRESS_BYTES, 100},
  };
  for (const LanProgress& step : steps) controller.OnSendProgress(step);
  EXPECT_EQ(window.shown[IDC_PUSH_PERCENT],
            (std::vector<std::u16string>{u"0%", u"20%", u"33%", u"33%", u"66%", u"75%"}));
  // 0 from OnInitDialog, 0.6 and 1 for the first file, 1 and 2 at the two FILE_DONE steps, and
  // 2.25 for 100 of 400 in the third; the percents are these over 3, rounded down.
  EXPECT_EQ(window.bar, (std::vector<double>{0, 0.6, 1, 1, 2, 2.25}));
  EXPECT_EQ(window.rows[0][3], u"  100%");
  // Push rows have no trailing space after the percentage, unlike receive rows.
  EXPECT_EQ(window.rows[2][3], u"  25.00%");
  // Files left: 3 less the 2 done.
  EXPECT_EQ(window.texts[IDC_PUSH_LEFT], u"1");
  EXPECT_EQ(window.range, 3);
}

TEST_F(PushController, FilesDoneMoveTheRowAndTheCounts) {
  for (int i = 0; i < 3; ++i) window.AppendRow(u"", u"", u"");
  // With the size still 1, 3 bytes shows 300.00%, because the row's percentage is not capped.
  controller.OnSendProgress({LAN_PROGRESS_BYTES, 3});  // size 1 until told
  EXPECT_EQ(window.rows[0][3], u"  300.00%");
  controller.OnSendProgress({LAN_PROGRESS_FILE_SIZE, 400});
  controller.OnSendProgress({LAN_PROGRESS_BYTES, 100});
  EXPECT_EQ(window.rows[0][3], u"  25.00%");
  // Sending ticks the row under way.
  EXPECT_TRUE(window.ticked[0]);
  controller.OnSendProgress({LAN_PROGRESS_FILE_DONE, 1});
  EXPECT_EQ(window.rows[0][3], u"  100%");
  EXPECT_EQ(window.rows[1][3], u"  0.0%");
  // Files left are 3 less the 1 done; 1 of 3 is 33%, rounded down.
  EXPECT_EQ(window.texts[IDC_PUSH_LEFT], u"2");
  EXPECT_EQ(window.texts[IDC_PUSH_PERCENT], u"33%");
  EXPECT_EQ(window.position_, 1);
  controller.OnSendProgress({LAN_PROGRESS_FILE_DONE, 3});  // past the last row: ignored by the list
  // A count of 3 done gives 0 left and 100%, even though there is no row to move to.
  EXPECT_EQ(window.texts[IDC_PUSH_LEFT], u"0");
  EXPECT_EQ(window.texts[IDC_PUSH_PERCENT], u"100%");
  EXPECT_EQ(window.rows.size(), 3u);
  controller.OnSendProgress({LAN_PROGRESS_FILE_SIZE, 0});
  // A size of 0 with 0 bytes after the end neither ends the dialog nor fails.
  controller.OnSendProgress({LAN_PROGRESS_BYTES, 0});  // size 0
  EXPECT_EQ(window.ends, 0);
}

}  // namespace
