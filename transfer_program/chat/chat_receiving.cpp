// The friend's new and unread messages.
#include <json/json.h>
#include <sqlite3.h>

#include "common/text/base64.h"
#include "platform/base/format.h"
#include "transfer_program/chat/chat_session.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

std::u16string DecodeText(const std::string& base64) { return Utf8ToWide(Base64Decode(base64)); }

// atoi of the text: leading blanks, a sign, digits.
int32_t TypeNumber(const std::string& text) { return SaturatingAtoi(text); }

}  // namespace

bool ChatSession::DecodeElement(const Json::Value& element, TypeRule rule, const std::string& smt,
                                const std::string& id, const std::function<void()>& markRead, bool* offerQueued) {
  if (!element.isObject() || !element["type"].isString()) return false;
  const std::string type = element["type"].asString();
  const bool isText = rule == TypeRule::Exact ? type == "1" : TypeNumber(type) == 1;
  const bool isFile = rule == TypeRule::Exact ? type == "2" : TypeNumber(type) == 2;
  std::u16string body;
  const Json::Value& value = element["value"];
  if (isText) {
    if (value.isString()) {
      body = DecodeText(value.asString());
      markRead();
    }
  } else if (isFile) {
    if (value.isObject() && value["md5"].isString()) {
      if (m_host.HasReceiveJobWithMd5(value["md5"].asString())) return true;  // already offered: not shown
      if (value["filename"].isString()) {
        body = platform::Format(u"对方给您传了文件：[%s]", DecodeText(value["filename"].asString()));
        m_host.AddReceivedFile(uint32_t(std::strtoul(id.c_str(), nullptr, 10)), WriteJson(value));
        *offerQueued = true;
      }
    }
  }
  m_display.AppendMessage(SmtSeconds(smt), body, m_conversation.displayName);
  return true;
}

void ChatSession::ShowIncomingMessage(const std::string& smt, const std::string& content, const std::string& id) {
  Json::Value root;
  if (!ReadJson(content, &root) || !root.isArray()) return;
  const std::string table = MessageTableName(int64_t(m_conversation.friendId));
  m_host.ClearFileLists();
  bool offerQueued = false;
  for (const Json::Value& element : root)
    DecodeElement(element, TypeRule::Exact, smt, id, [&] { MarkMessageRead(table, id); }, &offerQueued);
  if (offerQueued) m_host.ShowReceivedFiles();
}

void ChatSession::LoadUnreadMessages() {
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return;
  const std::string table = MessageTableName(int64_t(m_conversation.friendId));
  bool exists = false;
  if (table.empty() || unit->TableExists(table, &exists) != 0 || !exists) return;
  const std::string query = "select * from " + table + " where flag='false' and iswho='false'";
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(unit->Handle(), query.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    return;
  }
  auto column = [&](int i) {
    const unsigned char* text = sqlite3_column_text(statement, i);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
  };
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // A row without content cannot be read as a message.
    if (sqlite3_column_type(statement, 5) == SQLITE_NULL) continue;
    m_host.ClearFileLists();
    m_display.SetUnreadShown();
    bool offerQueued = false;
    Json::Value root;
    if (!ReadJson(column(5), &root) || !root.isArray()) continue;
    const std::string smt = column(2);
    const std::string id = column(4);
    for (const Json::Value& element : root) {
      const bool decoded = DecodeElement(
          element, TypeRule::Atoi, smt, id, [&] { unit->MarkMessageRead(table, id); }, &offerQueued);
      if (decoded && offerQueued) m_host.ShowReceivedFiles();
    }
  }
  sqlite3_finalize(statement);
}

void ChatSession::MarkMessageRead(const std::string& table, const std::string& id) {
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return;
  bool exists = false;
  if (unit->TableExists(table, &exists) == 0 && exists) unit->MarkMessageRead(table, id);
}

void ChatSession::DeleteStoredMessage(uint32_t messageId) {
  // The table comes from the window's friend number, not from the id text.
  const std::string table = MessageTableName(int64_t(m_conversation.friendId));
  if (table.empty()) return;
  DbUnit unit(m_database, m_conversation.dbPath);
  if (!unit.IsOpen()) return;
  bool exists = false;
  if (unit->TableExists(table, &exists) == 0 && exists) unit->DeleteMessage(table, std::to_string(messageId));
}
