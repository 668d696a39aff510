/*
 * Tests CoveredRanges byte accounting and drive CDownloadWorker end to end against a
 * FakeFileServer. The fixture builds a FileJob for movie.mp4 in a temporary save folder and starts
 * a worker whose queue receives WM_DOWNLOAD_START with the job as payload. Later messages such as
 * stop, hold or reconnect steer it, and Join reports kTransferEnded or kTransferStopped. Each test
 * then checks the frames the fake server received (frame 0 is the login), the bytes in the target
 * and partial files, and the reports held by the panel and chat RecordingWindows. Progress values
 * are per ten thousand of the length, and -1000 marks a failed job.
 */
#include "transfer_program/chat/download_worker.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <iterator>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "platform/crypto/md5.h"
#include "platform/debug/debug_output.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/fakes/full_disk.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"

using testing_support::FakeFileFrameBytes;
using testing_support::FakeFileReply;
using testing_support::FakeFileServer;
using testing_support::RecordingWindow;

namespace {

// Every expected report embeds this id, so a report for any other job would fail the string
// comparison.
constexpr int32_t kJobId = 3;

// Letters stepping by 11 modulo 26, so 'A', 'L', 'W' and so on. A block written at an offset that
// is not a multiple of 26 away from its place changes the compared bytes.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char('A' + (i * 11) % 26);
  return s;
}

// The MD5 text the job's md5 field must hold for the downloaded file to be accepted, as the named
// cases below show.
std::string Md5Hex(const std::string& bytes) {
  BYTE digest[platform::kMd5DigestSize] = {};
  platform::Md5Digest(bytes.data(), bytes.size(), digest);
  return platform::Md5Text(digest);
}

// The exact command line the worker sends for one range, where s and e are 1-based and inclusive.
// Frames are compared as whole strings, so key order, quoting and the trailing newline all matter.
// For example, Request(1, 1000000) asks for the first million bytes.
std::string Request(size_t s, size_t e) {
  return "{\"fn\":\"download\",\"list\":[{\"e\":\"" + std::to_string(e) + "\",\"s\":\"" + std::to_string(s) +
         "\"}],\"uuid\":\"d-1\"}\n";
}

class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // m_root converts with / to a path string, and each test gets a fresh folder under its
    // temporary root.
    m_folder = m_root / "save";
    ::mkdir(m_folder.c_str(), 0700);
  }
  std::string Target() const { return m_folder + "/movie.mp4"; }
  // The partial the job writes before the file is complete.
  std::string Partial(size_t length) const {
    // The tag comes from a job with no bytes present and no md5. Tests that set md5 build the
    // partial's name from their own job instead.
    return m_folder + "/" + ReceivePartialName("movie.mp4", ReceiveOfferTag(Job(length, 0)));
  }
  static std::string Read(const std::string& path) {
    // A file that cannot be opened reads as an empty string, so "" stands for "nothing there" in
    // the checks below.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::string ReadTarget() const { return Read(Target()); }
  static bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a planted symlink or a directory at the name counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
  }
  // The job as the starter hands it over: the range follows the bytes present.
  FileJob Job(size_t length, size_t present) const {
    FileJob job;
    job.localPath = m_folder;
    job.fileName = "movie.mp4";
    job.length = std::to_string(length);
    job.uuid = "d-1";
    job.appcode = "app";
    job.jobId = kJobId;
    job.bytesPresent = int64_t(present);
    // The range starts after the present bytes and is at most a million bytes long. For example,
    // 400 present of 1500 gives 401..1500, and a zero length gives "1".."0".
    job.blockStart = std::to_string(present + 1);
    job.blockEnd = std::to_string(std::min(present + 1000000, length));
    job.panelList = m_panel;
    return job;
  }
  std::unique_ptr<CDownloadWorker> Start(FakeFileServer& server, FileJob job) {
    TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
    // The pauses are all zero, and the fake access points the worker at this server's port. m_chat
    // receives chat-level reports such as WM_DOWNLOAD_RETRY.
    auto worker = std::make_unique<CDownloadWorker>(testing_support::FakeAccess(server.Port()), m_chat, pauses);
    // Start must succeed before anything is posted, or the start message would have no thread to
    // handle it.
    EXPECT_TRUE(worker->Start());
    worker->Queue().Post(WM_DOWNLOAD_START, 0, 0, platform::MakePayload(std::move(job)));
    return worker;
  }
  std::string Progress(long value) {
    // The job id sits in the second slot for progress. For example, 1,000,000 of 2,500,000 bytes
    // gives 4000.
    return testing_support::Describe(TRANSFER_REPORT{WM_TRANSFER_RECEIVE_PROGRESS, kJobId, value, false, ""});
  }
  std::string Notice(uintptr_t code, const std::string& text = "") {
    // Unlike Progress, the notice code sits in the second slot and the job id in the third. The
    // flag is set only when text is given.
    return testing_support::Describe(TRANSFER_REPORT{WM_TRANSFER_NOTICE, code, kJobId, !text.empty(), text});
  }

  testing_support::TempRoot m_root;
  std::string m_folder;
  FakeFileServer m_server;
  // Job() copies this into panelList, so a test that swaps in a fresh recorder must do so before
  // building its job.
  std::shared_ptr<RecordingWindow> m_panel = std::make_shared<RecordingWindow>();
  std::shared_ptr<RecordingWindow> m_chat = std::make_shared<RecordingWindow>();
};

}  // namespace

// Ranges are half-open. [10,20) with [15,25) covers 15 bytes, and [0,5) with [5,10) covers 10
// more, for 25; [3,4) lies inside. Afterwards [30,30) is empty, [40,50) adds 10, and [0,60)
// swallows everything, for 60.
TEST(CoveredRanges, CountsEveryByteOnce) {
  CoveredRanges r;
  r.Add(10, 20);
  r.Add(15, 25);
  r.Add(0, 5);
  r.Add(5, 10);
  r.Add(3, 4);
  EXPECT_EQ(r.Total(), 25u);
  r.Add(30, 30);
  r.Add(40, 50);
  r.Add(0, 60);
  EXPECT_EQ(r.Total(), 60u);
}

// PrefixEnd is the end of the run that starts at 0, so it stays 0 until [0,5) joins [5,10).
// Missing(7,25) counts 18 bytes less the covered 3 of [7,10) and 5 of [20,25), giving 10. Empty
// spans miss nothing.
TEST(CoveredRanges, TellsWhatIsMissingAndWhereTheStartEnds) {
  CoveredRanges r;
  EXPECT_EQ(r.PrefixEnd(), 0u);
  EXPECT_EQ(r.Missing(0, 10), 10u);
  r.Add(5, 10);
  r.Add(20, 30);
  EXPECT_EQ(r.PrefixEnd(), 0u);
  EXPECT_EQ(r.Missing(0, 40), 25u);
  EXPECT_EQ(r.Missing(7, 25), 10u);
  EXPECT_EQ(r.Missing(20, 30), 0u);
  EXPECT_EQ(r.Missing(9, 9), 0u);
  r.Add(0, 5);
  EXPECT_EQ(r.PrefixEnd(), 10u);
  EXPECT_EQ(r.Total() + r.Missing(10, 20), 30u);
}

// 2,500,000 bytes arrive as three requests of at most a million bytes each. Progress goes 4000,
// 8000, 10000, and the worker sends nothing once the covered bytes reach the length.
TEST_F(DownloadTest, FetchesTheFileRangeAfterRangeAndEndsAtTheLength) {
  m_server.AddFile("d-1", Pattern(2500000));
  auto worker = Start(m_server, Job(2500000, 0));
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(ReadTarget(), Pattern(2500000));
  const auto frames = m_server.Frames();
  ASSERT_EQ(frames.size(), 4u);  // login and three ranges; nothing after the last
  EXPECT_EQ(frames[1].command, Request(1, 1000000));
  EXPECT_EQ(frames[2].command, Request(1000001, 2000000));
  EXPECT_EQ(frames[3].command, Request(2000001, 2500000));
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Progress(4000), Progress(8000), Progress(10000)}));
}

// The 400 '#' bytes stand for an earlier fetch. The job declares them present, so the request
// starts at 401. They must survive in the target unchanged, and the partial must be gone once the
// file is complete.
TEST_F(DownloadTest, APartialFileResumesAfterItsBytesAndKeepsThem) {
  const std::string contents = Pattern(1500);
  m_server.AddFile("d-1", contents);
  std::ofstream(Partial(1500), std::ios::binary) << std::string(400, '#');  // the part fetched before
  auto worker = Start(m_server, Job(1500, 400));
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_server.Frames()[1].command, Request(401, 1500));
  EXPECT_EQ(ReadTarget(), std::string(400, '#') + contents.substr(400));
  EXPECT_FALSE(Exists(Partial(1500)));
}

// With nothing to fetch, the login reply alone finishes the job. No range is requested, progress
// jumps to 10000, and an empty regular file is left at the target.
TEST_F(DownloadTest, AZeroLengthJobFinishesOnTheLoginReplyWithAnEmptyFile) {
  m_server.AddFile("d-1", "");
  auto worker = Start(m_server, Job(0, 0));
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_server.Frames().size(), 1u);
  EXPECT_EQ(m_panel->Posts(), std::vector<std::string>{Progress(10000)});
  struct stat st {};
  ASSERT_EQ(::lstat(Target().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  EXPECT_FALSE(Exists(Partial(0)));
}

TEST_F(DownloadTest, AnotherRangeIsWrittenAtItsPlaceAndTheRangeAskedForAgain) {
  const std::string contents = Pattern(3000);
  m_server.AddFile("d-1", contents);
  // Before its own answer, the server replies to the request for 1..3000 with bytes 2001..3000.
  // That covers 1000 of 3000 bytes, so progress is 3333 after truncation, and the worker asks for
  // the whole range again.
  m_server.ScriptReply("download", m_server.BlockReply("d-1", 2001, 3000));
  // The same bytes twice: counted once, so the job cannot end while a hole is left.
  m_server.ScriptReply("download", m_server.BlockReply("d-1", 2001, 3000));
  auto worker = Start(m_server, Job(3000, 0));
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(ReadTarget(), contents);
  const auto frames = m_server.Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[1].command, Request(1, 3000));
  EXPECT_EQ(frames[2].command, Request(1, 3000));
  EXPECT_EQ(frames[3].command, Request(1, 3000));
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Progress(3333), Progress(3333), Progress(10000)}));
}

// Each case is a single scripted reply that must be rejected. Nothing is written, no further
// request follows, and only WM_DOWNLOAD_STOP ends the job, as stopped. "start 0" fails because
// positions are 1-based.
TEST_F(DownloadTest, BlocksOutsideTheFileOrLargerThanAskedAreNotWritten) {
  const struct {
    const char* name;
    std::string command;
    std::string data;
  } cases[] = {
      {"past the length", "{\"block\":{\"e\":\"101\",\"s\":\"101\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"d-1\"}\n",
       "x"},
      {"start 0", "{\"block\":{\"e\":\"10\",\"s\":\"0\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"d-1\"}\n", "x"},
      {"no block", "{\"code\":0,\"fn\":\"download\",\"uuid\":\"d-1\"}\n", "x"},
      {"more data than asked and the slack",
       "{\"block\":{\"e\":\"100\",\"s\":\"1\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"d-1\"}\n",
       std::string(100 + 65537, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case keeps earlier frames out of the count.
    FakeFileServer server;
    server.AddFile("d-1", Pattern(100));
    server.ScriptReply("download", {c.command, c.data, false});
    auto worker = Start(server, Job(100, 0));
    ASSERT_TRUE(server.WaitForFrames(2));
    // This gives the worker time to handle the bad reply, so that a wrongly sent request would
    // appear before the frames are counted.
    testing_support::GiveOtherThreadsTime();
    EXPECT_EQ(server.Frames().size(), 2u);  // no new request follows
    EXPECT_EQ(ReadTarget(), "");
    worker->Queue().Post(WM_DOWNLOAD_STOP);
    EXPECT_EQ(worker->Join(), kTransferStopped);
  }
}

TEST_F(DownloadTest, ALostConnectionClosesTheFileAndAReconnectCarriesOnWithoutTruncating) {
  const std::string contents = Pattern(2000000);
  m_server.AddFile("d-1", contents);
  // The partial holds the first million bytes and the target is not yet made. A reconnect must
  // reopen the partial without cutting it short, so the final file is still whole.
  m_server.DropAfterFrames(3);  // login, range 1, range 2: the connection ends before its answer
  auto worker = Start(m_server, Job(2000000, 0));
  ASSERT_TRUE(m_chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""})));
  EXPECT_TRUE(m_panel->WaitFor(Notice(kNoticeDownloadSendError)));
  EXPECT_EQ(Read(Partial(2000000)), contents.substr(0, 1000000));
  EXPECT_FALSE(Exists(Target()));
  worker->Queue().Post(WM_DOWNLOAD_RECONNECT);
  EXPECT_EQ(worker->Join(), kTransferEnded);
  const auto frames = m_server.Frames();
  ASSERT_EQ(frames.size(), 5u);
  // The fifth frame is the request after the second login, and it must repeat the range that was
  // never answered.
  EXPECT_EQ(frames[4].command, Request(1000001, 2000000));  // the range last asked for
  EXPECT_EQ(ReadTarget(), contents);
}

// A download that stalls with part of the file digested (held, or its server gone) keeps no
// hashing thread: only the worker's own thread waits for the next message.
TEST_F(DownloadTest, AStalledDownloadKeepsNoDigestThread) {
  const struct {
    const char* name;
    bool held;  // else the server goes away
  } cases[] = {{"held", true}, {"the server went away", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto chat = std::make_shared<RecordingWindow>();
    m_chat = chat;
    FakeFileServer server;
    server.AddFile("d-1", Pattern(2000000));
    if (c.held) {
      server.ScriptReply("download", server.BlockReply("d-1", 1, 1000000));
      server.ScriptReply("download", {});  // the second range is never answered
    } else {
      server.DropAfterFrames(3);  // login, range 1, range 2: the connection ends before its answer
    }
    // The thread count is taken before the worker starts. When held, the count returns to it after
    // Join. When the server is gone, one thread more remains: the worker waiting for a reconnect.
    const size_t threads = testing_support::ThreadsOfThisProcess();
    auto worker = Start(server, Job(2000000, 0));
    ASSERT_TRUE(server.WaitForFrames(3));
    if (c.held) {
      worker->Queue().Post(WM_DOWNLOAD_HOLD);
      EXPECT_EQ(worker->Join(), kTransferStopped);
      EXPECT_TRUE(testing_support::Eventually([&] { return testing_support::ThreadsOfThisProcess() == threads; }));
    } else {
      ASSERT_TRUE(chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""})));
      EXPECT_TRUE(
          testing_support::Eventually([&] { return testing_support::ThreadsOfThisProcess() == threads + 1; }));
    }
    EXPECT_EQ(Read(Partial(2000000)), Pattern(1000000));
  }
}

// A server that goes silent while a block is under way is taken as a lost connection: the
// retry is asked for, the partial keeps what arrived, and a reconnect finishes the file.
TEST_F(DownloadTest, AServerSilentWithinABlockIsALostConnection) {
  const std::string contents = Pattern(2000000);
  const struct {
    const char* server;
    size_t sent;  // bytes of the reply frame to range 2 sent before the silence (header 12, command < 200)
  } cases[] = {
      {"says nothing", 0},
      {"stops within a header", 5},
      {"stops mid-block", 12 + 200 + 100000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server);
    // Files from the previous case are removed, since all cases share the fixture's folder.
    std::remove(Partial(2000000).c_str());
    std::remove(Target().c_str());
    auto chat = std::make_shared<RecordingWindow>();
    auto panel = std::make_shared<RecordingWindow>();
    FakeFileServer server;
    server.AddFile("d-1", contents);
    server.ScriptReply("download", server.BlockReply("d-1", 1, 1000000));
    server.ScriptReply("download", {});  // the fake itself answers nothing to range 2
    const FakeFileReply second = server.BlockReply("d-1", 1000001, 2000000);
    const std::string frame = FakeFileFrameBytes(second.command, second.data);
    // A prefix shorter than the whole frame ensures the worker is left waiting for more bytes.
    ASSERT_LT(c.sent, frame.size());

    TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
    pauses.client.silenceLimit = 1000;  // long beside a loaded machine's pauses before the silence
    FileJob job = Job(2000000, 0);
    job.panelList = panel;
    CDownloadWorker worker(testing_support::FakeAccess(server.Port()), chat, pauses);
    ASSERT_TRUE(worker.Start());
    worker.Queue().Post(WM_DOWNLOAD_START, 0, 0, platform::MakePayload(std::move(job)));
    ASSERT_TRUE(server.WaitForFrames(3));  // login, range 1, range 2
    // Zero bytes means total silence. Otherwise a prefix is sent and then nothing follows.
    if (c.sent > 0) server.SendRaw(frame.substr(0, c.sent));
    ASSERT_TRUE(chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""})));
    EXPECT_TRUE(panel->WaitFor(Notice(kNoticeDownloadSendError)));
    EXPECT_TRUE(server.WaitForDisconnect());
    EXPECT_EQ(Read(Partial(2000000)), contents.substr(0, 1000000));
    EXPECT_FALSE(Exists(Target()));
    size_t answered = 0;
    // More than one reconnect may be needed. The helper is given the queue, the chat recorder, the
    // retry report to look for and the message to post, and it must report success.
    ASSERT_TRUE(testing_support::ReconnectUntilEnded(
        worker.Queue(), *chat, testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""}),
        WM_DOWNLOAD_RECONNECT, &answered));
    EXPECT_EQ(worker.Join(), kTransferEnded);
    EXPECT_EQ(ReadTarget(), contents);
  }
}

TEST_F(DownloadTest, NotYetAvailableBlocksAreAskedForAgainForUpTo120Seconds) {
  // The test moves this clock by hand from 0, so the waits below do not depend on real time.
  testing_support::ScopedStepClock clock(0);
  // The fake leaves the next four requests unanswered, and the test sends each reply itself with
  // SendRaw.
  for (int i = 0; i < 4; ++i) m_server.ScriptReply("download", {});
  // A reply with code 2 carries no block. Each one brings the same request for 1..10 again, as
  // long as the limit has not passed.
  const std::string notYet = FakeFileFrameBytes("{\"code\":2,\"fn\":\"download\",\"uuid\":\"d-1\"}\n");
  m_server.AddFile("d-1", Pattern(10));
  auto worker = Start(m_server, Job(10, 0));
  ASSERT_TRUE(m_server.WaitForFrames(2));
  const struct {
    uint64_t advance;
    std::string reply;
  } steps[] = {
      {0, notYet},
      {100000, notYet},
      {0, FakeFileFrameBytes("{\"code\":0,\"fn\":\"download\",\"uuid\":\"d-2\"}\n")},  // another file's reply stops the wait too
      {100000, notYet},
  };
  size_t frames = 2;
  // The clock moves only while the worker waits between messages: moved during a send,
  // it would make that send look timed out.
  auto idle = [&] {
    return testing_support::Eventually([&] { return worker->Queue().WaitingInGet() && worker->Queue().Pending() == 0; });
  };
  // The timeline is 0, then 100000, then the d-2 reply, then 200000. After the d-2 reply the wait
  // is counted afresh, so the code 2 reply at 200000 still brings a request.
  for (const auto& step : steps) {
    ASSERT_TRUE(idle());
    clock.Advance(step.advance);
    m_server.SendRaw(step.reply);
    if (step.reply == notYet) {
      ASSERT_TRUE(m_server.WaitForFrames(++frames));
      EXPECT_EQ(m_server.Frames().back().command, Request(1, 10));
    }
  }
  ASSERT_TRUE(idle());
  // 120001 more steps just past the 120 seconds in the test's name. The next code 2 reply then
  // ends the job with the timeout notice as the panel's only post.
  clock.Advance(120001);
  m_server.SendRaw(notYet);
  EXPECT_EQ(worker->Join(), kTransferEnded);
  EXPECT_EQ(m_panel->Posts(),
            std::vector<std::string>{Notice(kNoticeDownloadTimeout,
                                            "下载超时，原因：文件不存在，或不完整，或服务器的上传端数据未上来。")});
}

TEST_F(DownloadTest, RefusalsAndFailures) {
  const struct {
    const char* name;
    int loginCode;
    std::string loginDesc;
    bool scriptRefusal;
    std::vector<std::string> panel;
  } cases[] = {
      {"login refused", 1, "expired", false, {Notice(kNoticeDownloadText, "expired")}},
      {"login code 2", 2, "", false, {}},
      {"download refused", 0, "", true, {Notice(kNoticeDownloadText, "gone")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto panel = std::make_shared<RecordingWindow>();
    // This is swapped in before Start so that Job() hands this case's recorder to the worker.
    m_panel = panel;
    FakeFileServer server;
    server.AddFile("d-1", Pattern(10));
    server.SetLoginReply(c.loginCode, c.loginDesc);
    if (c.scriptRefusal)
      server.ScriptReply("download", {"{\"code\":1,\"desc\":\"gone\",\"fn\":\"download\",\"uuid\":\"d-1\"}\n", "", false});
    auto worker = Start(server, Job(10, 0));
    EXPECT_EQ(worker->Join(), kTransferEnded);
    EXPECT_EQ(panel->Posts(), c.panel);
  }
}

TEST_F(DownloadTest, NothingPlantedAtTheTargetOrThePartialIsWrittenThrough) {
  m_server.AddFile("d-1", Pattern(10));
  const std::string outside = m_root / "outside.txt";
  std::ofstream(outside) << "keep";
  // A link at the name: the file lands beside it under the next free name.
  ASSERT_EQ(::symlink(outside.c_str(), Target().c_str()), 0);
  EXPECT_EQ(Start(m_server, Job(10, 0))->Join(), kTransferEnded);
  EXPECT_EQ(Read(m_folder + "/movie(1).mp4"), Pattern(10));
  // A link at the partial's name: nothing is written.
  ASSERT_EQ(::symlink(outside.c_str(), Partial(10).c_str()), 0);
  EXPECT_EQ(Start(m_server, Job(10, 0))->Join(), kTransferEnded);
  EXPECT_EQ(m_chat->Posts(), std::vector<std::string>{"box movie.mp4 创建或打开失败"});
  EXPECT_EQ(Read(outside), "keep");
}

TEST_F(DownloadTest, TheOfferedMd5DecidesWhetherTheFileIsNamed) {
  const std::string contents = Pattern(1200000);
  const struct {
    const char* row;
    const char* md5;
    bool named;
  } cases[] = {
      {"no MD5 offered", "", true},
      {"the file's MD5", "MD5", true},
      {"another MD5", "00112233445566778899aabbccddeeff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ::unlink(Target().c_str());
    FakeFileServer server;
    server.AddFile("d-1", contents);
    FileJob job = Job(contents.size(), 0);
    // "MD5" in the table stands for the real digest of the contents, worked out here.
    job.md5 = std::string(c.md5) == "MD5" ? Md5Hex(contents) : c.md5;
    auto panel = std::make_shared<RecordingWindow>();
    job.panelList = panel;
    // The name is taken from this job because its md5 is part of what ReceiveOfferTag receives.
    const std::string partial = m_folder + "/" + ReceivePartialName(job.fileName, ReceiveOfferTag(job));
    EXPECT_EQ(Start(server, job)->Join(), kTransferEnded);
    // A mismatching MD5 ends with -1000 instead of 10000, leaves no target, and removes the
    // partial.
    EXPECT_EQ(panel->Posts().back(), Progress(c.named ? 10000 : -1000));
    EXPECT_EQ(ReadTarget(), c.named ? contents : "");
    EXPECT_FALSE(Exists(partial));  // named, or removed with its wrong bytes
  }
}

TEST_F(DownloadTest, LengthsOf4GiBOrMoreAreRefused) {
  auto worker = Start(m_server, Job(0, 0));
  worker.reset();
  FileJob job = Job(10, 0);
  // 4294967296 is 2 to the 32nd power. No file is added for it, and the job must end with -1000 as
  // its last progress.
  job.length = "4294967296";
  auto refused = Start(m_server, job);
  EXPECT_EQ(refused->Join(), kTransferEnded);
  EXPECT_EQ(m_panel->Posts().back(), Progress(-1000));
}

TEST_F(DownloadTest, TheDigestIsTheOneOfTheBytesOnDisk) {
  // The digest runs along with the blocks; bytes before them, bytes written again and bytes
  // that came out of order must still be the ones on disk when the file is checked.
  const std::string contents = Pattern(1200000);
  // An answer for s..e (1-based, inclusive) carrying `data`.
  const auto block = [](size_t s, size_t e, const std::string& data) {
    return FakeFileReply{"{\"block\":{\"e\":\"" + std::to_string(e) + "\",\"s\":\"" + std::to_string(s) +
                             "\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"d-1\"}\n",
                         data, false};
  };
  const struct {
    const char* row;
    std::string partial;                // the bytes present before the start
    std::vector<FakeFileReply> script;  // answers before the server's own
    bool named;
  } cases[] = {
      {"resumed after the right bytes", contents.substr(0, 400000), {}, true},
      {"resumed after other bytes", std::string(400000, '#'), {}, false},
      {"a later range first", "", {block(1000001, 1200000, contents.substr(1000000))}, true},
      {"the start again with the same bytes",
       "",
       {block(1, 1000000, contents.substr(0, 1000000)), block(1, 100, contents.substr(0, 100))},
       true},
      {"the start again with other bytes",
       "",
       {block(1, 1000000, contents.substr(0, 1000000)), block(1, 100, std::string(100, 'z'))},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    ::unlink(Target().c_str());
    FakeFileServer server;
    server.AddFile("d-1", contents);
    for (const FakeFileReply& reply : c.script) server.ScriptReply("download", reply);
    // The declared present bytes equal the partial written below. The first request then starts
    // after them, and the digest must include them as they are on disk.
    FileJob job = Job(contents.size(), c.partial.size());
    job.md5 = Md5Hex(contents);
    auto panel = std::make_shared<RecordingWindow>();
    job.panelList = panel;
    const std::string partial = m_folder + "/" + ReceivePartialName(job.fileName, ReceiveOfferTag(job));
    // The partial is written before Start, so the worker finds it when it opens its file.
    if (!c.partial.empty()) std::ofstream(partial, std::ios::binary) << c.partial;
    EXPECT_EQ(Start(server, job)->Join(), kTransferEnded);
    EXPECT_EQ(panel->Posts().back(), Progress(c.named ? 10000 : -1000));
    EXPECT_TRUE(ReadTarget() == (c.named ? contents : ""));
    EXPECT_FALSE(Exists(partial));
  }
}

// A file that does not fit, or may no longer be written, fails its job at once with why:
// the panel's title and the log say it, nothing of it is left, and it is never complete.
TEST_F(DownloadTest, AFileThatCannotBeStoredFailsWithWhyAndLeavesNothing) {
  const std::string contents = Pattern(2500000);
  const struct {
    const char* disk;
    // Rows with an error use FullDiskIo, whose writes fail with that errno after 1,500,000 bytes.
    // That is after the first million lands, which is why progress shows 4000 before -1000.
    int error;  // of the file layer's writes after 1.5 MB; 0: a 1 MiB tmpfs
    const char* why;
  } rows[] = {
      {"a disk that fills mid-file", ENOSPC, "接收失败：磁盘空间不足"},
      {"a file that may no longer be written", EACCES, "接收失败：没有写入权限"},
      {"a 1 MiB file system that fills mid-file", 0, "接收失败：磁盘空间不足"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.disk);
    std::unique_ptr<testing_support::SmallTmpfs> small;
    std::unique_ptr<testing_support::FullDiskIo> layer;
    // The folder is reset each row because the tmpfs row moves it into the small mount.
    m_folder = m_root / "save";
    if (row.error == 0) {
      small = std::make_unique<testing_support::SmallTmpfs>(m_root / "small", "1m");
      // Mounting needs root, so the row is skipped with its reason instead of failing.
      if (!small->Mounted()) {
        std::cout << "[  SKIPPED ] " << row.disk << ": " << small->Why() << " (needs root)\n";
        continue;
      }
      m_folder = m_root / "small/save";
      ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    } else {
      layer = std::make_unique<testing_support::FullDiskIo>(1500000, row.error);
    }
    auto panel = std::make_shared<RecordingWindow>();
    m_panel = panel;
    FakeFileServer server;
    server.AddFile("d-1", contents);
    std::vector<std::u16string> traces;
    std::mutex tracing;
    // Debug lines may arrive from worker threads, so they are collected under a mutex.
    platform::SetDebugSink([&](std::u16string_view line) {
      std::lock_guard<std::mutex> hold(tracing);
      traces.emplace_back(line);
    });
    EXPECT_EQ(Start(server, Job(contents.size(), 0))->Join(), kTransferEnded);
    // The sink is cleared right after Join, before traces goes out of scope at the end of the row.
    platform::SetDebugSink({});
    layer.reset();
    // The log says which file and why.
    const std::u16string logged = platform::Utf8ToUtf16(m_folder + "/movie.mp4 未能保存：") +
                                  platform::Utf8ToUtf16(std::string(row.why).substr(std::string("接收失败：").size()));
    EXPECT_TRUE(std::any_of(traces.begin(), traces.end(),
                            [&](const std::u16string& line) { return line.find(logged) != std::u16string::npos; }));
    EXPECT_EQ(panel->Posts(),
              (std::vector<std::string>{Progress(4000), Progress(-1000), Notice(kNoticeDownloadText, row.why)}));
    EXPECT_FALSE(Exists(Target()));
    EXPECT_FALSE(Exists(Partial(contents.size()))) << "no partial";
  }
}

// A job with nothing to fetch whose file cannot be made is failed, never complete.
TEST_F(DownloadTest, AFileThatCannotBeMadeIsNeverComplete) {
  m_server.AddFile("d-1", "");
  // A directory at the partial's name cannot be opened as a file. Even with nothing to fetch, the
  // job must fail with the write-permission text and leave no target.
  ASSERT_EQ(::mkdir(Partial(0).c_str(), 0700), 0);  // something that is no file at the partial's name
  EXPECT_EQ(Start(m_server, Job(0, 0))->Join(), kTransferEnded);
  EXPECT_EQ(m_panel->Posts(),
            (std::vector<std::string>{Progress(-1000), Notice(kNoticeDownloadText, "接收失败：没有写入权限")}));
  EXPECT_FALSE(Exists(Target()));
}

// A server that trickles a block, a byte every 20 ms and so always inside the silence
// limit, is a lost connection once a window of the minimum rate moved too little; the job
// keeps what it has, and the reconnect fetches the rest.
TEST_F(DownloadTest, AServerTricklingABlockIsALostConnectionAndTheJobCarriesOn) {
  const std::string contents = Pattern(2000000);
  auto chat = std::make_shared<RecordingWindow>();
  auto panel = std::make_shared<RecordingWindow>();
  FakeFileServer server;
  server.AddFile("d-1", contents);
  server.ScriptReply("download", server.BlockReply("d-1", 1, 1000000));
  server.ScriptReply("download", {});  // range 2 is trickled below
  const FakeFileReply second = server.BlockReply("d-1", 1000001, 2000000);
  const std::string frame = FakeFileFrameBytes(second.command, second.data);
  TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
  pauses.client.silenceLimit = 5000;  // never reached
  // A byte every 20 ms is about 100 bytes in a 2000 window, a tenth of the minimum. The rate check
  // trips, while the 5000 silence limit never does.
  pauses.client.minRateBytes = 1000;  // a byte every 20 ms moves a tenth of it in a window
  pauses.client.minRateWindow = 2000;
  FileJob job = Job(2000000, 0);
  job.panelList = panel;
  CDownloadWorker worker(testing_support::FakeAccess(server.Port()), chat, pauses);
  ASSERT_TRUE(worker.Start());
  worker.Queue().Post(WM_DOWNLOAD_START, 0, 0, platform::MakePayload(std::move(job)));
  ASSERT_TRUE(server.WaitForFrames(3));  // login, range 1, range 2
  std::atomic<bool> stop{false};
  // The frame is sent one byte at a time until it ends or stop is set.
  std::thread trickle([&] {
    for (size_t at = 0; at < frame.size() && !stop.load(); ++at) {
      server.SendRaw(frame.substr(at, 1));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // The result is kept instead of asserted at once, so that the thread is stopped and joined
  // before any failure could leave it running against the server.
  const bool lost =
      chat->WaitFor(testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""}));
  stop = true;
  trickle.join();
  ASSERT_TRUE(lost);
  EXPECT_TRUE(panel->WaitFor(Notice(kNoticeDownloadSendError)));
  EXPECT_TRUE(server.WaitForDisconnect());
  // The partial still holds exactly the first range, and the trickled bytes of range 2 count for
  // nothing there.
  EXPECT_EQ(Read(Partial(2000000)), contents.substr(0, 1000000));
  size_t answered = 0;
  ASSERT_TRUE(testing_support::ReconnectUntilEnded(
      worker.Queue(), *chat, testing_support::Describe(TRANSFER_REPORT{WM_DOWNLOAD_RETRY, kJobId, 0, false, ""}),
      WM_DOWNLOAD_RECONNECT, &answered));
  EXPECT_EQ(worker.Join(), kTransferEnded);
  EXPECT_EQ(ReadTarget(), contents);
}
