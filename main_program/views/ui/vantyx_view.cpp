#include "main_program/views/ui/vantyx_view.h"

#include <QContextMenuEvent>
#include <QMenu>

#include "main_program/views/ui/view_resources.h"
#include "main_program/views/view_commands.h"

CVantyxView::CVantyxView(platform::ui::CommandUpdater* updater, QWidget* parent) : QWidget(parent), m_pUpdater(updater) {
  // No printing on this platform: the print commands are claimed and do nothing.
  for (UINT id : {ID_FILE_PRINT, ID_FILE_PRINT_DIRECT, ID_FILE_PRINT_PREVIEW}) m_commands.On(id, [](UINT) {});
}

void CVantyxView::contextMenuEvent(QContextMenuEvent* event) {
  std::unique_ptr<QMenu> menu = platform::ui::BuildMenu(ViewContextMenu(IDR_POPUP_EDIT), this, m_pUpdater);
  menu->exec(event->globalPos());
}
