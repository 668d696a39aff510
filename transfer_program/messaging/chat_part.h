// The chat side of the main view (its ChatPart): the contact tree's clicks, the group send, the blink of
// unread friends and the closing of the friends' windows at logout. User-interface thread.
//
//   double-click on a friend: its open window is shown (and loads its unread messages when
//     the friend was unread: flag cleared, image 7); else a new window is opened with isRead
//     from the friend's opened flag, the unread flag cleared and image 7. The opened flag is
//     set either way. On a group the tree's own handling runs (expand or collapse); on a
//     device root or on nothing, nothing happens.
//   click on a group or a device root with children: the branch expands or collapses with
//     everything below it (image 1 or 0); the two device roots share one flag.
//   view timer 5: unread friends switch between images 7 and 10 by their blink phase.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "transfer_program/messaging/chat_window_registry.h"
#include "transfer_program/messaging/chat_window_seam.h"
#include "transfer_program/messaging/contact_view.h"
#include "transfer_program/messaging/recipient_list.h"
#include "transfer_program/shell/chat_part_seam.h"
#include "transfer_program/shell/tree_control.h"

// Opens a chat window on the user-interface thread: creates it, its host and inbox, and adds
// its record (chat_window_host.h). False when no window opened.
class IChatWindowOpener {
 public:
  virtual ~IChatWindowOpener() = default;
  virtual bool OpenChatWindow(const MessageWndOpen& request, const std::vector<tagGROUPUSERSLIST>& recipients) = 0;
};

// The group send's modal dialog: true when the user confirmed it; *chosen the ticked rows.
class IRecipientDialog {
 public:
  virtual ~IRecipientDialog() = default;
  virtual bool Run(RecipientList& rows) = 0;
};

// Calls `visit` with the tree item (0: none) and blink phase of every member with unread
// messages, under the list's lock; false when there is none (MessagingPart::VisitUnreadMembers).
bool VisitUnreadMembers(CContactView& contacts, const std::function<void(HTREEITEM item, bool& phase)>& visit);

enum ExpandCode : UINT { TVE_COLLAPSE = 1, TVE_EXPAND = 2 };

class CChatPart final : public ChatPart {
 public:
  static constexpr int32_t kClosedImage = 0;
  static constexpr int32_t kOpenImage = 1;
  static constexpr int32_t kFriendImage = 7;
  static constexpr int32_t kUnreadImage = 10;

  CChatPart(TreeControl& tree, CContactView& contacts, ChatWindowRegistry& windows, IChatWindowOpener& opener)
      : m_tree(tree), m_contacts(contacts), m_windows(windows), m_opener(opener) {}

  // The device roots of the tree (0 when not shown).
  void SetDeviceRoots(HTREEITEM discovered, HTREEITEM associated);

  // True when the tree's own double-click handling is to run (a group, a device item).
  bool OnLButtonDblClk(HTREEITEM item);
  // The click is always passed on to the tree when an item was hit.
  void OnLButtonDown(HTREEITEM item);
  // What the view calls for an item of the contact tree; the tree's own double-click on a
  // group (expand or collapse) is done here on the model.
  void OnContactClick(HTREEITEM item, bool doubleClick) override;
  // The item and, recursively, every item below it with children.
  int ExpandBranch(HTREEITEM item, UINT code);

  // Command 32827: the dialog, then a group-send window with the next group number.
  void OnGroupSend(IRecipientDialog& dialog);
  const std::vector<tagGROUPUSERSLIST>& GroupRecipients() const { return m_groupRecipients; }

  // At logout: WM_CLOSE to the first window of each listed friend.
  void CloseChatWindows() override;
  // WM_CLOSE to the first window of the friend (the session's IMessagingView::CloseChatWindow).
  void CloseChatWindow(int32_t friendId);

  // View timer 5: false when no friend is unread any more (the timer is then killed).
  bool BlinkUnreadMembers();

 private:
  void ToggleBranch(HTREEITEM item, BYTE* expanded);
  bool HasChildren(HTREEITEM item) const { return !m_tree.Children(item).empty(); }

  TreeControl& m_tree;
  CContactView& m_contacts;
  ChatWindowRegistry& m_windows;
  IChatWindowOpener& m_opener;
  HTREEITEM m_discoveredRoot = 0;
  HTREEITEM m_associatedRoot = 0;
  BYTE m_deviceRootsExpanded = 0;
  std::vector<tagGROUPUSERSLIST> m_groupRecipients;
  int32_t m_groupSendCounter = 0;
};
