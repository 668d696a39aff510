#include "transfer_program/lan/device_discovery.h"

#include <arpa/inet.h>

#include <chrono>
#include <thread>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "common/xml/xml_safe_text.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/res/string_table.h"
#include "transfer_program/lan/lan_documents.h"
#include "transfer_program/lan/sender_rate.h"
#include "transfer_program/lan/service_device.h"

namespace {

// The sender port of phones that announce from a port of their own.
constexpr uint16_t kPhoneAnnouncePort = 9999;

// A value of the announcement, or empty when the element is absent.
std::u16string ReadValue(IServiceProtocol* document, DWORD id, bool* present = nullptr) {
  OutText text;
  const bool found = SUCCEEDED(document->GetString(id, nullptr, &text.pszText, &text.cchText));
  if (present) *present = found;
  return found ? text.Str() : std::u16string();
}

std::unique_ptr<discover_devices_tag> MakeRecord(const std::u16string& address, const std::u16string& mac,
                                                 const std::u16string& name, const std::u16string& state,
                                                 const std::u16string& port, const std::u16string& type,
                                                 const std::u16string& deviceId, BYTE known) {
  auto record = std::make_unique<discover_devices_tag>();
  record->address = address;
  record->mac = mac;
  record->name = name;
  record->state = state;
  record->port = port;
  record->type = type;
  record->deviceId = deviceId;
  record->known = known;
  return record;
}

// The REMOVE of a link that went without an announcement of its own (expiry, room made,
// the PC's address changed): only its address and MAC, known 0.
LanViewPost RemovePost(const std::u16string& address, const std::u16string& mac) {
  auto record = std::make_unique<discover_devices_tag>();
  record->address = address;
  record->mac = mac;
  return LanDeviceMessage{WM_LAN_DEVICE_REMOVE, std::move(record), 0}.Pack();
}

}  // namespace

CDeviceDiscovery::CDeviceDiscovery(const LanConfig& config, const LanTiming& timing, ILanViewSink& view,
                                   ILanShell& shell, CLanLocalAddress& local, CDeviceLinks& links,
                                   LanThreadSet& threads, const std::atomic<int>& stop)
    : m_config(config),
      m_timing(timing),
      m_view(view),
      m_shell(shell),
      m_local(local),
      m_links(links),
      m_threads(threads),
      m_stop(stop) {}

void CDeviceDiscovery::LoadServiceDomain() {
  m_serviceDomain = !m_config.serviceDomain.empty() ? m_config.serviceDomain
                                                    : platform::LoadResourceString("parcelwing", IDS_SERVICE_DOMAIN);
}

// ---- Start

HRESULT CDeviceDiscovery::Start(int ifindex, in_addr source) {
  // The announcer and the scanner share one socket; a failure to set it up is reported
  // once and leaves both out until the next Start.
  const platform::DiscoveryStep step = m_socket.Open(m_config.discoveryPort, ifindex, source, m_timing.socketTimeout);
  if (step != platform::DiscoveryStep::Opened) {
    const DWORD error = platform::GetLastError();
    LPCWSTR format = u"ScanNetWorkDevice: socket() failed = %d";
    switch (step) {
      case platform::DiscoveryStep::ReuseFailed:
        format = u"ScanNetWorkDevice: setsockopt-SO_REUSEADDR failed = %d";
        break;
      case platform::DiscoveryStep::TimeoutFailed:
        format = u"ScanNetWorkDevice: setsockopt-SO_RCVTIMEO failed = %d";
        break;
      case platform::DiscoveryStep::BroadcastFailed:
        format = u"SendLocalDeviceInfoThread: setsockopt-SO_BROADCAST failed = %d";
        break;
      case platform::DiscoveryStep::PacketInfoFailed:
        format = u"ScanNetWorkDevice: setsockopt-IP_PKTINFO failed = %d";
        break;
      case platform::DiscoveryStep::BindFailed:
        format = u"ScanNetWorkDevice: bind failed = %d";
        break;
      default:
        break;
    }
    View().Notice(platform::Format(format, static_cast<int>(error)));
    return S_OK;
  }
  uint32_t destination = 0;
  if (!ResolveBroadcastDestination(m_config, &destination)) {
    View().Notice(u"SendLocalDeviceInfoThread: broadcast destination refused");
  } else if (!m_threads.Start([this, destination] { SendLocalDeviceInfoThread(destination); })) {
    return E_FAIL;
  }
  return m_threads.Start([this] { ScanNetWorkDevice(); }) ? S_OK : E_FAIL;
}

HRESULT CDeviceDiscovery::StartExpiry() {
  return m_threads.Start([this] { TickThread(); }) ? S_OK : E_FAIL;
}

// ---- Announcements

HRESULT CDeviceDiscovery::BuildAnnouncement(UINT templateId, std::string* text) {
  if (!text) return E_INVALIDARG;
  platform::ComPtr<IServiceProtocol> document;
  HRESULT hr = CLanDocuments::CreateDeviceDocument(document.Put(), templateId);
  if (FAILED(hr)) return hr;
  std::u16string address, mac;
  m_local.AddressAndMac(&address, &mac);
  const std::u16string name = m_shell.ComputerDisplayName();
  // Setter failures leave the value out, as a template without it would.
  document->SetString(DEVICE_NAME, nullptr, XmlSafeText(name).c_str());
  document->SetString(DEVICE_IP_ADDRESS, nullptr, address.c_str());
  document->SetString(DEVICE_MAC_ADDRESS, nullptr, mac.c_str());
  document->SetInt(DEVICE_MAX_REFRESH_TIME, nullptr, 1000);
  document->SetString(DEVICE_PORT, nullptr, u"9025");
  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(0))) return E_OUTOFMEMORY;
  hr = document->SaveToStream(stream.Get());
  if (FAILED(hr)) return hr;
  const DWORD length = static_cast<DWORD>(stream->GetLength());
  std::string bytes(length + 1, '\0');
  stream->Seek(0, STREAM_SEEK_BEGIN);
  if (stream->Read(bytes.data(), length) != length) return E_FAIL;
  *text = std::move(bytes);
  return S_OK;
}

HRESULT CDeviceDiscovery::BuildAddAnnouncement(std::string* text) { return BuildAnnouncement(IDS_DEVICE_ADD, text); }
HRESULT CDeviceDiscovery::BuildUpdateAnnouncement(std::string* text) {
  return BuildAnnouncement(IDS_DEVICE_UPDATE, text);
}
HRESULT CDeviceDiscovery::BuildRemoveAnnouncement(std::string* text) {
  return BuildAnnouncement(IDS_DEVICE_REMOVE, text);
}

void CDeviceDiscovery::SendLocalDeviceInfoThread(uint32_t destination) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(m_config.discoveryPort);
  to.sin_addr.s_addr = destination;
  // The text goes out without its terminating zero.
  auto send = [&](const std::string& text) {
    if (text.size() > 1) m_socket.SendTo(to, text.data(), text.size() - 1);
  };
  std::string text;
  BuildAddAnnouncement(&text);
  while (Running()) {
    if (m_bInfoChanged.exchange(0) == 1) BuildUpdateAnnouncement(&text);
    send(text);
    if (!m_threads.Pause(m_timing.announceInterval)) break;
  }
  std::string remove;
  BuildRemoveAnnouncement(&remove);
  for (int i = 0; i < 5; ++i) {
    send(remove);
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.removeRepeatPause));
  }
}

// ---- Scanner

bool CDeviceDiscovery::IsAccepted(uint16_t senderPort, std::string_view text) const {
  if (senderPort == m_config.discoveryPort || senderPort == kPhoneAnnouncePort) return true;
  return text.find(std::to_string(m_config.discoveryPort)) != std::string_view::npos;
}

// Every waiting datagram is read at once: the socket's own wait is the scanner's only
// pause, so the announcements of many devices never queue behind one another. Each device
// has its announcements handled at a bounded rate (sender_rate.h), so a flood is dropped
// unparsed and delays no other device. Only what could be the device's own announcement
// spends its budget: a datagram that is not accepted spends nothing, and junk, other MACs
// and "Remove" texts from its address spend buckets of their own.
void CDeviceDiscovery::ScanNetWorkDevice() {
  const std::string localAddress = m_local.AddressText();
  CAnnouncementRate rate(m_timing.senderInterval);
  char buffer[1500];
  while (Running()) {
    sockaddr_in from{};
    const int n = m_socket.ReceiveFrom(buffer, sizeof(buffer), &from);
    if (n == platform::DiscoverySocket::kShutDown) break;
    if (n == platform::DiscoverySocket::kTimedOut || n == platform::DiscoverySocket::kOtherInterface) continue;
    if (n < 0) {
      if (!m_threads.Pause(m_timing.errorPause)) break;
      continue;
    }
    char sender[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender));
    // The PC hears its own broadcasts.
    if (localAddress == sender) continue;
    std::string_view text(buffer, static_cast<size_t>(n));
    text = text.substr(0, text.find('\0'));
    if (text.empty() || !IsAccepted(ntohs(from.sin_port), text)) continue;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    if (!rate.Take(from.sin_addr.s_addr, ClaimedDeviceKey(text, sender),
                   uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()))) {
      continue;
    }
    OnDeviceDatagram(text.data(), text.size(), sender);
  }
}

// ---- One announcement

HRESULT CDeviceDiscovery::OnDeviceDatagram(const char* text, size_t length, const std::string& source) {
  if (!text) return E_INVALIDARG;
  if (!View().IsViewActive()) return S_FALSE;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  const std::string_view bytes = std::string_view(text, length).substr(0, std::string_view(text, length).find('\0'));
  if (bytes.empty()) return S_FALSE;

  auto stream = platform::ComPtr<CStreamBuffer>::Attach(new (std::nothrow) CStreamBuffer);
  if (!stream || FAILED(stream->InitData(static_cast<DWORD>(bytes.size())))) return E_OUTOFMEMORY;
  if (stream->Write(bytes.data(), static_cast<DWORD>(bytes.size())) != bytes.size()) return E_OUTOFMEMORY;
  stream->Seek(0, STREAM_SEEK_BEGIN);
  auto device = platform::ComPtr<CServiceDevice>::Attach(new (std::nothrow) CServiceDevice);
  if (!device) return E_OUTOFMEMORY;
  platform::ComPtr<IServiceProtocol> document;
  if (!CLanDocuments::ParseProtocolDocument(stream.Get(), document.Put(), device.Get())) return S_FALSE;

  const std::u16string name = ReadValue(document.Get(), DEVICE_NAME);
  const std::u16string address = ReadValue(document.Get(), DEVICE_IP_ADDRESS);
  const std::u16string mac = ReadValue(document.Get(), DEVICE_MAC_ADDRESS);
  const std::u16string state = ReadValue(document.Get(), DEVICE_STATE);
  const std::u16string port = ReadValue(document.Get(), DEVICE_PORT);
  const std::u16string type = ReadValue(document.Get(), DEVICE_TYPE);
  bool present = false;
  std::u16string deviceId = ReadValue(document.Get(), DEVICE_ID, &present);
  if (!present) deviceId = u"unknown";
  std::u16string server = ReadValue(document.Get(), DEVICE_SERVER, &present);
  if (!present) server = u"unknown";
  const std::u16string userName = ReadValue(document.Get(), DEVICE_USER_NAME);

  // The PC later connects to, and trusts, the announced address: it must be the sender's.
  if (address != platform::Utf8ToUtf16(source)) return S_FALSE;

  const BYTE known = !userName.empty() && server == m_serviceDomain ? 1 : 0;
  const bool removing = platform::IEquals(state, u"Remove");
  auto record = [&] { return MakeRecord(address, mac, name, state, port, type, deviceId, known); };

  std::vector<LanViewPost> posts;
  std::vector<DroppedOffer> dropped;
  const int64_t nowMs = LinkClockMs();
  bool linked = false;
  HRESULT hr = S_OK;
  {
    platform::AutoLock hold(m_links.Lock());
    // A device is its MAC at its address (the announced address is the sender's): two
    // devices that announce one MAC are two links, and none can rename or remove another's.
    if (device_link_tag* found = m_links.FindByMacAndAddressLocked(mac, address)) {
      device_link_tag& link = *found;
      if (link.known != known) {
        link.known = known;
        posts.push_back(LanDeviceOwnerMessage{address + u"%" + deviceId, known != 0, mac}.Pack());
      }
      if (removing) {
        // The link leaves the list and keeps its place until it is stale and its transfer
        // has ended (device_links.h): a "Remove" in the device's name (forged or not) loses
        // no offer and frees no place that the device's next announcement still needs.
        if (!link.removed) posts.push_back(LanDeviceMessage{WM_LAN_DEVICE_REMOVE, record(), known}.Pack());
        link.removed = true;
      } else if (link.removed) {
        // Back after its "Remove": listed again, with the name it announces now.
        link.removed = false;
        link.name = name;
        link.lastHeard = now;
        link.heardMs = nowMs;
        posts.push_back(LanDeviceMessage{WM_LAN_DEVICE_ADD, record(), known}.Pack());
        linked = true;
      } else if (platform::IEquals(name, link.name)) {
        link.lastHeard = now;
        link.heardMs = nowMs;
      } else {
        link.name = name;
        posts.push_back(LanDeviceMessage{WM_LAN_DEVICE_RENAME, record(), known}.Pack());
      }
    } else if (!removing) {
      std::vector<EvictedLink> evicted;
      device_link_tag* link = nullptr;
      if (m_links.MakeRoomLocked(address, nowMs, &evicted)) link = m_links.AddLocked();
      for (EvictedLink& gone : evicted) {
        if (gone.listed) posts.push_back(RemovePost(gone.address, gone.mac));
        if (gone.unansweredOffer) dropped.push_back({gone.address, std::move(gone.unansweredOffer)});
      }
      if (link) {
        link->lastHeard = now;
        link->heardMs = link->linkedMs = nowMs;
        link->name = name;
        link->address = address;
        link->mac = mac;
        link->state = state;
        link->port = port;
        link->known = known;
        posts.push_back(LanDeviceMessage{WM_LAN_DEVICE_ADD, record(), known}.Pack());
        linked = true;
      } else {
        hr = S_FALSE;
      }
    }
  }
  Deliver(posts);
  Drop(dropped);
  Deliver(posts);
  if (linked && m_onLinked) m_onLinked(address);
  return hr;
}

// ---- Expiry

void CDeviceDiscovery::TickThread() {
  while (m_threads.Pause(m_timing.expiryTick) && m_stop.load() == 0) ExpireDeviceLinks();
}

void CDeviceDiscovery::ExpireDeviceLinks() {
  if (!View().IsViewActive()) return;
  SYSTEMTIME now;
  platform::GetLocalTime(&now);
  const int64_t nowSeconds = LinkSeconds(now);
  const int64_t nowMs = LinkClockMs();
  std::vector<LanViewPost> posts;
  std::vector<DroppedOffer> dropped;
  {
    platform::AutoLock hold(m_links.Lock());
    // Every expired link goes at this tick, and every link kept after its "Remove" that is
    // stale and whose transfer has ended (it left the list with its "Remove").
    std::vector<const device_link_tag*> going;
    for (const auto& link : m_links.ListLocked()) {
      const bool expired = nowSeconds - LinkSeconds(link->lastHeard) > static_cast<int64_t>(m_timing.expirySeconds);
      const bool stale = nowMs - link->heardMs > kStaleLinkMs;
      if (link->removed && (expired || (stale && !link->HasTransfer()))) {
        going.push_back(link.get());
      } else if (expired) {
        posts.push_back(RemovePost(link->address, link->mac));
        going.push_back(link.get());
      }
    }
    for (const device_link_tag* link : going) {
      const std::u16string address = link->address;
      if (LanConnectionRef offer = m_links.EraseLocked(link)) dropped.push_back({address, std::move(offer)});
    }
  }
  Deliver(posts);
  Drop(dropped);
}

// ---- Posts

void CDeviceDiscovery::PostRemoveAllDevices() {
  if (!View().IsViewActive()) return;
  std::vector<LanViewPost> posts;
  {
    platform::AutoLock hold(m_links.Lock());
    for (const auto& link : m_links.ListLocked()) {
      if (!link->removed) posts.push_back(RemovePost(link->address, link->mac));
    }
  }
  Deliver(posts);
}

void CDeviceDiscovery::Drop(std::vector<DroppedOffer>& offers) {
  m_links.AssertNotHeld();
  for (DroppedOffer& offer : offers) {
    if (m_onOfferDropped) m_onOfferDropped(offer.address, std::move(offer.connection));
  }
  offers.clear();
}

void CDeviceDiscovery::Deliver(std::vector<LanViewPost>& posts) {
  for (auto& p : posts) View().Post(std::move(p));
  posts.clear();
}
