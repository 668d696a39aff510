/*
 * Mirrors a TreeControl model in a QTreeWidget. The constructor installs an observer that takes
 * each TreeChange on whatever thread made it and queues it onto the widget's thread. It then
 * copies the items already present, and Replay applies each queued change. m_items maps model
 * handles to widget items, and each item also stores its handle under a private role, so Forget
 * can remove a deleted subtree from the map. A Link guarded by a mutex is shared with the
 * observer, so an observer call can outlive the widget without touching it.
 */
#include "transfer_program/lan/ui/device_tree_widget.h"

#include <QHeaderView>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

#include "platform/ui/looks.h"

namespace {

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// The role under which each item keeps its model handle, read back by HandleOf.
constexpr int kHandleRole = Qt::UserRole + 1;

}  // namespace

CDeviceTreeWidget::CDeviceTreeWidget(TreeControl& model, QWidget* parent)
    : QTreeWidget(parent), m_model(model), m_link(std::make_shared<Link>()) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setItemsExpandable(true);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setIconSize(QSize(40, 40));
  setIndentation(24);
  QPalette colours = palette();
  platform::ui::SetEnabledColour(colours, QPalette::Text, QColor(0, 0, 255));  // COLORREF 0xFF0000
  setPalette(colours);

  m_link->widget = this;
  // The observer holds only a weak reference, so the Link lives only as long as the widget or an
  // observer call in progress.
  std::weak_ptr<Link> link = m_link;
  model.SetObserver([link](const TreeChange& change) {
    std::shared_ptr<Link> alive = link.lock();
    if (!alive) return;
    // Under the lock, the destructor's null write cannot interleave, so a non-null widget here is
    // still alive while the call is queued.
    std::lock_guard<std::mutex> hold(alive->lock);
    if (!alive->widget) return;
    // The QPointer guards the later delivery: if the widget is destroyed after queuing, the lambda
    // sees null and drops the change.
    QPointer<CDeviceTreeWidget> target(alive->widget);
    QMetaObject::invokeMethod(
        alive->widget,
        [target, change] {
          if (target) target->Replay(change);
        },
        Qt::QueuedConnection);
  });
  // Copying after the observer is set means one change may arrive both in the copy and in the
  // queue. Insert ignores handles it already has, and Replay's lookups skip missing items.
  CopyFrom(0);
}

CDeviceTreeWidget::~CDeviceTreeWidget() {
  {
    std::lock_guard<std::mutex> hold(m_link->lock);
    // Cleared before the observer is removed, so an observer call racing the destructor sees null
    // and queues nothing.
    m_link->widget = nullptr;
  }
  m_model.SetObserver(nullptr);
}

void CDeviceTreeWidget::CopyFrom(HTREEITEM parent) {
  for (HTREEITEM handle : m_model.Children(parent)) {
    TreeControl::Item item;
    // An item the model no longer returns is skipped, together with its whole subtree.
    if (!m_model.GetItem(handle, &item)) continue;
    QTreeWidgetItem* mirror = Insert(handle, parent, TreePlace::Last, ToQString(item.text), item.image);
    CopyFrom(handle);
    if (mirror) mirror->setExpanded(item.expanded);
  }
}

QTreeWidgetItem* CDeviceTreeWidget::Insert(HTREEITEM handle, HTREEITEM parent, TreePlace place, const QString& text,
                                           int32_t image) {
  // Returning null here also makes CopyFrom leave the existing item's expansion alone.
  if (m_items.count(handle)) return nullptr;  // copied before the change arrived
  auto* item = new QTreeWidgetItem(QStringList{text});  // owned by the tree
  item->setIcon(0, DeviceImage(image));
  item->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(handle));
  if (parent == 0) {
    if (place == TreePlace::First) insertTopLevelItem(0, item);
    else addTopLevelItem(item);
  } else {
    QTreeWidgetItem* up = ItemOf(parent);
    // A child whose parent is not mirrored is dropped. Because it never enters m_items, later
    // changes to it are ignored too.
    if (!up) {
      delete item;
      return nullptr;
    }
    if (place == TreePlace::First) up->insertChild(0, item);
    else up->addChild(item);
  }
  m_items[handle] = item;
  return item;
}

void CDeviceTreeWidget::Forget(QTreeWidgetItem* item) {
  // Depth-first, so every descendant's handle leaves m_items before the item is deleted; otherwise
  // the map would keep dangling pointers.
  for (int i = 0; i < item->childCount(); ++i) Forget(item->child(i));
  m_items.erase(HandleOf(item));
}

void CDeviceTreeWidget::Replay(const TreeChange& change) {
  switch (change.kind) {
    case TreeChange::Insert:
      Insert(change.item, change.parent, change.place, ToQString(change.text), change.image);
      break;
    case TreeChange::SetText:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setText(0, ToQString(change.text));
      break;
    case TreeChange::SetImage:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setIcon(0, DeviceImage(change.image));
      break;
    case TreeChange::Expand:
      if (QTreeWidgetItem* item = ItemOf(change.item)) item->setExpanded(change.expanded);
      break;
    case TreeChange::Delete:
      if (QTreeWidgetItem* item = ItemOf(change.item)) {
        Forget(item);
        delete item;  // takes its children along
      }
      break;
    case TreeChange::DeleteAll:
      // The map is emptied together with the widget, which deletes every item.
      m_items.clear();
      clear();
      break;
  }
}

QTreeWidgetItem* CDeviceTreeWidget::ItemOf(HTREEITEM handle) const {
  auto it = m_items.find(handle);
  return it == m_items.end() ? nullptr : it->second;
}

HTREEITEM CDeviceTreeWidget::HandleOf(const QTreeWidgetItem* item) const {
  return item ? HTREEITEM(item->data(0, kHandleRole).toULongLong()) : 0;
}

QIcon CDeviceTreeWidget::DeviceImage(int32_t index) {
  struct Look {
    QColor colour;
    const char* label;
  };
  static const Look kLooks[] = {
      {QColor(170, 170, 170), ""},     // empty root
      {QColor(60, 120, 200), ""},      // root with items
      {QColor(120, 180, 60), "A"},     // Android
      {QColor(90, 90, 90), "i"},       // iPhone
      {QColor(40, 90, 160), "PC"},     // PC
      {QColor(200, 140, 40), "?"},     // other device
      {QColor(150, 150, 160), "iPad"},  // iPad
  };
  // Any index outside 0..6 takes the look of index 5, "other device".
  const Look& look = kLooks[(index >= 0 && index < int32_t(std::size(kLooks))) ? index : 5];
  QPixmap picture(40, 40);
  picture.fill(Qt::transparent);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(look.colour);
  // The index itself picks the shape, so a negative index draws a folder with look 5's colour and
  // label. Index 4 draws a screen, and every other index draws a handset.
  if (index <= 1) {
    painter.drawRoundedRect(QRectF(4, 10, 32, 22), 3, 3);  // a folder
    painter.drawRect(QRectF(4, 7, 14, 5));
  } else if (index == 4) {
    painter.drawRoundedRect(QRectF(3, 6, 34, 22), 2, 2);  // a screen and its foot
    painter.drawRect(QRectF(15, 28, 10, 6));
  } else {
    const qreal width = index == 6 ? 28 : 20;
    // The handset is centred in 40 px: width 20 gives x 10; index 6 gets width 28, so x 6.
    painter.drawRoundedRect(QRectF((40 - width) / 2, 3, width, 34), 4, 4);  // a handset
  }
  painter.setPen(Qt::white);
  QFont font = painter.font();
  // Labels of three or more characters, such as "iPad", get 9 px text; "PC" stops at label[2] and
  // gets 12 px.
  font.setPixelSize(look.label[0] && look.label[1] && look.label[2] ? 9 : 12);
  font.setBold(true);
  painter.setFont(font);
  painter.drawText(QRectF(0, 4, 40, 32), Qt::AlignCenter, QString::fromLatin1(look.label));
  return QIcon(picture);
}
