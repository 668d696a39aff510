// The contact list between the view, im_users and the tree: the save at close, the load
// when the contacts page is shown, the unread flags from the message tables and the tree fill.
#include <new>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "transfer_program/messaging/contact_view.h"

// Asks the host for the user's data folder. On failure or an empty folder it returns false and
// keeps the old path; otherwise the path becomes the folder plus /data.db, so /d/u becomes
// /d/u/data.db.
bool CContactView::GetMessageDatabasePath() {
  std::string folder;
  if (!m_host.UserDataFolder(&folder) || folder.empty()) return false;
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  m_messageDbPath = folder + "/data.db";
  return true;
}

// Returns a copy taken under the lock, so callers on other threads never read the string while it
// changes.
std::string CContactView::CopyMessageDatabasePath() const {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  return m_messageDbPath;
}

void CContactView::SaveContactList() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  // Nothing is saved without a list or a database path.
  if (!m_list || m_messageDbPath.empty()) return;
  const ContactList& list = *m_list;
  DbUnit unit(m_database, m_messageDbPath);
  if (!unit.IsOpen()) return;
  bool exists = false;
  unit->TableExists(kUsersTable, &exists);
  if (!exists) unit->CreateTable(kUsersTable, ColumnList(kUserColumnDefs, 11, "  "));
  // One transaction: the old rows go and the new ones come together.
  const bool inTransaction = unit->Begin();
  unit->DeleteAll(kUsersTable);
  for (const ContactGroup& group : list.groups) {
    for (const ContactMember& member : group.members) {
      // The unread byte is saved as decimal text. Every row repeats the local user's id, marks and
      // name, and a group with no members writes no row.
      const std::string mail = std::to_string(int(member.unread));
      unit->InsertOrReplace(kUsersTable,
                            {list.localid.View(), list.localmt.View(), list.locallt.View(), list.localname.View(),
                             member.friendid.View(), member.nickname.View(), member.mt.View(), mail, "false",
                             group.groupid.View(), group.groupname.View()});
    }
  }
  // When Begin fails, the rows are still written, only without a transaction to commit.
  if (inTransaction) unit->Commit();
}

void CContactView::LoadContactListFromDb() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  if (!GetMessageDatabasePath()) return;
  DbUnit unit(m_database, m_messageDbPath);
  if (!unit.IsOpen()) return;
  bool exists = false;
  unit->TableExists(kUsersTable, &exists);
  // A missing table is created empty, and the list in memory is left as it was.
  if (!exists) {
    unit->CreateTable(kUsersTable, ColumnList(kUserColumnDefs, 11, " "));
    return;
  }
  // The current list is dropped before the new one is allocated, so a failed allocation leaves no
  // list.
  m_list.reset();
  std::unique_ptr<ContactList> list(new (std::nothrow) ContactList());
  if (!list) return;
  unit->LoadContactList(kUsersTable, list.get());
  m_list = std::move(list);
}

void CContactView::FreeContactList() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  m_list.reset();
  // The list is reloaded from the database, so afterwards it matches the last save, or is null
  // when loading fails.
  LoadContactListFromDb();
}

std::vector<std::string> CContactView::ListedFriendIds() const {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  std::vector<std::string> ids;
  if (!m_list) return ids;
  for (const ContactGroup& group : m_list->groups) {
    // Ids come in group order, then member order; a friend listed in two groups appears twice.
    for (const ContactMember& member : group.members) ids.push_back(member.friendid.Str());
  }
  return ids;
}

void CContactView::ClearContacts() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  m_tree.DeleteAllItems();
  m_placeholder = 0;
  m_list.reset();
}

void CContactView::LoadUnreadCounts() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  if (!m_list || m_messageDbPath.empty()) return;
  for (ContactGroup& group : m_list->groups) {
    for (ContactMember& member : group.members) {
      const std::string table = MessageTableName(member.friendid.View());
      if (table.empty()) continue;
      DbUnit unit(m_database, m_messageDbPath);
      if (!unit.IsOpen()) continue;
      bool exists = false;
      // A member with no message table, or whose table cannot be checked, keeps its current unread
      // value.
      if (unit->TableExists(table, &exists) != 0 || !exists) continue;
      bool unread = member.unread != 0;
      unit->HasUnreadMessages(table, &unread);
      // The result is stored as 0 or 1 only.
      member.unread = unread ? 1 : 0;
    }
  }
}

void CContactView::FillContactTree() {
  std::lock_guard<std::recursive_mutex> guard(m_listLock);
  if (!m_list) return;
  m_tree.DeleteAllItems();
  // Every stored tree handle is zeroed before the rebuild, so no handle refers to an item that
  // DeleteAllItems removed.
  m_placeholder = 0;
  for (ContactGroup& group : m_list->groups) {
    group.treeItem = 0;
    for (ContactMember& member : group.members) member.treeItem = 0;
    // Groups without members get no tree item.
    if (group.members.empty()) continue;
    // The label shows the member count: a group named Work with 3 members reads Work [ 3 ].
    group.treeItem = m_tree.InsertItem(platform::Format(u"%s [ %d ]", Label(group.groupname.View()),
                                                        int32_t(group.members.size())),
                                       kGroupImage, 0, TreePlace::Last);
    for (ContactMember& member : group.members) {
      member.treeItem =
          m_tree.InsertItem(Label(member.nickname.View()), kFriendImage, group.treeItem, TreePlace::Last);
    }
    m_tree.Expand(group.treeItem);
  }
}
