/*
 * Serves a table either from a callback (owner-data) or from stored rows, and the mode depends
 * only on whether m_callback is set. SetOwnerData installs the callback and drops the stored rows,
 * and SetRows clears the callback. rowCount, data and Cell read whichever source is active. Only
 * stored rows can be sorted, and persistent indexes are moved to follow their rows. Column, row
 * and mode changes reset the model; SetImages and Invalidate only report every cell as changed.
 */
#include "platform/ui/record_list_model.h"

#include <algorithm>

namespace platform::ui {

RecordListModel::RecordListModel(QObject* parent) : QAbstractTableModel(parent) {}

void RecordListModel::SetColumns(std::vector<ListColumn> columns) {
  // A reset, since the column count changes.
  beginResetModel();
  m_columns = std::move(columns);
  endResetModel();
}

void RecordListModel::SetImages(std::vector<QIcon> images) {
  m_images = std::move(images);
  Invalidate();
}

void RecordListModel::SetOwnerData(CellCallback callback) {
  beginResetModel();
  m_callback = std::move(callback);
  m_rows.clear();
  // No rows until SetItemCount gives a count.
  m_itemCount = 0;
  endResetModel();
}

void RecordListModel::SetItemCount(int count) {
  beginResetModel();
  // A negative count is clamped to 0.
  m_itemCount = std::max(count, 0);
  endResetModel();
}

void RecordListModel::Invalidate() {
  // Reports the whole grid as changed; an empty model emits nothing.
  if (rowCount() > 0 && columnCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void RecordListModel::SetRows(std::vector<std::vector<CellInfo>> rows) {
  beginResetModel();
  // Clearing the callback switches the model back to stored rows.
  m_callback = nullptr;
  m_rows = std::move(rows);
  endResetModel();
}

int RecordListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return IsOwnerData() ? m_itemCount : static_cast<int>(m_rows.size());
}

int RecordListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
}

CellInfo RecordListModel::Cell(int row, int column) const {
  CellInfo cell;
  if (IsOwnerData()) {
    // The callback fills a default cell, so an unset text is empty and an unset image is -1.
    m_callback(row, column, cell);
  } else if (row < static_cast<int>(m_rows.size()) && column < static_cast<int>(m_rows[row].size())) {
    cell = m_rows[row][column];
  }
  return cell;
}

QVariant RecordListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
  const ListColumn& column = m_columns[index.column()];
  switch (role) {
    case Qt::DisplayRole: {
      // Image columns show no text.
      if (column.image) return {};
      return QString::fromStdU16String(Cell(index.row(), index.column()).text);
    }
    case Qt::DecorationRole: {
      int image = Cell(index.row(), index.column()).image;
      if (image < 0 || image >= static_cast<int>(m_images.size())) return {};
      return m_images[image];
    }
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(column.alignment);
    default:
      return {};
  }
}

QVariant RecordListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return QString::fromStdU16String(m_columns[section].header);
  return {};
}

void RecordListModel::sort(int column, Qt::SortOrder order) {
  // Owner-data models and invalid columns are left unsorted.
  if (IsOwnerData() || column < 0 || column >= columnCount()) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  auto key = [column](const std::vector<CellInfo>& row) -> const std::u16string& {
    static const std::u16string empty;
    // A missing cell sorts as empty text.
    return column < static_cast<int>(row.size()) ? row[column].text : empty;
  };
  std::vector<int> rank(m_rows.size());
  for (size_t i = 0; i < rank.size(); ++i) rank[i] = static_cast<int>(i);
  std::stable_sort(rank.begin(), rank.end(), [&](int a, int b) {
    // Descending order swaps the operands instead of negating them, so equal keys keep their order
    // in both directions.
    return order == Qt::AscendingOrder ? key(m_rows[a]) < key(m_rows[b]) : key(m_rows[b]) < key(m_rows[a]);
  });
  std::vector<std::vector<CellInfo>> sorted;
  std::vector<int> newRow(m_rows.size());
  sorted.reserve(m_rows.size());
  for (size_t i = 0; i < rank.size(); ++i) {
    // newRow maps each old row to its new place: for keys "b", "a", "c" sorted ascending, rank is
    // [1,0,2], so old row 1 moves to 0 and old row 0 moves to 1.
    newRow[rank[i]] = static_cast<int>(i);
    sorted.push_back(std::move(m_rows[rank[i]]));
  }
  m_rows = std::move(sorted);
  // Selection and current item follow their rows.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  // Every persistent index is moved to its row's new place, with its column kept.
  for (const QModelIndex& i : before) after << index(newRow[i.row()], i.column());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace platform::ui
