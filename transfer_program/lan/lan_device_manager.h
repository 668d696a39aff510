// CLanDeviceManager: the engine of the program's local-network part. It follows the PC's
// address (the adapter watch), runs the discovery threads while the PC has one, and keeps
// the device links: one record per device heard, matched by its MAC address.
//
// Threads: the adapter watch; while running, the announcer, the scanner and the expiry
// ticker. The announcer and the scanner share one discovery socket. The link lock guards
// the link list and every link; it lives as long as the manager. Nothing is posted to
// the view while it is held.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/basic_stream.h"
#include "platform/net/discovery_socket.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/event.h"
#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/lan/service_protocol.h"

class CLanDeviceManager;

// One device heard on the local network. The transfer sides add their members.
struct device_link_tag {
  CLanDeviceManager* manager = nullptr;
  SYSTEMTIME lastHeard{};
  std::u16string name;
  std::u16string address;
  std::u16string mac;  // the key by which announcements find their link
  std::u16string state;
  std::u16string port;
  const char16_t* commandPort = u"9090";
  LONG pushState = 0;
  LONG receiveState = 2;  // idle
  platform::SOCKET pushCommandSocket = platform::INVALID_SOCKET;
  platform::SOCKET receiveDataSocket = platform::INVALID_SOCKET;
  platform::SOCKET pushDataSocket = platform::INVALID_SOCKET;
  platform::SOCKET receiveCommandSocket = platform::INVALID_SOCKET;
  BYTE known = 0;
};

// The most links kept; announcements of further devices are dropped.
inline constexpr size_t kMaxDeviceLinks = 256;

// String ids of the program's document templates.
enum : UINT {
  IDS_DEVICE_ADD = 104,
  IDS_PROTOCOL_AGREE = 105,
  IDS_PROTOCOL_REFUSE = 106,
  IDS_SERVICE_DOMAIN = 117,
  IDS_PROTOCOL_REQUEST = 121,
  IDS_DEVICE_REMOVE = 125,
  IDS_DEVICE_UPDATE = 126,
};

class CLanDeviceManager {
 public:
  // The manager keeps references to the sink, the shell and the adapter source.
  CLanDeviceManager(const LanConfig& config, const LanTiming& timing, ILanViewSink& view, ILanShell& shell,
                    ILanAdapterSource& adapters);
  ~CLanDeviceManager();
  CLanDeviceManager(const CLanDeviceManager&) = delete;
  CLanDeviceManager& operator=(const CLanDeviceManager&) = delete;

  // Starts the adapter watch (once; a second call while it runs does nothing).
  void StartAdapterWatch();
  // Ends the watch (it wakes at once), then stops the LAN part.
  void StopAdapterWatch();
  bool IsWatchRunning() const { return m_bWatchRunning.load(); }

  // Starts the LAN part on the address the watch stored (SetLocalAdapter). E_FAIL when a
  // thread cannot be started; E_UNEXPECTED without an address.
  HRESULT Start();
  // Stops the LAN part: unblocks and joins its threads, drops every link, frees the
  // address texts. Stopping a stopped part changes nothing.
  void Stop();
  // The adapter the next Start runs on (the watch calls it; tests too).
  void SetLocalAdapter(const AdapterChoice& adapter);
  std::u16string GetLocalAddress() const;
  std::u16string GetMacText() const;

  void LoadServiceDomain();
  // Posts WM_LAN_DEVICE_REMOVE with the address of every link; the links stay.
  void PostRemoveAllDevices();
  // The settings were confirmed: the next announcement says "Update".
  void SetInfoChanged() { m_bInfoChanged.store(1); }

  // One announcement from `source` (dotted). S_OK when handled; S_FALSE when dropped
  // (no active view, no document, a forged address, the link list full); E_OUTOFMEMORY.
  HRESULT OnDeviceDatagram(const char* text, size_t length, const std::string& source);
  // Drops at most one link not heard for more than the expiry time.
  void ExpireDeviceLinks();
  size_t GetLinkCount();
  // A copy of the link of that MAC (A-Z case folded); false when there is none.
  bool FindLink(const std::u16string& mac, device_link_tag* copy);

  // Every \ / : * ? ' < > | becomes '#'; the double quote stays.
  static void SanitizeFileName(std::u16string& name);

  // Documents (their byte forms are in protocol_text.h).
  static HRESULT CreateProtocolDocument(IServiceProtocol** document, UINT resourceId);
  static HRESULT CreateDeviceDocument(IServiceProtocol** document, UINT resourceId);
  // 0 when every byte was sent, 1 on failure; E_INVALIDARG for a null stream.
  static HRESULT SendProtocolDocument(IBasicStream* stream, platform::SOCKET s, DWORD pauseMs = 1000);
  // 1 when a document was cut out of the stream at its position and loaded (handed out
  // with one more reference, the position moved past it); 0 otherwise, position kept.
  static BOOL ParseProtocolDocument(IBasicStream* stream, IServiceProtocol** out, IServiceProtocol* document);
  // Appends one offered file to a REQUEST or an agreeing RESPONSE: a new `file` element
  // with the id, its NAME and its SIZE (the low 32 bits of the size, in decimal).
  static HRESULT AppendOfferedFile(IServiceProtocol* document, LPCWSTR id, LPCWSTR name, uint64_t size);
  // The readers of the command channel append what arrives to the stream and leave its
  // position where it was; a stream never grows past kMaxProtocolDocument (E_FAIL).
  // With the wait flag, the reply reader pauses, receives up to 4096 bytes, and repeats
  // while more are pending; the command reader receives until a wait of `timeoutMs` ends
  // without bytes. Both answer S_FALSE once the peer closed the connection (nothing more
  // will come), E_FAIL on a failed receive. Without the wait flag both receive once what
  // is pending (none: E_FAIL).
  static HRESULT ReadReplyBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s, DWORD pauseMs = 500);
  static HRESULT ReadCommandBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s, DWORD timeoutMs = 1000);
  // The announcement texts for the current address, name and MAC, with a terminating zero.
  HRESULT BuildAddAnnouncement(std::string* text);
  HRESULT BuildUpdateAnnouncement(std::string* text);
  HRESULT BuildRemoveAnnouncement(std::string* text);

 private:
  struct Post {
    UINT msg;
    std::unique_ptr<LanPayload> payload;
    LPARAM lParam;
  };

  void AdapterWatchThread();
  bool WatchPause(DWORD ms) { return m_watchStop.Wait(ms) != platform::WAIT_OBJECT_0; }
  void SendLocalDeviceInfoThread(uint32_t destination);
  void ScanNetWorkDevice();
  void TickThread();
  HRESULT BuildAnnouncement(UINT templateId, std::string* text);
  bool IsAccepted(uint16_t senderPort, std::string_view text) const;
  void Deliver(std::vector<Post>& posts);
  void Notice(const std::u16string& text);

  const LanConfig m_config;
  const LanTiming m_timing;
  ILanViewSink& m_view;
  ILanShell& m_shell;
  ILanAdapterSource& m_adapters;

  mutable std::mutex m_addressLock;  // the address fields, written by the watch
  std::string m_localAddressText;    // UTF-8, set by Start
  std::u16string m_localAddress;
  std::u16string m_macText;
  std::u16string m_receiveFolder;
  int m_ifindex = 0;
  in_addr m_netAddress{};
  std::u16string m_serviceDomain;

  platform::CriticalSection m_linkLock;
  std::vector<std::unique_ptr<device_link_tag>> m_links;

  std::atomic<int> m_bStop{0};
  std::atomic<int> m_bInfoChanged{0};
  bool m_bRunning = false;  // Start and Stop run on one thread at a time (the watch, then StopAdapterWatch)
  platform::DiscoverySocket m_discovery;
  LanThreadSet m_threads;

  platform::Event m_watchStop{true, false};
  std::thread m_watchThread;
  std::atomic<bool> m_bWatchRunning{false};
};
