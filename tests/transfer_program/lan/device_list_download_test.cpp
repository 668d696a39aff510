// The device-list download against the fake web server: what it asks, what it posts.
#include "transfer_program/lan/device_list_download.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/fakes/fake_form_parts.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/transfer_program/lan/sync_service_support.h"

namespace {

using lan_testing::BodyView;
using lan_testing::FixedAccount;
using testing_support::FakeHttpResponse;

// Members are built in declaration order, so the view and account already exist when the download
// is constructed from them; each test gets fresh ones.
class DeviceListDownloadTest : public lan_testing::SyncServiceFixture {
 protected:
  // Starts one download and waits for its worker.
  void RunOnce() {
    // Start returns 1 when it launched a worker, as later tests show with 0 when it did not; Join
    // waits for that worker so the view and server can be read afterwards without racing it.
    ASSERT_EQ(download.Start(), 1);
    download.Join();
  }

  BodyView view;
  FixedAccount account;
  CDeviceListDownload download{view, account};
};

TEST_F(DeviceListDownloadTest, PostsTheBodyOfAnOkReply) {
  // The queued reply answers the next request the fake server receives.
  server.Enqueue(FakeHttpResponse::WithStatus(200, "[{\"id\":1}]"));
  RunOnce();
  EXPECT_EQ(view.Bodies(), (std::vector<std::string>{"[{\"id\":1}]"}));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  // TargetPath drops the query, where the credentials travel, leaving only the path to compare.
  EXPECT_EQ(testing_support::TargetPath(requests[0].target), "/pc/mobileDevice");
  EXPECT_EQ(requests[0].body, "");
  ASSERT_TRUE(requests[0].Header("User-Agent"));
  EXPECT_EQ(*requests[0].Header("User-Agent"), "岚屿坊 8");  // the application's name
  EXPECT_FALSE(requests[0].HasHeader("Expect"));
  // FetchCount rises only for replies that were posted; it stays 0 for every rejected reply in
  // RepliesThatPostNothing.
  EXPECT_EQ(download.FetchCount(), 1);
}

// A POST of nothing to the list's address: no header of its own, no accept types, the
// application's name as the agent.
TEST_F(DeviceListDownloadTest, TheRequestOnTheWireByteForByte) {
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(200, "[]");
  // For this scope the download dials the recording listener instead of the fake server, as the
  // Host line below shows.
  testing_support::ScopedEnv port("VANTYX_SYNC_FORMS_PORT", std::to_string(listener.Port()));
  RunOnce();
  // Waiting first ensures the request was captured before the listener closes.
  ASSERT_TRUE(listener.WaitForRequests(1));
  listener.Stop();
  EXPECT_EQ(listener.Requests(), std::vector<std::string>{
                                     "POST /pc/mobileDevice?username=ann%40example%2Ecom&passwd=pw HTTP/1.1\r\n"
                                     "Host: 127.0.0.1:" + std::to_string(listener.Port()) + "\r\n"
                                     "User-Agent: 岚屿坊 8\r\n"
                                     "Content-Length: 0\r\n"
                                     "\r\n"});
  EXPECT_EQ(view.Bodies(), std::vector<std::string>{"[]"});
}

TEST_F(DeviceListDownloadTest, CredentialsArePercentEncodedInTheQuery) {
  // Worked encoding: the space becomes '+', '@' becomes %40, each UTF-8 byte of the non-ASCII
  // character and the '.' are percent-encoded; in the secret '%', '&', '=', '+' become %25, %26,
  // %3D, %2B and 'ü' becomes %C3%BC.
  account.name = "a b@例.com";
  account.secret = "p%&=+ü";
  RunOnce();
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target,
            "/pc/mobileDevice?username=a+b%40%E4%BE%8B%2Ecom&passwd=p%25%26%3D%2B%C3%BC");
  std::vector<std::pair<std::string, std::string>> query;
  // Decoding the query back must give the exact originals, so the encoding loses nothing.
  ASSERT_TRUE(testing_support::ParseTargetQuery(requests[0].target, &query));
  ASSERT_EQ(query.size(), 2u);
  EXPECT_EQ(query[0].second, account.name);
  EXPECT_EQ(query[1].second, account.secret);
}

TEST_F(DeviceListDownloadTest, RepliesThatPostNothing) {
  const struct {
    const char* what;
    FakeHttpResponse reply;
  } rows[] = {
      {"not found", FakeHttpResponse::WithStatus(404, "[]")},
      {"server error", FakeHttpResponse::WithStatus(500, "")},
      {"a redirect is not followed", FakeHttpResponse::Redirect(server.BaseUrl() + "/pc/mobileDevice")},
      {"over 1 MiB", FakeHttpResponse::WithStatus(200, std::string(kDeviceListMaxBytes + 1, '['))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.Enqueue(row.reply);
    RunOnce();
  }
  EXPECT_TRUE(view.Bodies().empty());
  // The redirect reply was the fourth request; following it would have made a fifth.
  EXPECT_EQ(server.Requests().size(), 4u);  // the redirect's target was never asked
  EXPECT_EQ(download.FetchCount(), 0);

  // Exactly kDeviceListMaxBytes bytes are accepted while one more was refused, so the limit is
  // inclusive.
  server.Enqueue(FakeHttpResponse::WithStatus(200, std::string(kDeviceListMaxBytes, ' ')));
  RunOnce();
  EXPECT_EQ(view.Bodies().size(), 1u);  // exactly 1 MiB is taken
}

TEST_F(DeviceListDownloadTest, ASecondStartWhileOneRunsStartsNothing) {
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, "[]");
  slow.delay = std::chrono::milliseconds(300);
  server.Enqueue(slow);
  ASSERT_EQ(download.Start(), 1);
  // Waiting until the first request arrives guarantees the worker is still running when Start is
  // called again.
  ASSERT_TRUE(server.WaitForRequests(1));
  EXPECT_EQ(download.Start(), 0);
  download.Join();
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(view.Bodies().size(), 1u);
  // Once it ended, the next one runs.
  RunOnce();
  EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(DeviceListDownloadTest, NoAccountOrAnUnconfiguredHostSendsNothing) {
  account.signedIn = false;
  // A signed-out account makes Start return 0 and launch no worker, so there is nothing to Join.
  EXPECT_EQ(download.Start(), 0);
  account.signedIn = true;
  SyncServiceTarget elsewhere = GetSyncServiceTarget();
  elsewhere.host = "localhost";  // a name the configuration does not hold
  // With a host the configuration does not hold, Start still launches a worker, since RunOnce
  // asserts 1, but that worker sends no request.
  download.SetTargetForTest(elsewhere);
  RunOnce();
  EXPECT_TRUE(server.Requests().empty());
  EXPECT_TRUE(view.Bodies().empty());
}

TEST_F(DeviceListDownloadTest, TracesCountTheFetchesAndNeverShowTheUrl) {
  std::mutex lock;
  std::vector<std::string> lines;
  // Trace lines come from the worker thread, so the sink guards the vector with a mutex.
  platform::SetDebugSink([&](std::u16string_view line) {
    std::lock_guard<std::mutex> hold(lock);
    lines.push_back(platform::Utf16ToUtf8(line));
  });
  account.secret = "s3cret";
  server.Enqueue(FakeHttpResponse::WithStatus(200, "[]"));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "[1]"));
  RunOnce();
  RunOnce();
  SyncServiceTarget elsewhere = GetSyncServiceTarget();
  elsewhere.host = "localhost";
  download.SetTargetForTest(elsewhere);
  RunOnce();
  // The sink is cleared before the lines are checked so no later trace can change them.
  platform::SetDebugSink(nullptr);
  // There is one line per posted reply, counted from zero, then one failure line for the
  // unconfigured host.
  EXPECT_EQ(lines, (std::vector<std::string>{"第0次获取：[]\n", "第1次获取：[1]\n",
                                             "CFerrimontView::mfc_http_download_device_info()--AfxParseURL failed.\n"}));
  for (const std::string& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
}

TEST_F(DeviceListDownloadTest, TeardownCancelsAStalledReply) {
  FakeHttpResponse stall = FakeHttpResponse::WithStatus(200, "[1,2,3]");
  // The server sends two body bytes and then stalls, so the reply never completes.
  stall.stallAfterBodyBytes = 2;
  server.Enqueue(stall);
  {
    CDeviceListDownload local(view, account);
    ASSERT_EQ(local.Start(), 1);
    // The destructor then meets a worker blocked mid-reply rather than one that has already
    // finished.
    ASSERT_TRUE(server.WaitForRequests(1));
  }  // the destructor cancels and joins
  // The cancelled, incomplete reply posts nothing.
  EXPECT_TRUE(view.Bodies().empty());
}

}  // namespace
