// The main view's contacts: the contact list, its tree and its copy in data.db.
//
// The fn 1, fn 2 and fn 6 handlers run on the messaging receive thread; the load, save and
// tree fill on the user-interface thread. The list is guarded by m_listLock. Lock order:
// the list, then the tree, then the database; nothing waits for another thread while
// holding the list (a frame is written after the list is released).
// Its definitions lie in three files, one per side the list is reached from:
// contact_view.cpp (the fn 1 contact-list message), friend_details.cpp (the fn 2 details and fn 6
// presence) and contact_store.cpp (the copy in data.db and the tree fill).
//
// Tree texts and images: a group "%s [ %d ]" (image 0) after a load, "%s [%d]" (image 1,
// expanded) after every contact-list message, a new group's name alone (image 0); a friend
// its nickname, or its id until the nickname is known (image 7). An online friend's item is
// its group's first, an offline one's the last.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <json/value.h>

#include "transfer_program/messaging/contact_list.h"
#include "transfer_program/messaging/message_database.h"
#include "transfer_program/messaging/messaging_session.h"
#include "transfer_program/shell/tree_control.h"

// What the contacts need of the program around them.
class IContactViewHost {
 public:
  virtual ~IContactViewHost() = default;
  // The signed-in account name (UTF-8): the local user's name when fn 1 carries none.
  virtual std::string SignedInUserName() = 0;
  // Keeps a contact list's "mt" as the fetch mark.
  virtual void SaveLastMessageTime(const std::string& mt) = 0;
  // The signed-in user's own folder (it holds data.db); false when there is none.
  virtual bool UserDataFolder(std::string* folder) = 0;
  // Writes one messaging frame.
  virtual int SendFrame(std::string_view json) = 0;
  // Posts the main window's caption.
  virtual void PostCaption(const std::u16string& caption) = 0;
};

class CContactView {
 public:
  static constexpr int32_t kGroupImage = 0;
  static constexpr int32_t kLabelledGroupImage = 1;
  static constexpr int32_t kFriendImage = 7;

  CContactView(TreeControl& tree, CMessageDatabase& database, MessagingSession& session,
               IContactViewHost& host)
      : m_tree(tree), m_database(database), m_session(session), m_host(host) {}
  CContactView(const CContactView&) = delete;
  CContactView& operator=(const CContactView&) = delete;

  // fn 1: the first fill of a new list, or the merge into the one there is.
  void OnContactList(const Json::Value& message);
  // fn 2 for every flagged member (flags cleared); false when nothing was flagged.
  bool RequestFriendDetails();
  // True when there is a list whose list-received flag was set; clears it.
  bool TakeContactListReceived();
  // fn 2 reply: nicknames of friends, or of the local user (the session's nickname and
  // the main window's caption).
  void OnFriendDetails(const Json::Value& message);
  // fn 6: moves the friend's first item to the top (online) or the bottom of its group.
  void OnFriendOnline(const Json::Value& message);

  // The list to im_users, in one transaction.
  void SaveContactList();
  // The list from im_users (an empty im_users is created when there is none).
  void LoadContactListFromDb();
  void FreeContactList();
  // Each member's unread flag from its message table.
  void LoadUnreadCounts();
  // The tree rebuilt from the list.
  void FillContactTree();

  // The friend id of every member of every group, in list order (the logout closes their
  // chat windows).
  std::vector<std::string> ListedFriendIds() const;
  // The logout's end: the tree emptied and the list freed, nothing reloaded.
  void ClearContacts();

  // <user folder>/data.db into m_messageDbPath; false when the folder is not known.
  bool GetMessageDatabasePath();
  std::string CopyMessageDatabasePath() const;

  // The contacts page's placeholder item "联系人 [ 0 ]"; the first contact list deletes it.
  void SetContactsPlaceholder(HTREEITEM item);
  HTREEITEM ContactsPlaceholder() const;

  // Runs `use` with the list (null when there is none) under the list's lock.
  template <class F>
  auto WithList(F&& use) {
    std::lock_guard<std::recursive_mutex> guard(m_listLock);
    return use(m_list.get());
  }

 private:
  void StoreLocalUser(ContactList& list, const Json::Value& message);
  void FirstFill(ContactList& list, const Json::Value& message);
  void Merge(ContactList& list, const Json::Value& message);
  void RemoveUnlistedGroups(ContactList& list, const Json::Value& groups);
  void AddOrRenameGroups(ContactList& list, const Json::Value& groups);
  void RemoveUnlistedFriends(ContactList& list, const Json::Value& friends);
  void AddOrUpdateFriends(ContactList& list, const Json::Value& friends);
  // Appends a member from a friend element (the group has room or it is dropped).
  void AddMember(ContactGroup& group, const Json::Value& element, std::string_view friendId);
  void LabelGroups(ContactList& list);
  void SetOwnNickname(const std::string& utf8);

  TreeControl& m_tree;
  CMessageDatabase& m_database;
  MessagingSession& m_session;
  IContactViewHost& m_host;

  mutable std::recursive_mutex m_listLock;
  std::unique_ptr<ContactList> m_list;
  HTREEITEM m_placeholder = 0;
  std::string m_messageDbPath;
};

// A member of a JSON object when it is a string; false otherwise (also for a non-object).
bool ReadJsonString(const Json::Value& object, const char* key, std::string_view* text);
