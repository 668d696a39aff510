/*
 * Tests CUploadWorker against a FakeFileServer on a local port. Each test starts the worker, posts
 * WM_UPLOAD_START with a FileJob payload, and joins the thread to read its exit value. The fake
 * keeps every frame it receives (login, announce, then data blocks), can be scripted with upload
 * replies, and can be made to send raw bytes instead. Two RecordingWindow fakes collect what the
 * worker posts: progress and notices go to the panel list, and retry requests and message boxes go
 * to the chat window. Progress and Notice describe expected reports in the same text the recorders
 * produce, so whole post lists can be compared.
 */
#include "transfer_program/chat/upload_worker.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/fakes/fake_file_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"

using testing_support::FakeFileFrameBytes;
using testing_support::FakeFileReply;
using testing_support::FakeFileServer;
using testing_support::RecordingWindow;

namespace {

constexpr int32_t kJobId = 7;

// Fills the file with a repeating pattern so that a misplaced block shows in the stored contents.
// Byte i is 'a' + (i*7) mod 26; for example byte 4 is 'a' + 28 mod 26 = 'c'.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('a' + (i * 7) % 26);
  return s;
}

// A reply as the fake's script takes it, and as raw frame bytes.
std::string Line(const std::string& body) { return body + "\n"; }
// The same reply in the framed byte layout the fake uses on the wire, for SendRaw.
std::string Reply(const std::string& body) { return FakeFileFrameBytes(Line(body)); }

class UploadTest : public ::testing::Test {
 protected:
  // Every test starts from a 2500-byte file.
  void SetUp() override {
    m_path = m_root / "photo.jpg";
    WriteFile(Pattern(2500));
  }
  // m_length follows the contents, so the length string in Job always matches the file on disk.
  void WriteFile(const std::string& contents) {
    std::ofstream(m_path, std::ios::binary) << contents;
    m_length = contents.size();
  }
  // panelList is read from m_panel when Job is called. A test that replaces m_panel first
  // (LoginReplies) gets its own recorder.
  FileJob Job() {
    FileJob job;
    job.localPath = m_path;
    job.fileName = "photo.jpg";
    job.length = std::to_string(m_length);
    job.md5 = "0123456789abcdef0123456789abcdef";
    job.uuid = "u-1";
    job.appcode = "app";
    job.jobId = kJobId;
    job.panelList = m_panel;
    return job;
  }
  // Start must succeed before anything is posted to the worker's queue. The caller owns the worker
  // and joins it.
  std::unique_ptr<CUploadWorker> StartWorker(unsigned short port) {
    TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
    auto worker = std::make_unique<CUploadWorker>(testing_support::FakeAccess(port), m_chat, pauses);
    EXPECT_TRUE(worker->Start());
    return worker;
  }
  std::unique_ptr<CUploadWorker> StartJob() {
    auto worker = StartWorker(m_server.Port());
    worker->Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(Job()));
    return worker;
  }
  std::string Notice(uintptr_t code, const std::string& text = "") {
    // A notice report carries the code in wParam and the job id in lParam. Its text flag is set
    // only when text is given.
    TRANSFER_REPORT r{WM_TRANSFER_NOTICE, code, kJobId, !text.empty(), text};
    return testing_support::Describe(r);
  }
  std::string Progress(long value) {
    // A progress report carries the job id and a value in hundredths of a percent, so 10000 is the
    // whole file.
    return testing_support::Describe(TRANSFER_REPORT{WM_TRANSFER_SEND_PROGRESS, kJobId, value, false, ""});
  }

  testing_support::TempRoot m_root;
  std::string m_path;
  size_t m_length = 0;
  FakeFileServer m_server;
  std::shared_ptr<RecordingWindow> m_panel = std::make_shared<RecordingWindow>();
  std::shared_ptr<RecordingWindow> m_chat = std::make_shared<RecordingWindow>();
};

}  // namespace

// With a block size of 1000 over 2500 bytes, the frames are login, announce, and blocks 1-1000,
// 1001-2000 and 2001-2500: five in all, the last carrying 500 bytes. Block bounds are 1-based and
// inclusive. Progress runs 0, then 4000 for 1000 of 2500 bytes, 8000, and 10000. The chat window
// gets nothing.
TEST_F(UploadTest, SendsTheBlocksTheServerAsksForUntilItHoldsTheFile) {
  m_server.SetBlockSize(1000);
  auto worker = StartJob();
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_server.FileContents("u-1"), Pattern(2500));
  const auto frames = m_server.Frames();
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[1].command, "{\"fn\":\"upload\",\"length\":\"2500\",\"md5\":\"0123456789abcdef0123456789abcdef\","
                               "\"uuid\":\"u-1\"}\n");
  EXPECT_EQ(frames[4].command, "{\"block\":{\"e\":\"2500\",\"s\":\"2001\"},\"fn\":\"upload\",\"length\":\"2500\","
                               "\"md5\":\"0123456789abcdef0123456789abcdef\",\"uuid\":\"u-1\"}\n");
  EXPECT_EQ(frames[4].dataLength, 500u);
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Progress(0), Progress(4000), Progress(8000), Progress(10000)}));
  EXPECT_TRUE(m_chat->Posts().empty());
}

// The reply names block 1-10, but a percent of 10000 ends the job first.
TEST_F(UploadTest, PercentTenThousandEndsTheJobEvenWithABlock) {
  m_server.ScriptReply("upload", {Line("{\"block\":{\"e\":\"10\",\"s\":\"1\"},\"code\":0,\"fn\":\"upload\","
                                        "\"percent\":\"10000\",\"uuid\":\"u-1\"}"), "", false});
  auto worker = StartJob();
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_server.Frames().size(), 2u);  // login and announce, no block
  EXPECT_EQ(m_panel->Posts(), std::vector<std::string>{Progress(10000)});
}

// Each reply reports success and 12.00% but names no block that can be sent. The block is past the
// 2500-byte length, missing, ends before it starts, starts at 0, ends above 16 MiB, or is not
// decimal. The worker posts the progress and sends nothing more, so only a stop ends it, with
// kTransferStopped.
TEST_F(UploadTest, SuccessRepliesWithoutABlockToSendSendNothing) {
  const struct {
    const char* name;
    const char* block;
  } cases[] = {
      {"past the length", ",\"block\":{\"e\":\"2600\",\"s\":\"2501\"}"},
      {"no block", ""},
      {"end before start", ",\"block\":{\"e\":\"5\",\"s\":\"9\"}"},
      {"start 0", ",\"block\":{\"e\":\"5\",\"s\":\"0\"}"},
      {"over 16 MiB", ",\"block\":{\"e\":\"16777217\",\"s\":\"1\"}"},
      {"not decimal", ",\"block\":{\"e\":\"0x10\",\"s\":\"1\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileServer server;
    server.ScriptReply("upload", {Line(std::string("{") + "\"code\":0,\"fn\":\"upload\",\"percent\":\"1200\"" +
                                        c.block + "}"),
                                  "", false});
    auto worker = StartWorker(server.Port());
    worker->Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(Job()));
    ASSERT_TRUE(m_panel->WaitFor(Progress(1200)));
    // The server records a frame on its own thread, after it may have answered it.
    EXPECT_TRUE(server.WaitForFrames(2));
    // Gives a wrongly sent third frame time to arrive before the count is checked.
    testing_support::GiveOtherThreadsTime();
    EXPECT_EQ(server.Frames().size(), 2u);
    worker->Queue().Post(WM_UPLOAD_STOP);
    EXPECT_EQ(worker->Join(), kTransferStopped);
  }
}

// Block 2500-3000 runs past the file. Only byte 2500 exists, so the frame carries that one byte,
// the pattern's last.
TEST_F(UploadTest, ABlockRunningPastTheEndSendsTheBytesThatExist) {
  m_server.ScriptReply("upload", {Line("{\"block\":{\"e\":\"3000\",\"s\":\"2500\"},\"code\":0,\"fn\":\"upload\","
                                        "\"uuid\":\"u-1\"}"), "", false});
  auto worker = StartJob();
  ASSERT_TRUE(m_server.WaitForFrames(3));
  EXPECT_EQ(m_server.Frames()[2].dataLength, 1u);  // the last byte alone is a block too
  EXPECT_EQ(m_server.Frames()[2].dataHead, Pattern(2500).substr(2499));
  EXPECT_EQ(worker->Join(), kTransferEnded);  // the fake then asks for the rest and completes
  EXPECT_EQ(m_server.FileContents("u-1"), Pattern(2500));
}

// The block after each one sent is read ahead; a reply that names another start, or the
// same start with another size, still gets the bytes it names.
TEST_F(UploadTest, EveryBlockCarriesTheBytesItNamesInWhateverOrderTheyAreAskedFor) {
  const struct {
    size_t s, e;
  } asked[] = {{1001, 2000}, {1, 1000}, {1001, 1500}, {1501, 2000}};
  for (const auto& a : asked) {
    m_server.ScriptReply("upload", {Line("{\"block\":{\"e\":\"" + std::to_string(a.e) + "\",\"s\":\"" +
                                         std::to_string(a.s) + "\"},\"code\":0,\"fn\":\"upload\",\"uuid\":\"u-1\"}"),
                                    "", false});
  }
  auto worker = StartJob();
  EXPECT_EQ(worker->Join(), kTransferEnded);  // the fake then asks for what it lacks
  EXPECT_EQ(m_server.FileContents("u-1"), Pattern(2500));
  const auto frames = m_server.Frames();
  ASSERT_GE(frames.size(), 2 + std::size(asked));
  for (size_t i = 0; i < std::size(asked); ++i) {
    SCOPED_TRACE(asked[i].s);
    // Each frame's length and first 64 bytes must match the range that reply asked for, in the
    // order asked.
    EXPECT_EQ(frames[2 + i].dataLength, asked[i].e - asked[i].s + 1);
    EXPECT_EQ(frames[2 + i].dataHead, Pattern(2500).substr(asked[i].s - 1, 64));
  }
}

// Passed over are a refusal for uuid u-2, a busy reply without a uuid, and a reply whose code is
// the string "1". Only the refusal with the integer code 1 for u-1 ends the job, and its desc
// becomes the single notice.
TEST_F(UploadTest, RefusalsAndBusyRepliesForAnotherFileAreIgnored) {
  m_server.ScriptReply("upload", {Line("{\"code\":1,\"desc\":\"not yours\",\"fn\":\"upload\",\"uuid\":\"u-2\"}"), "",
                                  false});
  auto worker = StartJob();
  ASSERT_TRUE(m_server.WaitForFrames(2));
  m_server.SendRaw(Reply("{\"code\":2,\"fn\":\"upload\"}") + Reply("{\"code\":\"1\",\"fn\":\"upload\",\"uuid\":\"u-1\"}") +
                   Reply("{\"code\":1,\"desc\":\"refused\",\"fn\":\"upload\",\"uuid\":\"u-1\"}"));
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_panel->Posts(), std::vector<std::string>{Notice(kNoticeUploadText, "refused")});
}

TEST_F(UploadTest, LoginReplies) {
  const std::string longDesc = [] {
    std::string s;
    // 700 three-byte characters make 2100 bytes. The notice keeps 2046 bytes, which is 682 whole
    // characters.
    for (int i = 0; i < 700; ++i) s += "中";  // 2,100 bytes
    return s;
  }();
  const struct {
    const char* name;
    int code;
    std::string desc;
    std::vector<std::string> posts;
  } cases[] = {
      {"refused", 1, "bad appcode", {Notice(kNoticeUploadText, "bad appcode")}},
      {"refused with a long text, cut on a character", 1, longDesc,
       {Notice(kNoticeUploadText, longDesc.substr(0, 2046))}},
      {"code 2", 2, "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = std::make_shared<RecordingWindow>();
    // Replaced before Job is called, so this case's posts land in its own recorder.
    m_panel = panel;
    FakeFileServer server;
    server.SetLoginReply(c.code, c.desc);
    auto worker = StartWorker(server.Port());
    worker->Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(Job()));
    EXPECT_EQ(worker->Join(), kTransferEnded);
    EXPECT_EQ(panel->Posts(), c.posts);
    EXPECT_EQ(server.Frames().size(), 1u);
  }
}

TEST_F(UploadTest, BusyRepliesResendWithinAWindowThatASuccessReplyRestarts) {
  // The clock starts at 0 and moves only when the test advances it. Advances are in milliseconds:
  // 100000 is 100 s.
  testing_support::ScopedStepClock clock(0);
  const std::string wantBlock = Line("{\"block\":{\"e\":\"10\",\"s\":\"1\"},\"code\":0,\"fn\":\"upload\",\"uuid\":\"u-1\"}");
  m_server.ScriptReply("upload", {wantBlock, "", false});
  for (int i = 0; i < 6; ++i) m_server.ScriptReply("upload", {});  // the test answers the blocks itself
  const std::string busy = Reply("{\"code\":2,\"fn\":\"upload\",\"uuid\":\"u-1\"}");
  auto worker = StartJob();
  ASSERT_TRUE(m_server.WaitForFrames(3));  // login, announce, block 1..10
  const struct {
    uint64_t advance;
    std::string reply;
  } steps[] = {
      {0, busy},        // the window opens
      {100000, busy},   // within it: resent
      {0, FakeFileFrameBytes(wantBlock)},
      {100000, busy},   // 200 s after the first busy reply, but a new window
      {100000, busy},   // 100 s into it: resent
  };
  // Login, announce and the first block 1-10 are already counted.
  size_t frames = 3;
  // The clock moves only while the worker waits between messages: moved during a send,
  // it would make that send look timed out.
  auto idle = [&] {
    return testing_support::Eventually([&] { return worker->Queue().WaitingInGet() && worker->Queue().Pending() == 0; });
  };
  for (const auto& step : steps) {
    ASSERT_TRUE(idle());
    clock.Advance(step.advance);
    m_server.SendRaw(step.reply);
    ASSERT_TRUE(m_server.WaitForFrames(++frames));
    EXPECT_EQ(m_server.Frames().back().dataLength, 10u);
  }
  ASSERT_TRUE(idle());
  // The final busy reply comes 120001 ms after the window opened at 200000. It is not resent: the
  // job ends with the busy-timeout notice.
  clock.Advance(20001);
  m_server.SendRaw(busy);
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_panel->Posts().back(),
            Notice(kNoticeUploadBusyTimeout,
                   "上传超时，原因：服务器处理上传未完成,剩余块可能被其他线程锁定,请等待其他线程释放。"));
}

TEST_F(UploadTest, StopOrHoldBeforeTheStartEndsWithNothingToClose) {
  // A stop or hold queued before the start means the job never connects. Across both runs the fake
  // sees no connection.
  for (UINT command : {WM_UPLOAD_STOP, WM_UPLOAD_HOLD}) {
    auto worker = StartWorker(m_server.Port());
    worker->Queue().Post(command);
    worker->Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(Job()));
    EXPECT_EQ(worker->Join(), kTransferStopped);
  }
  EXPECT_EQ(m_server.Connections(), 0u);
}

TEST_F(UploadTest, ALostConnectionAsksTheChatWindowAndAReconnectCarriesOn) {
  m_server.SetBlockSize(1000);
  // The fake drops the connection after the first block. The worker asks the chat window for a
  // retry and tells the panel of the send error. It then waits for WM_UPLOAD_RECONNECT, and the
  // second connection finishes the file.
  m_server.DropAfterFrames(3);  // the first block is lost with the connection
  auto worker = StartJob();
  ASSERT_TRUE(m_chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_UPLOAD_RETRY, kJobId, 0, false, ""})));
  EXPECT_TRUE(m_panel->WaitFor(Notice(kNoticeUploadSendError)));
  worker->Queue().Post(WM_UPLOAD_RECONNECT);
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_server.Connections(), 2u);
  EXPECT_EQ(m_server.FileContents("u-1"), Pattern(2500));
}

// A server that stops answering a block, or stops within its reply, is taken as a lost
// connection once the silence passes the limit; a reconnect carries on.
TEST_F(UploadTest, AServerThatGoesSilentIsALostConnection) {
  const struct {
    const char* server;
    size_t sent;  // bytes of the reply to the first block sent before the silence
  } cases[] = {{"never answers the block", 0}, {"stops within its reply", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    auto chat = std::make_shared<RecordingWindow>();
    auto panel = std::make_shared<RecordingWindow>();
    FakeFileServer server;
    server.SetBlockSize(1000);
    server.ScriptReply("upload", {Line("{\"block\":{\"e\":\"1000\",\"s\":\"1\"},\"code\":0,\"fn\":\"upload\","
                                        "\"percent\":\"0\",\"uuid\":\"u-1\"}"),
                                  "", false});
    server.ScriptReply("upload", {});  // the first block gets no answer from the fake itself
    TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
    pauses.client.silenceLimit = 1000;  // long beside a loaded machine's pauses before the silence
    CUploadWorker worker(testing_support::FakeAccess(server.Port()), chat, pauses);
    ASSERT_TRUE(worker.Start());
    FileJob job = Job();
    job.panelList = panel;
    worker.Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(std::move(job)));
    ASSERT_TRUE(server.WaitForFrames(3));  // login, announce, block 1
    const std::string reply = Reply("{\"block\":{\"e\":\"2000\",\"s\":\"1001\"},\"code\":0,\"fn\":\"upload\","
                                    "\"percent\":\"4000\",\"uuid\":\"u-1\"}");
    // Only in the second case: the first 20 bytes of the reply, then nothing.
    if (c.sent > 0) server.SendRaw(reply.substr(0, c.sent));
    ASSERT_TRUE(chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_UPLOAD_RETRY, kJobId, 0, false, ""})));
    EXPECT_TRUE(panel->WaitFor(Notice(kNoticeUploadSendError)));
    // ReconnectUntilEnded sets this to the number of reconnect requests it answered. Each one
    // opens a new connection, hence 1 + answered below.
    size_t answered = 0;
    ASSERT_TRUE(testing_support::ReconnectUntilEnded(
        worker.Queue(), *chat, testing_support::Describe(TRANSFER_REPORT{WM_UPLOAD_RETRY, kJobId, 0, false, ""}),
        WM_UPLOAD_RECONNECT, &answered));
    EXPECT_EQ(worker.Join(), kTransferEnded);
    EXPECT_EQ(server.Connections(), 1u + answered);
    EXPECT_EQ(server.FileContents("u-1"), Pattern(2500));
  }
}

TEST_F(UploadTest, AnUnreachableServerEndsTheThreadWithNoticeFourteen) {
  // Bound to a loopback port but never listening, so a connection to that port finds no listener.
  // The socket stays open until after the join so the port stays taken.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  testing_support::ScopedStepClock clock(1000);
  auto worker = StartWorker(ntohs(a.sin_port));
  worker->Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(Job()));
  // The worker thread ends with kTransferUnreachable, and the panel gets exactly one unreachable
  // notice.
  EXPECT_EQ(worker->Join(), kTransferUnreachable);
  EXPECT_EQ(m_panel->Posts(), std::vector<std::string>{Notice(kNoticeUploadUnreachable)});
  ::close(holder);
}

TEST_F(UploadTest, AFileThatDoesNotOpenShowsItsNameAndEndsTheJob) {
  ::unlink(m_path.c_str());
  auto worker = StartJob();
  EXPECT_EQ(worker->Join(), kTransferEnded);
  // The chat window gets a message box naming the file, and the panel gets only the first progress
  // of 0.
  EXPECT_EQ(m_chat->Posts(), std::vector<std::string>{"box photo.jpg 创建或打开失败"});
  EXPECT_EQ(m_panel->Posts(), std::vector<std::string>{Progress(0)});
}

TEST_F(UploadTest, WithoutPanelListOrChatWindowNothingIsPosted) {
  m_server.SetBlockSize(1000);
  FileJob job = Job();
  job.panelList.reset();
  TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
  // There is no chat window and no panel list: the upload still completes, with nothing to post
  // to.
  CUploadWorker worker(testing_support::FakeAccess(m_server.Port()), nullptr, pauses);
  ASSERT_TRUE(worker.Start());
  worker.Queue().Post(WM_UPLOAD_START, 0, 0, platform::MakePayload(job));
  EXPECT_EQ(worker.Join(), kTransferEnded);
  EXPECT_EQ(m_server.FileContents("u-1"), Pattern(2500));
}

// A quit before any job ends the thread with kTransferQuit.
TEST_F(UploadTest, AQuitMessageEndsTheThreadWithZero) {
  auto worker = StartWorker(m_server.Port());
  worker->Queue().PostQuit();
  EXPECT_EQ(worker->Join(), kTransferQuit);
}
