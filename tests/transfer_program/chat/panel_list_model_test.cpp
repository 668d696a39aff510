/*
 * Tests PanelListModel, which keeps one TransferPanel for each send or receive file entry not
 * already listed. It sets panel titles, buttons and progress from reports and notices, and answers
 * button clicks by posting messages to its owner through IPanelListHost. FakeHost records each
 * post as "message wParam lParam" text, along with close questions, picked folders and where
 * panels were added. The fixture opens the model with two send panels followed by one receive
 * panel. Clicks pass through one debounce shared by the whole list.
 */
#include "transfer_program/chat/panel_list_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transfer_program/shell/text_conversion.h"

namespace {

// AskClose answers with yes. PickFolder records the folder it starts from and returns folder,
// which is empty by default, so a pick counts as cancelled.
class FakeHost : public IPanelListHost {
 public:
  void PostToOwner(const PackedMessage& message) override {
    posts.push_back(Post(message.msg, message.wParam, message.lParam));
  }
  void SendTransferEvent(uintptr_t wParam) override { posts.push_back(Post(WM_TRANSFER_EVENT, wParam, 0)); }
  bool AskClose(const std::u16string& text, const std::u16string&) override {
    questions.push_back(WideToUtf8(text));
    return yes;
  }
  std::optional<std::u16string> PickFolder(const std::u16string&, const std::u16string& initial) override {
    pickedFrom = WideToUtf8(initial);
    return folder;
  }
  void PanelsAdded(size_t first) override { added.push_back(first); }
  void PanelChanged(size_t) override {}

  // Tests build their expected posts with this same helper, so the formats always match.
  static std::string Post(UINT message, uintptr_t wParam, intptr_t lParam) {
    return std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam);
  }

  std::vector<std::string> posts;
  std::vector<std::string> questions;
  std::vector<size_t> added;
  bool yes = true;
  std::optional<std::u16string> folder;
  std::string pickedFrom;
};

std::string U8(const std::u16string& s) { return WideToUtf8(s); }

FileEntry Entry(int32_t jobId, const std::string& name, uint32_t size, const std::string& path = "") {
  FileEntry e;
  e.jobId = jobId;
  e.name = name;
  e.size = size;
  e.path = path;
  return e;
}

class PanelListModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_model.SetOpen(true);
    m_model.MergeSendFiles({Entry(0, "a.txt", 10, "/tmp/a.txt"), Entry(1, "b.txt", 20, "/tmp/b.txt")}, false);
    m_model.OnNewPanels(TRANSFER_UPLOAD);
    m_model.MergeReceiveFiles({Entry(2, "图片.png", 2048)}, false);
    m_model.OnNewPanels(TRANSFER_DOWNLOAD);
  }
  const TransferPanel& P(size_t i) { return m_model.Panels()[i]; }
  // Clicks a second apart, so the debounce never drops them.
  void Click(size_t panel, PanelButton button) { m_model.Click(panel, button, m_now += 1000); }

  FakeHost m_host;
  PanelListModel m_model{m_host, u"/home/u/接收"};
  DWORD m_now = 0;
};

// Sizes below 1024 show as plain bytes; larger ones show with two decimals in KB, MB or GB.
// 1048575 bytes is 1023.999 KB, which rounds to "1024.00 KB", and 4294967295 rounds to "4.00 GB".
TEST(PanelSizeText, Units) {
  const std::pair<uint32_t, const char*> cases[] = {
      {0, "0 B"},         {1023, "1023 B"},         {1024, "1.00 KB"},         {1048575, "1024.00 KB"},
      {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}, {4294967295u, "4.00 GB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(U8(PanelSizeText(size)), text) << size;
}

TEST_F(PanelListModelTest, NewPanelsAreNumberedWithinTheirDirection) {
  ASSERT_EQ(m_model.Panels().size(), 3u);
  // PanelsAdded gets the index of the first new panel from each call: 0 for the two send panels, 2
  // for the receive panel.
  EXPECT_EQ(m_host.added, (std::vector<size_t>{0, 2}));
  EXPECT_EQ(P(0).index, 1);
  EXPECT_EQ(P(1).index, 2);
  // Indexes count within one direction, so the first receive panel is numbered 1.
  EXPECT_EQ(P(2).index, 1);
  EXPECT_EQ(U8(P(0).title), "发送文件请求：");
  EXPECT_EQ(U8(P(0).send.text), "暂 停");
  EXPECT_FALSE(P(0).send.enabled);
  EXPECT_TRUE(P(0).statusVisible);
  EXPECT_EQ(U8(P(2).title), "收到文件请求：");
  EXPECT_EQ(U8(P(2).name), "图片.png");
  EXPECT_EQ(U8(P(2).size), "2.00 KB");

  // Appending: a path already listed gets no second panel; new ones follow.
  m_model.MergeSendFiles({Entry(5, "a.txt", 10, "/tmp/a.txt"), Entry(6, "c.txt", 1, "/tmp/c.txt")}, true);
  m_model.OnNewPanels(TRANSFER_UPLOAD);
  ASSERT_EQ(m_model.Panels().size(), 4u);
  EXPECT_EQ(P(3).jobId, 6);
  EXPECT_EQ(P(3).index, 3);
  m_model.OnNewPanels(NewPanelsMessage::Unpack(7, 0).value);  // other directions do nothing
  EXPECT_EQ(m_model.Panels().size(), 4u);
}

TEST_F(PanelListModelTest, ProgressPercentBarAndTheEnds) {
  // Progress comes in hundredths of a percent: 1234 shows as "12.34%", and the bar takes the whole
  // part, 12.
  m_model.OnProgress(true, 0, 1234);
  EXPECT_EQ(U8(P(0).percent), "12.34%");
  EXPECT_EQ(P(0).bar, 12);
  EXPECT_EQ(U8(P(0).title), "发送文件: ");
  m_model.OnProgress(true, 0, 9999);
  EXPECT_EQ(U8(P(0).percent), "99.99%");
  EXPECT_EQ(P(0).bar, 99);

  // At 10000 the upload ends: the panel's jobId becomes -1000, and the model posts transfer event
  // 5 and a free upload slot (wParam 0).
  m_model.OnProgress(true, 0, 10000);
  EXPECT_EQ(U8(P(0).title), "发送文件结束：");
  EXPECT_EQ(U8(P(0).percent), "100%");
  EXPECT_EQ(P(0).jobId, -1000);
  EXPECT_EQ(U8(P(0).send.text), "完 毕");
  EXPECT_FALSE(P(0).send.enabled);
  EXPECT_FALSE(P(0).cancel.visible);
  EXPECT_EQ(m_host.posts, (std::vector<std::string>{FakeHost::Post(WM_TRANSFER_EVENT, 5, 0),
                                                    FakeHost::Post(WM_TRANSFER_SLOT_FREE, 0, 0)}));
  // A finished upload's panel takes nothing more.
  m_model.OnProgress(true, 0, 50);
  EXPECT_EQ(U8(P(0).percent), "100%");

  // For a receive panel, -1000 means failure, and it frees a download slot (wParam 1).
  m_model.OnProgress(false, 1, -1000);
  EXPECT_EQ(U8(P(1).title), "接收失败");
  EXPECT_EQ(m_host.posts.back(), FakeHost::Post(WM_TRANSFER_SLOT_FREE, 1, 0));

  m_host.posts.clear();
  // A finished receive keeps its jobId and posts receive action 10 with the job id as lParam,
  // before the slot-free message.
  m_model.OnProgress(false, 2, 10000);
  EXPECT_EQ(U8(P(2).title), "接收文件结束：");
  EXPECT_EQ(U8(P(2).accept.text), "完 毕");
  EXPECT_EQ(P(2).jobId, 2);
  EXPECT_EQ(m_host.posts, (std::vector<std::string>{FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 10, 2),
                                                    FakeHost::Post(WM_TRANSFER_SLOT_FREE, 1, 0)}));
}

TEST_F(PanelListModelTest, NoticesChangeOnlyPanelsOfTheirDirection) {
  struct Case {
    uintptr_t code;
    size_t panel;
    const char* title;
    const char* button;  // send or accept text
    bool enabled;
  };
  const Case cases[] = {
      {16, 0, "发送文件：", "暂 停", true},
      {17, 0, "发送文件：", "等 待", false},
      {4, 0, "发送文件：", "暂 停", true},
      {14, 0, "连接服务器失败", "发 送", true},
      {18, 2, "收到文件请求：", "等 待", false},
      {20, 2, "收到文件请求：", "暂 停", true},
      {6, 2, "网络延时，或中断", "暂 停", true},
      {15, 2, "连接服务器失败", "接 收", true},
  };
  for (const Case& c : cases) {
    // Each notice is sent in turn to the same panel, so every case starts from the state the
    // previous one left.
    m_model.OnNotice(c.code, P(c.panel).jobId, nullptr);
    const TransferPanel& p = P(c.panel);
    EXPECT_EQ(U8(p.title), c.title) << c.code;
    const PanelControl& b = p.receive ? p.accept : p.send;
    EXPECT_EQ(U8(b.text), c.button) << c.code;
    EXPECT_EQ(b.enabled, c.enabled) << c.code;
  }
  // The other direction and a text notice without text do nothing.
  m_model.OnNotice(18, P(1).jobId, nullptr);
  EXPECT_EQ(U8(P(1).send.text), "暂 停");
  m_model.OnNotice(11, P(1).jobId, nullptr);
  EXPECT_EQ(U8(P(1).title), "发送文件请求：");
  const std::string text = "<b>服务器拒绝</b>";
  // A notice-11 text replaces the title as it stands, markup included.
  m_model.OnNotice(11, P(1).jobId, &text);
  EXPECT_EQ(U8(P(1).title), text);
}

TEST_F(PanelListModelTest, TheDebounceServesTheWholeList) {
  m_model.Click(1, PanelButton::Cancel, 5000);  // the first click is always handled
  m_model.Click(2, PanelButton::Refuse, 5999);  // 999 ms: ignored, also on another panel
  m_model.Click(2, PanelButton::Refuse, 6000);  // 1,000 ms: handled
  // Cancelling upload panel 1 posts request 3 with job 1 and frees an upload slot. Refusing the
  // receive posts action 12, changes the title and hides Accept.
  EXPECT_EQ(m_host.posts, (std::vector<std::string>{
                              FakeHost::Post(WM_UPLOAD_REQUEST, 3, 1), FakeHost::Post(WM_TRANSFER_SLOT_FREE, 0, 0),
                              FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 12, 2)}));
  EXPECT_EQ(U8(P(2).title), "取消接收文件: ");
  EXPECT_FALSE(P(2).accept.visible);
}

TEST_F(PanelListModelTest, TheClickTable) {
  m_model.OnNotice(16, 0, nullptr);
  Click(0, PanelButton::Send);  // "暂 停": pause
  EXPECT_EQ(U8(P(0).send.text), "继 续");
  EXPECT_EQ(U8(P(0).title), "暂停发送文件：");
  Click(0, PanelButton::Send);  // "继 续": continue
  EXPECT_EQ(U8(P(0).send.text), "暂 停");
  EXPECT_EQ(U8(P(0).title), "发送文件：");

  Click(2, PanelButton::Accept);
  EXPECT_EQ(U8(P(2).accept.text), "暂 停");
  EXPECT_FALSE(P(2).saveAs.visible);
  Click(2, PanelButton::Accept);
  EXPECT_EQ(U8(P(2).accept.text), "继 续");
  EXPECT_EQ(U8(P(2).title), "暂停接收文件：");
  Click(2, PanelButton::Cancel);

  // Pausing an upload posts request 7 and frees a slot; continuing posts request 4 with no slot
  // message. On the receive panel, accept posts 8, pause posts 9 and frees a download slot, and
  // cancel posts 13 and frees one again.
  EXPECT_EQ(m_host.posts,
            (std::vector<std::string>{
                FakeHost::Post(WM_UPLOAD_REQUEST, 7, 0), FakeHost::Post(WM_TRANSFER_SLOT_FREE, 0, 0),
                FakeHost::Post(WM_UPLOAD_REQUEST, 4, 0), FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 8, 2),
                FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 9, 2), FakeHost::Post(WM_TRANSFER_SLOT_FREE, 1, 0),
                FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 13, 2), FakeHost::Post(WM_TRANSFER_SLOT_FREE, 1, 0)}));
}

TEST_F(PanelListModelTest, SaveAsHoldsForOneRequestOnly) {
  Click(2, PanelButton::SaveAs);  // cancelled: nothing
  EXPECT_TRUE(m_host.posts.empty());
  // The folder picker opens at the default receive folder given to the model.
  EXPECT_EQ(m_host.pickedFrom, "/home/u/接收");

  m_host.folder = u"/data/下载";
  Click(2, PanelButton::SaveAs);
  // The picked folder is used for this one accept request, action 8. The pause that follows
  // restores the default folder.
  EXPECT_EQ(m_model.GetSaveFolder(), "/data/下载");
  EXPECT_EQ(m_host.posts, (std::vector<std::string>{FakeHost::Post(WM_TRANSFER_RECEIVE_ACTION, 8, 2)}));
  EXPECT_EQ(U8(P(2).title), "收到文件请求：");
  EXPECT_EQ(U8(P(2).accept.text), "暂 停");
  Click(2, PanelButton::Accept);  // pause resets the folder
  EXPECT_EQ(m_model.GetSaveFolder(), "/home/u/接收");
}

TEST(PanelListModelClose, WithoutPanelsClosesWithoutAskingAndWithPanelsAsks) {
  FakeHost host;
  PanelListModel model(host, u"/r");
  // Without panels, Close posts event 0 without asking. With panels it asks first, and when the
  // answer is no it posts event 1.
  model.Close();
  EXPECT_TRUE(host.questions.empty());
  EXPECT_EQ(host.posts, (std::vector<std::string>{FakeHost::Post(WM_TRANSFER_EVENT, 0, 0)}));

  model.MergeReceiveFiles({Entry(0, "x", 1)}, false);
  model.OnNewPanels(TRANSFER_DOWNLOAD);
  host.yes = false;
  model.Close();
  EXPECT_EQ(host.questions.size(), 1u);
  EXPECT_EQ(host.posts.back(), FakeHost::Post(WM_TRANSFER_EVENT, 1, 0));

  // Clearing removes every panel and leaves the model closed.
  model.ClearPanels();
  EXPECT_TRUE(model.Panels().empty());
  EXPECT_FALSE(model.Open());
}

}  // namespace
