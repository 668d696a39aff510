// The contact-list message (fn 1): the first fill of a new list, or the merge into the
// list there is, in five passes (local user; groups the message no longer lists; new and
// renamed groups; friends no longer listed; new and changed friends), then the group labels.
#include "transfer_program/messaging/contact_view.h"

#include <cstring>
#include <new>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "transfer_program/messaging/im_json.h"

namespace {

// Each trace line gets a trailing newline before it goes to the debug output.
void Trace(std::u16string_view line) { platform::OutputDebugString(std::u16string(line) + u"\n"); }

// The array under the key, or null.
const Json::Value* ArrayMember(const Json::Value& object, const char* key) {
  if (!object.isObject()) return nullptr;
  const Json::Value* value = object.find(key, key + std::strlen(key));
  // Null when the value is not an object, lacks the key, or holds something other than an array
  // under it.
  return value && value->isArray() ? value : nullptr;
}

// Online friends go to the top of their group, and all others to the bottom.
TreePlace PlaceFor(std::string_view online) { return IsOnlineText(online) ? TreePlace::First : TreePlace::Last; }

}  // namespace

bool ReadJsonString(const Json::Value& object, const char* key, std::string_view* text) {
  if (!object.isObject()) return false;
  const Json::Value* value = object.find(key, key + std::strlen(key));
  if (!value || !value->isString()) return false;
  const char* begin = nullptr;
  const char* end = nullptr;
  value->getString(&begin, &end);
  *text = begin ? std::string_view(begin, size_t(end - begin)) : std::string_view();
  return true;
}

void CContactView::OnContactList(const Json::Value& message) {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  // The first list is filled into a fresh object and installed only after the fill. If allocation
  // fails, nothing is installed and no labels are set.
  if (!m_list) {
    std::unique_ptr<ContactList> list(new (std::nothrow) ContactList());
    if (!list) return;
    FirstFill(*list, message);
    m_list = std::move(list);
  } else {
    Merge(*m_list, message);
  }
  // Labels are refreshed after every list, whether first or merged.
  LabelGroups(*m_list);
}

void CContactView::StoreLocalUser(ContactList& list, const Json::Value& message) {
  std::string_view text;
  // An id that is missing, not a string, or 20 bytes or longer falls back to the session's own id.
  // Clearing first means the field stays empty if that id does not fit either.
  if (!ReadJsonString(message, kContactListKeys.id, &text) || !IdText::Fits(text)) {
    list.localid.Clear();
    list.localid.Set(m_session.OwnUserId());
  } else {
    list.localid.Set(text);
  }
  if (ReadJsonString(message, kContactListKeys.nickname, &text)) {
    // The nickname arrives base64 encoded; without it, the signed-in user name is used.
    list.localname.SetCut(DecodeName(text));
  } else {
    list.localname.SetCut(CleanName(m_host.SignedInUserName()));
  }
  if (ReadJsonString(message, kContactListKeys.mt, &text)) {
    list.localmt.SetCut(text);
    // The message time mark is also handed to the host to save.
    m_host.SaveLastMessageTime(std::string(text));
  }
  if (ReadJsonString(message, kContactListKeys.lt, &text)) list.locallt.SetCut(text);
  // Set on every list and cleared by TakeContactListReceived.
  list.listReceived = 1;
}

void CContactView::AddMember(ContactGroup& group, const Json::Value& element, std::string_view friendId) {
  // A group already holding 450 members drops the new friend after a trace.
  if (group.members.size() >= ContactList::kMaxMembers) {
    Trace(u"OnContactList() - member beyond 450 dropped.");
    return;
  }
  ContactMember& member = group.members.emplace_back();
  member.groupid = group.groupid;
  member.friendid.Set(friendId);
  std::string_view text;
  if (ReadJsonString(element, kFriendKeys.mt, &text)) member.mt.SetCut(text);
  if (ReadJsonString(element, kFriendKeys.online, &text)) {
    member.online.SetCut(text);
    // Only a friend with a presence text gets a tree item, labelled with its id; one without stays
    // in the list with handle 0.
    member.treeItem = m_tree.InsertItem(Label(friendId), kFriendImage, group.treeItem, PlaceFor(text));
  }
  // Every new member is marked as needing its details.
  member.detailsNeeded = 1;
}

void CContactView::FirstFill(ContactList& list, const Json::Value& message) {
  StoreLocalUser(list, message);
  if (const Json::Value* groups = ArrayMember(message, kContactListKeys.chatgroups)) {
    Json::ArrayIndex count = groups->size();
    // Example: 35 groups in the message keep the first 30, in message order.
    if (count > ContactList::kMaxGroups) {
      Trace(u"OnContactList() - groups beyond 30 dropped.");
      count = ContactList::kMaxGroups;
    }
    // Every element takes its numbered entry; one that is not a usable group leaves it empty.
    for (Json::ArrayIndex i = 0; i < count; ++i) {
      ContactGroup& group = list.groups.emplace_back();
      const Json::Value& element = (*groups)[i];
      std::string_view text;
      // A missing or non-string groupid leaves the entry's id empty but still lets its name and
      // tree item be set. An id too long for its field leaves the whole entry empty, with no tree
      // item.
      if (ReadJsonString(element, kGroupKeys.groupid, &text) && !group.groupid.Set(text)) continue;
      if (ReadJsonString(element, kGroupKeys.groupname, &text)) {
        group.groupname.SetCut(DecodeName(text));
        group.treeItem = m_tree.InsertItem(Label(group.groupname.View()), kGroupImage, 0,
                                           TreePlace::Last);
      }
    }
  }
  if (const Json::Value* friends = ArrayMember(message, kContactListKeys.chatfriends)) {
    for (const Json::Value& element : *friends) {
      std::string_view groupId, friendId;
      // A friend is skipped when it lacks a groupid or a fitting friendid, and dropped when no
      // group has its groupid.
      if (!ReadJsonString(element, kFriendKeys.groupid, &groupId)) continue;
      if (!ReadJsonString(element, kFriendKeys.friendid, &friendId) || !IdText::Fits(friendId)) continue;
      if (ContactGroup* group = list.FindGroup(groupId)) AddMember(*group, element, friendId);
    }
  }
}

void CContactView::Merge(ContactList& list, const Json::Value& message) {
  // Each kind is removed before it is added, so the 30-group and 450-member caps count only what
  // the message still lists.
  StoreLocalUser(list, message);
  if (const Json::Value* groups = ArrayMember(message, kContactListKeys.chatgroups)) {
    RemoveUnlistedGroups(list, *groups);
    AddOrRenameGroups(list, *groups);
  }
  if (const Json::Value* friends = ArrayMember(message, kContactListKeys.chatfriends)) {
    RemoveUnlistedFriends(list, *friends);
    AddOrUpdateFriends(list, *friends);
  }
}

void CContactView::RemoveUnlistedGroups(ContactList& list, const Json::Value& groups) {
  for (size_t i = 0; i < list.groups.size();) {
    ContactGroup& group = list.groups[i];
    bool listed = false;
    for (const Json::Value& element : groups) {
      std::string_view id;
      // A group stays when any element names its id; elements without a groupid match nothing.
      if (ReadJsonString(element, kGroupKeys.groupid, &id) && group.groupid == id) {
        listed = true;
        break;
      }
    }
    if (listed) {
      ++i;
      continue;
    }
    // The members' and the group's tree items are deleted here, since RemoveGroupAt only moves
    // list entries.
    for (ContactMember& member : group.members) {
      if (member.treeItem) m_tree.DeleteItem(member.treeItem);
      member.treeItem = 0;
    }
    if (group.treeItem) m_tree.DeleteItem(group.treeItem);
    group.treeItem = 0;
    list.RemoveGroupAt(i);  // the last group takes this place, which is looked at again
  }
}

void CContactView::AddOrRenameGroups(ContactList& list, const Json::Value& groups) {
  for (const Json::Value& element : groups) {
    std::string_view id, name;
    // An element without a fitting id is skipped, so it neither renames nor adds a group.
    if (!ReadJsonString(element, kGroupKeys.groupid, &id) || !IdText::Fits(id)) continue;
    const bool named = ReadJsonString(element, kGroupKeys.groupname, &name);
    if (ContactGroup* group = list.FindGroup(id)) {
      if (named) group->groupname.SetCut(DecodeName(name));  // the label follows in LabelGroups
      continue;
    }
    // A known group is renamed even at the cap; only a new group is dropped at 30.
    if (list.groups.size() >= ContactList::kMaxGroups) {
      Trace(u"OnContactList() - group beyond 30 dropped.");
      continue;
    }
    ContactGroup& group = list.groups.emplace_back();
    group.groupid.Set(id);
    // An unnamed new group gets no tree item, and LabelGroups then skips it.
    if (named) {
      group.groupname.SetCut(DecodeName(name));
      group.treeItem =
          m_tree.InsertItem(Label(group.groupname.View()), kGroupImage, 0, TreePlace::Last);
    }
  }
}

void CContactView::RemoveUnlistedFriends(ContactList& list, const Json::Value& friends) {
  for (ContactGroup& group : list.groups) {
    for (size_t i = 0; i < group.members.size();) {
      ContactMember& member = group.members[i];
      bool listed = false;
      for (const Json::Value& element : friends) {
        std::string_view groupId, friendId;
        if (ReadJsonString(element, kFriendKeys.groupid, &groupId) &&
            ReadJsonString(element, kFriendKeys.friendid, &friendId) && member.groupid == groupId &&
            member.friendid == friendId) {
          listed = true;
          break;
        }
      }
      if (listed) {
        ++i;
        continue;
      }
      if (member.treeItem) m_tree.DeleteItem(member.treeItem);
      // The last member takes index i, so i is not advanced and that member is checked next.
      group.RemoveMemberAt(i);
    }
  }
}

void CContactView::AddOrUpdateFriends(ContactList& list, const Json::Value& friends) {
  const size_t counted = list.groups.size();
  for (const Json::Value& element : friends) {
    std::string_view groupId, friendId, text;
    if (!ReadJsonString(element, kFriendKeys.groupid, &groupId)) continue;
    // Only the groups present when the pass starts are searched; AddMember adds no groups.
    ContactGroup* group = list.FindGroup(groupId, counted);
    if (!group) continue;
    if (!ReadJsonString(element, kFriendKeys.friendid, &friendId) || !IdText::Fits(friendId)) continue;
    ContactMember* member = group->FindMember(friendId);
    // An unknown friend in a known group is added as in the first fill.
    if (!member) {
      AddMember(*group, element, friendId);
      continue;
    }
    if (ReadJsonString(element, kFriendKeys.online, &text)) {
      OnlineText online;
      online.SetCut(text);
      // Only a real change of presence touches the tree.
      if (online.View() != member->online.View()) {
        member->online = online;
        if (member->treeItem) {
          // The item is deleted and inserted again to move it to the top or bottom. Its label is
          // the nickname, or the id when no nickname is stored.
          const std::string_view label = member->nickname.Empty() ? member->friendid.View() : member->nickname.View();
          m_tree.DeleteItem(member->treeItem);
          member->treeItem = m_tree.InsertItem(Label(label), kFriendImage, group->treeItem,
                                               PlaceFor(online.View()));
        }
      }
    }
    if (ReadJsonString(element, kFriendKeys.mt, &text)) {
      MarkText mt;
      mt.SetCut(text);
      // The stored mark stays, so every later list with this mark asks again.
      if (mt.View() != member->mt.View()) member->detailsNeeded = 1;
    }
  }
}

void CContactView::LabelGroups(ContactList& list) {
  for (ContactGroup& group : list.groups) {
    if (!group.treeItem) continue;
    // Example: Work with 2 members reads Work [2]. The labelled-group image replaces the first
    // one, and the group is expanded.
    m_tree.SetItemText(group.treeItem, platform::Format(u"%s [%d]", Label(group.groupname.View()),
                                                        int32_t(group.members.size())));
    m_tree.SetItemImage(group.treeItem, kLabelledGroupImage);
    m_tree.Expand(group.treeItem);
  }
  // The contacts placeholder is removed once a list has labelled its groups.
  if (m_placeholder) {
    m_tree.DeleteItem(m_placeholder);
    m_placeholder = 0;
  }
}

bool CContactView::TakeContactListReceived() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  // True once per received list: a second call before the next list returns false.
  if (!m_list || !m_list->listReceived) return false;
  m_list->listReceived = 0;
  return true;
}

void CContactView::SetContactsPlaceholder(HTREEITEM item) {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  // The handle is deleted and cleared by LabelGroups after the next list.
  m_placeholder = item;
}

HTREEITEM CContactView::ContactsPlaceholder() const {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  return m_placeholder;
}
