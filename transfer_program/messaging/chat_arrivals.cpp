/*
 * Turns the messaging service's parsed JSON messages into rows in per-friend message tables, posts
 * to open chat windows and sends acknowledgement frames. Members are read through Text and Member,
 * which turn a missing or mistyped value into empty or null instead of failing. Rows go through
 * StoreIncomingMessage, which opens one DbUnit per row on the path copied from the contact view.
 * Contact-list state is read and changed only inside m_contacts.WithList callbacks. Window posts,
 * the blink timer and the frame are collected there and done after the callback returns.
 */
#include "transfer_program/messaging/chat_arrivals.h"

#include <cstring>
#include <memory>
#include <optional>

#include "common/text/base64.h"
#include "platform/debug/debug_output.h"
#include "transfer_program/messaging/chat_inbox_messages.h"
#include "transfer_program/messaging/chat_window_seam.h"
#include "transfer_program/messaging/file_md5_job.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"
#include "transfer_program/shell/frame_messages.h"

namespace {

const ReceivedMessageKeys& K = kReceivedMessageKeys;

// A string member, or empty.
std::string Text(const Json::Value& object, const char* key) {
  // Empty both when the key is absent and when its value is not a JSON string.
  std::string_view text;
  return ReadJsonString(object, key, &text) ? std::string(text) : std::string();
}

// Null for a non-object or an absent key; find takes the key as an explicit character range.
const Json::Value* Member(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  return object.find(key, key + std::strlen(key));
}

// The compact text of the "content" array, or empty.
std::string ContentText(const Json::Value& element) {
  // The array is stored as its serialized JSON text, so each row keeps every content part whatever
  // its type.
  const Json::Value* content = Member(element, K.content);
  return content && content->isArray() ? WriteJson(*content) : std::string();
}

// Pairs a window record with its packed message so the post can wait until the contact list's lock
// is released.
struct Post {
  MessageWndFormat window;
  platform::ThreadMessage message;
};

}  // namespace

// Ten digits at most keeps the value inside int64 before the range check: "2147483647" fits,
// "2147483648" is rejected, "007" reads as 7, and "", "+5" or "-1" give false.
bool ReadFriendNumber(std::string_view text, int32_t* id) {
  if (text.empty() || text.size() > 10) return false;
  int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > INT32_MAX) return false;
  *id = int32_t(value);
  return true;
}

// A JSON integer must fit int32 as it is, so 3000000000 is rejected rather than truncated.
bool ReadOfferNumber(const Json::Value& value, int32_t* number) {
  if (IsJsonInteger(value)) {
    if (value.isInt64() && value.asInt64() >= INT32_MIN && value.asInt64() <= INT32_MAX) {
      *number = int32_t(value.asInt64());
      return true;
    }
    return false;
  }
  if (!value.isString()) return false;
  const std::string text = value.asString();
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t result = 0;
  // Reading stops at the first non-digit, so "12ab" yields 12 and a string with no digits yields 0
  // and true.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    result = result * 10 + (text[i] - '0');
    // The bound INT32_MAX + 1 lets "-2147483648" through and stops a long digit run before int64
    // could overflow; "2147483648" passes here and is rejected after the sign is applied.
    if (result > int64_t(INT32_MAX) + 1) return false;
  }
  if (negative) result = -result;
  if (result < INT32_MIN || result > INT32_MAX) return false;
  *number = int32_t(result);
  return true;
}

// Creates the table with the eight column definitions when it is missing. True means the database
// opened and the table exists; the insert's own result is not checked.
bool CChatArrivals::StoreIncomingMessage(const std::string& table, const std::vector<std::string_view>& values) {
  const std::string path = m_contacts.CopyMessageDatabasePath();
  DbUnit unit(m_database, path);
  if (!unit.IsOpen()) return false;
  bool exists = false;
  // A nonzero status means the existence check itself failed, which ends the store like a closed
  // database.
  if (unit->TableExists(table, &exists) != 0) return false;
  if (!exists && unit->CreateTable(table, ColumnList(kMessageColumnDefs, 8, "  ")) != 0) return false;
  unit->InsertOrReplace(table, values);
  return true;
}

void CChatArrivals::ConfirmOutgoingMessage(const std::string& table, std::string_view smt, std::string_view cmt,
                                           std::string_view id) {
  // Opens its own unit; a closed database, a failed check or a missing table returns silently.
  const std::string path = m_contacts.CopyMessageDatabasePath();
  DbUnit unit(m_database, path);
  if (!unit.IsOpen()) return;
  bool exists = false;
  if (unit->TableExists(table, &exists) == 0 && exists) unit->ConfirmSentMessage(table, smt, cmt, id);
}

void CChatArrivals::OnMessageAck(const Json::Value& message) {
  const Json::Value* params = Member(message, K.params);
  if (!params || !params->isArray()) return;
  // Each confirmation element is tried against the table of every window in the snapshot: 3
  // windows and 2 elements make 6 attempts, each with its own database unit.
  for (const MessageWndFormat& window : m_windows.Snapshot()) {
    const std::string table = MessageTableName(int64_t(window.friendId));
    for (const Json::Value& element : *params) {
      if (!element.isObject()) continue;
      ConfirmOutgoingMessage(table, Text(element, K.smt), Text(element, K.cmt), Text(element, K.id));
    }
  }
}

void CChatArrivals::OnMessagesReceived(const Json::Value& message) {
  const Json::Value* params = Member(message, K.params);
  if (!params || !params->isArray()) return;
  // The local id is read under the list's lock; without a contact list nothing is stored, posted
  // or acknowledged.
  std::optional<std::string> localid = m_contacts.WithList([](ContactList* list) -> std::optional<std::string> {
    if (!list) return std::nullopt;
    return list->localid.Str();
  });
  if (!localid) return;

  Json::Value ack(Json::arrayValue);
  bool blink = false;
  std::vector<Post> posts;
  for (const Json::Value& element : *params) {
    if (!element.isObject()) continue;
    const std::string sender = Text(element, K.sender);
    int32_t friendId = 0;
    if (!ReadFriendNumber(sender, &friendId)) {
      platform::OutputDebugString(u"CChatArrivals::OnMessagesReceived()--sender is not a friend id.");
      continue;
    }
    const std::string smt = Text(element, K.smt);
    const std::string cmt = Text(element, K.cmt);
    const std::string id = Text(element, K.id);
    const std::string content = ContentText(element);
    // Values in column order: sender, own local id, server time, client time, id, content and two
    // "false" flags. A failed store is only logged; the element still goes on to the window and
    // the acknowledgement.
    if (!StoreIncomingMessage(MessageTableName(sender), {sender, *localid, smt, cmt, id, content, "false", "false"})) {
      platform::OutputDebugString(u"CChatArrivals::OnMessagesReceived()--store failed.");
    }

    // The first member with that id, groups and members in order.
    const bool listed = m_contacts.WithList([&](ContactList* list) {
      if (!list) return false;
      for (ContactGroup& group : list->groups) {
        ContactMember* member = group.FindMember(sender);
        if (!member) continue;
        if (auto window = m_windows.FindFriendWindow(friendId)) {
          posts.push_back({std::move(*window), ChatIncomingMessage{{id, smt, content}}.Pack()});
        } else {
          member->unread = 1;
          blink = true;
        }
        return true;
      }
      return false;
    });
    // A sender missing from every group is stored but not acknowledged.
    if (!listed) continue;
    Json::Value item(Json::objectValue);
    item[K.id] = id;
    ack.append(std::move(item));
  }

  // Posts happen only after WithList returned, so no window post runs under the list's lock.
  for (Post& post : posts) post.window.window->Post(std::move(post.message));
  if (blink) m_host.SetBlinkTimer();
  // No frame is sent when no element was acknowledged.
  if (!ack.empty()) {
    Json::Value frame(Json::arrayValue);
    Json::Value object(Json::objectValue);
    object[K.fn] = int(IM_FN_MESSAGES);
    object[K.params] = std::move(ack);
    frame.append(std::move(object));
    m_host.SendFrame(WriteJson(frame));
  }
}

void CChatArrivals::OnChatMessages(const Json::Value& message) {
  const std::string friendText = Text(message, "friendid");
  int32_t friendId = 0;
  // The friend id comes from the message itself, not its elements; an invalid one drops the whole
  // page.
  if (!ReadFriendNumber(friendText, &friendId)) return;
  const Json::Value* params = Member(message, K.params);
  // Without a params array only a roaming window hears of the empty page; an ordinary window gets
  // nothing.
  if (!params || !params->isArray()) {
    const auto window = m_windows.FindFriendWindow(friendId);
    if (window && window->roaming) window->window->Post(ChatRoamingStoredMessage{ROAMING_PAGE_EMPTY}.Pack());
    return;
  }

  const std::string table = MessageTableName(friendText);
  const std::string ownId = m_session.OwnUserId();
  for (const Json::Value& element : *params) {
    if (!element.isObject()) continue;
    const std::string sender = Text(element, K.sender);
    const std::string content = ContentText(element);
    // With friend "17": a row sent by "17" gets the own id as the second column and a final
    // "false"; any other sender gets "17" and a final "true". Every row is stored with "true" in
    // the first flag.
    const bool fromFriend = sender == friendText;
    StoreIncomingMessage(table, {sender, fromFriend ? ownId : friendText, Text(element, K.smt), Text(element, K.cmt),
                                 Text(element, K.id), content, "true", fromFriend ? "false" : "true"});
  }

  const auto window = m_windows.FindFriendWindow(friendId);
  if (!window) return;
  // A roaming window is only told that the page is stored; it is not sent the elements.
  if (window->roaming) {
    window->window->Post(ChatRoamingStoredMessage{ROAMING_PAGE_STORED}.Pack());
    return;
  }
  IChatInbox& inbox = *window->window;
  // Elements need a string sender, a string server time and a content array to be shown; others
  // are skipped, though they were stored above.
  for (const Json::Value& element : *params) {
    std::string_view sender;
    std::string_view smt;
    const Json::Value* content = Member(element, K.content);
    if (!ReadJsonString(element, K.sender, &sender) || !ReadJsonString(element, K.smt, &smt) || !content ||
        !content->isArray()) {
      continue;
    }
    for (const Json::Value& part : *content) {
      std::string_view type;
      if (!ReadJsonString(part, K.type, &type)) continue;
      const Json::Value* value = Member(part, K.value);
      MessageWndRecent recent;
      // Part type "1" carries base64 text directly; type "2" carries an object whose base64
      // "filename" is shown; other parts post nothing.
      if (type == "1" && value && value->isString()) {
        recent.text = Base64Decode(value->asString());
        recent.type = 1;
      } else if (type == "2" && value && value->isObject() && Member(*value, "filename") &&
                 (*value)["filename"].isString()) {
        recent.text = Base64Decode((*value)["filename"].asString());
        recent.type = 2;
      } else {
        continue;  // no text of its own to show
      }
      recent.smt.SetCut(smt);
      recent.sender.SetCut(sender);
      inbox.Post(ChatRecentMessage{std::move(recent)}.Pack());
    }
  }
  // The three closing messages go out in this order even when no recent message was posted.
  inbox.Post(WM_CHAT_RECENT_END);
  inbox.Post(WM_CHAT_LOAD_UNREAD);
  inbox.Post(WM_CHAT_UNREAD_END);
}

void CChatArrivals::OnFileOffer(const Json::Value& message) {
  const Json::Value* files = Member(message, "files");
  if (!files || !files->isArray()) return;
  FileOfferList list;
  tagFILEMD5 working;
  working.appcode = Text(message, "appcode");
  int32_t friendId = 0;
  int32_t gid = 0;
  const Json::Value* friendValue = Member(message, "friendid");
  const Json::Value* gidValue = Member(message, "gid");
  // Both numbers are read before the loop but checked after it, so a list built for a message
  // lacking either is dropped.
  const bool haveFriend = friendValue && ReadOfferNumber(*friendValue, &friendId);
  const bool haveGid = gidValue && ReadOfferNumber(*gidValue, &gid);
  // `working` lives outside the loop, so appcode is shared by every file and each pushed entry is
  // a snapshot of the accumulated fields.
  for (const Json::Value& file : *files) {
    if (!file.isObject()) continue;
    // A key the element lacks keeps the previous element's value.
    std::string_view text;
    if (ReadJsonString(file, "md5", &text)) working.md5 = text;
    if (ReadJsonString(file, "length", &text)) working.length = text;
    if (ReadJsonString(file, "filename", &text)) working.filename = text;
    if (ReadJsonString(file, "uuid", &text)) working.uuid = text;
    list.push_back(working);
  }
  if (list.empty() || !haveFriend || !haveGid) return;
  if (auto window = m_windows.FindConversation(friendId, gid)) {
    window->window->Post(ChatFileJobsMessage{std::move(list)}.Pack());
  }
}

void CChatArrivals::OnSharedFileList(const Json::Value& message) {
  if (message.isNull()) return;
  const Json::Value* friendValue = Member(message, "friendid");
  int32_t friendId = 0;
  // An absent or null friendid leaves id 0 for the lookup; a present value must be a string, which
  // is then read as ReadOfferNumber reads text.
  if (friendValue && !friendValue->isNull()) {
    if (!friendValue->isString() || !ReadOfferNumber(*friendValue, &friendId)) return;
  }
  if (auto window = m_windows.FindFriendWindow(friendId)) {
    // The whole message, not only its list, is forwarded as compact JSON.
    window->window->Post(ChatSharedFilesMessage{WriteJson(message)}.Pack());
  }
}

void CChatArrivals::NotifyUnreadMessages() {
  // Counts member entries with the unread flag across every group; a member listed in two groups
  // counts twice.
  const size_t unread = m_contacts.WithList([](ContactList* list) {
    size_t count = 0;
    if (!list) return count;
    for (const ContactGroup& group : list->groups) {
      for (const ContactMember& member : group.members) count += member.unread ? 1 : 0;
    }
    return count;
  });
  // One tray blink and one timer restart per unread entry: 3 unread members give 3 posts and 3
  // restarts; none gives nothing.
  for (size_t i = 0; i < unread; ++i) {
    m_host.PostTrayBlink(TRAY_BLINK_START);
    m_host.SetBlinkTimer();
  }
}
