// NavBar: the navigation bar docked at the left of a main window, one page per pane,
// switched by tabs at its foot. A page's context menu is the bar's pane menu: the page
// under the point adds its entries before the menu shows and handles the chosen one.
#pragma once

#include <QDockWidget>
#include <functional>
#include <vector>

#include "platform/ui/resources.h"

class QTabWidget;

namespace platform::ui {

class NavBar final : public QDockWidget {
  Q_OBJECT

 public:
  // The page under the point adds its entries (inserted into the bar's own, if any).
  using MenuHook = std::function<void(QWidget* page, const QPoint& global, std::vector<MenuItem>* items)>;
  using CommandHook = std::function<void(QWidget* page, UINT id)>;

  explicit NavBar(const QString& title, QWidget* parent = nullptr);

  int AddPage(QWidget* page, const QString& label, const QIcon& icon = {});
  int ActivePage() const;
  void SetActivePage(int index);
  QWidget* Page(int index) const;
  int PageCount() const;
  void SetPaneMenuHooks(MenuHook before, CommandHook after);
  // The entries of the pane menu for `page` at a global point (the hooks' part included).
  std::vector<MenuItem> PaneMenuItems(QWidget* page, const QPoint& global) const;
  // What ShowPaneMenu does after the user chose `id`.
  void OnPaneMenuCommand(QWidget* page, UINT id) const;

 signals:
  void activePageChanged(int index);

 private:
  void ShowPaneMenu(QWidget* page, const QPoint& global);

  QTabWidget* m_tabs;
  MenuHook m_before;
  CommandHook m_after;
};

}  // namespace platform::ui
