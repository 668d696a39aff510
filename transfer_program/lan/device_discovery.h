// CDeviceDiscovery: finding the devices on the local network. The announcer broadcasts
// the PC's announcement, the scanner hears the devices' ones and keeps the device links
// up to date with them, and the expiry ticker drops links that went silent. The view
// learns of every link added, renamed, re-owned and removed, each named by its MAC and
// address as the links are keyed.
//
// Threads: the announcer, the scanner and the ticker, in the run's thread set; the
// announcer and the scanner share one discovery socket, opened by Start and closed by
// Close once they are joined. Lock rule: the links are read and changed under the link
// lock (device_links.h); the posts those changes make are collected under it and
// delivered after it is released. The service domain is set before the scanner starts.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/discovery_socket.h"
#include "transfer_program/lan/device_links.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_local_address.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_view_sink.h"

class CDeviceDiscovery {
 public:
  // Keeps references to everything it is given; `stop` ends the loops when set.
  CDeviceDiscovery(const LanConfig& config, const LanTiming& timing, ILanViewSink& view, ILanShell& shell,
                   CLanLocalAddress& local, CDeviceLinks& links, LanThreadSet& threads, const std::atomic<int>& stop);
  CDeviceDiscovery(const CDeviceDiscovery&) = delete;
  CDeviceDiscovery& operator=(const CDeviceDiscovery&) = delete;

  // The server domain that marks a device as known: the configured one, else the string table's.
  void LoadServiceDomain();
  bool HasServiceDomain() const { return !m_serviceDomain.empty(); }

  // Opens the discovery socket on the interface and starts the announcer and the scanner.
  // A socket that cannot be set up is reported and leaves both out (S_OK); E_FAIL when a
  // thread cannot be started.
  HRESULT Start(int ifindex, in_addr source);
  // Starts the expiry ticker; E_FAIL when it cannot be started.
  HRESULT StartExpiry();
  // Wakes the scanner (before the join), then closes the socket (after it).
  void Unblock() { m_socket.ShutdownReceive(); }
  void Close() { m_socket.Close(); }

  // The settings were confirmed: the next announcement says "Update".
  void SetInfoChanged() { m_bInfoChanged.store(1); }
  // Called with a device's address each time a link is listed (added, or back after its
  // "Remove"), on the thread that handled the announcement, without the link lock. Set
  // before the scanner starts.
  void SetLinkedHandler(std::function<void(const std::u16string&)> onLinked) { m_onLinked = std::move(onLinked); }
  // Called with the address and the connection of an offer nobody had answered whose link
  // went (to make room, or expired), without the link lock. Set before the scanner starts.
  void SetOfferDroppedHandler(std::function<void(const std::u16string&, LanConnectionRef)> onDropped) {
    m_onOfferDropped = std::move(onDropped);
  }

  // One announcement from `source` (dotted). S_OK when handled; S_FALSE when dropped
  // (no active view, no document, a forged address, no room: device_links.h); E_OUTOFMEMORY.
  HRESULT OnDeviceDatagram(const char* text, size_t length, const std::string& source);
  // Drops every link not heard for more than the expiry time, and every link kept after
  // its "Remove" whose transfer has ended.
  void ExpireDeviceLinks();
  // Posts WM_LAN_DEVICE_REMOVE with the address and MAC of every listed link; the links stay.
  void PostRemoveAllDevices();

  // The announcement texts for the current address, name and MAC, with a terminating zero.
  HRESULT BuildAddAnnouncement(std::string* text);
  HRESULT BuildUpdateAnnouncement(std::string* text);
  HRESULT BuildRemoveAnnouncement(std::string* text);

 private:
  // The view, reached only without the link lock.
  ILanViewSink& View() {
    m_links.AssertNotHeld();
    return m_view;
  }
  bool Running() { return !m_threads.StopRequested() && m_stop.load() == 0; }
  HRESULT BuildAnnouncement(UINT templateId, std::string* text);
  bool IsAccepted(uint16_t senderPort, std::string_view text) const;
  void SendLocalDeviceInfoThread(uint32_t destination);
  void ScanNetWorkDevice();
  void TickThread();
  struct DroppedOffer {
    std::u16string address;
    LanConnectionRef connection;
  };
  void Deliver(std::vector<LanViewPost>& posts);
  void Drop(std::vector<DroppedOffer>& offers);

  const LanConfig& m_config;
  const LanTiming& m_timing;
  ILanViewSink& m_view;
  ILanShell& m_shell;
  CLanLocalAddress& m_local;
  CDeviceLinks& m_links;
  LanThreadSet& m_threads;
  const std::atomic<int>& m_stop;

  platform::DiscoverySocket m_socket;
  std::atomic<int> m_bInfoChanged{0};
  std::u16string m_serviceDomain;
  std::function<void(const std::u16string&)> m_onLinked;
  std::function<void(const std::u16string&, LanConnectionRef)> m_onOfferDropped;
};
