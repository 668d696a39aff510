/*
 * Builds and sends the function-14 request for a roaming history page, and reacts when a page has
 * been stored or the local copy cleared. RequestRoamingPage collects the local page's send times
 * inside a DbUnit, creating the table when it is missing, and sends only after the unit ends.
 * OnRoamingPageStored shows the page and records the pane's cursor in m_strLastRoamingSmt. The
 * next request copies that value into m_strRoamingSmt. OnClearLocalMessages resets both cursors.
 */
#include "transfer_program/chat/roaming_history.h"

#include <utility>

#include "transfer_program/chat/history_statements.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_database.h"

RoamingHistory::RoamingHistory(CMessageDatabase& database, IJsonSender& sender, IRoamingPane& pane, int32_t friendId,
                               std::string dbPath)
    : m_database(database), m_sender(sender), m_pane(pane), m_nFriendId(friendId), m_strDbPath(std::move(dbPath)) {}

bool RoamingHistory::RequestRoamingPage(int32_t pageSize, int32_t offset) {
  const std::string table = MessageTableName(int64_t(m_nFriendId));
  std::string text;
  {
    DbUnit unit(m_database, m_strDbPath);
    if (!unit.IsOpen()) return false;
    Json::Value request(Json::objectValue);
    Json::Value params(Json::arrayValue);
    bool exists = false;
    if (unit->TableExists(table, &exists) == 0 && exists) {
      // The last shown page's cursor becomes the one sent only when the table exists. After a
      // clear it is empty, so kFirstCursor stays.
      if (!m_strLastRoamingSmt.empty()) m_strRoamingSmt = m_strLastRoamingSmt;
      ReadPage(unit->Handle(), table, pageSize, offset, [&](const StoredRow& row) {
        // Rows without a send time add nothing to "params".
        if (row.smt.empty()) return;
        Json::Value smt(Json::objectValue);
        smt["smt"] = std::string(row.smt);
        params.append(smt);
      });
    } else {
      // A missing table is created with eight columns, and "params" goes out empty.
      unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  "));
    }
    request["fn"] = 14;
    // The id is sent as an unsigned 32-bit decimal, so -1 becomes "4294967295".
    request["friendid"] = std::to_string(uint32_t(m_nFriendId));
    request["pagesize"] = std::to_string(pageSize);
    request["smt"] = m_strRoamingSmt;
    request["params"] = params;
    Json::Value frame(Json::arrayValue);
    frame.append(request);
    text = WriteJson(frame);
  }
  // Sent outside the database lock: the receive thread stores the answer under it.
  return m_sender.SendJson(text) == 0;
}

void RoamingHistory::OnRoamingPageStored(RoamingPageResult result) {
  if (!m_pane.IsOpen()) return;
  if (result == ROAMING_PAGE_STORED) {
    m_pane.ShowRoamingPage(m_pane.PageSize(), m_pane.Offset());
    // The cursor is read after the page is shown, so it describes the page just displayed.
    m_strLastRoamingSmt = m_pane.Cursor();
  } else {
    m_pane.DisableNextPage();
  }
}

void RoamingHistory::OnClearLocalMessages() {
  if (!m_pane.IsOpen()) return;
  m_pane.DeleteMessages();
  m_strRoamingSmt = kFirstCursor;
  m_strLastRoamingSmt.clear();
}
