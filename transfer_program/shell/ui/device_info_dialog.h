// The terminal information dialog: the six texts of one device in a list without a header.
#pragma once

#include <QDialog>

#include "transfer_program/shell/discovered_device.h"

class QTableWidget;

class CDeviceInfoDlg final : public QDialog {
  Q_OBJECT

 public:
  explicit CDeviceInfoDlg(const discover_devices_tag& device, QWidget* parent = nullptr);
  QTableWidget* List() const { return m_list; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QTableWidget* m_list;
};
