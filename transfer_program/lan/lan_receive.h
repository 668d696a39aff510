// CLanReceive: receiving files from a device: the command listener and its readers, the
// offer, the answer, the data listener and one worker per data connection.
//
// A receive runs RECEIVE_IDLE → RECEIVE_OFFERED (the offer shown) → RECEIVE_RECEIVING →
// RECEIVE_IDLE, kept in the link's receive side (device_link_tag). A REQUEST is read within a deadline and offered only from a device heard
// on the network: one whose announcement has not been handled yet is read as a guest, and
// its whole REQUEST waits for its link until that deadline among the pending offers
// (pending_offers.h), without a thread, so that other unlinked peers cannot push it out.
// The view gets the offer once the link lock is released. A data connection is taken only
// from the link's own address, only after the agreeing RESPONSE went out, and only while
// the link is not receiving already; any other is closed at once. A REQUEST from a device
// whose files are arriving, or whose agreed offer waits for its data connection, is
// answered with the refusal on its own connection.
// A data connection that moves no byte for LanTiming::dataSilence, or less than its
// minimum rate, fails, and so does an agreed offer whose data connection has not come
// within dataSilence (the data listener looks at every round).
//
// Threads: the two listeners, in the run's thread set; the command readers, each on a
// thread of its own; one download worker per transfer, in the transfer threads. The
// listeners are opened before their threads start and closed by Close after the join.
// Lock rule: the link's receive side and m_currentReceiveFolder are under the link lock
// (device_links.h); members named *Locked need it held and assert it. No answer is sent,
// nothing is posted and no notice shown while it is held.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "transfer_program/lan/command_documents.h"
#include "transfer_program/lan/device_links.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_local_address.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/lan/pending_offers.h"

class CLanReceive {
 public:
  // Keeps references to everything it is given; `stop` ends the listeners when set.
  CLanReceive(const LanConfig& config, const LanTiming& timing, ILanViewSink& view, CLanLocalAddress& local,
              CDeviceLinks& links, LanThreadSet& threads, LanTransferThreads& transfers, const std::atomic<int>& stop);
  CLanReceive(const CLanReceive&) = delete;
  CLanReceive& operator=(const CLanReceive&) = delete;

  // Loads the name an unnamed offered file gets, once.
  void LoadDefaultFileName();
  // Each opens its listener on the run's address and starts its thread. A listener that
  // cannot be set up is reported and left out until the next run (S_OK); E_FAIL when the
  // thread cannot be started.
  HRESULT StartDataListener();
  HRESULT StartCommandListener();
  // Wakes the listeners (before the join of the run's threads).
  void Unblock();
  // After that join: ends the command readers and closes the listeners.
  void Close();
  // Forgets the folder of the last offer; with the link lock held.
  void ClearReceiveFolderLocked();
  // A device of that address was linked: its pending offer, if one waits, is taken up on a
  // reader of its own. Without the link lock.
  void OnDeviceLinked(const std::u16string& address);
  // The link of an offer nobody had answered went: the offer is refused on its connection,
  // on a reader of its own. Without the link lock.
  void OnOfferDropped(const std::u16string& address, LanConnectionRef connection);

  // 1 when the link of that address exists and is not receiving.
  BOOL CanAnswerRequest(const std::u16string& address);
  // Agrees to the link's offer; `progress` gets WM_LAN_RECEIVE_PROGRESS. 0 when the
  // RESPONSE went out, 1 when it could not be sent (the command connection is closed),
  // E_ABORT when no offer waits for an answer (it went with its link), E_FAIL while the
  // answer is under way already or without a data listener, or a document operation's
  // failure.
  HRESULT SendAgreeResponse(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress);
  // Refuses the link's offer, or ends its transfer when files are arriving.
  HRESULT SendRefuseResponse(const std::u16string& address);
  // The folder of the last offer: the receive folder and the sender's folder.
  std::u16string GetReceiveFolder();
  // The data port the agreeing RESPONSE announces and the command port the PC listens on,
  // as bound (a configured 0 takes any free port); 0 while stopped.
  WORD GetDataPort() const { return m_boundDataPort.load(); }
  WORD GetCommandPort() const { return m_boundCommandPort.load(); }
  // The steps of an offer between its REQUEST and its link, each reached without the link
  // lock: the test seam that takes the link away in between.
  enum class OfferStep { Arrived, Noticed, Read, FolderChosen };
  void SetOfferStepHook(std::function<void(OfferStep)> hook) { m_offerStepHook = std::move(hook); }
  // A copy of the receive side of the link at that address; false when there is none.
  bool GetReceiveState(const std::u16string& address, LONG* state, size_t* files = nullptr);

 private:
  // The view, reached only without the link lock.
  ILanViewSink& View() {
    m_links.AssertNotHeld();
    return m_view;
  }
  bool Running() { return !m_threads.StopRequested() && m_stop.load() == 0; }
  bool OpenListener(WORD port, int backlog, LPCWSTR routine, platform::UniqueSocket* listener,
                    std::atomic<WORD>* bound);
  void ListenTCPCommand();
  void HandleCommandConnection(const LanConnectionRef& connection, const std::u16string& peer);
  bool IsLinked(const std::u16string& address);
  // Keeps a whole REQUEST of a peer not linked yet until its link comes.
  void ParkOffer(const std::u16string& address, const LanConnectionRef& connection, std::string document,
                 std::chrono::steady_clock::time_point deadline);
  // A pending offer whose device was linked: read again and offered.
  void TakeUpOffer(CPendingOffers::Offer offer);
  // True once a link of that address exists; false when none came by the deadline, the
  // connection closed or a stop was asked for.
  bool WaitForLink(const std::u16string& address, const LanConnectionRef& connection,
                   std::chrono::steady_clock::time_point deadline);
  // Answers an offer with the refusal and tells the user which device was refused and why
  // (`device` empty: the link's name, else the address).
  void RefuseOffer(const std::u16string& address, const LanConnectionRef& connection, std::u16string device,
                   OfferRefusal why);
  void OnFileRequest(const std::u16string& address, IServiceProtocol* request, LanConnectionRef connection);
  // Keeps the offer on the link of its address, and the connection for its answer; the
  // files to show are appended to *shown (none when an offer is shown already). False when
  // there is no link, or it is transferring, or an idle link is offered no file.
  bool RegisterOffer(const std::u16string& address, const LanConnectionRef& connection,
                           const std::u16string& sender, const std::u16string& senderFolder,
                           const std::u16string& root, std::vector<receive_file_tag> files, LanOfferList* shown);
  void CreateSocketPerPort();
  void OnDataConnection(platform::UniqueSocket connection, const std::u16string& peer);
  bool StartDownloadLocked(device_link_tag& link, LanConnectionRef data);
  // Fails every agreed offer whose data connection has not come within the silence limit.
  void ExpireAgreedOffers();
  // Files are arriving, or an agreed offer waits for its data connection.
  bool IsTransferringLocked(const device_link_tag& link);
  void DownLoadFileThread(std::u16string address, std::vector<receive_file_tag> files, std::u16string sender,
                          LanConnectionRef data, std::shared_ptr<ILanProgressSink> progress);
  void ReleaseTransferLocked(device_link_tag& link);
  // Releases the link's transfer when it is still the one on that data connection.
  void ReleaseTransfer(const std::u16string& address, const LanConnectionRef& data);

  const LanConfig& m_config;
  const LanTiming& m_timing;
  ILanViewSink& m_view;
  CLanLocalAddress& m_local;
  CDeviceLinks& m_links;
  LanThreadSet& m_threads;
  LanTransferThreads& m_transfers;
  const std::atomic<int>& m_stop;

  std::u16string m_defaultFileName;
  std::u16string m_currentReceiveFolder;  // under the link lock
  platform::UniqueSocket m_commandListener;
  platform::UniqueSocket m_dataListener;
  std::atomic<WORD> m_boundDataPort{0};
  std::atomic<WORD> m_boundCommandPort{0};
  LanCommandReaders m_commandReaders;
  CPendingOffers m_pendingOffers;
  std::function<void(OfferStep)> m_offerStepHook;  // set before Start
};
