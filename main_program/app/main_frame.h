// CMainFrame: the main program's main window. For now an empty window with the program's
// title; the frame's panes and views come with the document.
#pragma once

#include <QMainWindow>

class CMainFrame : public QMainWindow {
  Q_OBJECT

 public:
  explicit CMainFrame(QWidget* parent = nullptr);
};
