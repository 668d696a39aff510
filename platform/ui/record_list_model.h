// The table model of a record list.
//
// Owner-data mode: the model holds only the item count the view set; every cell is asked
// of the view's callback when the list shows it (display text and image), so a list of a
// million records reads only the rows on screen. Otherwise the model keeps its rows and
// sorts them itself.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <functional>
#include <string>
#include <vector>

namespace platform::ui {

struct ListColumn {
  std::u16string header;
  int width = 100;
  bool image = false;  // an image column shows only the cell's image
  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
};

// One cell as the callback fills it.
struct CellInfo {
  std::u16string text;
  int image = -1;  // index into the list's images, -1 none
};

class RecordListModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  using CellCallback = std::function<void(int row, int column, CellInfo& cell)>;

  explicit RecordListModel(QObject* parent = nullptr);

  void SetColumns(std::vector<ListColumn> columns);
  const std::vector<ListColumn>& Columns() const { return m_columns; }
  void SetImages(std::vector<QIcon> images);

  // Owner-data mode with the callback that answers cells.
  void SetOwnerData(CellCallback callback);
  bool IsOwnerData() const { return static_cast<bool>(m_callback); }
  // Owner-data mode: the row count; shown cells are asked for again.
  void SetItemCount(int count);
  // Owner-data mode: the rows changed, the count did not.
  void Invalidate();

  // Own-data mode: the rows, each with one cell per column.
  void SetRows(std::vector<std::vector<CellInfo>> rows);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Own-data mode only; owner-data lists are sorted by their view.
  void sort(int column, Qt::SortOrder order) override;

 private:
  CellInfo Cell(int row, int column) const;

  std::vector<ListColumn> m_columns;
  std::vector<QIcon> m_images;
  CellCallback m_callback;
  int m_itemCount = 0;
  std::vector<std::vector<CellInfo>> m_rows;
};

}  // namespace platform::ui
