// What the messaging service delivers for the chat windows, handled on the receive thread:
//
//   fn 3   OnMessageAck       every confirmation tried on the table of every open window
//   fn 4   OnMessagesReceived stored unread; a listed sender's open friend window gets
//                             WM_CHAT_INCOMING, else the member is flagged unread and the
//                             blink timer set; the listed senders' ids acknowledged with
//                             [{"fn":4,"params":[{"id":"17"},...]}]
//   fn 14  OnChatMessages     a stored page: rows stored read; a roaming window is told the
//                             page is stored, an ordinary one gets one WM_CHAT_RECENT per
//                             content element and the three closing messages
//   fn 13  OnFileOffer        the offered files as tagFILEMD5 jobs to the conversation's window
//   fn 15  OnSharedFileList   the compact message text to the friend's window
//
// A field that is missing or of another JSON type reads as empty; nothing is carried from
// one element to the next, except for fn 13 whose missing file keys keep the previous
// file's values. A friend id that is not decimal digits, or does not fit 32 bits, skips its
// element (fn 4) or message (fn 14).
//
// Locks: the database lock is taken alone (a unit per row); the contact list's lock, then
// the registry's; frames are written and windows posted after both are released.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "platform/base/types.h"
#include "transfer_program/messaging/chat_window_registry.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/frame_messages.h"

class IChatArrivalsHost {
 public:
  virtual ~IChatArrivalsHost() = default;
  // Writes one messaging frame (tcp_send_json).
  virtual int SendFrame(std::string_view json) = 0;
  // Any thread: view timer 5, 350 ms (setting it again restarts it).
  virtual void SetBlinkTimer() = 0;
  // Any thread: WM_TRAY_BLINK to the main frame.
  virtual void PostTrayBlink(TrayBlink blink) = 0;
};

class CChatArrivals {
 public:
  static constexpr DWORD kBlinkPeriodMs = 350;

  CChatArrivals(CContactView& contacts, CMessageDatabase& database, MessagingSession& session,
                ChatWindowRegistry& windows, IChatArrivalsHost& host)
      : m_contacts(contacts), m_database(database), m_session(session), m_windows(windows), m_host(host) {}

  void OnMessageAck(const Json::Value& message);
  void OnMessagesReceived(const Json::Value& message);
  void OnChatMessages(const Json::Value& message);
  void OnFileOffer(const Json::Value& message);
  void OnSharedFileList(const Json::Value& message);
  // After the login: the tray and the tree blink while a listed friend has unread messages.
  void NotifyUnreadMessages();

  // One row into the table, made when missing; false when data.db or the table failed.
  bool StoreIncomingMessage(const std::string& table, const std::vector<std::string_view>& values);
  // The own unconfirmed message of that client time, when the table exists.
  void ConfirmOutgoingMessage(const std::string& table, std::string_view smt, std::string_view cmt,
                              std::string_view id);

 private:
  CContactView& m_contacts;
  CMessageDatabase& m_database;
  MessagingSession& m_session;
  ChatWindowRegistry& m_windows;
  IChatArrivalsHost& m_host;
};

// A friend id of decimal digits only that fits 32 bits; false otherwise.
bool ReadFriendNumber(std::string_view text, int32_t* id);
// An offer's "friendid"/"gid": a JSON integer, or text read as atol does (leading blanks,
// a sign, the digits up to the first other character); false when absent, of another type,
// or beyond 32 bits.
bool ReadOfferNumber(const Json::Value& value, int32_t* number);
