/*
 * Sets up a QTableView over its own RecordListModel as a read-only list that selects whole rows,
 * with a horizontal header whose arrow follows the order shown. Header clicks go to
 * OnHeaderClicked, which moves the marker through SetSortColumn and then either emits
 * sortRequested, for owner data, or sorts the model itself. After each model reset the column
 * widths are taken again from the model's columns and the marker is restored. SelectRows and
 * SelectedRows translate between row numbers and the selection model.
 */
#include "platform/ui/owner_data_list.h"

#include <QHeaderView>
#include <QStyleOptionHeader>
#include <algorithm>

#include "platform/ui/child.h"

namespace platform::ui {

namespace {

// The header hands the style SortDown for an ascending order, which the style draws as a
// downward arrow. The marker here points up for ascending and down for descending.
class SortMarkerHeader final : public QHeaderView {
 public:
  explicit SortMarkerHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

 protected:
  void initStyleOptionForIndex(QStyleOptionHeader* option, int logicalIndex) const override {
    QHeaderView::initStyleOptionForIndex(option, logicalIndex);
    // Sections the base class left without a marker stay so; only the marked one gets its
    // direction remapped.
    if (option->sortIndicator == QStyleOptionHeader::None) return;
    option->sortIndicator =
        sortIndicatorOrder() == Qt::AscendingOrder ? QStyleOptionHeader::SortUp : QStyleOptionHeader::SortDown;
  }
};

}  // namespace

OwnerDataList::OwnerDataList(QWidget* parent, int controlId) : QTableView(parent), m_model(this) {
  if (controlId >= 0) setObjectName(QStringLiteral("ctl_%1").arg(controlId));
  // The custom header is installed before the calls below, which configure it through
  // horizontalHeader().
  setHorizontalHeader(Child<SortMarkerHeader>(static_cast<QWidget*>(this)));
  setModel(&m_model);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(true);
  setWordWrap(false);
  setSortingEnabled(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setIconSize(QSize(16, 16));

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Row height is the font's line height plus 4, at least 18: a 12-pixel line gives 18, a 20-pixel
  // line gives 24.
  rows->setDefaultSectionSize(std::max(fontMetrics().height() + 4, 18));

  QHeaderView* header = horizontalHeader();
  header->setSectionsClickable(true);
  // The marker stays hidden until SetSortColumn picks a column.
  header->setSortIndicatorShown(false);
  header->setHighlightSections(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(header, &QHeaderView::sectionClicked, this, &OwnerDataList::OnHeaderClicked);
  // After a reset the widths come from the model's column descriptions, and a chosen sort column
  // gets its marker again.
  connect(&m_model, &QAbstractItemModel::modelReset, this, [this] {
    const auto& columns = m_model.Columns();
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) setColumnWidth(c, columns[c].width);
    if (m_sortColumn >= 0) SetSortColumn(m_sortColumn, m_ascending);
  });
}

void OwnerDataList::SetSortColumn(int column, bool ascending) {
  m_sortColumn = column;
  m_ascending = ascending;
  QHeaderView* header = horizontalHeader();
  // A column of -1 hides the marker.
  header->setSortIndicatorShown(column >= 0);
  header->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void OwnerDataList::OnHeaderClicked(int column) {
  // Clicking column 2 while it sorts ascending gives descending; clicking column 3 afterwards
  // gives ascending.
  bool ascending = column == m_sortColumn ? !m_ascending : true;
  SetSortColumn(column, ascending);
  if (m_model.IsOwnerData()) emit sortRequested(column, ascending);
  else m_model.sort(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void OwnerDataList::SelectRows(const std::vector<int>& rows) {
  QItemSelection selection;
  // Each row is selected from its first to its last column; with no columns the range still ends
  // at column 0.
  const int columns = std::max(1, m_model.columnCount());
  for (int row : rows) {
    if (row < 0 || row >= m_model.rowCount()) continue;
    selection.select(m_model.index(row, 0), m_model.index(row, columns - 1));
  }
  // A list that is empty or wholly out of range leaves the current selection untouched.
  if (selection.isEmpty()) return;
  const QModelIndex first = selection.first().topLeft();
  // NoUpdate moves the current index without changing the selection, which the next call then
  // replaces completely.
  selectionModel()->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
  selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  scrollTo(first);
}

std::vector<int> OwnerDataList::SelectedRows() const {
  std::vector<int> rows;
  for (const QModelIndex& i : selectionModel()->selectedRows()) rows.push_back(i.row());
  // selectedRows comes in the order rows were selected; sorting gives list order.
  std::sort(rows.begin(), rows.end());
  return rows;
}

}  // namespace platform::ui
