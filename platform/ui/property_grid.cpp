/*
 * Builds a read-only two-column tree of group headings and name/value rows. MakeGroup and
 * MakeProperty create items outside the tree; AddGroup and AddProperty insert them one at a time,
 * and ReplaceGroups inserts them in one batch. Adding rows, expanding a group and resizing all
 * call ScheduleFit, which merges requests into one deferred FitNameColumn. Headings carry
 * kGroupRole so that ColourGroups can repaint just them on a palette change, and Ctrl+C copies the
 * value of the current row.
 */
#include "platform/ui/property_grid.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTimer>

#include "platform/ui/clipboard.h"

namespace platform::ui {

namespace {

// Marks a group heading among the top-level items (a property may sit there too).
constexpr int kGroupRole = Qt::UserRole + 1;

}  // namespace

PropertyGrid::PropertyGrid(QWidget* parent, int controlId) : QTreeWidget(parent) {
  if (controlId >= 0) setObjectName(QStringLiteral("ctl_%1").arg(controlId));
  setColumnCount(2);
  header()->hide();
  header()->setSectionResizeMode(0, QHeaderView::Interactive);
  header()->setStretchLastSection(true);
  // No edit triggers keep every value read-only; single row selection gives Ctrl+C one current row
  // to copy.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setUniformRowHeights(true);
  setAlternatingRowColors(false);
  setIconSize(QSize(16, 16));
  // Starting width, used until the first deferred fit measures the names.
  setColumnWidth(0, 160);
  // The fit measures shown rows only: a group filled collapsed and expanded later is fitted then.
  connect(this, &QTreeWidget::itemExpanded, this, [this] { ScheduleFit(); });
}

void PropertyGrid::SetImages(std::vector<QIcon> images) { m_images = std::move(images); }

QTreeWidgetItem* PropertyGrid::MakeGroup(const std::u16string& name) const {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdU16String(name)});
  QFont bold = font();
  bold.setBold(true);
  item->setFont(0, bold);
  // Enabled but not selectable, so a heading cannot be selected as a row.
  item->setFlags(Qt::ItemIsEnabled);
  item->setBackground(0, palette().window());
  // Read by ColourGroups to tell headings from property rows that also sit at the top level.
  item->setData(0, kGroupRole, true);
  return item;
}

QTreeWidgetItem* PropertyGrid::MakeProperty(const std::u16string& name, const std::u16string& value,
                                            int image) const {
  auto* item = new QTreeWidgetItem(QStringList{QString::fromStdU16String(name), QString::fromStdU16String(value)});
  // An index out of range, including the default -1, leaves the row without an icon.
  if (image >= 0 && image < static_cast<int>(m_images.size())) item->setIcon(0, m_images[image]);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  // The tooltip carries the whole value, so a value wider than its column can still be read.
  item->setToolTip(1, QString::fromStdU16String(value));
  return item;
}

QTreeWidgetItem* PropertyGrid::AddGroup(const std::u16string& name) {
  QTreeWidgetItem* item = MakeGroup(name);
  addTopLevelItem(item);  // the tree owns its items
  // The span is set after addTopLevelItem, as in ReplaceGroups, because it is applied through the
  // item's tree.
  item->setFirstColumnSpanned(true);
  item->setExpanded(true);
  return item;
}

QTreeWidgetItem* PropertyGrid::AddProperty(QTreeWidgetItem* group, const std::u16string& name,
                                           const std::u16string& value, int image) {
  QTreeWidgetItem* item = MakeProperty(name, value, image);
  // With a null group the row goes to the top level.
  if (group) group->addChild(item);
  else addTopLevelItem(item);
  ScheduleFit();
  return item;
}

void PropertyGrid::ReplaceGroups(const std::vector<PropertyGroup>& groups) {
  clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(groups.size()));
  for (const PropertyGroup& group : groups) {
    QTreeWidgetItem* item = MakeGroup(group.caption);
    QList<QTreeWidgetItem*> rows;
    rows.reserve(qsizetype(group.rows.size()));
    for (const PropertyRow& row : group.rows) rows.append(MakeProperty(row.name, row.value, row.image));
    // Children are attached before the heading enters the tree, so the tree lays out only once.
    item->addChildren(rows);
    items.append(item);
  }
  // The tree was just cleared, so index 0 is the whole list; headings are not expanded, which is
  // why expansion schedules a fit.
  insertTopLevelItems(0, items);  // the tree owns its items
  for (QTreeWidgetItem* item : items) item->setFirstColumnSpanned(true);
  ScheduleFit();
}

void PropertyGrid::ScheduleFit() {
  // Merges requests, so a thousand AddProperty calls in one pass cause a single fit.
  if (m_fitPending) return;
  m_fitPending = true;
  // A zero timer with this as context runs after the current events, and not at all once the grid
  // is gone.
  QTimer::singleShot(0, this, [this] {
    // Cleared before fitting, so a request made from here on schedules a new fit.
    m_fitPending = false;
    FitNameColumn();
  });
}

void PropertyGrid::FitNameColumn() {
  // Names as wide as they need, but never more than 3/5 of the grid: values stay readable.
  resizeColumnToContents(0);
  // For example, a viewport 500 wide gives a limit of 300, and a measured width of 340 is cut to
  // 300; before the viewport has a width the limit is 0 and the measured width stays.
  const int limit = viewport()->width() * 3 / 5;
  if (limit > 0 && columnWidth(0) > limit) setColumnWidth(0, limit);
}

void PropertyGrid::resizeEvent(QResizeEvent* event) {
  QTreeWidget::resizeEvent(event);
  // The limit depends on the width, so a resize fits again.
  ScheduleFit();
}

void PropertyGrid::changeEvent(QEvent* event) {
  QTreeWidget::changeEvent(event);
  if (event->type() == QEvent::PaletteChange) ColourGroups();
}

void PropertyGrid::ColourGroups() {
  const QBrush window = palette().window();
  for (int i = 0; i < topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = topLevelItem(i);
    // Only headings are repainted, and only those whose brush differs from the new window colour.
    if (item->data(0, kGroupRole).toBool() && item->background(0) != window) item->setBackground(0, window);
  }
}

void PropertyGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    // Copies column 1, the value. Without a clipboard or a current item nothing is copied, but the
    // event is still accepted so the base class never handles Copy.
    if (m_clipboard && currentItem()) m_clipboard->SetText(currentItem()->text(1).toStdU16String());
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace platform::ui
