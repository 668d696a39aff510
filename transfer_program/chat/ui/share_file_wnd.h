// CShareFileWnd: the modeless list of the files the server keeps for a conversation,
// "文件记录列表" (316 x 172 dialog units): a check-box table of serial number, name, size and
// days kept, rows alternately white and light green, "重  新", "下一页", the total, "确  定"
// and "取  消". It binds a ShareListModel, which holds the paging and the rows and survives
// the window; the chat window creates the dialog when the model opens it.
#pragma once

#include <QDialog>

#include "transfer_program/chat/share_list_model.h"

class QLabel;
class QPushButton;
class QTableWidget;

class CShareFileWnd : public QDialog, public IShareListView {
  Q_OBJECT

 public:
  CShareFileWnd(ShareListModel& model, QWidget* parent = nullptr);
  ~CShareFileWnd() override;

  // IShareListView
  void Opened() override;
  void Closed() override;
  void Changed() override;
  void ScrollToBottom() override;

  // What the window shows, for tests.
  QTableWidget* List() const { return m_list; }
  QString TotalText() const;
  bool NextEnabled() const;

 public:
  // "确  定" and Enter.
  void accept() override;
  // "取  消" and Escape.
  void reject() override;

 private:
  void BuildControls();
  void FillRows();

  ShareListModel& m_model;
  QTableWidget* m_list = nullptr;
  QPushButton* m_btnNext = nullptr;
  QLabel* m_total = nullptr;
  bool m_filling = false;
};
