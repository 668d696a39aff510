// CLanPush: pushing files to a device: the list of files the next push offers, the offer,
// the wait for the device's answer and the data, one worker per push.
//
// A push runs idle (0) → request sent (2) → sending (1) → idle (0), kept in the link's
// push state. PushFiles checks the device and lists the files on the caller's thread; one
// worker then connects to the device's command port, sends the REQUEST, waits for the
// RESPONSE and sends the accepted files on a data connection to the port the RESPONSE
// names. The worker and the link share the push (CPushSession, lan_transfer.h);
// StopPushToDevice cancels it, which shuts its connections.
//
// Lock rule: m_listLock guards the file list only. The link's push state and push are
// under the link lock (device_links.h), which is never held while a notice is shown or a
// socket is used; the session's own lock guards its connections and its cancel flag.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "transfer_program/lan/device_links.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_threads.h"
#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/lan_view_sink.h"

class CLanPush {
 public:
  // Keeps references to everything it is given; pushes run in `transfers`.
  CLanPush(const LanConfig& config, const LanTiming& timing, ILanViewSink& view, CDeviceLinks& links,
           LanTransferThreads& transfers)
      : m_config(config), m_timing(timing), m_view(view), m_links(links), m_transfers(transfers) {}
  CLanPush(const CLanPush&) = delete;
  CLanPush& operator=(const CLanPush&) = delete;

  // The full paths of the files the next push offers.
  void SetPushFileList(const std::vector<std::u16string>& paths);
  // Offers the files to the device of that address; `progress` gets WM_LAN_SEND_PROGRESS.
  // The connection, the REQUEST, the wait for the answer and the data run on a worker.
  // S_OK when the offer is on its way or there was nothing to offer; E_FAIL (and a
  // notice) when the device is busy or unknown, or the worker cannot start.
  HRESULT PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress);
  // The user cancelled: the link's push ends at once, its connections are shut.
  void StopPushToDevice(const std::u16string& address);
  // A copy of the push state of the link at that address; false when there is none.
  bool GetPushState(const std::u16string& address, LONG* state);

  // A connected TCP socket to the address and port, after up to the configured attempts;
  // INVALID_SOCKET. `pause` waits between attempts and answers false to give up; an
  // attempt under way ends as soon as `stopAsked` says so (none: at its bound).
  static platform::SOCKET ConnectToDevice(const std::string& address, WORD port, const LanTiming& timing,
                                          const std::function<bool(DWORD)>& pause,
                                          const std::function<bool()>& stopAsked = {});
  // The PC's name in every REQUEST: "ComputerName" of the program's settings key, which
  // is made with the host name when missing; the host name when it cannot be read.
  static HRESULT GetRequestPcName(std::u16string* name);

 private:
  // What ends a connect of the session's worker: a quit, or the user's cancel.
  std::function<bool()> StopOf(CPushSession& session);
  // The view, reached only without the link lock.
  ILanViewSink& View() {
    m_links.AssertNotHeld();
    return m_view;
  }
  void PushWorker(std::shared_ptr<CPushSession> session);
  HRESULT SendFileRequest(CPushSession& session, platform::SOCKET s);
  enum class ReplyEnd { Accepted, Refused, NoAnswer, Failed, Stopped };
  ReplyEnd WaitForReply(CPushSession& session, WORD* dataPort);
  void UploadFiles(CPushSession& session, WORD dataPort);
  void ReleasePush(const std::shared_ptr<CPushSession>& session);

  const LanConfig& m_config;
  const LanTiming& m_timing;
  ILanViewSink& m_view;
  CDeviceLinks& m_links;
  LanTransferThreads& m_transfers;

  std::mutex m_listLock;
  std::vector<std::u16string> m_pushFileList;
};
