/*
 * Replays a TreeControl's changes on a QTreeWidget. The model's observer may run on any thread and
 * under the model's lock, so it only copies the change into a payload and posts it to the mirror's
 * own bus target. The bus handler then applies each change in posting order. Two maps link model
 * handles and widget items both ways. The destructor detaches the observer before leaving the bus,
 * so nothing is posted to a target that is gone.
 */
#include "transfer_program/shell/ui/tree_widget_mirror.h"

#include <memory>
#include <utility>

namespace {

constexpr UINT WM_TREE_CHANGE = 0x0400 + 0x7A0;

struct TreeChangePayload : platform::ui::MessagePayload {
  TreeChange change;
};

QString ToQString(const std::u16string& text) {
  return QString::fromUtf16(text.data(), qsizetype(text.size()));
}

}  // namespace

TreeWidgetMirror::TreeWidgetMirror(TreeControl& model, QTreeWidget& widget, platform::ui::MessageBus& bus,
                                   std::vector<QIcon> images)
    : m_model(model), m_widget(widget), m_bus(bus), m_images(std::move(images)) {
  // The maps start empty, so the widget is cleared to match them.
  m_widget.clear();
  m_target = m_bus.Register([this](platform::ui::Message& message) -> LRESULT {
    // Messages carrying any other payload are ignored.
    if (auto* payload = dynamic_cast<TreeChangePayload*>(message.payload.get())) Apply(payload->change);
    return 0;
  });
  // Called under the model's lock: posts only.
  m_model.SetObserver([&bus = m_bus, target = m_target](const TreeChange& change) {
    auto payload = std::make_unique<TreeChangePayload>();
    payload->change = change;
    bus.Post(target, WM_TREE_CHANGE, 0, 0, std::move(payload));
  });
}

TreeWidgetMirror::~TreeWidgetMirror() {
  m_model.SetObserver(nullptr);
  m_bus.Unregister(m_target);
}

QIcon TreeWidgetMirror::Image(int32_t index) const {
  // A negative or out-of-range index, such as 11 with eleven pictures, gives an empty icon.
  return index >= 0 && size_t(index) < m_images.size() ? m_images[size_t(index)] : QIcon();
}

QTreeWidgetItem* TreeWidgetMirror::ItemOf(HTREEITEM item) const {
  auto it = m_items.find(item);
  return it == m_items.end() ? nullptr : it->second;
}

HTREEITEM TreeWidgetMirror::HandleOf(const QTreeWidgetItem* item) const {
  auto it = m_handles.find(item);
  return it == m_handles.end() ? 0 : it->second;
}

void TreeWidgetMirror::Forget(QTreeWidgetItem* item) {
  // Children are dropped first, so the whole subtree's handles map to null afterwards; an item
  // that is not mapped is skipped.
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  auto it = m_handles.find(item);
  if (it != m_handles.end()) {
    m_items.erase(it->second);
    m_handles.erase(it);
  }
}

void TreeWidgetMirror::Apply(const TreeChange& change) {
  switch (change.kind) {
    case TreeChange::Insert: {
      QTreeWidgetItem* parent = change.parent ? ItemOf(change.parent) : nullptr;
      // A child of a parent that is not mirrored (for example, one already deleted) is dropped.
      if (change.parent && !parent) return;
      auto owned = std::make_unique<QTreeWidgetItem>();
      QTreeWidgetItem* item = owned.get();
      item->setText(0, ToQString(change.text));
      item->setIcon(0, Image(change.image));
      const bool first = change.place == TreePlace::First;
      // The tree owns its items.
      if (parent) {
        parent->insertChild(first ? 0 : parent->childCount(), owned.release());
      } else {
        m_widget.insertTopLevelItem(first ? 0 : m_widget.topLevelItemCount(), owned.release());
      }
      m_items[change.item] = item;
      m_handles[item] = change.item;
      break;
    }
    case TreeChange::SetText:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setText(0, ToQString(change.text));
      break;
    case TreeChange::SetImage:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setIcon(0, Image(change.image));
      break;
    case TreeChange::Expand:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setExpanded(change.expanded);
      break;
    case TreeChange::Delete:
      if (QTreeWidgetItem* item = ItemOf(change.item)) {
        // The mappings go before the item is taken; the unique_ptr then deletes the item and its
        // children at the end of this block.
        Forget(item);
        QTreeWidgetItem* parent = item->parent();
        std::unique_ptr<QTreeWidgetItem> taken(
            parent ? parent->takeChild(parent->indexOfChild(item))
                   : m_widget.takeTopLevelItem(m_widget.indexOfTopLevelItem(item)));
      }
      break;
    case TreeChange::DeleteAll:
      m_items.clear();
      m_handles.clear();
      m_widget.clear();
      break;
  }
}
