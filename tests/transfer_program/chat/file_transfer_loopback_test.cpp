// A file offered in one chat window arrives whole in another's receive folder, through the
// real workers and a fake file server on loopback.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/fakes/fake_file_server.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/chat/file_offer.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/shell/text_conversion.h"

using testing_support::FakeFileServer;
using testing_support::RecordingWindow;

namespace {

// Fake offer window: picking files and showing errors do nothing, and every JSON or stored message
// is appended under the lock and reported as sent, so the test can read back the offer and the
// later file message.
class SendingWindow : public IOfferWindow {
 public:
  std::optional<std::vector<std::u16string>> PickFiles() override { return std::nullopt; }
  void ShowError(const std::u16string&) override {}
  bool SendJson(const std::string& text) override {
    std::lock_guard<std::mutex> g(m_lock);
    m_sent.push_back(text);
    return true;
  }
  // Stored messages go into the same list, so Sent() holds both kinds in sending order; the test
  // expects the offer at index 0 and the file message at index 1.
  bool SendStoredMessage(const std::string& text) override { return SendJson(text); }
  // Returns a copy taken under the lock, so the caller can index it after the lock is released.
  std::vector<std::string> Sent() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_sent;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_sent;
};

// Copies the whole stream buffer as binary; a file that does not open yields an empty string, so
// the final comparison fails instead of throwing.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FileTransferLoopback, AnOfferedFileArrivesWholeInTheOtherWindowsReceiveFolder) {
  testing_support::TempRoot root;
  FakeFileServer server;
  const TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
  // 2,500,000 bytes spans several download blocks; FirstDownloadBlock's cases in the job table
  // test end the first block at byte 1,000,000.
  std::string contents(2500000, '\0');
  // Byte i is i*31 mod 251, for example 0, 31, 62, and 28 at i=9 (279 mod 251). The pattern
  // repeats only every 251 bytes, so data written at a shifted offset fails the comparison, which
  // an all-zero file would not show.
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = char(i * 31 % 251);
  // The non-ASCII name must survive the conversion to UTF-16 for the offer and come back unchanged
  // as the downloaded file's name.
  const std::string source = root / "季度报告.bin";
  std::ofstream(source, std::ios::binary) << contents;

  // The sending window: offer, the server's answer, the upload.
  auto sendChat = std::make_shared<RecordingWindow>();
  auto sendPanel = std::make_shared<RecordingWindow>();
  // Workers reach the fake server through FakeAccess on its port. The chat window gets job-level
  // reports, and the panel list set next gets the progress reports the test waits on.
  JobTable sender(std::make_shared<CWorkerFactory>(testing_support::FakeAccess(server.Port()), sendChat, pauses),
                  sendChat);
  sender.SetPanelList(sendPanel);
  SendingWindow window;
  CFileOffer offer(sender, window, CHAT_PARTY{1002, "1002", -1, false, {}});
  offer.ListDroppedFiles({Utf8ToWide(source)});
  // Offering sends exactly one JSON message through the window; the sender's job starts only once
  // the answer arrives.
  offer.OfferFiles(sender.Outgoing());
  ASSERT_EQ(window.Sent().size(), 1u);

  Json::Value offered;
  ASSERT_TRUE(ReadJson(window.Sent()[0], &offered));
  // The answer echoes the offered md5, filename and length, and adds the uuid and appcode a server
  // answer carries.
  const Json::Value& file = offered[0]["files"][0];
  FileJob answer;
  answer.md5 = file["md5"].asString();
  answer.fileName = file["filename"].asString();
  answer.length = file["length"].asString();
  answer.uuid = "u-loop";
  answer.appcode = "app";
  offer.OnOfferAnswer({answer}, 1700000000);
  // A send-progress report of 10000 for job 0 means 100%, since progress is counted in hundredths
  // of a percent (the panel test shows 1234 as 12.34%).
  ASSERT_TRUE(sendPanel->WaitFor(testing_support::Describe({WM_TRANSFER_SEND_PROGRESS, 0, 10000, false, {}})));
  // Completing the upload makes the window send the second message, which is the file message.
  ASSERT_TRUE(sender.CompleteUpload(0));

  // The receiving window takes the file message's file object.
  ASSERT_EQ(window.Sent().size(), 2u);
  Json::Value message;
  ASSERT_TRUE(ReadJson(window.Sent()[1], &message));
  // The file object sits in the first element's first param, as that param's first content item's
  // value, which is the form a receiving chat window gets.
  const std::string fileObject = WriteJson(message[0]["params"][0]["content"][0]["value"]);

  const std::string folder = root / "received";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  auto receiveChat = std::make_shared<RecordingWindow>();
  auto receivePanel = std::make_shared<RecordingWindow>();
  JobTable receiver(
      std::make_shared<CWorkerFactory>(testing_support::FakeAccess(server.Port()), receiveChat, pauses),
      receiveChat);
  receiver.SetPanelList(receivePanel);
  // On a fresh table this makes receive job 0, the id the download and the later take use.
  receiver.AddReceivedFile(9, fileObject);
  receiver.PrepareReceiveTargets(folder);
  receiver.StartDownloadJob(0, folder);
  ASSERT_TRUE(
      receivePanel->WaitFor(testing_support::Describe({WM_TRANSFER_RECEIVE_PROGRESS, 0, 10000, false, {}})));
  // TakeReceiveJob succeeds only if job 0 is still listed, and the file on disk must then match
  // the source byte for byte under the offered name.
  EXPECT_TRUE(receiver.TakeReceiveJob(0));
  EXPECT_EQ(ReadAll(folder + "/季度报告.bin"), contents);
}

}  // namespace
