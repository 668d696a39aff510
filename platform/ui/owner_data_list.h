// The record list of the data views: a report-style table with grid lines, full-row and
// multiple selection, fixed row heights and a sort marker in the header.
//
// A header click on the sorted column reverses the direction, on another column sorts it
// ascending. In owner-data mode the list only moves its marker and emits sortRequested;
// the view sorts its rows and invalidates the list. Otherwise the list sorts itself.
#pragma once

#include <QTableView>

#include "platform/ui/record_list_model.h"

namespace platform::ui {

class OwnerDataList final : public QTableView {
  Q_OBJECT

 public:
  // The object is named "ctl_<controlId>" when the id is not negative.
  explicit OwnerDataList(QWidget* parent = nullptr, int controlId = -1);

  RecordListModel& Model() { return m_model; }

  // The header marker, without sorting.
  void SetSortColumn(int column, bool ascending);
  int SortColumn() const { return m_sortColumn; }
  bool SortAscending() const { return m_ascending; }

  // Selected rows in list order.
  std::vector<int> SelectedRows() const;
  // Selects exactly `rows`; the first becomes the current row and is scrolled to.
  void SelectRows(const std::vector<int>& rows);

 signals:
  void sortRequested(int column, bool ascending);

 private:
  void OnHeaderClicked(int column);

  RecordListModel m_model;
  int m_sortColumn = -1;
  bool m_ascending = true;
};

}  // namespace platform::ui
