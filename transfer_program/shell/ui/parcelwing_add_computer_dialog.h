// CDlgComputerAdd: the file transfer program's add-computer dialog (dialog 363, bitmap
// 112), the account layer's dialog with the program's controls.
#pragma once

#include <string>

#include "account/ui/add_computer_dialog.h"

class CDlgComputerAdd final : public AccountAddComputerDialog {
  Q_OBJECT

 public:
  explicit CDlgComputerAdd(QWidget* parent = nullptr);
};

// True on OK, with both texts as typed.
bool RunComputerAddDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword);
