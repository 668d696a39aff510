/*
 * Builds the recipient dialog's rows from a contact list and turns the ticked ones into group-send
 * recipients; LoadContacts must run first, since it drops all rows and ticks and sizes m_checked
 * to the new row count.
 */
#include "transfer_program/messaging/recipient_list.h"

#include "platform/base/convert.h"
#include "transfer_program/messaging/im_json.h"

void RecipientList::LoadContacts(const ContactList* list) {
  m_rows.clear();
  m_checked.clear();
  if (!list) return;
  for (const ContactGroup& group : list->groups) {
    for (const ContactMember& member : group.members) {
      m_rows.push_back({Label(member.friendid.View()), Label(member.nickname.View()), Label(group.groupname.View())});
    }
  }
  // One false per row; SetChecked ignores and IsChecked reports false for any row outside this
  // range, and CollectCheckedUsers indexes it with m_rows' indices.
  m_checked.assign(m_rows.size(), false);
}

void RecipientList::SetChecked(size_t row, bool checked) {
  if (row < m_checked.size()) m_checked[row] = checked;
}

bool RecipientList::IsChecked(size_t row) const { return row < m_checked.size() && m_checked[row]; }

std::vector<tagGROUPUSERSLIST> RecipientList::CollectCheckedUsers() const {
  std::vector<tagGROUPUSERSLIST> users;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (!m_checked[i]) continue;
    tagGROUPUSERSLIST user;
    user.groupName.SetCut(platform::Utf16ToUtf8(m_rows[i].groupName));
    user.nickname.SetCut(platform::Utf16ToUtf8(m_rows[i].nickname));
    // The id goes back to UTF-8 before SaturatingAtoi parses it, e.g. u"1234" gives 1234.
    user.friendId = SaturatingAtoi(platform::Utf16ToUtf8(m_rows[i].friendId));
    users.push_back(user);
  }
  return users;
}
