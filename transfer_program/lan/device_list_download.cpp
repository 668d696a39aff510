/*
 * Runs one HTTP POST for the device list on a worker thread and posts the body of a 200 reply to
 * the view. Start reads the signed-in account and the target under m_lock and launches Run.
 * m_bRunning is set before the thread exists and cleared by Run on every exit, so only one
 * download runs at a time. Cancel raises m_bCancel, which the request's cancel callback and the
 * last check before the post both read, then joins the thread.
 */
#include "transfer_program/lan/device_list_download.h"

#include <memory>
#include <new>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/net/http_client.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

void Trace(std::u16string_view line) { platform::OutputDebugString(line); }

}  // namespace

CDeviceListDownload::CDeviceListDownload(ILanViewSink& view, ISyncAccount& account)
    : m_view(view), m_account(account) {}

CDeviceListDownload::~CDeviceListDownload() { Cancel(); }

void CDeviceListDownload::Cancel() {
  m_bCancel.store(true);
  Join();
}

void CDeviceListDownload::SetTargetForTest(const SyncServiceTarget& target) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_bTestTarget = true;
  m_testTarget = target;
}

BOOL CDeviceListDownload::Start() {
  std::lock_guard<std::mutex> hold(m_lock);
  if (m_bRunning.load()) return 0;
  // A worker that has already cleared m_bRunning may still be leaving Run, so it is joined before
  // the thread object is reused.
  if (m_thread.joinable()) m_thread.join();  // ended; only its object is left
  std::string userName;
  std::string password;
  if (!m_account.SignedInAccount(&userName, &password)) return 0;
  const SyncServiceTarget target = m_bTestTarget ? m_testTarget : GetSyncServiceTarget();
  // Cleared before the worker exists, so an earlier Cancel does not stop this run.
  m_bCancel.store(false);
  m_bRunning.store(true);
  try {
    m_thread = std::thread(&CDeviceListDownload::Run, this, std::move(userName), std::move(password), target);
  } catch (...) {
    // std::thread throws when it cannot start; m_bRunning is reset so a later Start can try again.
    m_bRunning.store(false);
    return 0;
  }
  return 1;
}

void CDeviceListDownload::Join() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The thread object is moved out under the lock and joined outside it, so Start and
    // SetTargetForTest are not blocked for the length of a download.
    thread = std::move(m_thread);
  }
  if (thread.joinable()) thread.join();
}

void CDeviceListDownload::Run(std::string userName, std::string password, SyncServiceTarget target) {
  struct Done {
    std::atomic<bool>& running;
    // Clears m_bRunning on every return, whether or not anything was posted.
    ~Done() { running.store(false); }
  } done{m_bRunning};

  std::string url;
  if (!BuildSyncServiceUrl(target, kDeviceListPath, &url)) {
    Trace(u"CFerrimontView::mfc_http_download_device_info()--AfxParseURL failed.\n");
    return;
  }
  url += "?username=" + UrlEncode(userName) + "&passwd=" + UrlEncode(password);

  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::Post;
  request.url = url;
  request.userAgent = target.agent;
  request.followRedirects = false;
  request.connectTimeoutMs = 1000;
  request.cancel = [this] { return m_bCancel.load(); };

  std::string body;
  bool tooLong = false;
  const platform::HttpResult result =
      platform::PerformHttpRequest(request, [&](long status, const uint8_t* data, size_t size) {
        // Chunks of a non-200 reply are dropped, but reading goes on.
        if (status != 200) return true;  // not kept
        // Written as a subtraction so that size plus body.size() cannot overflow; body never grows
        // past the limit. Example: with 1,048,000 bytes kept and a 1,000-byte chunk, 1,000 > 576,
        // so the reply is refused as too long.
        if (size > kDeviceListMaxBytes - body.size()) {
          tooLong = true;
          return false;
        }
        body.append(reinterpret_cast<const char*>(data), size);
        return true;
      });
  if (result.outcome != platform::HttpOutcome::Ok || tooLong) {
    if (result.outcome == platform::HttpOutcome::OpenFailed || result.outcome == platform::HttpOutcome::SendFailed ||
        result.outcome == platform::HttpOutcome::SetupFailed) {
      Trace(u"CFerrimontView::mfc_http_download_device_info()--OpenRequest or SendRequest failed.\n");
    }
    return;
  }
  if (result.status != 200) return;

  // fetch_add returns the value before the increment, so the first success traces 0; the count
  // also rises for a download that is cancelled below.
  const int count = m_nFetchCount.fetch_add(1);
  Trace(platform::Format(u"第%d次获取：%s\n", count, platform::Utf8ToUtf16(body)));
  std::unique_ptr<DeviceListBody> payload(new (std::nothrow) DeviceListBody());
  if (!payload) return;
  payload->body = std::move(body);
  // A Cancel that arrives after the reply still posts nothing.
  if (m_bCancel.load()) return;
  m_view.Post(DeviceListReadyMessage{std::move(payload)}.Pack());
}
