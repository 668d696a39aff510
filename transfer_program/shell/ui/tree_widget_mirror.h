// The main view's tree widget as a mirror of its TreeControl: the model's changes, made on
// any thread, are posted through the message bus and replayed on the GUI thread, in order.
// Item texts are plain text; images are indexes into the view's image list.
#pragma once

#include <QIcon>
#include <QTreeWidget>
#include <unordered_map>
#include <vector>

#include "platform/ui/message_bus.h"
#include "transfer_program/shell/tree_control.h"

class TreeWidgetMirror {
 public:
  // GUI thread. The widget first shows the model as it stands, then every change.
  TreeWidgetMirror(TreeControl& model, QTreeWidget& widget, platform::ui::MessageBus& bus, std::vector<QIcon> images);
  // GUI thread. No change reaches the widget after this.
  ~TreeWidgetMirror();
  TreeWidgetMirror(const TreeWidgetMirror&) = delete;
  TreeWidgetMirror& operator=(const TreeWidgetMirror&) = delete;

  // The widget's item of a model handle, and back; null and 0 when there is none.
  QTreeWidgetItem* ItemOf(HTREEITEM item) const;
  HTREEITEM HandleOf(const QTreeWidgetItem* item) const;

 private:
  void Apply(const TreeChange& change);
  void Forget(QTreeWidgetItem* item);
  QIcon Image(int32_t index) const;

  TreeControl& m_model;
  QTreeWidget& m_widget;
  platform::ui::MessageBus& m_bus;
  std::vector<QIcon> m_images;
  platform::ui::TargetId m_target = 0;
  std::unordered_map<HTREEITEM, QTreeWidgetItem*> m_items;
  std::unordered_map<const QTreeWidgetItem*, HTREEITEM> m_handles;
};
