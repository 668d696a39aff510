// CLanDeviceManager: the engine of the program's local-network part, and the face its
// callers use. It follows the PC's address (the adapter watch), starts and stops a run on
// it, and owns the parts that do the work, each with one job:
//   CLanLocalAddress   the adapter the watch chose and the run's address texts
//   CDeviceLinks       the device links, one per device heard, and the link lock
//   CDeviceDiscovery   the announcer, the scanner and the expiry of silent links
//   CLanPush           pushing files to a device
//   CLanReceive        the listeners, the offers, the answers and the downloads
//   CLanDocuments      the announcement and protocol documents on the wire
//
// Threads: the adapter watch; while running, the announcer, the scanner, the expiry
// ticker, the command listener and the data listener, in one thread set that a stop
// unblocks and joins; one worker per push and one per receive, in the transfer threads.
// Lock rule: the manager's own fields are touched by the thread that starts and stops
// runs (the watch, then StopAdapterWatch); each part states its own rule, and the link
// lock (device_links.h) is the only lock the parts share. Nothing is posted to the view
// or a dialog, and no socket is used, while it is held.
//
// The folder (ui/ holds the Qt dialogs and the bus sink over the same parts):
//   engine     lan_device_manager, lan_threads, lan_local_address, adapter_watch, lan_config,
//              lan_seams
//   discovery  device_discovery, device_links (the table and its room), sender_rate,
//              service_device
//   transfer   lan_push, lan_receive and lan_receive_offers, pending_offers, data_channel,
//              receive_target, lan_transfer, lan_progress
//   documents  lan_documents, lan_service_protocol, protocol_text, command_documents
//   the view   lan_view_sink, device_posts (the coalesced device posts), lan_view_part,
//              lan_device_part, discovered_device_tree, transfer_view_side, transfer_dialog,
//              push_dialog_controller, receive_dialog_controller
//   the sync service's side: associated_devices, device_list_download, offline_push,
//              sync_service
// A link's receive side runs RECEIVE_IDLE → RECEIVE_OFFERED (the offer shown; its answer
// AGREE_NONE → AGREE_SENDING → AGREE_SENT) → RECEIVE_RECEIVING → RECEIVE_IDLE; its push
// side PUSH_IDLE → PUSH_WAITING (the REQUEST sent) → PUSH_SENDING → PUSH_IDLE
// (device_link_tag, device_links.h).
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/basic_stream.h"
#include "platform/sync/thread_event.h"
#include "transfer_program/lan/adapter_watch.h"
#include "transfer_program/lan/device_discovery.h"
#include "transfer_program/lan/device_links.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_documents.h"
#include "transfer_program/lan/lan_local_address.h"
#include "transfer_program/lan/lan_push.h"
#include "transfer_program/lan/lan_receive.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/lan/receive_target.h"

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
  void SetLocalAdapter(const AdapterChoice& adapter) { m_local.Set(adapter); }
  std::u16string GetLocalAddress() const { return m_local.Address(); }
  std::u16string GetMacText() const { return m_local.MacText(); }

  // ---- Discovery (device_discovery.h)

  void LoadServiceDomain() { m_discovery.LoadServiceDomain(); }
  void PostRemoveAllDevices() { m_discovery.PostRemoveAllDevices(); }
  void SetInfoChanged() { m_discovery.SetInfoChanged(); }
  HRESULT OnDeviceDatagram(const char* text, size_t length, const std::string& source) {
    return m_discovery.OnDeviceDatagram(text, length, source);
  }
  void ExpireDeviceLinks() { m_discovery.ExpireDeviceLinks(); }
  HRESULT BuildAddAnnouncement(std::string* text) { return m_discovery.BuildAddAnnouncement(text); }
  HRESULT BuildUpdateAnnouncement(std::string* text) { return m_discovery.BuildUpdateAnnouncement(text); }
  HRESULT BuildRemoveAnnouncement(std::string* text) { return m_discovery.BuildRemoveAnnouncement(text); }

  // ---- The links (device_links.h)

  size_t GetLinkCount() { return m_links.Count(); }
  // A copy of the link of that MAC (A-Z case folded); false when there is none.
  bool FindLink(const std::u16string& mac, device_link_tag* copy) { return m_links.CopyByMac(mac, copy); }

  // ---- Documents (lan_documents.h) and received names (receive_target.h)

  static void SanitizeFileName(std::u16string& name) { ::SanitizeFileName(name); }
  static HRESULT CreateProtocolDocument(IServiceProtocol** document, UINT resourceId) {
    return CLanDocuments::CreateProtocolDocument(document, resourceId);
  }
  static HRESULT CreateDeviceDocument(IServiceProtocol** document, UINT resourceId) {
    return CLanDocuments::CreateDeviceDocument(document, resourceId);
  }
  static HRESULT SendProtocolDocument(IBasicStream* stream, platform::SOCKET s,
                                      DWORD pauseMs = CLanDocuments::kSendPause) {
    return CLanDocuments::SendProtocolDocument(stream, s, pauseMs);
  }
  static BOOL ParseProtocolDocument(IBasicStream* stream, IServiceProtocol** out, IServiceProtocol* document) {
    return CLanDocuments::ParseProtocolDocument(stream, out, document);
  }
  static HRESULT AppendOfferedFile(IServiceProtocol* document, LPCWSTR id, LPCWSTR name, uint64_t size) {
    return CLanDocuments::AppendOfferedFile(document, id, name, size);
  }
  static HRESULT ReadReplyBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s,
                                DWORD pauseMs = CLanDocuments::kReplyPause) {
    return CLanDocuments::ReadReplyBytes(stream, wait, s, pauseMs);
  }
  static HRESULT ReadCommandBytes(IBasicStream* stream, BOOL wait, platform::SOCKET s,
                                  DWORD timeoutMs = CLanDocuments::kCommandTimeout) {
    return CLanDocuments::ReadCommandBytes(stream, wait, s, timeoutMs);
  }

  // ---- Pushing files to a device (lan_push.h)

  void SetPushFileList(const std::vector<std::u16string>& paths) { m_push.SetPushFileList(paths); }
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
    return m_push.PushFiles(address, std::move(progress));
  }
  void StopPushToDevice(const std::u16string& address) { m_push.StopPushToDevice(address); }
  bool GetPushState(const std::u16string& address, LONG* state) { return m_push.GetPushState(address, state); }
  static platform::SOCKET ConnectToDevice(const std::string& address, WORD port, const LanTiming& timing,
                                          const std::function<bool(DWORD)>& pause,
                                          const std::function<bool()>& stopAsked = {}) {
    return CLanPush::ConnectToDevice(address, port, timing, pause, stopAsked);
  }
  static HRESULT GetRequestPcName(std::u16string* name) { return CLanPush::GetRequestPcName(name); }

  // ---- Receiving files from a device (lan_receive.h)

  BOOL CanAnswerRequest(const std::u16string& address) { return m_receive.CanAnswerRequest(address); }
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
    return m_receive.SendAgreeResponse(address, std::move(progress));
  }
  HRESULT SendRefuseResponse(const std::u16string& address) { return m_receive.SendRefuseResponse(address); }
  std::u16string GetReceiveFolder() { return m_receive.GetReceiveFolder(); }
  WORD GetDataPort() const { return m_receive.GetDataPort(); }
  WORD GetCommandPort() const { return m_receive.GetCommandPort(); }
  bool GetReceiveState(const std::u16string& address, LONG* state, size_t* files = nullptr) {
    return m_receive.GetReceiveState(address, state, files);
  }
  // Tests: runs at each step of an offer on its way to its link (before Start).
  void SetOfferStepHook(std::function<void(CLanReceive::OfferStep)> hook) {
    m_receive.SetOfferStepHook(std::move(hook));
  }

 private:
  void AdapterWatchThread();
  bool WatchPause(DWORD ms) { return m_watchStop.Wait(ms) != platform::WAIT_OBJECT_0; }

  const LanConfig m_config;
  const LanTiming m_timing;
  ILanShell& m_shell;
  ILanAdapterSource& m_adapters;

  std::atomic<int> m_bStop{0};
  bool m_bRunning = false;  // Start and Stop run on one thread at a time (the watch, then StopAdapterWatch)

  // What the parts share comes first, so that the parts go first at destruction; Stop
  // has joined every thread by then.
  CLanLocalAddress m_local;
  CDeviceLinks m_links;
  LanThreadSet m_threads;
  LanTransferThreads m_transfers;
  CDeviceDiscovery m_discovery;
  CLanPush m_push;
  CLanReceive m_receive;

  platform::Event m_watchStop{true, false};
  std::thread m_watchThread;
  std::atomic<bool> m_bWatchRunning{false};
};
