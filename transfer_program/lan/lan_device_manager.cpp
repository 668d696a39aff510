#include "transfer_program/lan/lan_device_manager.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"

CLanDeviceManager::CLanDeviceManager(const LanConfig& config, const LanTiming& timing, ILanViewSink& view,
                                     ILanShell& shell, ILanAdapterSource& adapters)
    : m_config(config), m_timing(timing), m_view(view), m_shell(shell), m_adapters(adapters) {}

CLanDeviceManager::~CLanDeviceManager() {
  StopAdapterWatch();
  m_bStop.store(1);
  Stop();
}

// ---- Adapter watch

void CLanDeviceManager::StartAdapterWatch() {
  if (m_bWatchRunning.load()) return;
  m_watchStop.Reset();
  LoadServiceDomain();
  try {
    m_watchThread = std::thread([this] { AdapterWatchThread(); });
  } catch (const std::system_error&) {
    return;
  }
  m_bWatchRunning.store(true);
}

void CLanDeviceManager::StopAdapterWatch() {
  if (!m_bWatchRunning.load()) return;
  ShutdownThenJoin([this] { m_watchStop.Set(); }, m_watchThread);
  m_bStop.store(1);
  Stop();
  m_bWatchRunning.store(false);
}

void CLanDeviceManager::AdapterWatchThread() {
  AdapterWatchState state;
  std::vector<platform::Ipv4Adapter> adapters;
  while (m_watchStop.Wait(0) != platform::WAIT_OBJECT_0) {
    if (!m_adapters.ListAdapters(adapters)) {
      if (!WatchPause(m_timing.watchRetry)) break;
      continue;
    }
    AdapterChoice choice;
    const bool chosen = ChooseAdapter(adapters, m_config.adapter, &choice);
    switch (NextWatchAction(state, chosen ? &choice : nullptr)) {
      case WatchAction::Start:
        SetLocalAdapter(choice);
        m_bStop.store(0);
        Start();
        break;
      case WatchAction::Restart:
        m_bStop.store(1);
        if (!WatchPause(m_timing.restartPause)) return;
        PostRemoveAllDevices();
        Stop();
        if (!WatchPause(m_timing.restartPause)) return;
        SetLocalAdapter(choice);
        m_bStop.store(0);
        Start();
        break;
      case WatchAction::Stop:
        m_bStop.store(1);
        if (!WatchPause(m_timing.restartPause)) return;
        PostRemoveAllDevices();
        Stop();
        if (!WatchPause(m_timing.restartPause)) return;
        continue;
      case WatchAction::None:
        break;
    }
    if (!WatchPause(m_timing.watchCycle)) break;
  }
}

void CLanDeviceManager::SetLocalAdapter(const AdapterChoice& adapter) {
  std::lock_guard<std::mutex> hold(m_addressLock);
  m_localAddress = platform::Utf8ToUtf16(adapter.address);
  m_macText = adapter.mac;
  m_ifindex = adapter.ifindex;
  m_netAddress = adapter.netAddress;
}

std::u16string CLanDeviceManager::GetLocalAddress() const {
  std::lock_guard<std::mutex> hold(m_addressLock);
  return m_localAddress;
}

std::u16string CLanDeviceManager::GetMacText() const {
  std::lock_guard<std::mutex> hold(m_addressLock);
  return m_macText;
}

void CLanDeviceManager::LoadServiceDomain() {
  m_serviceDomain = !m_config.serviceDomain.empty() ? m_config.serviceDomain
                                                    : platform::LoadResourceString("parcelwing", IDS_SERVICE_DOMAIN);
}

// ---- Start and stop

HRESULT CLanDeviceManager::Start() {
  if (m_bRunning) return S_OK;
  int ifindex;
  in_addr source;
  {
    std::lock_guard<std::mutex> hold(m_addressLock);
    if (m_localAddress.empty()) return E_UNEXPECTED;
    m_localAddressText = platform::Utf16ToUtf8(m_localAddress);
    ifindex = m_ifindex;
    source = m_netAddress;
    const std::u16string folder = m_shell.ReceiveFolder();
    if (!folder.empty()) m_receiveFolder = folder;
  }
  if (m_serviceDomain.empty()) LoadServiceDomain();
  if (m_defaultFileName.empty()) m_defaultFileName = platform::LoadResourceString("parcelwing", IDS_DEFAULT_FILE_NAME);
  m_bRunning = true;

  // The data listener first, then discovery, then the command listener, as their threads
  // start; a listener that cannot be set up is reported and left out until the next Start.
  if (OpenListener(m_config.dataPort, 100, u"CreateSocketPerPort", &m_dataListener, &m_boundDataPort) &&
      !m_threads.Start([this] { CreateSocketPerPort(); })) {
    return E_FAIL;
  }

  // The announcer and the scanner share one socket; a failure to set it up is reported
  // once and leaves both out until the next Start.
  const platform::DiscoveryStep step = m_discovery.Open(m_config.discoveryPort, ifindex, source, m_timing.socketTimeout);
  if (step != platform::DiscoveryStep::Opened) {
    const DWORD error = platform::GetLastError();
    LPCWSTR format = u"ScanNetWorkDevice: socket() failed = %d";
    switch (step) {
      case platform::DiscoveryStep::ReuseFailed: format = u"ScanNetWorkDevice: setsockopt-SO_REUSEADDR failed = %d"; break;
      case platform::DiscoveryStep::TimeoutFailed: format = u"ScanNetWorkDevice: setsockopt-SO_RCVTIMEO failed = %d"; break;
      case platform::DiscoveryStep::BroadcastFailed:
        format = u"SendLocalDeviceInfoThread: setsockopt-SO_BROADCAST failed = %d";
        break;
      case platform::DiscoveryStep::PacketInfoFailed: format = u"ScanNetWorkDevice: setsockopt-IP_PKTINFO failed = %d"; break;
      case platform::DiscoveryStep::BindFailed: format = u"ScanNetWorkDevice: bind failed = %d"; break;
      default: break;
    }
    Notice(platform::Format(format, static_cast<int>(error)));
  } else {
    uint32_t destination = 0;
    if (!ResolveBroadcastDestination(m_config, &destination)) {
      Notice(u"SendLocalDeviceInfoThread: broadcast destination refused");
    } else if (!m_threads.Start([this, destination] { SendLocalDeviceInfoThread(destination); })) {
      return E_FAIL;
    }
    if (!m_threads.Start([this] { ScanNetWorkDevice(); })) return E_FAIL;
  }
  if (OpenListener(m_config.commandPort, SOMAXCONN, u"ListenTCPCommand", &m_commandListener, &m_boundCommandPort) &&
      !m_threads.Start([this] { ListenTCPCommand(); })) {
    return E_FAIL;
  }
  if (!m_threads.Start([this] { TickThread(); })) return E_FAIL;
  return S_OK;
}

void CLanDeviceManager::Stop() {
  m_threads.RequestStop();
  m_discovery.ShutdownReceive();
  platform::ShutdownSocket(m_commandListener.Get());
  platform::ShutdownSocket(m_dataListener.Get());
  m_threads.Join();
  m_commandReaders.StopAll();
  m_discovery.Close();
  m_commandListener.Reset();
  m_dataListener.Reset();
  m_boundDataPort.store(0);
  m_boundCommandPort.store(0);
  // The listeners have ended, so no transfer starts from the network any more; once the
  // links are gone none starts from a dialog either. Then the running ones are cancelled.
  {
    platform::AutoLock hold(m_linkLock);
    m_links.clear();
    m_currentReceiveFolder.clear();
  }
  m_transfers.StopAll();
  {
    std::lock_guard<std::mutex> hold(m_addressLock);
    m_localAddressText.clear();
    m_localAddress.clear();
    m_macText.clear();
    m_receiveFolder.clear();
  }
  m_bRunning = false;
}

void CLanDeviceManager::PostRemoveAllDevices() {
  if (!m_view.IsViewActive()) return;
  std::vector<Post> posts;
  {
    platform::AutoLock hold(m_linkLock);
    for (const auto& link : m_links) {
      auto record = std::make_unique<discover_devices_tag>();
      record->address = link->address;
      posts.push_back({WM_LAN_DEVICE_REMOVE, std::move(record), 0});
    }
  }
  Deliver(posts);
}

void CLanDeviceManager::Deliver(std::vector<Post>& posts) {
  for (auto& p : posts) m_view.Post(p.msg, std::move(p.payload), p.lParam);
  posts.clear();
}

void CLanDeviceManager::Notice(const std::u16string& text) { m_view.Notice(text); }

size_t CLanDeviceManager::GetLinkCount() {
  platform::AutoLock hold(m_linkLock);
  return m_links.size();
}

bool CLanDeviceManager::FindLink(const std::u16string& mac, device_link_tag* copy) {
  platform::AutoLock hold(m_linkLock);
  for (const auto& link : m_links) {
    if (platform::IEquals(link->mac, mac)) {
      *copy = *link;
      return true;
    }
  }
  return false;
}

void CLanDeviceManager::SanitizeFileName(std::u16string& name) {
  static constexpr std::u16string_view kForbidden = u"\\/:*?'<>|";
  for (char16_t& c : name) {
    if (kForbidden.find(c) != std::u16string_view::npos) c = u'#';
  }
}
