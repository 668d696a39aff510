/*
 * Maps tree operations keyed by numeric handles onto a QTreeWidget. Each inserted item gets the
 * next handle from a counter starting at 1 and is recorded in a handle-to-item map, so 0 is free
 * to mean both "top level" and "failed". Every setter resolves its handle through ItemOf and
 * ignores unknown handles. The picture index is stored on the item under a private data role so
 * ImageOf can return it, and is turned into an icon only when an image callback was supplied.
 */
#include "transfer_program/lan/ui/tree_widget_sink.h"

#include <QPainter>
#include <QPixmap>
#include <QTreeWidget>

namespace {

// The role just above Qt::UserRole keeps the stored index apart from the item's text and icon
// data.
constexpr int kImageRole = Qt::UserRole + 1;

// Copies exactly size() UTF-16 code units rather than reading up to a terminator.
QString Q(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

}  // namespace

CTreeWidgetSink::CTreeWidgetSink(QTreeWidget& tree, std::function<QIcon(int32_t)> images)
    : m_tree(tree), m_images(std::move(images)) {}

uintptr_t CTreeWidgetSink::InsertItem(const std::u16string& text, int32_t image, uintptr_t parent) {
  QTreeWidgetItem* under = nullptr;
  // A nonzero parent must still be mapped: a deleted or unknown parent gives 0 instead of an item
  // at the top level.
  if (parent) {
    under = ItemOf(parent);
    if (!under) return 0;
  }
  // QTreeWidgetItem shows its text as plain text.
  auto* item = under ? new QTreeWidgetItem(under) : new QTreeWidgetItem(&m_tree);  // owned by the tree
  item->setText(0, Q(text));
  item->setData(0, kImageRole, image);
  if (m_images) item->setIcon(0, m_images(image));
  // Handles only grow and are never reused, so a handle kept after its item was deleted finds
  // nothing rather than a newer item.
  const uintptr_t handle = m_nextHandle++;
  m_items[handle] = item;
  return handle;
}

void CTreeWidgetSink::Forget(QTreeWidgetItem* item) {
  // Children are forgotten first because deleting the item also deletes them, and their map
  // entries would otherwise point at freed items; each lookup scans the whole map, since it is
  // keyed by handle and not by item.
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  for (auto it = m_items.begin(); it != m_items.end(); ++it) {
    if (it->second == item) {
      m_items.erase(it);
      break;
    }
  }
}

void CTreeWidgetSink::DeleteItem(uintptr_t handle) {
  QTreeWidgetItem* item = ItemOf(handle);
  if (!item) return;
  // Must run before the delete, while the item and its children can still be walked.
  Forget(item);
  delete item;  // a QTreeWidgetItem leaves its tree when deleted
}

void CTreeWidgetSink::SetItemText(uintptr_t handle, const std::u16string& text) {
  if (QTreeWidgetItem* item = ItemOf(handle)) item->setText(0, Q(text));
}

void CTreeWidgetSink::SetItemImage(uintptr_t handle, int32_t image) {
  QTreeWidgetItem* item = ItemOf(handle);
  if (!item) return;
  item->setData(0, kImageRole, image);
  if (m_images) item->setIcon(0, m_images(image));
}

void CTreeWidgetSink::Expand(uintptr_t handle) {
  if (QTreeWidgetItem* item = ItemOf(handle)) item->setExpanded(true);
}

// The map is cleared with the tree because clear() deletes every item; the counter is not reset,
// so old handles stay dead.
void CTreeWidgetSink::DeleteAllItems() {
  m_items.clear();
  m_tree.clear();
}

QTreeWidgetItem* CTreeWidgetSink::ItemOf(uintptr_t handle) const {
  auto it = m_items.find(handle);
  return it == m_items.end() ? nullptr : it->second;
}

int32_t CTreeWidgetSink::ImageOf(uintptr_t handle) const {
  const QTreeWidgetItem* item = ItemOf(handle);
  return item ? item->data(0, kImageRole).toInt() : -1;
}

QIcon DeviceTreeImage(int32_t index) {
  static const QColor kColours[] = {Qt::gray, QColor(0x2a, 0x6f, 0xdb), QColor(0x3d, 0xdc, 0x84), Qt::black,
                                    QColor(0x55, 0x55, 0xaa), QColor(0xaa, 0x88, 0x33), QColor(0x99, 0x99, 0x99)};
  static const char* kMarks[] = {"", "", "A", "i", "PC", "?", "iP"};
  // Indexes outside 0-6 give a null icon; indexes 0 and 1 have empty marks and draw only the
  // square.
  if (index < 0 || index > 6) return QIcon();
  QPixmap pixmap(24, 24);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(kColours[index]);
  painter.setPen(Qt::NoPen);
  // A 20x20 rounded square inset 2 pixels in the transparent 24x24 pixmap, with the mark drawn
  // centred in white over it.
  painter.drawRoundedRect(QRectF(2, 2, 20, 20), 4, 4);
  painter.setPen(Qt::white);
  painter.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QString::fromLatin1(kMarks[index]));
  painter.end();
  return QIcon(pixmap);
}
