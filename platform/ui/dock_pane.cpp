/*
 * A dock pane named "pane_<id>" that the program shows and hides without activating its window;
 * ShowPane restores whatever focus showing took.
 */
#include "platform/ui/dock_pane.h"

namespace platform::ui {

DockPane::DockPane(const QString& title, int id, QWidget* parent) : QDockWidget(title, parent), m_id(id) {
  setObjectName(QStringLiteral("pane_%1").arg(id));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
}

void DockPane::ShowPane(bool show) {
  if (show == IsPaneVisible()) return;
  // The focus is read before setVisible so that a move caused by showing can be detected and
  // undone.
  QWidget* focus = window() ? window()->focusWidget() : nullptr;
  setVisible(show);
  // Showing must not move the focus into the pane.
  if (show && focus && focus != window()->focusWidget()) focus->setFocus(Qt::OtherFocusReason);
}

}  // namespace platform::ui
