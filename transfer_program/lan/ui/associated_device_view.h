// The main view's associated-device list on the GUI thread: the list and its tree, the
// download worker whose reply comes back as WM_DEVICE_LIST_READY through the message bus,
// and view timer 2, which repeats the download every 10 s while the list is shown.
#pragma once

#include <memory>

#include "platform/ui/message_bus.h"
#include "platform/ui/timer_service.h"
#include "transfer_program/lan/associated_devices.h"
#include "transfer_program/lan/device_list_download.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"

class CAssociatedDeviceView {
 public:
  static constexpr UINT kDownloadTimer = 2;
  static constexpr DWORD kDownloadPeriodMs = 10000;

  // Registers its bus target; all references must outlive the object.
  CAssociatedDeviceView(TreeControl& tree, IDiscoveredDeviceList& discovered, ISyncAccount& account,
                        platform::ui::MessageBus& bus, platform::ui::TimerService& timers);
  ~CAssociatedDeviceView();  // kills the timer, ends the download, unregisters
  CAssociatedDeviceView(const CAssociatedDeviceView&) = delete;
  CAssociatedDeviceView& operator=(const CAssociatedDeviceView&) = delete;

  // The frame's associated-device mode, after the tree's items were deleted: the kept
  // records come back, a download starts and timer 2 runs.
  void ShowAssociatedDevices();
  // OnRefreshAssociatedDevices (commands 32799 and 32806; the frame's refresh).
  void OnRefreshAssociatedDevices();
  // The frame switched to another list: timer 2 stops.
  void LeaveAssociatedDevices();
  // The view closes.
  void ClearAssociatedDevices() { m_devices.ClearAssociatedDevices(); }

  CAssociatedDevices& Devices() { return m_devices; }
  CDeviceListDownload& Download() { return m_download; }
  platform::ui::TargetId Target() const { return m_target; }

 private:
  void StartTimer();

  CAssociatedDevices m_devices;
  platform::ui::MessageBus& m_bus;
  platform::ui::TimerService& m_timers;
  platform::ui::TargetId m_target = 0;
  LanBusViewSink m_sink;
  CDeviceListDownload m_download;
};
