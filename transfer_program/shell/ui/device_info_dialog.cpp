/*
 * Builds a modal table of one device's label and text pairs from DeviceInfoRows. Both headers are
 * hidden, the cells are read-only, and no horizontal scroll bar is shown. On every resize the two
 * column widths are recomputed from the table's width, so the columns keep fitting it.
 */
#include "transfer_program/shell/ui/device_info_dialog.h"

#include <QHeaderView>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/ui/child.h"
#include "transfer_program/shell/device_info_rows.h"

using platform::ui::Child;

namespace {

QString Qs(const std::u16string& text) { return QString::fromStdU16String(text); }

}  // namespace

CDeviceInfoDlg::CDeviceInfoDlg(const discover_devices_tag& device, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("device_info_332"));
  setWindowTitle(QStringLiteral("\u7ec8\u7aef\u4fe1\u606f"));  // 终端信息
  resize(300, 200);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(this));
  // The table starts with 0 rows and 2 columns, and the rows are added below.
  m_list = Child<QTableWidget>(static_cast<QWidget*>(this), 0, 2);
  m_list->setObjectName(QStringLiteral("ctl_1021"));
  m_list->setHorizontalHeaderLabels({QStringLiteral("\u4fe1\u606f\u5934"), QStringLiteral("\u4fe1\u606f\u5185\u5bb9")});
  m_list->horizontalHeader()->hide();
  m_list->verticalHeader()->hide();
  m_list->setShowGrid(true);
  m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
  m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  m_list->setWordWrap(false);
  m_list->setTextElideMode(Qt::ElideRight);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  for (const DeviceInfoRow& row : DeviceInfoRows(device)) {
    const int at = m_list->rowCount();
    m_list->insertRow(at);
    for (int column = 0; column < 2; ++column) {
      // Column 0 holds the row's label and column 1 its text.
      const QString text = Qs(column == 0 ? row.label : row.text);
      auto* item = new QTableWidgetItem(text);  // owned by the table
      item->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
      item->setToolTip(text);  // the text a narrow column cuts off
      m_list->setItem(at, column, item);
    }
  }
  layout->addWidget(m_list);
}

void CDeviceInfoDlg::resizeEvent(QResizeEvent* event) {
  // The base handler runs first, so the table's width already matches the new size when the column
  // widths are split from it.
  QDialog::resizeEvent(event);
  const auto widths = DeviceInfoColumnWidths(m_list->width());
  m_list->setColumnWidth(0, widths[0]);
  m_list->setColumnWidth(1, widths[1]);
}
