// The download of the associated-device list: a POST with an empty body to the sync host's
// "/pc/mobileDevice?username=..&passwd=.." (both values form-encoded UTF-8), on a worker
// thread of its own, one at a time. A reply with status 200 and at most 1 MiB of body is
// posted to the view as WM_DEVICE_LIST_READY with the body; anything else posts nothing.
// The URL holds the password and is never traced.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/lan/sync_service.h"

constexpr UINT WM_DEVICE_LIST_READY = 0x604;

inline constexpr size_t kDeviceListMaxBytes = 1024 * 1024;

struct DeviceListBody : LanPayload {
  std::string body;  // UTF-8 JSON as received
};

// WM_DEVICE_LIST_READY: the reply's body, merged on the view's thread.
struct DeviceListReadyMessage {
  static constexpr UINT kId = WM_DEVICE_LIST_READY;
  std::unique_ptr<DeviceListBody> body;
  LanViewPost Pack() && { return {kId, 0, std::move(body)}; }
  // Null when the record is not a body.
  static const DeviceListBody* Unpack(const LanPayload* record) { return dynamic_cast<const DeviceListBody*>(record); }
};

class CDeviceListDownload {
 public:
  // The download keeps references to the view and the account. The sync service target is
  // read from the configuration at every start.
  CDeviceListDownload(ILanViewSink& view, ISyncAccount& account);
  ~CDeviceListDownload();  // cancels a running download and joins it
  CDeviceListDownload(const CDeviceListDownload&) = delete;
  CDeviceListDownload& operator=(const CDeviceListDownload&) = delete;

  // mfc_http_download_device_info: 1 when a worker started, 0 when one is still running,
  // nobody is signed in or the thread cannot start.
  BOOL Start();
  bool IsRunning() const { return m_bRunning.load(); }
  // Waits for a running worker (tests; teardown).
  void Join();
  // Ends a running download at its next check and waits for it; nothing is posted.
  void Cancel();

  // Successful downloads so far; the trace line counts them from 0.
  int FetchCount() const { return m_nFetchCount.load(); }

  // Replaces the configured target from now on (tests).
  void SetTargetForTest(const SyncServiceTarget& target);

 private:
  void Run(std::string userName, std::string password, SyncServiceTarget target);

  ILanViewSink& m_view;
  ISyncAccount& m_account;
  std::mutex m_lock;  // the thread object and the test target
  std::thread m_thread;
  bool m_bTestTarget = false;
  SyncServiceTarget m_testTarget;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bCancel{false};
  std::atomic<int> m_nFetchCount{0};
};
