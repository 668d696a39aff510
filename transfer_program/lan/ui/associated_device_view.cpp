/*
 * Connects the associated-device list to the message bus and the timer service. The constructor
 * registers a bus target whose handler passes the device-list reply body to the list. The download
 * worker posts through a sink that always resolves to that target. Showing or refreshing starts a
 * download and then the repeating timer, and leaving the list kills the timer.
 */
#include "transfer_program/lan/ui/associated_device_view.h"

CAssociatedDeviceView::CAssociatedDeviceView(TreeControl& tree, IDiscoveredDeviceList& discovered,
                                             ISyncAccount& account, platform::ui::MessageBus& bus,
                                             platform::ui::TimerService& timers)
    : m_devices(tree, discovered),
      m_bus(bus),
      m_timers(timers),
      m_target(bus.Register([this](platform::ui::Message& message) -> LRESULT {
        if (message.msg != DeviceListReadyMessage::kId) return 0;
        auto* carried = dynamic_cast<LanBusPayload*>(message.payload.get());
        // A missing payload, or a record that does not unpack, still reaches the list, as an empty
        // body.
        const DeviceListBody* reply = carried ? DeviceListReadyMessage::Unpack(carried->Record()) : nullptr;
        return m_devices.OnDeviceListReady(reply ? std::string_view(reply->body) : std::string_view());
      })),
      m_sink(bus, [this] { return m_target; }, nullptr),
      m_download(m_sink, account) {}

CAssociatedDeviceView::~CAssociatedDeviceView() {
  // The timer goes first, since its callback starts the very download that is cancelled next.
  m_timers.Kill(this, kDownloadTimer);
  m_download.Cancel();
  m_bus.Unregister(m_target);  // a reply still queued is dropped with its body
}

void CAssociatedDeviceView::StartTimer() {
  m_timers.Set(this, kDownloadTimer, kDownloadPeriodMs, [this] { m_download.Start(); });
}

void CAssociatedDeviceView::ShowAssociatedDevices() {
  m_devices.ShowKeptDevices();
  m_download.Start();
  StartTimer();
}

void CAssociatedDeviceView::OnRefreshAssociatedDevices() {
  // Killing before StartTimer makes the next timed download come a full period after this manual
  // one.
  m_timers.Kill(this, kDownloadTimer);
  m_devices.RefreshTree();
  m_download.Start();
  StartTimer();
}

void CAssociatedDeviceView::LeaveAssociatedDevices() { m_timers.Kill(this, kDownloadTimer); }
