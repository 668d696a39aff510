// CLanDeviceManager: the engine of the program's local-network part. It follows the PC's
// address (the adapter watch), runs the discovery threads while the PC has one, and keeps
// the device links: one record per device heard, matched by its MAC address.
//
// Threads: the adapter watch; while running, the announcer, the scanner, the expiry
// ticker, the command listener and the data listener; one worker per push and one per
// receive. The announcer and the scanner share one discovery socket. The link lock guards
// the link list and every link; it lives as long as the manager. Nothing is posted to
// the view or a dialog, and no socket is used, while it is held.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/basic_stream.h"
#include "platform/net/discovery_socket.h"
#include "platform/sync/critical_section.h"
#include "platform/sync/thread_event.h"
#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_service_protocol.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_view_sink.h"

class CLanDeviceManager;

// One device heard on the local network, with the push and receive sides of its link.
struct device_link_tag {
  CLanDeviceManager* manager = nullptr;
  SYSTEMTIME lastHeard{};
  std::u16string name;
  std::u16string address;
  std::u16string mac;  // the key by which announcements find their link
  std::u16string state;
  std::u16string port;
  const char16_t* commandPort = u"9090";
  BYTE known = 0;

  // Push: 0 idle, 2 request sent and waiting, 1 sending.
  LONG pushState = 0;
  std::shared_ptr<CPushSession> push;

  // Receive: 2 idle, 0 offer shown, 1 receiving.
  LONG receiveState = 2;
  // The answer to the offer: none yet, being sent, sent. Data is accepted only once sent.
  enum : BYTE { AGREE_NONE, AGREE_SENDING, AGREE_SENT };
  BYTE agree = AGREE_NONE;
  std::vector<receive_file_tag> receiveFiles;
  std::u16string senderFolder;  // the folder component of the offer's sender
  LanConnectionRef receiveCommand;
  LanConnectionRef receiveData;
  LanConnectionRef parkedData;  // a data connection that came while the answer was going out
  std::shared_ptr<ILanProgressSink> receiveProgress;
};

// The most links kept; announcements of further devices are dropped.
inline constexpr size_t kMaxDeviceLinks = 256;

// String ids of the program's document templates.
enum : UINT {
  IDS_DEVICE_ADD = 104,
  IDS_PROTOCOL_AGREE = 105,
  IDS_PROTOCOL_REFUSE = 106,
  IDS_DEFAULT_FILE_NAME = 115,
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
  // ---- Pushing files to a device (lan_push.cpp)

  // The full paths of the files the next push offers.
  void SetPushFileList(const std::vector<std::u16string>& paths);
  // Offers the files to the device of that address; `progress` gets WM_LAN_SEND_PROGRESS.
  // The connection, the REQUEST, the wait for the answer and the data run on a worker.
  // S_OK when the offer is on its way or there was nothing to offer; E_FAIL (and a
  // notice) when the device is busy or unknown, or the worker cannot start.
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress);
  // The user cancelled: the link's push ends at once, its connections are shut.
  void StopPushToDevice(const std::u16string& address);
  // A connected TCP socket to the address and port, after up to the configured attempts;
  // INVALID_SOCKET. `pause` waits between attempts and answers false to give up.
  static platform::SOCKET ConnectToDevice(const std::string& address, WORD port, const LanTiming& timing,
                                          const std::function<bool(DWORD)>& pause);
  // The PC's name in every REQUEST: "ComputerName" of the program's settings key, which
  // is made with the host name when missing; the host name when it cannot be read.
  static HRESULT GetRequestPcName(std::u16string* name);
  // A copy of the push state of the link at that address; false when there is none.
  bool GetPushState(const std::u16string& address, LONG* state);

  // ---- Receiving files from a device (lan_receive.cpp)

  // 1 when the link of that address exists and is not receiving.
  BOOL CanAnswerRequest(const std::u16string& address);
  // Agrees to the link's offer; `progress` gets WM_LAN_RECEIVE_PROGRESS. 0 when the
  // RESPONSE went out, 1 when it could not be sent (the command connection is closed),
  // E_FAIL without an offer to answer or without a data listener, or a document
  // operation's failure.
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress);
  // Refuses the link's offer, or ends its transfer when files are arriving.
  HRESULT SendRefuseResponse(const std::u16string& address);
  // The folder of the last offer: the receive folder and the sender's folder.
  std::u16string GetReceiveFolder();
  // The data port the agreeing RESPONSE announces and the command port the PC listens on,
  // as bound (a configured 0 takes any free port); 0 while stopped.
  WORD GetDataPort() const { return m_boundDataPort.load(); }
  WORD GetCommandPort() const { return m_boundCommandPort.load(); }
  // A copy of the receive side of the link at that address; false when there is none.
  bool GetReceiveState(const std::u16string& address, LONG* state, size_t* files = nullptr);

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
  device_link_tag* FindLinkByAddressLocked(const std::u16string& address);

  // Push.
  void PushWorker(std::shared_ptr<CPushSession> session);
  HRESULT SendFileRequest(CPushSession& session, platform::SOCKET s);
  enum class ReplyEnd { Accepted, Refused, NoAnswer, Failed, Stopped };
  ReplyEnd WaitForReply(CPushSession& session, WORD* dataPort);
  void UploadFiles(CPushSession& session, WORD dataPort);
  void ReleasePush(const std::shared_ptr<CPushSession>& session);

  // Receive.
  bool OpenListener(WORD port, int backlog, LPCWSTR routine, platform::UniqueSocket* listener,
                    std::atomic<WORD>* bound);
  void ListenTCPCommand();
  void HandleCommandConnection(const LanConnectionRef& connection, const std::u16string& peer);
  // Answers an offer with the refusal and tells the user which device was refused and why
  // (`device` empty: the link's name, else the address).
  void RefuseOffer(const std::u16string& address, const LanConnectionRef& connection, std::u16string device,
                   OfferRefusal why);
  void OnFileRequest(const std::u16string& address, IServiceProtocol* request, LanConnectionRef connection);
  void CreateSocketPerPort();
  void OnDataConnection(platform::UniqueSocket connection, const std::u16string& peer);
  bool StartDownload(device_link_tag& link, LanConnectionRef data);
  void DownLoadFileThread(std::u16string address, std::vector<receive_file_tag> files, std::u16string sender,
                          LanConnectionRef data, std::shared_ptr<ILanProgressSink> progress);
  void ReleaseTransferLocked(device_link_tag& link);
  // Releases the link's transfer when it is still the one on that data connection.
  void ReleaseTransfer(const std::u16string& address, const LanConnectionRef& data);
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

  // Direct transfer.
  std::mutex m_pushListLock;
  std::vector<std::u16string> m_pushFileList;
  std::u16string m_currentReceiveFolder;  // under the link lock
  std::u16string m_defaultFileName;
  platform::UniqueSocket m_commandListener;  // opened by Start, closed by Stop after the join
  platform::UniqueSocket m_dataListener;
  std::atomic<WORD> m_boundDataPort{0};
  std::atomic<WORD> m_boundCommandPort{0};
  LanTransferThreads m_transfers;
  LanCommandReaders m_commandReaders;

  platform::Event m_watchStop{true, false};
  std::thread m_watchThread;
  std::atomic<bool> m_bWatchRunning{false};
};
