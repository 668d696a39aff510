// The data views as the main frame holds them: a widget in the client area, the numeric
// messages of the data views, and the view's own commands, which come before the frame's.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "platform/ui/command_registry.h"
#include "platform/ui/messages.h"

class IFrameDataView {
 public:
  virtual ~IFrameDataView() = default;
  virtual QWidget* Widget() = 0;
  virtual LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Null when the view handles no command.
  virtual platform::ui::CommandMap* Commands() = 0;
};

// Makes the view of a pane type as a child of `parent` (the frame's client area); null
// when it has none.
using DataViewFactory = std::function<std::unique_ptr<IFrameDataView>(DWORD type, QWidget* parent)>;

// Until the data views come: an empty page per pane type that keeps the tab the frame
// selected and shows a list on every tab.
std::unique_ptr<IFrameDataView> CreateEmptyDataView(DWORD type, QWidget* parent);
