/*
 * Tests the file server client against a fake server on loopback. It covers command and data
 * framing, the frames that end the receive thread, and closing. It also covers time budgets for
 * sending and connecting, keeping credentials out of traces, access settings and a minimum receive
 * rate. A client is built from access settings and timing, given an owner queue, connected with
 * connect_retry, and then given a command or data receive thread. That thread posts each frame or
 * closure to the owner as a ThreadMessage with a FileServerFrame payload. Step clocks stand in for
 * real waiting, and descriptor counts show that failed connects leave no sockets open.
 */
#include "transfer_program/chat/file_server_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/debug/debug_output.h"
#include "tests/fakes/loopback_listener.h"

#include "tests/fakes/fake_file_server.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "tests/support/open_descriptors.h"

using platform::ThreadMessage;
using platform::ThreadQueue;
using testing_support::FakeFileFrameBytes;
using testing_support::FakeFileServer;

namespace {

using testing_support::OpenDescriptors;

// A client of the fake that posts to `owner`, connected and with its receive thread.
class ClientTest : public ::testing::Test {
 protected:
  // Owner first, then the connection, then the receive thread, so the thread has a queue to post
  // to; the server-side wait ensures the fake has accepted before anything is sent.
  void Connect(bool withData) {
    m_client.set_owner(&m_owner);
    ASSERT_TRUE(m_client.connect_retry());
    ASSERT_TRUE(withData ? m_client.start_data_thread() : m_client.start_command_thread());
    ASSERT_TRUE(m_server.WaitForConnections(1));
  }
  // The next posted message (the owner's thread is the test's own).
  ThreadMessage Next() {
    // When nothing comes, an empty message is returned so the caller's asserts fail instead of
    // blocking in Get.
    EXPECT_TRUE(testing_support::Eventually([&] { return m_owner.Pending() > 0; }));
    ThreadMessage m;
    if (m_owner.Pending() > 0) m_owner.Get(&m);
    return m;
  }

  testing_support::TempRoot m_root;
  FakeFileServer m_server;
  ThreadQueue m_owner;
  // FakeAccess points the client at the fake's port with the test credentials seen in the login
  // command.
  CFileServerClient m_client{testing_support::FakeAccess(m_server.Port()), testing_support::NoPauses()};
};

}  // namespace

TEST_F(ClientTest, LoginSendsTheExactCommandWithAnEmptyAppcodeAndTheLineFeedCounted) {
  Connect(false);
  // An empty appcode still appears as an empty string in the command, whose keys are in
  // alphabetical order.
  ASSERT_EQ(m_client.login(""), 0);
  ASSERT_TRUE(m_server.WaitForFrames(1));
  const auto frames = m_server.Frames();
  // The fake takes the command length from the header, so the line feed is inside it.
  EXPECT_EQ(frames[0].command, "{\"appcode\":\"\",\"fn\":\"login\",\"password\":\"secret\",\"username\":\"13800000000\"}\n");
  EXPECT_EQ(frames[0].dataLength, 0u);
  ThreadMessage reply = Next();
  // The fake's login reply comes back through the owner queue as a command frame.
  ASSERT_EQ(reply.message, WM_FS_COMMAND_FRAME);
  ASSERT_NE(reply.PayloadAs<FileServerFrame>(), nullptr);
  EXPECT_EQ(reply.PayloadAs<FileServerFrame>()->command, "{\"code\":0,\"desc\":\"\",\"fn\":\"login\"}\n");
}

TEST_F(ClientTest, AFrameArrivingInPiecesIsReadWhole) {
  Connect(true);
  m_server.AddFile("u1", std::string(5000, 'z'));
  // The fake sends its replies in pieces with 2 ms gaps, so the client must assemble one frame
  // over many reads.
  m_server.SplitReplies(7, std::chrono::milliseconds(2));
  // Asks for block 1 to 5000 of u1; the reply frame carries all 5000 bytes and echoes the block in
  // its command.
  ASSERT_EQ(m_client.send_command("{\"fn\":\"download\",\"list\":[{\"e\":\"5000\",\"s\":\"1\"}],\"uuid\":\"u1\"}\n",
                                  nullptr, 0),
            0);
  ThreadMessage m = Next();
  ASSERT_EQ(m.message, WM_FS_DATA_FRAME);
  const FileServerFrame* frame = m.PayloadAs<FileServerFrame>();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(std::string(frame->data.begin(), frame->data.end()), std::string(5000, 'z'));
  EXPECT_EQ(frame->command, "{\"block\":{\"e\":\"5000\",\"s\":\"1\"},\"code\":0,\"fn\":\"download\",\"uuid\":\"u1\"}\n");
}

TEST_F(ClientTest, AHeaderAloneWaitsForAThirteenthByte) {
  Connect(false);
  const std::string frame = FakeFileFrameBytes("{\"fn\":\"x\"}");
  // Twelve bytes make a whole header and nothing more: nothing is posted and the thread stays
  // alive.
  m_server.SendRaw(frame.substr(0, 12));
  testing_support::GiveOtherThreadsTime();
  EXPECT_EQ(m_owner.Pending(), 0u);
  EXPECT_TRUE(m_client.receive_thread_running());
  m_server.SendRaw(frame.substr(12));
  ThreadMessage m = Next();
  ASSERT_EQ(m.message, WM_FS_COMMAND_FRAME);
  EXPECT_EQ(m.PayloadAs<FileServerFrame>()->command, "{\"fn\":\"x\"}");
}

TEST(FileServerClient, AFrameIsTakenAsItsBytesArriveAndNotAfterAPause) {
  // A wait slice far longer than the test: only arriving bytes, and close, end a wait.
  FakeFileServer server;
  ThreadQueue owner;
  CFileServerClient client(testing_support::FakeAccess(server.Port()), FILE_SERVER_TIMING{0, 0, 600000});
  client.set_owner(&owner);
  ASSERT_TRUE(client.connect_retry());
  ASSERT_TRUE(client.start_data_thread());
  ASSERT_TRUE(server.WaitForConnections(1));
  const std::string frame = FakeFileFrameBytes("{\"fn\":\"x\"}", "data");
  // The frame arrives as 5 bytes, then 7 that finish the 12-byte header, then 1 command byte, with
  // a pause after each; none of them may post a frame.
  for (const auto& [from, count] : {std::pair<size_t, size_t>{0, 5}, {5, 7}, {12, 1}}) {
    server.SendRaw(frame.substr(from, count));
    testing_support::GiveOtherThreadsTime();
    EXPECT_EQ(owner.Pending(), 0u) << from;
  }
  // The rest completes the frame, which is posted as a data frame with its command and four data
  // bytes.
  server.SendRaw(frame.substr(13));
  ASSERT_TRUE(testing_support::Eventually([&] { return owner.Pending() > 0; }));
  ThreadMessage m;
  owner.Get(&m);
  ASSERT_EQ(m.message, WM_FS_DATA_FRAME);
  const FileServerFrame* received = m.PayloadAs<FileServerFrame>();
  EXPECT_EQ(received->command, "{\"fn\":\"x\"}");
  EXPECT_EQ(std::string(received->data.begin(), received->data.end()), "data");
  // A second frame whose header comes alone is taken too: the header wait is over for it.
  const std::string second = FakeFileFrameBytes("{\"fn\":\"y\"}");
  server.SendRaw(second.substr(0, 12));
  testing_support::GiveOtherThreadsTime();
  server.SendRaw(second.substr(12));
  ASSERT_TRUE(testing_support::Eventually([&] { return owner.Pending() > 0; }));
  owner.Get(&m);
  EXPECT_EQ(m.PayloadAs<FileServerFrame>()->command, "{\"fn\":\"y\"}");
  client.close();  // ends the waiting thread at once
  EXPECT_FALSE(client.receive_thread_running());
}

TEST_F(ClientTest, DataAndTypeBytesOnTheCommandConnectionAreDroppedWithoutLosingTheStream) {
  Connect(false);
  // The first frame carries 70000 data bytes and a type argument of 5, which a command connection
  // drops; the frame right after it shows the stream stayed aligned.
  m_server.SendRaw(FakeFileFrameBytes("{\"fn\":\"a\"}", std::string(70000, 'd'), 5) + FakeFileFrameBytes("{\"fn\":\"b\"}"));
  ThreadMessage first = Next();
  ASSERT_EQ(first.message, WM_FS_COMMAND_FRAME);
  EXPECT_EQ(first.PayloadAs<FileServerFrame>()->command, "{\"fn\":\"a\"}");
  EXPECT_TRUE(first.PayloadAs<FileServerFrame>()->data.empty());  // no zero-filled stand-in
  ThreadMessage second = Next();
  ASSERT_EQ(second.message, WM_FS_COMMAND_FRAME);
  EXPECT_EQ(second.PayloadAs<FileServerFrame>()->command, "{\"fn\":\"b\"}");
}

TEST_F(ClientTest, FramesThatEndTheReceiveThread) {
  struct Case {
    const char* name;
    bool withData;
    std::string bytes;
  };
  // Bytes that make the receive thread give up: a zero command length, a command of 2^20 + 1 =
  // 1048577 bytes, data 65537 bytes over 1000000, and a data frame whose command starts with a
  // zero byte.
  const Case cases[] = {
      {"command length 0", false, std::string(12, '\0') + "trailing"},
      {"command over 1 MiB", false, FakeFileFrameBytes(std::string((1u << 20) + 1, ' '))},
      {"data over the largest block", true, FakeFileFrameBytes("{}", std::string(1000000 + 65537, 'd'))},
      {"data frame whose command begins with a zero", true, FakeFileFrameBytes(std::string("\0{}", 3), "x")},
  };
  // Each case gets its own server and client, because the client's thread ends in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFileServer server;
    ThreadQueue owner;
    CFileServerClient client(testing_support::FakeAccess(server.Port()), testing_support::NoPauses());
    client.set_owner(&owner);
    ASSERT_TRUE(client.connect_retry());
    ASSERT_TRUE(c.withData ? client.start_data_thread() : client.start_command_thread());
    server.SendRaw(c.bytes);
    ASSERT_TRUE(testing_support::Eventually([&] { return owner.Pending() > 0; }));
    ThreadMessage m;
    owner.Get(&m);
    // The first post is the closed message for the connection's kind, after which the thread
    // stops.
    EXPECT_EQ(m.message, c.withData ? WM_FS_DATA_CLOSED : WM_FS_COMMAND_CLOSED);
    EXPECT_TRUE(testing_support::Eventually([&] { return !client.receive_thread_running(); }));
  }
}

TEST_F(ClientTest, ThePeerClosingPostsClosedOnce) {
  Connect(true);
  m_server.DropConnection();
  // The peer's close posts one closed message, and the later close() adds nothing.
  EXPECT_EQ(Next().message, WM_FS_DATA_CLOSED);
  m_client.close();
  EXPECT_EQ(m_owner.Pending(), 0u);
}

TEST_F(ClientTest, CloseEndsAWaitingReceiveThreadAndTheConnection) {
  Connect(false);
  m_client.close();
  EXPECT_FALSE(m_client.connected());
  EXPECT_FALSE(m_client.receive_thread_running());
  EXPECT_TRUE(m_server.WaitForDisconnect());
  // Once closed, the client refuses to send and returns -1.
  EXPECT_EQ(m_client.send_command("{}", nullptr, 0), -1);
}

TEST(FileServerClient, CloseWhenNeverConnectedOnlyClearsTheFlag) {
  // No connect is made, so close has no socket or thread to end and both flags stay false.
  CFileServerClient client(testing_support::FakeAccess(1), testing_support::NoPauses());
  client.close();
  EXPECT_FALSE(client.connected());
  EXPECT_FALSE(client.receive_thread_running());
}

TEST(FileServerClient, SendAllCountsWholeSecondsOfItsBudget) {
  const struct {
    uint64_t step;
    int result;
  } cases[] = {{30999, 0}, {31000, -2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    FakeFileServer server;
    CFileServerClient client(testing_support::FakeAccess(server.Port()), testing_support::NoPauses());
    ASSERT_TRUE(client.connect_retry());
    testing_support::ScopedStepClock clock(c.step);  // one step between the start and the check
    EXPECT_EQ(client.send_all("abc", 3), c.result);
  }
}

TEST(FileServerClient, ARefusedPortFailsAfterSixtySecondsWithoutLeakingDescriptors) {
  // A bound socket that does not listen: connections to its port are refused.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // Binding to port 0 lets the system pick a free port, which getsockname reads back.
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  CFileServerClient client(testing_support::FakeAccess(ntohs(a.sin_port)), testing_support::NoPauses());
  // Counted before connecting so that any socket left open by a failed attempt shows in the later
  // count.
  const size_t before = OpenDescriptors();
  {
    // The step clock advances 1000 ms at a time, so the retry window runs out without real
    // waiting.
    testing_support::ScopedStepClock clock(1000);
    EXPECT_FALSE(client.connect_retry());
  }
  EXPECT_FALSE(client.connected());
  EXPECT_EQ(OpenDescriptors(), before);
  ::close(holder);
}

TEST(FileServerClient, AStopOfTheOwnerCancelsConnecting) {
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ThreadQueue owner;
  CFileServerClient client(testing_support::FakeAccess(ntohs(a.sin_port)), FILE_SERVER_TIMING{0, 50, 5});
  client.set_owner(&owner);
  testing_support::Signal done;
  std::thread t([&] {
    client.connect_retry();
    done.Set();
  });
  testing_support::GiveOtherThreadsTime();
  // A stop request on the owner queue must end connect_retry while it is still retrying the
  // refused port.
  owner.RequestStop();
  EXPECT_TRUE(done.Wait());  // long before the 60 s of real time
  t.join();
  ::close(holder);
}

TEST(FileServerClient, AFullSendBufferIsWaitedForWithinTheBudget) {
  testing_support::LoopbackListener listener;  // accepts, never reads
  int peer = -1;
  std::thread acceptor([&] { peer = listener.Accept(); });
  CFileServerClient client(testing_support::FakeAccess(listener.Port()), testing_support::NoPauses());
  ASSERT_TRUE(client.connect_retry());
  acceptor.join();
  const std::vector<uint8_t> lots(64u << 20, 'x');
  {
    // The peer never reads, so the send cannot finish; each 5000 ms step uses up the budget and
    // the result is -2.
    testing_support::ScopedStepClock clock(5000);
    EXPECT_EQ(client.send_all(lots.data(), lots.size()), -2);  // not -1: would-block is no error
  }
  client.close();
  ::close(peer);
}

TEST(FileServerClient, TracesNeverCarryTheCredentials) {
  std::vector<std::u16string> lines;
  std::mutex lock;
  // Collects every debug line, under a lock because the client's threads may trace too.
  platform::SetDebugSink([&](std::u16string_view line) {
    std::lock_guard<std::mutex> guard(lock);
    lines.emplace_back(line);
  });
  {
    auto server = std::make_unique<FakeFileServer>();
    CFileServerClient client(testing_support::FakeAccess(server->Port()), testing_support::NoPauses());
    ASSERT_TRUE(client.connect_retry());
    EXPECT_EQ(client.login("app"), 0);
    ASSERT_TRUE(server->WaitForFrames(1));
    // Destroying the fake closes its listener, so the reconnect is refused and traced.
    server.reset();  // its port now refuses
    testing_support::ScopedStepClock clock(1000);
    EXPECT_FALSE(client.connect_retry());  // failures are traced
  }
  // The sink is cleared before the lines are read so that no later trace writes into them.
  platform::SetDebugSink({});
  ASSERT_FALSE(lines.empty());
  for (const std::u16string& line : lines) {
    // Neither the password nor the user name from FakeAccess may appear in any trace.
    EXPECT_EQ(line.find(u"secret"), std::u16string::npos);
    EXPECT_EQ(line.find(u"13800000000"), std::u16string::npos);
  }
}

TEST(FileServerClient, TheServerIsTheConfiguredMessagingHostAndItsFileServerPort) {
  // Host and file port are read from these variables when the access is made, so unsetting them
  // right after does not change it.
  setenv("VANTYX_IM_HOST", "127.0.0.1", 1);
  setenv("VANTYX_IM_FILE_PORT", "19003", 1);
  const FILE_SERVER_ACCESS access = MakeFileServerAccess("13800000000", "secret");
  unsetenv("VANTYX_IM_HOST");
  unsetenv("VANTYX_IM_FILE_PORT");
  EXPECT_EQ(access.host, "127.0.0.1");
  EXPECT_EQ(access.port, "19003");
  EXPECT_EQ(access.userName, "13800000000");
  // With both variables unset, the port falls back to 9003.
  EXPECT_EQ(MakeFileServerAccess("", "").port, "9003");
}

// A server that sends a byte, or a small frame, now and then, always inside the silence
// limit, is a lost connection once a window of the minimum rate moved too little; a frame
// that comes whole before it is taken.
TEST(FileServerClient, AServerBelowTheMinimumRateIsALostConnection) {
  // A whole frame with 400 data bytes, sent before the thread starts, so its posting shows a
  // complete frame is taken before the rate check ends the connection.
  const std::string frame = FakeFileFrameBytes("{\"fn\":\"x\"}", std::string(400, 'd'));
  const std::string small = FakeFileFrameBytes("{\"fn\":\"x\"}");
  const struct {
    const char* server;
    std::string stream;  // sent `step` bytes every 20 ms, over and over
    size_t step;
  } rows[] = {
      {"a byte of a frame at a time", FakeFileFrameBytes("{\"fn\":\"x\"}", std::string(100000, 'd')), 1},
      {"a small frame at a time", small, small.size()},
  };
  const size_t descriptors = OpenDescriptors();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.server);
    FakeFileServer server;
    ThreadQueue owner;
    FILE_SERVER_TIMING timing = testing_support::NoPauses();
    timing.silenceLimit = 5000;  // never reached: something comes every 20 ms
    // With a 1000-byte minimum over a window of 300, one byte or one small frame per 20 ms sleep
    // falls far short, so each row ends as a lost connection.
    timing.minRateBytes = 1000;
    timing.minRateWindow = 300;
    CFileServerClient client(testing_support::FakeAccess(server.Port()), timing);
    client.set_owner(&owner);
    ASSERT_TRUE(client.connect_retry());
    ASSERT_TRUE(server.WaitForConnections(1));
    // The whole frame waits in the socket before the first window opens, however late the
    // machine runs this thread.
    server.SendRaw(frame);
    ASSERT_TRUE(server.WaitForRawSent(1));
    ASSERT_TRUE(client.start_data_thread());
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
      // Walks the stream in `step`-byte slices, wrapping to its start, until told to stop.
      for (size_t at = 0; !stop.load(); at = (at + row.step) % row.stream.size()) {
        server.SendRaw(row.stream.substr(at, row.step));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    ASSERT_TRUE(testing_support::Eventually([&] { return !client.receive_thread_running(); }));
    stop = true;
    trickle.join();
    std::vector<UINT> posted;
    ThreadMessage m;
    while (owner.Pending() > 0 && owner.Get(&m)) posted.push_back(m.message);
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted.front(), UINT(WM_FS_DATA_FRAME));  // the whole frame
    EXPECT_EQ(posted.back(), UINT(WM_FS_DATA_CLOSED));
    client.close();
  }
  // All descriptors the rows opened must be gone once their servers and clients are destroyed.
  EXPECT_TRUE(testing_support::Eventually([&] { return OpenDescriptors() <= descriptors; }));
}
