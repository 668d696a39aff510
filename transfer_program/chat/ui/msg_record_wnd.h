// CMsgRecordWnd: the chat window's history pane (261 x 287 dialog units): a caption with a
// close box, the read-only conversation display, "上一页" and "下一页", and the three buttons
// that are never shown (mode toggle, delete, refresh). It binds a HistoryModel: the model
// pages, renders and keeps the state; the pane draws the records (header blue, body black,
// lines exactly 220 twips apart) as plain text, and runs the model's pauses on a timer.
#pragma once

#include <QWidget>
#include <functional>

#include "transfer_program/chat/history_model.h"

class QLabel;
class QPushButton;
class QTextEdit;

class CMsgRecordWnd : public QWidget, public IHistoryPaneHost {
  Q_OBJECT

 public:
  struct Owner {
    // WM_HISTORY_PAGE_REQUEST (page size, offset), posted to the chat window.
    std::function<void(int32_t, int32_t)> pageRequest;
    // WM_HISTORY_CLOSED, sent to the chat window when the close box is pressed.
    std::function<void()> closed;
  };

  CMsgRecordWnd(CMessageDatabase& database, const MessagingSession& session, Owner owner, QWidget* parent = nullptr);
  ~CMsgRecordWnd() override;

  HistoryModel& Model() { return m_model; }

  // IHistoryPaneHost
  void PostPageRequest(int32_t pageSize, int32_t offset) override;
  void StartTimer(uint32_t ms, std::function<void()> step) override;
  void Changed() override;
  void ScrollToBottom() override;

  // What the pane shows, for tests.
  QTextEdit* Display() const { return m_display; }
  QString CaptionText() const;
  bool PrevEnabled() const;
  bool NextEnabled() const;

 private:
  void BuildControls();
  void Redraw();

  HistoryModel m_model;
  Owner m_owner;
  QLabel* m_caption = nullptr;
  QTextEdit* m_display = nullptr;
  QPushButton* m_btnPrev = nullptr;
  QPushButton* m_btnNext = nullptr;
  QPushButton* m_btnRoaming = nullptr;
};
