#include "transfer_program/lan/lan_device_manager.h"

CLanDeviceManager::CLanDeviceManager(const LanConfig& config, const LanTiming& timing, ILanViewSink& view,
                                     ILanShell& shell, ILanAdapterSource& adapters)
    : m_config(config),
      m_timing(timing),
      m_shell(shell),
      m_adapters(adapters),
      m_links(this),
      m_discovery(m_config, m_timing, view, shell, m_local, m_links, m_threads, m_bStop),
      m_push(m_config, m_timing, view, m_links, m_transfers),
      m_receive(m_config, m_timing, view, m_local, m_links, m_threads, m_transfers, m_bStop) {
  // A pending offer is taken up as soon as its device is linked.
  m_discovery.SetLinkedHandler([this](const std::u16string& address) { m_receive.OnDeviceLinked(address); });
  // An offer whose link gave its place, or expired, is refused.
  m_discovery.SetOfferDroppedHandler([this](const std::u16string& address, LanConnectionRef connection) {
    m_receive.OnOfferDropped(address, std::move(connection));
  });
}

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

// ---- Start and stop

HRESULT CLanDeviceManager::Start() {
  if (m_bRunning) return S_OK;
  int ifindex;
  in_addr source;
  if (!m_local.BeginRun(m_shell, &ifindex, &source)) return E_UNEXPECTED;
  if (!m_discovery.HasServiceDomain()) m_discovery.LoadServiceDomain();
  m_receive.LoadDefaultFileName();
  m_bRunning = true;

  // The data listener first, then discovery, then the command listener, as their threads
  // start; a listener or a socket that cannot be set up is reported and left out until
  // the next Start.
  HRESULT hr = m_receive.StartDataListener();
  if (SUCCEEDED(hr)) hr = m_discovery.Start(ifindex, source);
  if (SUCCEEDED(hr)) hr = m_receive.StartCommandListener();
  if (SUCCEEDED(hr)) hr = m_discovery.StartExpiry();
  return hr;
}

void CLanDeviceManager::Stop() {
  m_threads.RequestStop();
  m_discovery.Unblock();
  m_receive.Unblock();
  m_threads.Join();
  m_receive.Close();
  m_discovery.Close();
  // The listeners have ended, so no transfer starts from the network any more; once the
  // links are gone none starts from a dialog either. Then the running ones are cancelled.
  {
    platform::AutoLock hold(m_links.Lock());
    m_links.ClearLocked();
    m_receive.ClearReceiveFolderLocked();
  }
  m_transfers.StopAll();
  m_local.Clear();
  m_bRunning = false;
}
