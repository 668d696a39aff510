// DockPane: a docking pane of a main window. Shown and hidden by the program without
// taking the focus or activating its window.
#pragma once

#include <QDockWidget>

namespace platform::ui {

class DockPane final : public QDockWidget {
  Q_OBJECT

 public:
  DockPane(const QString& title, int id, QWidget* parent = nullptr);
  int Id() const { return m_id; }
  void ShowPane(bool show);
  bool IsPaneVisible() const { return !isHidden(); }

 private:
  int m_id;
};

}  // namespace platform::ui
