// Roaming history pages, the chat window's side: the function-14 request for one page of
// the conversation as the server keeps it, and the answer's arrival once the messaging
// client has stored the server's rows in the conversation's table.
//
// Request: [{"fn":14,"friendid":"<id>","pagesize":"<n>","params":[{"smt":…},…],"smt":"<cursor>"}]
// with "params" the send times of the local page at the same limit and offset (newest first),
// and "smt" the cursor: "5000000000000" at first and after the local copy is cleared, else
// the send time of the oldest row of the last roaming page shown.
//
// The request is built inside a unit of data.db and sent after the unit has released the
// database lock, so the messaging client's receive thread, which stores under that lock,
// never waits for a send.
#pragma once

#include <cstdint>
#include <string>

#include "transfer_program/chat/json_sender.h"
#include "transfer_program/messaging/chat_inbox_messages.h"

class CMessageDatabase;

// The history pane as the roaming side uses it.
class IRoamingPane {
 public:
  virtual ~IRoamingPane() = default;
  virtual bool IsOpen() const = 0;
  virtual int32_t PageSize() const = 0;
  virtual int32_t Offset() const = 0;
  // The send time of the oldest row the last roaming page showed.
  virtual std::string Cursor() const = 0;
  virtual void ShowRoamingPage(int32_t limit, int32_t offset) = 0;
  virtual void DisableNextPage() = 0;
  virtual void DeleteMessages() = 0;
};

class RoamingHistory {
 public:
  static constexpr char kFirstCursor[] = "5000000000000";

  RoamingHistory(CMessageDatabase& database, IJsonSender& sender, IRoamingPane& pane, int32_t friendId,
                 std::string dbPath);
  RoamingHistory(const RoamingHistory&) = delete;
  RoamingHistory& operator=(const RoamingHistory&) = delete;

  // WM_HISTORY_PAGE_REQUEST, and the chat window's own (5, 0) at its start. False when
  // nothing was sent (the database did not open, or the send failed).
  bool RequestRoamingPage(int32_t pageSize, int32_t offset);
  // WM_ROAMING_PAGE_STORED: a stored page shows, any other result ends paging.
  void OnRoamingPageStored(RoamingPageResult result);
  // "清除本地消息": only while the pane is open; deletes the local copy and resets the cursors.
  void OnClearLocalMessages();

  const std::string& RoamingSmt() const { return m_strRoamingSmt; }
  const std::string& LastRoamingSmt() const { return m_strLastRoamingSmt; }

 private:
  CMessageDatabase& m_database;
  IJsonSender& m_sender;
  IRoamingPane& m_pane;
  int32_t m_nFriendId;
  std::string m_strDbPath;
  std::string m_strRoamingSmt = kFirstCursor;
  std::string m_strLastRoamingSmt;
};
