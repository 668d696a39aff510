/*
 * Builds a dock widget that only moves and only docks left, holding a tab widget with its tabs at
 * the bottom, one tab per page. Each added page gets a custom context menu. ShowPaneMenu collects
 * entries through PaneMenuItems and the before-hook, shows them with BuildMenu, and hands the
 * chosen command id to the after-hook through OnPaneMenuCommand. The tab widget's currentChanged
 * is forwarded as activePageChanged.
 */
#include "platform/ui/nav_bar.h"

#include <QAction>
#include <QMenu>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>

#include "platform/ui/child.h"

namespace platform::ui {

NavBar::NavBar(const QString& title, QWidget* parent)
    : QDockWidget(title, parent), m_tabs(Child<QTabWidget>(static_cast<QWidget*>(this))) {
  setObjectName(QStringLiteral("navigation_bar"));
  setAllowedAreas(Qt::LeftDockWidgetArea);
  setFeatures(QDockWidget::DockWidgetMovable);
  m_tabs->setTabPosition(QTabWidget::South);
  m_tabs->setDocumentMode(true);
  setWidget(m_tabs);
  connect(m_tabs, &QTabWidget::currentChanged, this, &NavBar::activePageChanged);
}

int NavBar::AddPage(QWidget* page, const QString& label, const QIcon& icon) {
  page->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(page, &QWidget::customContextMenuRequested, this,
          [this, page](const QPoint& point) { ShowPaneMenu(page, page->mapToGlobal(point)); });
  const int index = m_tabs->addTab(page, icon, label);
  // The bar is at least as wide as its tabs, so every tab's picture and text show whole.
  setMinimumWidth(std::max(minimumWidth(), m_tabs->tabBar()->sizeHint().width() + 4));
  return index;
}

int NavBar::ActivePage() const { return m_tabs->currentIndex(); }
void NavBar::SetActivePage(int index) { m_tabs->setCurrentIndex(index); }
QWidget* NavBar::Page(int index) const { return m_tabs->widget(index); }
int NavBar::PageCount() const { return m_tabs->count(); }

void NavBar::SetPaneMenuHooks(MenuHook before, CommandHook after) {
  m_before = std::move(before);
  m_after = std::move(after);
}

std::vector<MenuItem> NavBar::PaneMenuItems(QWidget* page, const QPoint& global) const {
  std::vector<MenuItem> items;
  if (m_before) m_before(page, global, &items);
  return items;
}

void NavBar::OnPaneMenuCommand(QWidget* page, UINT id) const {
  if (m_after) m_after(page, id);
}

void NavBar::ShowPaneMenu(QWidget* page, const QPoint& global) {
  const std::vector<MenuItem> items = PaneMenuItems(page, global);
  // With no before-hook, or a hook that adds nothing, no menu shows at all.
  if (items.empty()) return;
  std::unique_ptr<QMenu> menu = BuildMenu(items, this, nullptr);
  QAction* chosen = menu->exec(global);
  if (!chosen) return;
  const UINT id = chosen->objectName().mid(4).toUInt();  // "cmd_<id>"
  // An action name that does not parse gives 0 and is ignored, so only numbered commands reach the
  // after-hook.
  if (id) OnPaneMenuCommand(page, id);
}

}  // namespace platform::ui
