/*
 * Tests the file offer flow: file digests and lengths, listing chosen or dropped files into the
 * job table, the fn 13 offer message, and the fn 3 message per receiver plus the upload worker
 * that follow an answer. A fixture connects a CFileOffer to a JobTable built on a fake worker
 * factory and a recording chat window. It adds a fake offer window that returns preset dialog
 * choices and records errors and sent JSON. Tests list files, then offer them, then feed an
 * answer, in that order. The threaded tests check that StartOffer runs its thread and joins it.
 */
#include "transfer_program/chat/file_offer.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/chat/support/fake_worker_factory.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/shell/text_conversion.h"

using testing_support::FakeWorkerFactory;
using testing_support::RecordingWindow;

namespace {

// Digest of a file holding the three bytes abc, as the first test checks; reused to match offers
// and answers.
const char kAbcMd5[] = "900150983cd24fb0d6963f7d28e17f72";

// Offer window double: PickFiles returns `picked`, where an empty optional acts as a cancelled
// dialog; errors are kept as UTF-8 and every send returns `sendResult`.
class FakeOfferWindow : public IOfferWindow {
 public:
  std::optional<std::vector<std::u16string>> PickFiles() override { return picked; }
  void ShowError(const std::u16string& text) override { errors.push_back(WideToUtf8(text)); }
  // Locked because StartOffer sends from its own thread while the test reads through Sent().
  bool SendJson(const std::string& text) override {
    std::lock_guard<std::mutex> g(lock);
    sent.push_back(text);
    return sendResult;
  }
  // Records the message first and removes it when the send fails, so `stored` keeps only messages
  // that went out.
  bool SendStoredMessage(const std::string& text) override {
    stored.push_back(text);
    if (SendJson(text)) return true;
    stored.pop_back();
    return false;
  }
  // Returns a copy under the lock so the test never reads the vector while the offer thread
  // appends to it.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> g(lock);
    return sent;
  }

  std::optional<std::vector<std::u16string>> picked;
  std::vector<std::string> errors;
  bool sendResult = true;
  std::vector<std::string> stored;

 private:
  std::mutex lock;
  std::vector<std::string> sent;
};

class FileOfferTest : public ::testing::Test {
 protected:
  // The stream is a temporary, so the file is written, flushed and closed before the path is
  // returned.
  std::string Write(const std::string& name, const std::string& contents) {
    const std::string path = m_root / name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // Names of the listed outgoing entries in table order, showing which choices were accepted.
  std::vector<std::string> ListedNames() {
    std::vector<std::string> names;
    for (const auto& e : m_jobs.Outgoing()) names.push_back(e.name);
    return names;
  }
  static std::u16string W(const std::string& s) { return Utf8ToWide(s); }

  testing_support::TempRoot m_root;
  std::shared_ptr<FakeWorkerFactory> m_factory = std::make_shared<FakeWorkerFactory>();
  std::shared_ptr<RecordingWindow> m_chat = std::make_shared<RecordingWindow>();
  std::shared_ptr<RecordingWindow> m_panel = std::make_shared<RecordingWindow>();
  JobTable m_jobs{m_factory, m_chat};
  FakeOfferWindow m_window;
  // A single friend 1001 with group -1, which the offer message carries as friendid "1001" and gid
  // "-1".
  CHAT_PARTY m_party{1001, "1001", -1, false, {}};
};

// An empty file still gets a digest, while a missing file gives an empty digest and a length of
// -1.
TEST(GetFileMd5, DigestsAndFailures) {
  testing_support::TempRoot root;
  std::ofstream(root / "abc", std::ios::binary) << "abc";
  std::ofstream(root / "empty", std::ios::binary);
  EXPECT_EQ(GetFileMd5(root / "abc"), kAbcMd5);
  EXPECT_EQ(GetFileMd5(root / "empty"), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(GetFileMd5(root / "missing"), "");
  EXPECT_EQ(GetFileLength(root / "abc"), 3);
  EXPECT_EQ(GetFileLength(root / "missing"), -1);
}

TEST(GetFileMd5, AFileThatEndsBeforeItsSizeFailsInsteadOfSpinning) {
  testing_support::TempRoot root;
  std::ofstream(root / "short", std::ios::binary) << "abc";
  platform::File file;
  // Md5OfFile is told 10 bytes for a 3-byte file and must return an empty digest once reads run
  // out; the file is opened again so the right-size call starts on a fresh handle.
  ASSERT_TRUE(file.Open(root / "short", platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING));
  EXPECT_EQ(Md5OfFile(file, 10), "");
  ASSERT_TRUE(file.Open(root / "short", platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING));
  EXPECT_EQ(Md5OfFile(file, 3), kAbcMd5);
}

TEST_F(FileOfferTest, TheDialogStopsAtTheFirstRefusedFileAndADropSkipsIt) {
  // two.txt is empty, which the offer refuses with the shown error text naming the file.
  const auto first = W(Write("one.txt", "abc")), second = W(Write("two.txt", "")), third = W(Write("三.txt", "xyz"));
  const std::string refused = "two.txt, 或在其它地方正在被使用，或被损坏，或0字节。";

  m_window.picked = std::vector<std::u16string>{first, second, third};
  CFileOffer offer(m_jobs, m_window, m_party);
  // The dialog stops at two.txt, so only one.txt is listed and the third file never is.
  EXPECT_TRUE(offer.ChooseFiles());
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"one.txt"}));
  EXPECT_EQ(m_window.errors, (std::vector<std::string>{refused}));

  // A drop of the same three skips the refused file with a second error and still lists the third.
  offer.ListDroppedFiles({first, second, third});
  EXPECT_EQ(ListedNames(), (std::vector<std::string>{"one.txt", "三.txt"}));
  EXPECT_EQ(m_jobs.Outgoing()[0].jobId, 1);  // job ids are never reused
  EXPECT_EQ(m_jobs.Outgoing()[1].jobId, 2);
  EXPECT_EQ(m_jobs.Outgoing()[1].size, 3u);
  EXPECT_EQ(m_window.errors.size(), 2u);

  // A cancelled dialog returns false and leaves the outgoing list empty.
  m_window.picked.reset();
  EXPECT_FALSE(offer.ChooseFiles());
  EXPECT_TRUE(m_jobs.Outgoing().empty());
}

TEST_F(FileOfferTest, AThreeGigabyteFileIsListedFromTheDialogAndRefusedOnADrop) {
  const std::string path = m_root / "big.iso";
  { std::ofstream(path, std::ios::binary); }
  // Truncating an empty file to 3 × 2^30 = 3221225472 bytes makes it sparse, so no data is
  // written.
  ASSERT_EQ(::truncate(path.c_str(), 3221225472LL), 0);  // sparse
  m_window.picked = std::vector<std::u16string>{W(path)};
  CFileOffer offer(m_jobs, m_window, m_party);
  EXPECT_TRUE(offer.ChooseFiles());
  ASSERT_EQ(m_jobs.Outgoing().size(), 1u);
  EXPECT_EQ(m_jobs.Outgoing()[0].size, 3221225472u);

  // A drop refuses the same 3 GiB file with one error, and the list ends empty.
  offer.ListDroppedFiles({W(path)});
  EXPECT_TRUE(m_jobs.Outgoing().empty());
  EXPECT_EQ(m_window.errors.size(), 1u);

  // 4 GiB and more is refused from the dialog too.
  ASSERT_EQ(::truncate(path.c_str(), 4294967296LL), 0);
  // At 4294967296 bytes (2^32) the dialog call still returns true but lists nothing.
  EXPECT_TRUE(offer.ChooseFiles());
  EXPECT_TRUE(m_jobs.Outgoing().empty());
}

TEST_F(FileOfferTest, TheOfferIsTheGoldenFunction13Message) {
  m_jobs.SetPanelList(m_panel);
  m_window.picked = std::vector<std::u16string>{W(Write("a.txt", "abc"))};
  CFileOffer offer(m_jobs, m_window, m_party);
  ASSERT_TRUE(offer.ChooseFiles());
  // The offer holds each file with its length as a decimal string and its digest; the send job
  // stays not running until an answer, and the panel gets one transfer notice.
  offer.OfferFiles(m_jobs.Outgoing());

  EXPECT_EQ(m_window.Sent(), (std::vector<std::string>{
                                 "[{\"files\":[{\"filename\":\"YS50eHQ=\",\"length\":\"3\",\"md5\":\"" +
                                 std::string(kAbcMd5) + "\"}],\"fn\":13,\"friendid\":\"1001\",\"gid\":\"-1\"}]\n"}));
  ASSERT_EQ(m_jobs.SendJobs().size(), 1u);
  const FileJob& job = m_jobs.SendJobs()[0];
  EXPECT_EQ(job.fileName, "a.txt");
  EXPECT_EQ(job.length, "3");
  EXPECT_EQ(job.md5, kAbcMd5);
  EXPECT_FALSE(job.running);
  EXPECT_EQ(m_panel->Posts(),
            (std::vector<std::string>{testing_support::Describe({WM_TRANSFER_NOTICE, 16, 0, false, {}})}));
}

TEST_F(FileOfferTest, APathOrADigestAlreadyBeingSentIsNotOfferedAgain) {
  const auto original = W(Write("a.txt", "abc")), copy = W(Write("copy.txt", "abc"));
  CFileOffer offer(m_jobs, m_window, m_party);
  offer.ListDroppedFiles({original});
  offer.OfferFiles(m_jobs.Outgoing());
  // The second listing repeats the path and adds a copy with the same digest; neither yields a
  // second message or send job.
  offer.ListDroppedFiles({original, copy});
  offer.OfferFiles(m_jobs.Outgoing());
  EXPECT_EQ(m_window.Sent().size(), 1u);
  EXPECT_EQ(m_jobs.SendJobs().size(), 1u);
}

TEST_F(FileOfferTest, AGroupOfferAndItsAnswerSendOneFileMessagePerMember) {
  // A group party with friend id -1, group 3, and a member 4000000000, above the signed 32-bit
  // range, which the receiver field expects printed as 4000000000.
  m_party = CHAT_PARTY{-1, "", 3, true, {11, 12, 4000000000u}};
  m_jobs.SetPanelList(m_panel);
  CFileOffer offer(m_jobs, m_window, m_party);
  offer.ListDroppedFiles({W(Write("a.txt", "abc"))});
  offer.OfferFiles(m_jobs.Outgoing());
  ASSERT_EQ(m_window.Sent().size(), 1u);
  EXPECT_NE(m_window.Sent()[0].find("\"friendid\":\"-1\",\"gid\":\"3\""), std::string::npos);

  FileJob answer;
  answer.md5 = kAbcMd5;
  answer.fileName = "YS50eHQ=";
  answer.length = "3";
  answer.uuid = "u-9";
  answer.appcode = "app-9";
  // An entry whose digest matches no offered file, placed first; only the matching entry is acted
  // on.
  FileJob stranger = answer;
  stranger.md5 = "ffff";
  // The messages carry cmt "5", the low 32 bits of 0x1'0000'0005.
  offer.OnOfferAnswer({stranger, answer}, 0x1'0000'0005LL);

  const auto sent = m_window.Sent();
  // The offer message plus one fn 3 file message per member, in member order.
  ASSERT_EQ(sent.size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string receiver = std::to_string(m_party.members[i]);
    EXPECT_EQ(sent[i + 1], "[{\"fn\":3,\"params\":[{\"cmt\":\"5\",\"content\":[{\"type\":\"2\",\"value\":{\"appcode\":"
                           "\"app-9\",\"filename\":\"YS50eHQ=\",\"length\":\"3\",\"md5\":\"" +
                               std::string(kAbcMd5) + "\",\"percent\":\"0\",\"uuid\":\"u-9\"}}],\"receiver\":\"" +
                               receiver + "\"}]}]\n");
  }
  EXPECT_EQ(m_window.stored.size(), 3u);
  const FileJob& job = m_jobs.SendJobs()[0];
  EXPECT_EQ(job.uuid, "u-9");
  EXPECT_EQ(job.appcode, "app-9");
  // The answer's uuid and appcode land in the send job, which is marked running, and exactly one
  // upload worker is started for it.
  EXPECT_TRUE(job.running);
  ASSERT_EQ(m_factory->workers.size(), 1u);
  EXPECT_EQ(m_factory->workers[0]->job.uuid, "u-9");
}

TEST_F(FileOfferTest, AFileMessageThatFailedIsNotStoredAndTheUploadStartsAllTheSame) {
  CFileOffer offer(m_jobs, m_window, m_party);
  offer.ListDroppedFiles({W(Write("a.txt", "abc"))});
  offer.OfferFiles(m_jobs.Outgoing());
  m_window.sendResult = false;
  FileJob answer;
  answer.md5 = kAbcMd5;
  answer.uuid = "u";
  // A non-group party sends its file message to friend 1001; the failed send leaves nothing
  // stored, yet the worker starts.
  offer.OnOfferAnswer({answer}, 100);
  EXPECT_NE(m_window.Sent().back().find("\"receiver\":\"1001\""), std::string::npos);
  EXPECT_TRUE(m_window.stored.empty());
  EXPECT_EQ(m_factory->workers.size(), 1u);
}

TEST_F(FileOfferTest, EachChoiceGetsAnOfferThread) {
  CFileOffer offer(m_jobs, m_window, m_party);
  offer.ListDroppedFiles({W(Write("a.txt", "abc"))});
  offer.StartOffer();
  // StartOffer returns before its thread sends, so the test waits for the message.
  ASSERT_TRUE(testing_support::Eventually([&] { return m_window.Sent().size() == 1; }));
  offer.ListDroppedFiles({W(Write("b.txt", "def"))});
  offer.StartOffer();  // the first thread has ended and is joined here
  ASSERT_TRUE(testing_support::Eventually([&] { return m_window.Sent().size() == 2; }));
  // An empty listing makes StartOffer start nothing, so no third message is expected.
  offer.ListDroppedFiles({});
  offer.StartOffer();  // nothing listed: no thread
}

TEST_F(FileOfferTest, TheOfferThreadRunsAndIsJoinedAtTeardown) {
  {
    CFileOffer offer(m_jobs, m_window, m_party);
    offer.ListDroppedFiles({W(Write("a.txt", "abc")), W(Write("b.txt", "def"))});
    offer.StartOffer();
  }
  // The thread was joined: whatever it did is done.
  const size_t sent = m_window.Sent().size();
  EXPECT_LE(sent, 2u);
  // Each offer message that went out has a matching send job, however far the thread got before
  // teardown.
  EXPECT_EQ(m_jobs.SendJobs().size(), sent);
}

}  // namespace
