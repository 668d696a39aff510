#include "service_provider/commands/service_command_file_upload.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/trace/trace.h"
#include "tests/fakes/fake_stalling_sink.h"
#include "tests/fakes/fake_trickling_sink.h"
#include "tests/fakes/fake_upload_sink.h"
#include "tests/fakes/loopback_listener.h"
#include "tests/service_provider/commands/transfer_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/thread_sync.h"
#include "tests/support/open_descriptors.h"

namespace {

using namespace transfer_tests;
using testing_support::Eventually;
using testing_support::FakeStallingSink;
using testing_support::FakeTricklingSink;
using testing_support::FakeUploadSink;

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char('a' + (i * 7 + i / 4096) % 26);
  return bytes;
}

class FileUploadTest : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    ASSERT_NE(m_sink.Port(), 0);
    m_share = m_root / "share";
    std::filesystem::create_directories(m_share);
    AddShare("1", m_share, false);
    m_handler = ComPtr<CServiceCommandFileUpload>::Attach(
        static_cast<CServiceCommandFileUpload*>(CServiceCommandFileUpload::Create(m_session.Get())));
    ASSERT_TRUE(m_handler);
  }
  void TearDown() override {
    m_handler = nullptr;  // cancels and joins every upload
    m_sink.Stop();
    AccountFixture::TearDown();
  }

  // Deadlines short enough for a test, caps small enough to reach.
  void ShortenLimits(DWORD sendTimeoutMs = 300) {
    CServiceCommandFileUpload::UploadLimits limits;
    limits.maxRunning = kRunning;
    limits.maxQueued = kQueued;
    limits.connectTimeoutMs = 2000;
    limits.sendTimeoutMs = sendTimeoutMs;
    limits.replyTimeoutMs = 300;
    m_handler->SetUploadLimits(limits);
  }
  // A file larger than what the socket buffers of both ends hold, so a sender blocks.
  std::string BigFile() {
    const std::string path = m_share + "/big.bin";
    if (!std::filesystem::exists(path)) testing_support::PutFile(path, std::string(size_t(32) << 20, 'b'));
    return path;
  }

  static constexpr DWORD kRunning = 2;
  static constexpr DWORD kQueued = 6;

  HRESULT Command(const std::string& name, const std::string& uuid, const Params& params) {
    auto command = MakeCommand(name, uuid, params);
    CStreamBuffer rx, tx;
    EXPECT_EQ(tx.InitData(1024), S_OK);
    DWORD action = 0;
    const HRESULT hr = m_handler->RecieveCommand(platform::Utf8ToUtf16(name).c_str(), command.Get(), &rx, &action, &tx);
    EXPECT_EQ(action, 0u);
    EXPECT_EQ(tx.GetLength(), 0u);  // never a reply document
    return hr;
  }

  ScopedEnv m_host{"VANTYX_SYNC_HOST", "127.0.0.1"};
  FakeUploadSink m_sink;
  ScopedEnv m_port{"VANTYX_SYNC_UPLOAD_PORT", std::to_string(m_sink.Port())};
  std::string m_share;
  ComPtr<CServiceCommandFileUpload> m_handler;
};

TEST_F(FileUploadTest, FilesArriveWhole) {
  const size_t sizes[] = {0, 4096, 4097, 100000};
  size_t done = 0;
  for (const size_t size : sizes) {
    const std::string path = m_share + "/file-" + std::to_string(size) + ".bin";
    testing_support::PutFile(path, Pattern(size));
    const std::string uuid = "g-" + std::to_string(size);
    ASSERT_EQ(Command("GET_FILE", uuid, {{"PATH", path}, {"DOWNLOADUUID", "d-1"}}), S_OK) << size;
    ASSERT_TRUE(m_sink.WaitForUploads(++done)) << size;
    const auto upload = m_sink.Uploads().back();
    EXPECT_EQ(upload.uuid, uuid);
    EXPECT_EQ(upload.path, path);
    EXPECT_EQ(upload.announced, (long long)size);
    EXPECT_TRUE(upload.complete) << size;
    EXPECT_EQ(upload.content, Pattern(size)) << size;
  }
}

TEST_F(FileUploadTest, OnlyRegularFilesInsideEnabledSharesAreSent) {
  const std::string disabled = m_root / "disabled";
  std::filesystem::create_directories(disabled);
  AddShare("2", disabled, true);
  testing_support::PutFile(disabled + "/d.txt", "d");
  testing_support::PutFile(m_root / "secret.txt", "secret");
  testing_support::PutFile(m_share + "/ok.txt", "ok");
  std::filesystem::create_directories(m_share + "/sub");
  ASSERT_EQ(symlink((m_root / "secret.txt").c_str(), (m_share + "/out.lnk").c_str()), 0);
  ASSERT_EQ(symlink((m_share + "/ok.txt").c_str(), (m_share + "/in.lnk").c_str()), 0);

  const std::string refused[] = {
      m_root / "secret.txt", m_share + "/../secret.txt", m_share + "/out.lnk", disabled + "/d.txt",
      m_share + "/sub",      m_share + "/missing.txt",   "relative.txt",       "",
  };
  int n = 0;
  for (const std::string& path : refused) {
    EXPECT_LT(Command("GET_FILE", "r-" + std::to_string(n++), {{"PATH", path}}), 0) << path;
  }
  // A link inside the share that leads inside it is sent as the file it leads to.
  ASSERT_EQ(Command("GET_FILE", "ok", {{"PATH", m_share + "/in.lnk"}}), S_OK);
  ASSERT_TRUE(m_sink.WaitForUploads(1));
  const auto uploads = m_sink.Uploads();
  ASSERT_EQ(uploads.size(), 1u);  // nothing was sent for the refused paths
  EXPECT_EQ(uploads[0].uuid, "ok");
  EXPECT_EQ(uploads[0].path, m_share + "/ok.txt");
  EXPECT_EQ(uploads[0].content, "ok");
}

TEST_F(FileUploadTest, ACommandMayNameOnlyAnAllowedHost) {
  testing_support::PutFile(m_share + "/a.txt", "a");
  const Params redirected = {
      {"PATH", m_share + "/a.txt"}, {"IP", "localhost"}, {"PORT", std::to_string(m_sink.Port())}};
  EXPECT_EQ(Command("GET_FILE", "foreign", redirected), E_ACCESSDENIED);
  ScopedEnv allowed("VANTYX_REDIRECT_HOSTS", "localhost");
  ASSERT_EQ(Command("GET_FILE", "allowed", redirected), S_OK);
  ASSERT_TRUE(m_sink.WaitForUploads(1));
  const auto uploads = m_sink.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].uuid, "allowed");
}

// Accepts one connection and reads only what the test asks for.
class SlowPeer {
 public:
  SlowPeer() {
    m_thread = std::thread([this] { m_client = m_listener.Accept(); });
  }
  ~SlowPeer() {
    m_listener.Wake();
    if (m_thread.joinable()) m_thread.join();
    if (m_client >= 0) ::close(m_client);
  }
  unsigned short Port() const { return m_listener.Port(); }
  int Client() {
    if (m_thread.joinable()) m_thread.join();
    return m_client;
  }
  // Reads until the peer closes or the deadline passes; the byte count.
  size_t ReadToEnd(std::chrono::milliseconds timeout) {
    const int fd = Client();
    size_t total = 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[65536];
    while (fd >= 0 && std::chrono::steady_clock::now() < deadline) {
      if (!m_listener.WaitReadable(fd, std::chrono::milliseconds(200))) continue;
      const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) return total;
      total += size_t(n);
    }
    return size_t(-1);  // never closed
  }

 private:
  testing_support::LoopbackListener m_listener;
  std::thread m_thread;
  int m_client = -1;
};

TEST_F(FileUploadTest, CloseGetFileCutsARunningUpload) {
  // Larger than what the socket buffers of both ends hold, so the sender blocks.
  const size_t size = size_t(64) << 20;
  const std::string path = m_share + "/big.bin";
  {
    std::string chunk(1 << 20, 'z');
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    for (size_t i = 0; i < size / chunk.size(); ++i) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  SlowPeer peer;
  ASSERT_EQ(
      Command("GET_FILE", "big",
              {{"PATH", path}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(peer.Port())}, {"DOWNLOADUUID", "D-7"}}),
      S_OK);
  ASSERT_GE(peer.Client(), 0);
  ASSERT_TRUE(testing_support::LoopbackListener().WaitReadable(peer.Client(), std::chrono::seconds(20)));
  // Another download uuid changes nothing; the matching one (any letter case) cuts it.
  EXPECT_EQ(Command("CLOSE_GETFILE", "c1", {{"DOWNLOADUUID", "other"}}), S_OK);
  EXPECT_EQ(Command("CLOSE_GETFILE", "c2", {{"DOWNLOADUUID", "d-7"}}), S_OK);
  const size_t received = peer.ReadToEnd(std::chrono::seconds(20));
  EXPECT_NE(received, size_t(-1));
  EXPECT_LT(received, size);
  EXPECT_EQ(Command("CLOSE_GETFILE", "c3", {}), E_FAIL);  // no DOWNLOADUUID
}

TEST_F(FileUploadTest, TheHandlerGoesWhileAnUploadIsStuck) {
  const std::string path = m_share + "/big.bin";
  testing_support::PutFile(path, std::string(size_t(64) << 20, 'q'));
  SlowPeer peer;
  ASSERT_EQ(Command("GET_FILE", "stuck", {{"PATH", path}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(peer.Port())}}),
            S_OK);
  ASSERT_GE(peer.Client(), 0);
  ASSERT_TRUE(testing_support::LoopbackListener().WaitReadable(peer.Client(), std::chrono::seconds(20)));
  EXPECT_EQ(Command("GET_FILE", "stuck", {{"PATH", path}}), E_FAIL);  // its uuid is taken
  m_handler = nullptr;                                                // returns only once the upload's thread has ended
  EXPECT_NE(peer.ReadToEnd(std::chrono::seconds(20)), size_t(-1));
}

TEST_F(FileUploadTest, AnUploadThatCannotConnectEndsAndTheNextOneRuns) {
  testing_support::PutFile(m_share + "/a.txt", "a");
  unsigned short closed = 0;
  {
    testing_support::LoopbackListener gone;
    closed = gone.Port();
  }
  ASSERT_EQ(
      Command("GET_FILE", "x", {{"PATH", m_share + "/a.txt"}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(closed)}}),
      S_OK);
  // The same uuid is taken again once the failed job is gone.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  HRESULT hr = E_FAIL;
  while (FAILED(hr) && std::chrono::steady_clock::now() < deadline) {
    hr = Command("GET_FILE", "x", {{"PATH", m_share + "/a.txt"}});
    if (FAILED(hr)) std::this_thread::yield();
  }
  ASSERT_EQ(hr, S_OK);
  ASSERT_TRUE(m_sink.WaitForUploads(1));
  EXPECT_EQ(m_sink.Uploads()[0].content, "a");
}

using testing_support::OpenDescriptors;

// A peer that stops: the job fails within its deadline, the connection is let go, and
// the next command with the same uuid runs.
TEST_F(FileUploadTest, APeerThatStopsEndsItsJob) {
  struct Row {
    const char* peer;
    size_t readLimit;
    bool bigFile;
  } rows[] = {
      {"accepts and never reads", 0, true},
      {"reads part and stops", 100000, true},
      {"reads all and never answers", size_t(1) << 30, false},
  };
  ShortenLimits();
  testing_support::PutFile(m_share + "/small.txt", "small");
  size_t uploads = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    FakeStallingSink peer(row.readLimit);
    const std::string path = row.bigFile ? BigFile() : m_share + "/small.txt";
    const std::string uuid = std::string("s-") + row.peer;
    ASSERT_EQ(Command("GET_FILE", uuid, {{"PATH", path}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(peer.Port())}}),
              S_OK);
    EXPECT_TRUE(Eventually([&] { return peer.Accepted() == 1 && peer.Open() == 0; }));
    if (!row.bigFile) {
      EXPECT_EQ(peer.BytesRead(), std::string(uuid + "|" + path + "|5|small").size());
    }
    // The stalled job is gone: its uuid is free and the next upload runs.
    ASSERT_TRUE(Eventually([&] { return Command("GET_FILE", uuid, {{"PATH", m_share + "/small.txt"}}) == S_OK; }));
    ASSERT_TRUE(m_sink.WaitForUploads(++uploads));
    EXPECT_EQ(m_sink.Uploads().back().uuid, uuid);
    EXPECT_TRUE(m_sink.Uploads().back().complete);
  }
}

// The server floods commands at a peer that never reads: uploads run a few at a time, a
// long queue refuses, every stalled job ends, and the handler still serves and stops.
TEST_F(FileUploadTest, AFloodAtASilentPeerStaysUnderTheCaps) {
  struct Row {
    const char* when;
    bool waitForTheJobs;  // else the handler is stopped while its uploads are stuck
  } rows[] = {{"the jobs time out", true}, {"the handler stops", false}};
  const std::string path = BigFile();
  testing_support::PutFile(m_share + "/small.txt", "small");
  size_t uploads = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.when);
    if (!m_handler) {
      m_handler = ComPtr<CServiceCommandFileUpload>::Attach(
          static_cast<CServiceCommandFileUpload*>(CServiceCommandFileUpload::Create(m_session.Get())));
      ASSERT_TRUE(m_handler);
    }
    ShortenLimits(row.waitForTheJobs ? 300 : 600000);
    FakeStallingSink peer(0);
    const size_t threads = testing_support::ThreadsOfThisProcess();
    const size_t descriptors = OpenDescriptors();
    // Running jobs, the worker, and jobs whose threads are on their way out.
    const size_t threadCap = threads + 1 + 2 * kRunning;
    // Each running job holds its socket and file, and the peer its end.
    const size_t descriptorCap = descriptors + 4 * kRunning + 2;
    size_t mostThreads = 0, mostDescriptors = 0, queued = 0, refused = 0;
    const Params target = {{"PATH", path}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(peer.Port())}};
    for (int i = 0; i < 200; ++i) {
      const HRESULT hr = Command("GET_FILE", "flood-" + std::to_string(i), target);
      EXPECT_TRUE(hr == S_OK || hr == E_FAIL) << hr;
      ++(hr == S_OK ? queued : refused);
      mostThreads = std::max(mostThreads, testing_support::ThreadsOfThisProcess());
      mostDescriptors = std::max(mostDescriptors, OpenDescriptors());
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GE(queued, size_t(kQueued));
    if (row.waitForTheJobs) {
      EXPECT_TRUE(Eventually([&] {
        mostThreads = std::max(mostThreads, testing_support::ThreadsOfThisProcess());
        mostDescriptors = std::max(mostDescriptors, OpenDescriptors());
        return peer.Accepted() == queued && peer.Open() == 0;
      }));
      ASSERT_TRUE(Eventually([&] { return Command("GET_FILE", "after", {{"PATH", m_share + "/small.txt"}}) == S_OK; }));
      ASSERT_TRUE(m_sink.WaitForUploads(++uploads));
      EXPECT_EQ(m_sink.Uploads().back().uuid, "after");
    } else {
      ASSERT_TRUE(Eventually([&] { return peer.Open() == kRunning; }));
      m_handler = nullptr;  // returns once every upload's thread has ended
      EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));
      EXPECT_EQ(peer.Accepted(), size_t(kRunning));  // the queued jobs never ran
    }
    EXPECT_LE(peer.MostOpen(), size_t(2 * kRunning));
    EXPECT_LE(mostThreads, threadCap);
    EXPECT_LE(mostDescriptors, descriptorCap);
  }
}

// A peer that keeps reading, but slowly, is held to the minimum rate: below it the job ends
// as a silent one does, however long the peer keeps each byte coming; above it the upload
// goes through. A well-behaved sink is served beside it, and the job's thread and
// descriptors go with it.
TEST_F(FileUploadTest, APeerBelowTheMinimumRateEndsItsJob) {
  struct Row {
    const char* peer;
    size_t bytesPerStep;  // each 20 ms
    bool ends;
  } rows[] = {
      {"reads 64 bytes every 20 ms", 64, true},
      {"reads 64 KiB every 20 ms", 65536, false},
  };
  CServiceCommandFileUpload::UploadLimits limits;
  limits.maxRunning = kRunning;
  limits.maxQueued = kQueued;
  limits.sendTimeoutMs = 600000;  // only the rate can end a job here
  limits.replyTimeoutMs = 300;
  limits.rateWindowMs = 2000;
  limits.minBytesPerWindow = 16384;  // 3.2 KiB go in a window at 64 bytes a step, 6.4 MiB at 64 KiB
  m_handler->SetUploadLimits(limits);
  const std::string big = BigFile();
  const std::string medium = m_share + "/medium.bin";
  testing_support::PutFile(medium, Pattern(1 << 20));
  testing_support::PutFile(m_share + "/small.txt", "small");
  // The module's log file opens at its first line and stays open: opened here, it is not
  // counted as the first ended job's descriptor.
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"FileUploadTest: the log is open\r\n");
  size_t uploads = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.peer);
    FakeTricklingSink peer(row.bytesPerStep, std::chrono::milliseconds(20));
    const size_t threads = testing_support::ThreadsOfThisProcess();
    const size_t descriptors = OpenDescriptors();
    const std::string path = row.ends ? big : medium;
    const std::string uuid = std::string("t-") + row.peer;
    ASSERT_EQ(Command("GET_FILE", uuid, {{"PATH", path}, {"IP", "127.0.0.1"}, {"PORT", std::to_string(peer.Port())}}),
              S_OK);
    ASSERT_TRUE(Eventually([&] { return peer.BytesRead() > 0; }));
    // Beside it, a sink that reads at once gets its file.
    ASSERT_EQ(Command("GET_FILE", uuid + "-beside", {{"PATH", m_share + "/small.txt"}}), S_OK);
    ASSERT_TRUE(m_sink.WaitForUploads(++uploads));
    EXPECT_TRUE(m_sink.Uploads().back().complete);
    if (row.ends) {
      EXPECT_TRUE(Eventually([&] { return peer.Accepted() == 1 && peer.Open() == 0; }));
      EXPECT_LT(peer.BytesRead(), size_t(32) << 20);
    } else {
      const size_t whole = std::string(uuid + "|" + path + "|" + std::to_string(1 << 20) + "|").size() + (1 << 20);
      EXPECT_TRUE(Eventually([&] { return peer.BytesRead() == whole; }));
      EXPECT_TRUE(Eventually([&] { return peer.Open() == 0; }));  // after the reply wait
    }
    EXPECT_TRUE(Eventually([&] {
      return testing_support::ThreadsOfThisProcess() <= threads && OpenDescriptors() <= descriptors;
    }));
    // The uuid is free again and the next upload runs.
    ASSERT_TRUE(Eventually([&] { return Command("GET_FILE", uuid, {{"PATH", m_share + "/small.txt"}}) == S_OK; }));
    ASSERT_TRUE(m_sink.WaitForUploads(++uploads));
    EXPECT_EQ(m_sink.Uploads().back().uuid, uuid);
  }
}

}  // namespace
