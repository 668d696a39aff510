/*
 * Implements TreePane, a one-column tree. Labels are edited only from the edit key and saved only
 * when EndEdit accepts them. Each item carries an integer in kItemDataRole. A right press first
 * makes the item under the pointer current.
 */
#include "platform/ui/tree_pane.h"

#include <QMouseEvent>
#include <QStyledItemDelegate>

#include "platform/ui/child.h"

namespace platform::ui {

namespace {

// Writes an edited label only when the pane's hook accepts it.
class EndEditDelegate final : public QStyledItemDelegate {
 public:
  explicit EndEditDelegate(TreePane* pane) : QStyledItemDelegate(pane), m_pane(pane) {}

  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    // The new label is read from the editor's "text" property.
    const QString text = editor->property("text").toString();
    QTreeWidgetItem* item = m_pane->itemFromIndex(index);
    // When the text is empty or EndEdit rejects it, the model keeps the old label.
    if (!text.isEmpty() && m_pane->EndEdit(item, text)) QStyledItemDelegate::setModelData(editor, model, index);
  }

 private:
  TreePane* m_pane;
};

}  // namespace

TreePane::TreePane(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setRootIsDecorated(true);
  setEditTriggers(QAbstractItemView::EditKeyPressed);
  setItemDelegate(Child<EndEditDelegate>(this));
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QTreeWidget::currentItemChanged, this, [this] { emit selectionChanged(); });
}

QTreeWidgetItem* TreePane::InsertItem(QTreeWidgetItem* parent, const QString& text, int image, quintptr data) {
  QTreeWidgetItem* item = parent ? Child<QTreeWidgetItem>(parent) : Child<QTreeWidgetItem>(this);
  item->setText(0, text);
  // A negative or out-of-range image index leaves the item without an icon.
  if (image >= 0 && size_t(image) < m_images.size()) item->setIcon(0, m_images[size_t(image)]);
  item->setData(0, kItemDataRole, QVariant::fromValue(data));
  item->setFlags(item->flags() | Qt::ItemIsEditable);
  return item;
}

quintptr TreePane::ItemData(const QTreeWidgetItem* item) {
  // A null item gives 0.
  return item ? item->data(0, kItemDataRole).value<quintptr>() : 0;
}

void TreePane::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::RightButton) {
    // The item is made current before the base handler runs, so a context menu shown for this
    // press finds it current.
    if (QTreeWidgetItem* item = itemAt(event->position().toPoint())) setCurrentItem(item);
  }
  QTreeWidget::mousePressEvent(event);
}

}  // namespace platform::ui
