// What direct transfer shares between the manager, its transfer threads and the two
// transfer dialogs: the progress messages, the records of offered files, the progress
// target a dialog hands over, and a connection that several threads reach.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "platform/net/socket.h"
#include "transfer_program/lan/lan_progress.h"
#include "transfer_program/lan/lan_view_sink.h"
#include "transfer_program/shell/frame_messages.h"

constexpr UINT WM_LAN_FILE_REQUEST = 0x2B16;
// To the frame: WM_TRAY_NOTIFY with kTrayIconId, which shows the main window (frame_messages.h).

// One offered file of a push.
struct send_file_tag {
  std::u16string id;    // its position in the chosen list plus 1, in decimal
  std::u16string name;  // the path's text after its last '/' or '\'
  uint64_t size = 0;
  BYTE accepted = 0;
  std::u16string path;
};

// One offered file of a receive.
struct receive_file_tag {
  std::u16string id;       // the offer's file/@id
  std::u16string name;     // the offer's NAME as it arrived
  int64_t size = 0;        // the offer's SIZE
  std::u16string address;  // the peer's address
  std::u16string target;   // the name it is stored under (one component, see receive_target.h)
};

// One offered file as the main view shows it.
struct lan_offer_tag {
  std::u16string fileName;
  int64_t size = 0;
  std::u16string senderName;
  std::u16string address;
};

struct LanOfferList : LanPayload {
  std::vector<lan_offer_tag> offers;
};

// WM_LAN_FILE_REQUEST: an offer from a device, to the main view.
struct LanFileRequestMessage {
  static constexpr UINT kId = WM_LAN_FILE_REQUEST;
  std::unique_ptr<LanOfferList> offers;
  LanViewPost Pack() && { return {kId, 0, std::move(offers)}; }
  // Null when the record is not an offer list.
  static const LanOfferList* Unpack(const LanPayload* record) { return dynamic_cast<const LanOfferList*>(record); }
};

// A connection that several threads reach. Only its last holder closes it; any holder may
// shut it down, which wakes every call blocked on it without freeing the descriptor.
class LanConnection {
 public:
  explicit LanConnection(platform::SOCKET s) : m_socket(s) {}
  platform::SOCKET Get() const { return m_socket.Get(); }
  void Shutdown() { platform::ShutdownSocket(m_socket.Get()); }

 private:
  platform::UniqueSocket m_socket;
};
using LanConnectionRef = std::shared_ptr<LanConnection>;

// A push: created by PushFiles, held by the link while it is the link's push and by the
// worker that runs it, so that the worker's files never vanish under it.
struct CPushSession {
  std::u16string address;
  std::shared_ptr<ILanProgressSink> progress;
  std::vector<send_file_tag> files;

  void Post(const LanProgress& step) {
    if (progress) progress->PostSendProgress(step);
  }
  // Keeps the socket as the command or data connection; false (the socket closed) once
  // the session was cancelled.
  bool Attach(LanConnectionRef& slot, platform::SOCKET s);
  LanConnectionRef Command();
  LanConnectionRef Data();
  // Shuts both connections down, now and for any attached later.
  void Cancel();
  bool Cancelled();

  std::mutex lock;  // the two connections and the flag
  LanConnectionRef command;
  LanConnectionRef data;
  bool cancelled = false;
};
