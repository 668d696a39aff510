// CVantyxView: the view of the document template. It shows nothing (the data views are
// the frame's own children) and offers the edit menu; printing does nothing here.
#pragma once

#include <QWidget>

#include "platform/ui/command_registry.h"

namespace platform::ui {
class CommandUpdater;
}

class CVantyxView final : public QWidget {
  Q_OBJECT

 public:
  explicit CVantyxView(platform::ui::CommandUpdater* updater = nullptr, QWidget* parent = nullptr);

  platform::ui::CommandMap& Commands() { return m_commands; }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  platform::ui::CommandUpdater* m_pUpdater;
  platform::ui::CommandMap m_commands;
};
