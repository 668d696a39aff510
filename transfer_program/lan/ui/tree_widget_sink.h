// ITreeSink over a QTreeWidget on the GUI thread: handles are numbers of our own (never
// reused), texts plain, pictures by index from the view's image list.
#pragma once

#include <QIcon>
#include <functional>
#include <map>

#include "transfer_program/lan/discovered_device_tree.h"

class QTreeWidget;
class QTreeWidgetItem;

class CTreeWidgetSink final : public ITreeSink {
 public:
  // `images` gives the picture of an index. The widget outlives the sink.
  CTreeWidgetSink(QTreeWidget& tree, std::function<QIcon(int32_t)> images);

  uintptr_t InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) override;
  void DeleteItem(uintptr_t item) override;
  void SetItemText(uintptr_t item, const std::u16string& text) override;
  void SetItemImage(uintptr_t item, int32_t image) override;
  void Expand(uintptr_t item) override;
  void DeleteAllItems() override;

  QTreeWidgetItem* ItemOf(uintptr_t item) const;
  // The picture index an item was given; -1 for none.
  int32_t ImageOf(uintptr_t item) const;

 private:
  void Forget(QTreeWidgetItem* item);

  QTreeWidget& m_tree;
  std::function<QIcon(int32_t)> m_images;
  std::map<uintptr_t, QTreeWidgetItem*> m_items;
  uintptr_t m_nextHandle = 1;
};

// Drawn pictures for the device trees' indexes 0-6 (the program ships no bitmaps).
QIcon DeviceTreeImage(int32_t index);
