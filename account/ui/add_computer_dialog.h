// AccountAddComputerDialog: the name under which this PC joins the account and the local
// access password the phone needs to browse it, for both desktop programs. Nothing is
// checked: OK takes empty texts. The computer name starts as this PC's name.
#pragma once

#include <QDialog>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/icons.h"

class QLineEdit;

// A program's control ids and picture.
struct AddComputerLayout {
  int computerName;
  int accessPassword;
  int picture;
  platform::ui::Program program;
  UINT pictureResource;
  int pictureSize;  // pixels, square
};

class AccountAddComputerDialog : public QDialog {
  Q_OBJECT

 public:
  AccountAddComputerDialog(const AddComputerLayout& layout, QWidget* parent);
  ~AccountAddComputerDialog() override;

  std::u16string GetComputerNameText() const;
  std::u16string GetAccessPasswordText() const;

 private:
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
};

// True on OK, with both texts as typed.
bool RunAccountAddComputerDialog(const AddComputerLayout& layout, QWidget* parent, std::u16string* computerName,
                                 std::u16string* accessPassword);
