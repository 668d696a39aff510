// Sending the user's text and keeping sent messages.
#include <json/json.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "common/text/base64.h"
#include "platform/base/format.h"
#include "transfer_program/chat/chat_session.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_server_connection.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/text_conversion.h"
#include "transfer_program/shell/write_result.h"

// The clock defaults to time() in whole seconds, and the frame writer defaults to the connection's
// WriteFrame with SlowWrite::StopsFrame; SetTimeSource and SetFrameWriter replace either one.
ChatSession::ChatSession(CImServerConnection& connection, MessagingSession& session, CMessageDatabase& database,
                         IChatDisplay& display, IChatWindowHost& host, ChatConversation conversation)
    : m_connection(connection),
      m_session(session),
      m_database(database),
      m_display(display),
      m_host(host),
      m_conversation(std::move(conversation)),
      m_now([] { return int64_t(std::time(nullptr)); }),
      m_writeFrame([this](const std::string& json) { return m_connection.WriteFrame(json, SlowWrite::StopsFrame); }) {}

// Both branches set m_bSending and post WM_CHAT_CLEAR_INPUT; only ClearInput sets m_bSending back
// to false.
void ChatSession::OnSend(const std::u16string& input) {
  if (input.empty()) {
    m_host.MessageBox(u"不能发空的内容");
    m_bSending = true;
    m_host.Post(WM_CHAT_CLEAR_INPUT);
  } else {
    m_bSending = true;
    // The time is read once, so the displayed message and every receiver's cmt carry the same
    // second.
    const int64_t now = m_now();
    m_display.AppendMessage(now, input, m_session.OwnNickname());
    m_host.Post(WM_CHAT_CLEAR_INPUT);
    const std::string text = WideToUtf8(input);
    // A friend window sends one message to the friend id text. A group window sends one stored
    // message per member, in the members' order, with the member's number as receiver, so an empty
    // member list sends nothing.
    if (!m_conversation.isGroup) {
      SendChatMessage(now, text, WideToUtf8(m_conversation.friendIdText));
    } else {
      for (const GroupReceiver& receiver : m_conversation.members)
        SendChatMessage(now, text, std::to_string(receiver.userId));
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string ChatSession::TextMessageJson(int64_t seconds, const std::string& text, const std::string& receiver) {
  // "%ld" of the low 32 bits, signed.
  const int32_t low = int32_t(uint32_t(uint64_t(seconds)));
  Json::Value item(Json::objectValue);
  // The UTF-8 bytes are encoded as they stand, and the result is the one content item of type "1".
  item["value"] = Base64Encode(text.data(), text.size());
  item["type"] = "1";
  Json::Value params(Json::objectValue);
  params["cmt"] = std::to_string(low);
  params["receiver"] = receiver;
  // Appending to a null member makes it an array, so params and content each become one-element
  // arrays.
  params["content"].append(item);
  Json::Value message(Json::objectValue);
  message["fn"] = 3;
  message["params"].append(params);
  Json::Value root(Json::arrayValue);
  root.append(message);
  return WriteJson(root);
}

void ChatSession::SendChatMessage(int64_t seconds, const std::string& text, const std::string& receiver) {
  SendStoredMessage(TextMessageJson(seconds, text, receiver));
}

bool ChatSession::SendStoredMessage(const std::string& json) {
  // The table follows the conversation's friendId whatever the receiver is, so every receiver of a
  // group send shares one table.
  const std::string table = MessageTableName(int64_t(m_conversation.friendId));
  std::vector<std::string> replaced;
  std::vector<std::string> cmts;
  bool hadUnconfirmed = false;
  {
    DbUnit unit(m_database, m_conversation.dbPath);  // the row read is the one the store replaces
    // A unit that does not open leaves hadUnconfirmed false, so a failed send restores nothing.
    if (unit.IsOpen()) hadUnconfirmed = unit->ReadUnconfirmedRow(table, &replaced);
    StoreSentMessage(json, &cmts);
  }
  // A frame that went out keeps the rows just stored.
  if (SendJson(json)) return true;
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return false;
  // Each cmt stored for this message is deleted, then the earlier row is written back. If the unit
  // cannot be reopened, the new rows stay and false is still returned.
  for (const std::string& cmt : cmts) unit->DeleteUnconfirmedMessage(table, cmt);
  if (hadUnconfirmed) unit->InsertOrReplace(table, std::vector<std::string_view>(replaced.begin(), replaced.end()));
  return false;
}

void ChatSession::SendNoticeMessage(int64_t seconds, const std::string& text, const std::string& receiver) {
  SendJson(TextMessageJson(seconds, text, receiver));
}

bool ChatSession::SendJson(const std::string& json) {
  // One frame under the connection's frame lock, so frames of several threads never mix.
  const int result = m_writeFrame(json);
  // m_bSent is atomic because worker threads call SendJson too; it reflects only the latest frame.
  m_bSent = result == kWriteDone;
  // Results other than done, failed or timed out return false without a line in the display.
  if (result == kWriteFailed) m_display.ShowNetworkError(u"网络断开，发送失败");
  else if (result == kWriteTimedOut) m_display.ShowNetworkError(u"网络信号很差，发送超时");
  return result == kWriteDone;
}

void ChatSession::StoreSentMessage(const std::string& json, std::vector<std::string>* cmts) {
  Json::Value root;
  // Text that is not a JSON array stores nothing and leaves *cmts empty, so SendStoredMessage then
  // deletes nothing.
  if (!ReadJson(json, &root) || !root.isArray()) return;
  const std::string own = m_session.OwnUserId();
  for (const Json::Value& element : root) {
    if (!element.isObject()) continue;
    // These strings live per element, not per params object, so a params object that lacks a key
    // keeps the previous object's value for it.
    std::string receiver, smt, cmt, content;
    const Json::Value& params = element["params"];
    if (!params.isArray()) continue;
    const std::string table = MessageTableName(int64_t(m_conversation.friendId));
    for (const Json::Value& p : params) {
      if (!p.isObject()) continue;
      if (p["receiver"].isString()) receiver = p["receiver"].asString();
      if (p["smt"].isString()) smt = p["smt"].asString();
      if (p["cmt"].isString()) cmt = p["cmt"].asString();
      if (p["content"].isArray()) content = WriteJson(p["content"]);
      InsertMessageRow(table, {own, receiver, smt, cmt, "0", content, "false", "true"});
      // The cmt is collected even when InsertMessageRow could not open the database.
      if (cmts) cmts->push_back(cmt);
    }
  }
}

void ChatSession::InsertMessageRow(const std::string& table, const std::vector<std::string>& values) {
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return;
  bool exists = false;
  unit->TableExists(table, &exists);
  // The table is created on the first insert, with the eight column definitions joined by two
  // spaces. exists stays false unless the check sets it.
  if (!exists) unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  "));
  unit->InsertOrReplace(table, std::vector<std::string_view>(values.begin(), values.end()));
}

void ChatSession::MarkMessageReadById(int32_t friendId, uint32_t messageId) {
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return;
  const std::string table = MessageTableName(int64_t(friendId));
  bool exists = false;
  // Unlike InsertMessageRow, this never creates the table. It marks only when the check returns 0
  // and finds it, and it uses the friendId argument rather than the conversation's.
  if (unit->TableExists(table, &exists) == 0 && exists) unit->MarkMessageRead(table, std::to_string(messageId));
}
