// CDeviceTreeWidget: the main view's tree as a widget, a mirror of the TreeControl model.
// The model tells every change under its lock on whatever thread made it; the mirror only
// queues the change for the GUI thread and replays it there in order, so no thread ever
// waits for the GUI. The items are the view's: no lines, no buttons, no editing, blue text,
// 40 x 40 images by index (0 empty root, 1 root with items, 2 Android, 3 iPhone, 4 PC,
// 5 other device, 6 iPad).
#pragma once

#include <QTreeWidget>
#include <map>
#include <memory>
#include <mutex>

#include "transfer_program/shell/tree_control.h"

class CDeviceTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  // Starts mirroring `model` (already filled items are copied first). The model must
  // outlive the widget.
  explicit CDeviceTreeWidget(TreeControl& model, QWidget* parent = nullptr);
  ~CDeviceTreeWidget() override;

  // The widget item of a model handle; null when it has none (yet).
  QTreeWidgetItem* ItemOf(HTREEITEM handle) const;
  // The model handle of an item; 0 for none.
  HTREEITEM HandleOf(const QTreeWidgetItem* item) const;

  // The image of an index, drawn (the program ships no bitmaps).
  static QIcon DeviceImage(int32_t index);

 private:
  void Replay(const TreeChange& change);
  void CopyFrom(HTREEITEM parent);
  QTreeWidgetItem* Insert(HTREEITEM handle, HTREEITEM parent, TreePlace place, const QString& text, int32_t image);
  void Forget(QTreeWidgetItem* item);

  TreeControl& m_model;
  // Shared with the observer, which may run after the widget is gone until it is replaced.
  struct Link {
    std::mutex lock;
    CDeviceTreeWidget* widget = nullptr;
  };
  std::shared_ptr<Link> m_link;
  std::map<HTREEITEM, QTreeWidgetItem*> m_items;
};
