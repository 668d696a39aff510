// CImUserListDlg, "联系人列表": the friends of the contact list with check boxes, one row
// per member of every group (columns "账号", "ID", "组"); the ticked rows become the group
// send's recipients when the user confirms with "确  定". Odd rows are tinted.
#pragma once

#include <QColor>
#include <QDialog>

#include "transfer_program/messaging/chat_part.h"
#include "transfer_program/messaging/recipient_list.h"

class QPushButton;
class QTableWidget;

class CImUserListDlg : public QDialog {
 public:
  static constexpr int kListId = 1112;
  static constexpr int kOkId = 1114;
  static constexpr int kCancelId = 1028;
  static QColor OddRowColor() { return QColor(212, 242, 231); }

  // The dialog offers the rows and writes the ticks back into them when confirmed.
  explicit CImUserListDlg(RecipientList& rows, QWidget* parent = nullptr);

  void OnBnClickedOk();
  void OnBnClickedCancel();

  QTableWidget& List() { return *m_list; }
  QPushButton& OkButton() { return *m_ok; }
  QPushButton& CancelButton() { return *m_cancel; }

 private:
  void OnInitDialog();
  void FillList();

  RecipientList& m_rows;
  QTableWidget* m_list = nullptr;
  QPushButton* m_ok = nullptr;
  QPushButton* m_cancel = nullptr;
};

// The view's recipient dialog: CImUserListDlg shown modally.
class ImUserListDialogRunner final : public IRecipientDialog {
 public:
  explicit ImUserListDialogRunner(QWidget* parent = nullptr) : m_parent(parent) {}
  bool Run(RecipientList& rows) override;

 private:
  QWidget* m_parent;
};
