// CAddComputerDialog: the computer name and the local access password with which this PC
// is added to the account. Nothing is validated.
#pragma once

#include <QDialog>
#include <string>

#include "platform/base/types.h"

class QLineEdit;

class CAddComputerDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CAddComputerDialog(QWidget* parent = nullptr);

  std::u16string ComputerName() const;
  std::u16string AccessPassword() const;

 private:
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
};

// 1 on OK with both texts as typed, 0 on Cancel.
BOOL RunAddComputerDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword);
