/*
 * Drives CReceiveActions through a fake host that records each callback as one text line, so the
 * tests compare exactly what was shown, sent and logged, and in what order. Offer adds an offer to
 * a real JobTable whose workers come from a recording factory, and returns the offer's index as
 * its job id. Act builds a fresh CReceiveActions for each panel code, always with the time
 * 1700000000. The tests cover accept followed by completion for a group, refuse, cancel, and codes
 * sent for a job id that does not exist.
 */
#include "transfer_program/chat/receive_actions.h"

#include <gtest/gtest.h>

#include "common/text/base64.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/chat/support/fake_worker_factory.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/shell/text_conversion.h"

using testing_support::FakeWorkerFactory;
using testing_support::RecordingWindow;

namespace {

// Each override appends to one of three vectors in an "a|b|c" form, so the order of the host calls
// is part of what the tests compare. ShowTransferLine adds the link part only when the pointer is
// non-null.
class FakeActionsHost : public IReceiveActionsHost {
 public:
  std::string SaveFolder() override { return folder; }
  void ShowTransferLine(int64_t now, const std::u16string& body, const std::string* link) override {
    lines.push_back(std::to_string(now) + "|" + WideToUtf8(body) + (link ? "|" + *link : ""));
  }
  void SendNoticeMessage(const std::string& receiver, const std::string& text, int64_t now) override {
    notices.push_back(receiver + "|" + text + "|" + std::to_string(now));
  }
  void MarkMessageReadById(int32_t friendId, int32_t messageId) override {
    log.push_back("read " + std::to_string(friendId) + " " + std::to_string(messageId));
  }
  void DeleteStoredMessage(int32_t messageId) override { log.push_back("delete " + std::to_string(messageId)); }
  void PostToSelf(const PackedMessage& message) override {
    log.push_back("post " + std::to_string(message.msg) + " " + std::to_string(message.wParam));
  }

  std::string folder;
  // lines holds the transfer lines shown, notices holds the messages sent, and log holds read,
  // delete and post calls in the order they came.
  std::vector<std::string> lines, notices, log;
};

class ReceiveActionsTest : public ::testing::Test {
 protected:
  // The offer's md5 is "m" plus the message id, so two offers with different message ids never
  // share an md5. The returned id is the table size before the add, so two offers get 0 and 1.
  int32_t Offer(const std::string& name, int32_t messageId) {
    const std::string object = "{\"filename\":\"" + Base64Encode(name.data(), name.size()) +
                               "\",\"length\":\"100\",\"md5\":\"m" + std::to_string(messageId) + "\"}";
    const int32_t id = int32_t(m_jobs.ReceiveJobs().size());
    m_jobs.AddReceivedFile(messageId, object);
    return id;
  }
  // The party is moved into a new actions object on every call. Because the time is fixed, every
  // line and notice ends with the same time value.
  void Act(uintptr_t code, int32_t jobId, CHAT_PARTY party) {
    CReceiveActions(m_jobs, m_host, std::move(party)).OnReceivePanelAction(code, jobId, 1700000000);
  }

  testing_support::TempRoot m_root;
  std::shared_ptr<FakeWorkerFactory> m_factory = std::make_shared<FakeWorkerFactory>();
  JobTable m_jobs{m_factory, std::make_shared<RecordingWindow>()};
  FakeActionsHost m_host;
  // This is the log entry for a post of WM_TRANSFER_JOB_DONE with wParam 2. The tests expect it
  // after each settled job and after each check on an unknown job.
  const std::string kDone = "post " + std::to_string(WM_TRANSFER_JOB_DONE) + " 2";
};

// Accept starts one worker whose local path is the save folder. Completing with a party whose last
// member lists 7, 8 and 9 shows one line with the folder as its link. It sends the same notice to
// each of the three ids at the same time, marks message 31 read under friend -1, posts done and
// leaves the table empty.
TEST_F(ReceiveActionsTest, AGroupOfThreeFinishingShowsOneLineAndSendsThreeNoticesWithOneTime) {
  m_host.folder = m_root.Path();
  const int32_t id = Offer("方案.doc", 31);
  Act(kReceiveAccept, id, {});
  ASSERT_EQ(m_factory->workers.size(), 1u);
  EXPECT_EQ(m_factory->workers[0]->job.localPath, m_root.Path());

  Act(kReceiveComplete, id, CHAT_PARTY{-1, "", 4, true, {7, 8, 9}});
  EXPECT_EQ(m_host.lines, (std::vector<std::string>{"1700000000|  [方案.doc] 接收完毕|" + m_root.Path()}));
  const std::string text = "【系统通知】：[方案.doc] 文件接收完毕，我会及时查阅！";
  EXPECT_EQ(m_host.notices, (std::vector<std::string>{"7|" + text + "|1700000000", "8|" + text + "|1700000000",
                                                      "9|" + text + "|1700000000"}));
  EXPECT_EQ(m_host.log, (std::vector<std::string>{"read -1 31", kDone}));
  EXPECT_TRUE(m_jobs.ReceiveJobs().empty());
}

TEST_F(ReceiveActionsTest, RefuseAndCancelTellTheFriendAndSettleTheStoredOffer) {
  const CHAT_PARTY party{1005, "1005", -1, false, {}};
  const int32_t refused = Offer("a.txt", 41), cancelled = Offer("b.txt", 42);
  // Refuse shows a "取消接收" line, sends a notice and marks message 41 read. Cancel sends only a
  // notice and deletes stored message 42. Both then post done.
  Act(kReceiveRefuse, refused, party);
  Act(kReceiveCancel, cancelled, party);
  EXPECT_EQ(m_host.lines, (std::vector<std::string>{"1700000000|  [a.txt] 取消接收"}));
  EXPECT_EQ(m_host.notices, (std::vector<std::string>{"1005|【系统通知】：取消接收文件[a.txt]！|1700000000",
                                                      "1005|【系统通知】：取消接收文件[b.txt]！|1700000000"}));
  EXPECT_EQ(m_host.log, (std::vector<std::string>{"read 1005 41", kDone, "delete 42", kDone}));

  // Unknown jobs: only the check.
  m_host.log.clear();
  // Six codes are sent for id 99, which no job has, including 11, which is none of the named
  // codes. Only three done posts are logged, so only three of the six codes reach the host at all.
  for (uintptr_t code : {kReceiveAccept, kReceivePause, kReceiveComplete, kReceiveRefuse, kReceiveCancel, uintptr_t(11)})
    Act(code, 99, party);
  EXPECT_EQ(m_host.log, (std::vector<std::string>{kDone, kDone, kDone}));
}

}  // namespace
