// The docking panes beside the data views: the SMS detail pane (the selected message's
// header line and text), the detail list pane (a tab with one report list, never filled)
// and the device pane (a picture).
#pragma once

#include <QTableWidget>
#include <QPixmap>
#include <QWidget>

#include "main_program/frame/detail_message.h"

class QPlainTextEdit;
class QLabel;
class QTabWidget;

class CDetailSMSBar final : public QWidget {
  Q_OBJECT

 public:
  explicit CDetailSMSBar(QWidget* parent = nullptr);
  // Called by the SMS view for the selected message; E_INVALIDARG for a null argument.
  HRESULT SetMessage(const WCHAR* number, const WCHAR* direction, const WCHAR* name, const WCHAR* time,
                     const WCHAR* text);
  // The pane was closed: the header goes.
  void OnClose();
  QString HeaderLine() const { return QString::fromStdU16String(m_message.HeaderLine()); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  int BandHeight() const;
  void AdjustLayout();

  CDetailMessage m_message;
  QPlainTextEdit* m_text;
};

// The report list of the detail list pane: a right click only takes the focus.
class CDetailList final : public QTableWidget {
  Q_OBJECT

 public:
  explicit CDetailList(QWidget* parent = nullptr);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class CDetailBar final : public QWidget {
  Q_OBJECT

 public:
  explicit CDetailBar(QWidget* parent = nullptr);
  void ClearList();
  CDetailList* List() const { return m_list; }

 private:
  QTabWidget* m_tabs;
  CDetailList* m_list;
};

// The picture, centred when the pane is wider than it; it takes no input.
class CMobileDeviceInfoBar final : public QWidget {
  Q_OBJECT

 public:
  explicit CMobileDeviceInfoBar(QWidget* parent = nullptr);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void AdjustLayout();
  static constexpr int kSmallestPart = 3;
  QLabel* m_picture;
  QPixmap m_full;  // the picture at its own size
};
