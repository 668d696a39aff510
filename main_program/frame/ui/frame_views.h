// The data views as the main frame holds them: a widget in the client area, the numeric
// messages of the data views, and the view's own commands, which come before the frame's.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "main_program/views/view_messages.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/message_bus.h"

class IFrameDataView {
 public:
  virtual ~IFrameDataView() = default;
  virtual QWidget* Widget() = 0;
  // A message packed by its wm:: helper (view_messages.h).
  virtual LRESULT OnMessage(const wm::PackedMessage& message) = 0;
  // Null when the view handles no command.
  virtual platform::ui::CommandMap* Commands() = 0;
  // Once the view is placed in the frame.
  virtual void InitialUpdate() {}
  // The view became the shown one in a window that has no focus to give: what the focus
  // does to it (it takes its tab).
  virtual void OnActivate() {}
  // The document's hints (filter or contacts changed).
  virtual void OnDocumentUpdate(intptr_t /*hint*/) {}
  // An empty page standing in for a view: its tree is not refreshed by it.
  virtual bool IsPlaceholder() const { return false; }
};

// Makes the view of a pane type as a child of `parent` (the frame's client area); null
// when it has none.
using DataViewFactory = std::function<std::unique_ptr<IFrameDataView>(DWORD type, QWidget* parent)>;

// Where a data view is missing (no document yet): an empty page per pane type that keeps
// the tab the frame selected and shows a list on every tab.
std::unique_ptr<IFrameDataView> CreateEmptyDataView(DWORD type, QWidget* parent);

class DataViewWidget;
// A data view window (SMS or call log) as the frame holds it: messages go through the bus
// to the view's target. The widget belongs to `parent`.
std::unique_ptr<IFrameDataView> AdoptDataViewWidget(std::unique_ptr<DataViewWidget> widget, QWidget* parent,
                                                    platform::ui::MessageBus& bus);
