// Friend details and presence: the fn 2 request for the flagged members, the fn 2 reply
// (nicknames, the own one included) and the fn 6 presence message.
#include <json/value.h>

#include "platform/base/convert.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"

// Collects every flagged member of every group into one details request. The frame text is built
// under the list lock and written only after the lock is released.
bool CContactView::RequestFriendDetails() {
  std::string text;
  {
    std::lock_guard<std::recursive_mutex> guard(m_listLock);
    if (!m_list) return false;
    Json::Value friends(Json::arrayValue);
    for (ContactGroup& group : m_list->groups) {
      for (ContactMember& member : group.members) {
        if (member.detailsNeeded) {
          Json::Value entry(Json::objectValue);
          entry[kFriendKeys.friendid] = member.friendid.Str();
          friends.append(entry);
        }
        // Every member's flag is cleared, whether it was flagged or not, so each flagged member is
        // asked for once.
        member.detailsNeeded = 0;
      }
    }
    // When no member is flagged, there is no frame and the result is false, which lets the
    // dispatcher's ready rule check the list-received flag instead.
    if (friends.empty()) return false;
    Json::Value request(Json::objectValue);
    request[kContactListKeys.fn] = int(IM_FN_DETAILS);
    request[kContactListKeys.chatfriends] = friends;
    Json::Value root(Json::arrayValue);
    root.append(request);
    text = WriteJson(root);
  }
  m_host.SendFrame(text);  // its result is not looked at: the flags stay cleared
  return true;
}

void CContactView::SetOwnNickname(const std::string& utf8) {
  const std::u16string name = Label(utf8);
  m_session.SetOwnNickname(name);
  m_host.PostCaption(name);
}

void CContactView::OnFriendDetails(const Json::Value& message) {
  if (!message.isObject()) return;
  // The end pointer is the key plus its 11 characters. A missing or non-array chatfriends means
  // the message is ignored.
  const Json::Value* friends = message.find("chatfriends", "chatfriends" + 11);
  if (!friends || !friends->isArray()) return;
  const std::string ownId = m_session.OwnUserId();
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  for (const Json::Value& element : *friends) {
    std::string_view friendId, nickname;
    if (!ReadJsonString(element, kFriendKeys.friendid, &friendId)) continue;
    const bool named = ReadJsonString(element, kContactListKeys.nickname, &nickname);
    // The session's own id is checked first. An own entry without a nickname is skipped rather
    // than treated as a friend.
    if (!ownId.empty() && friendId == ownId) {
      if (named) SetOwnNickname(DecodeName(nickname));
      continue;
    }
    if (!named) continue;
    // The list's localid also counts as the local user, which covers a session id that is empty or
    // different.
    if (m_list && !m_list->localid.Empty() && m_list->localid == friendId) {
      SetOwnNickname(DecodeName(nickname));
      continue;
    }
    if (!m_list) continue;
    const std::string decoded = DecodeName(nickname);
    // Every entry of the friend, in every group.
    for (ContactGroup& group : m_list->groups) {
      for (ContactMember& member : group.members) {
        if (member.friendid != friendId) continue;
        // An empty decoded nickname falls back to the id, so the item text is never blank. A
        // friend listed in several groups is renamed in each one.
        member.SetNickname(decoded.empty() ? friendId : std::string_view(decoded));
        if (member.treeItem) m_tree.SetItemText(member.treeItem, Label(member.nickname.View()));
      }
    }
  }
}

void CContactView::OnFriendOnline(const Json::Value& message) {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  if (!m_list) return;
  std::string_view friendId, online;
  if (!ReadJsonString(message, kFriendKeys.friendid, &friendId)) return;
  if (!ReadJsonString(message, kFriendKeys.online, &online)) return;
  for (ContactGroup& group : m_list->groups) {
    for (ContactMember& member : group.members) {
      // Members not yet in the tree are passed over; the first match that has an item is moved,
      // and then the method returns.
      if (member.friendid != friendId || !member.treeItem) continue;
      // Only the item moves: the stored presence stays as the contact list said.
      m_tree.DeleteItem(member.treeItem);
      member.treeItem = m_tree.InsertItem(Label(member.nickname.View()), kFriendImage,
                                          group.treeItem, IsOnlineText(online) ? TreePlace::First : TreePlace::Last);
      return;
    }
  }
}
