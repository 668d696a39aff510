// The rows of the group send's recipient dialog (CImUserListDlg) without the widget: one row
// per member of every group, in list order (a friend in two groups is offered twice), each
// with a check mark; the ticked rows become the group send's recipients.
#pragma once

#include <string>
#include <vector>

#include "transfer_program/messaging/chat_window_seam.h"
#include "transfer_program/messaging/contact_list.h"

struct tagUSERLIST {
  std::u16string friendId;
  std::u16string nickname;
  std::u16string groupName;
};

class RecipientList {
 public:
  // The rows of the list; none for a null list. No row is ticked.
  void LoadContacts(const ContactList* list);
  const std::vector<tagUSERLIST>& Rows() const { return m_rows; }
  void SetChecked(size_t row, bool checked);
  bool IsChecked(size_t row) const;
  // The ticked rows in order: group name, nickname (cut to 255 bytes at a character) and the
  // friend id's decimal value.
  std::vector<tagGROUPUSERSLIST> CollectCheckedUsers() const;

 private:
  std::vector<tagUSERLIST> m_rows;
  std::vector<bool> m_checked;
};
