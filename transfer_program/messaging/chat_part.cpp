/*
 * Handles the contact tree's clicks for the chat side. A double-click resolves the item to a
 * contact member under the list's lock, shows or opens that friend's window with the lock
 * released, then updates the member's flags and image in a second locked pass. A single click
 * toggles a group or device root and everything below it by a stored flag. The group send runs the
 * recipient dialog and keeps its choice in m_groupRecipients, which is passed to every window
 * opened later. The blink timer flips each unread member's phase and image.
 */
#include "transfer_program/messaging/chat_part.h"

#include <optional>
#include <string>

#include "transfer_program/messaging/chat_window_host.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/message_numbers.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

// The member whose tree item is `item`, skipping a group that is the item itself.
ContactMember* FindMemberOfItem(ContactList& list, HTREEITEM item, ContactGroup** group) {
  for (ContactGroup& g : list.groups) {
    // Group items are skipped, so a group's own item never resolves to one of its members; on a
    // match *group is set, on none it is left unchanged.
    if (g.treeItem == item) continue;
    for (ContactMember& member : g.members) {
      if (member.treeItem == item) {
        *group = &g;
        return &member;
      }
    }
  }
  return nullptr;
}

}  // namespace

void CChatPart::SetDeviceRoots(HTREEITEM discovered, HTREEITEM associated) {
  m_discoveredRoot = discovered;
  m_associatedRoot = associated;
}

bool CChatPart::OnLButtonDblClk(HTREEITEM item) {
  // False here means no further tree handling: the device roots are toggled by a single click
  // instead.
  if (!item || item == m_discoveredRoot || item == m_associatedRoot) return false;
  struct Found {
    MessageWndOpen request;
    int32_t friendId = 0;
    bool unread = false;
  };
  // Read under the list's lock; the window is opened after it is released.
  const std::optional<std::optional<Found>> hit = m_contacts.WithList([&](ContactList* list) {
    std::optional<std::optional<Found>> none;
    if (!list) return none;
    ContactGroup* group = nullptr;
    ContactMember* member = FindMemberOfItem(*list, item, &group);
    if (!member) return std::optional<std::optional<Found>>(std::optional<Found>());
    Found found;
    TreeControl::Item treeItem;
    if (m_tree.GetItem(item, &treeItem)) found.request.friendName = WideToUtf8(treeItem.text);
    found.request.friendId = member->friendid.Str();
    found.request.groupId = group->groupid.Str();
    found.request.groupName = group->groupname.Str();
    found.request.isRead = member->opened != 0;
    found.friendId = SaturatingAtoi(member->friendid.View());
    found.unread = member->unread != 0;
    return std::optional<std::optional<Found>>(found);
  });
  if (!hit) return false;      // no contact list
  if (!*hit) return true;      // a group or device item: the tree's own handling
  const Found& found = **hit;

  bool clearUnread = false;
  // An open window is only shown; its unread messages are loaded and the flag cleared when the
  // friend was unread. Otherwise the flag is cleared only if the new window opened.
  if (const auto window = m_windows.FindFirst(found.friendId)) {
    window->window->Post(WM_CHAT_SHOW);
    if (found.unread) {
      window->window->Post(WM_CHAT_LOAD_UNREAD);
      clearUnread = true;
    }
  } else {
    clearUnread = m_opener.OpenChatWindow(found.request, m_groupRecipients);
  }
  // The member is found again because the list may have changed while unlocked; the friend-id
  // check keeps a different member now at that item from being changed. The opened flag is set
  // even when no window opened.
  m_contacts.WithList([&](ContactList* list) {
    if (!list) return;
    ContactGroup* group = nullptr;
    ContactMember* member = FindMemberOfItem(*list, item, &group);
    if (!member || member->friendid.View() != found.request.friendId) return;
    if (clearUnread) {
      member->unread = 0;
      m_tree.SetItemImage(item, kFriendImage);
    }
    member->opened = 1;
  });
  return false;
}

void CChatPart::OnLButtonDown(HTREEITEM item) {
  if (!item) return;
  // Both device roots share one flag: after expanding one root, a click on the other collapses it,
  // whatever its own state.
  if ((item == m_discoveredRoot || item == m_associatedRoot) && HasChildren(item)) {
    ToggleBranch(item, &m_deviceRootsExpanded);
    return;
  }
  m_contacts.WithList([&](ContactList* list) {
    if (!list) return;
    for (ContactGroup& group : list->groups) {
      if (group.treeItem != item) continue;
      // A group without children is left as it is; the first group with that item ends the search.
      if (HasChildren(item)) ToggleBranch(item, &group.expanded);
      return;
    }
  });
}

void CChatPart::OnContactClick(HTREEITEM item, bool doubleClick) {
  if (!doubleClick) {
    OnLButtonDown(item);
    return;
  }
  if (!OnLButtonDblClk(item)) return;
  TreeControl::Item treeItem;
  // The tree's own double-click toggle is done here, from the item's current expanded state.
  if (HasChildren(item) && m_tree.GetItem(item, &treeItem)) m_tree.Expand(item, !treeItem.expanded);
}

void CChatPart::ToggleBranch(HTREEITEM item, BYTE* expanded) {
  // The stored flag decides the direction, not the tree's actual state.
  if (*expanded) {
    ExpandBranch(item, TVE_COLLAPSE);
    m_tree.SetItemImage(item, kClosedImage);
    *expanded = 0;
  } else {
    ExpandBranch(item, TVE_EXPAND);
    m_tree.SetItemImage(item, kOpenImage);
    *expanded = 1;
  }
}

// Items without children return before Expand is called; the walk is depth first and the result is
// always 0.
int CChatPart::ExpandBranch(HTREEITEM item, UINT code) {
  const std::vector<HTREEITEM> children = m_tree.Children(item);
  if (children.empty()) return 0;
  m_tree.Expand(item, code == TVE_EXPAND);
  for (const HTREEITEM child : children) ExpandBranch(child, code);
  return 0;
}

void CChatPart::OnGroupSend(IRecipientDialog& dialog) {
  RecipientList rows;
  m_contacts.WithList([&](const ContactList* list) { rows.LoadContacts(list); });
  // A cancelled dialog keeps the previous recipients.
  if (!dialog.Run(rows)) return;
  m_groupRecipients = rows.CollectCheckedUsers();
  MessageWndOpen request;
  request.isGrpWnd = true;
  request.isRead = true;
  // Post-increment: the first group send gets number 0, the next 1.
  request.igroup = m_groupSendCounter++;
  m_opener.OpenChatWindow(request, m_groupRecipients);
}

void CChatPart::CloseChatWindows() {
  for (const std::string& id : m_contacts.ListedFriendIds()) {
    const int32_t friendId = SaturatingAtoi(id);
    // Ids that convert to -1 are skipped.
    if (friendId != -1) CloseChatWindow(friendId);
  }
}

void CChatPart::CloseChatWindow(int32_t friendId) {
  if (const auto window = m_windows.FindFirst(friendId)) window->window->Post(WM_CLOSE);
}

bool VisitUnreadMembers(CContactView& contacts, const std::function<void(HTREEITEM item, bool& phase)>& visit) {
  return contacts.WithList([&](ContactList* list) {
    bool unread = false;
    if (!list) return unread;
    for (ContactGroup& group : list->groups) {
      for (ContactMember& member : group.members) {
        if (!member.unread) continue;
        unread = true;
        // The stored phase is handed to `visit` as a bool and written back, so the callback
        // decides the next phase.
        bool phase = member.blinkPhase != 0;
        visit(member.treeItem, phase);
        member.blinkPhase = phase ? 1 : 0;
      }
    }
    return unread;
  });
}

bool CChatPart::BlinkUnreadMembers() {
  return VisitUnreadMembers(m_contacts, [this](HTREEITEM item, bool& phase) {
    // The phase flips even for a member without a tree item, so every unread member alternates
    // between images 7 and 10 on each tick.
    if (item) m_tree.SetItemImage(item, phase ? kFriendImage : kUnreadImage);
    phase = !phase;
  });
}
