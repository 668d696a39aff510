// CDlgComputerAdd: the name under which this PC joins the account and the local access
// password the phone needs to browse it. Nothing is checked: OK takes empty texts.
#pragma once

#include <QDialog>
#include <string>

class QLineEdit;

class CDlgComputerAdd : public QDialog {
  Q_OBJECT

 public:
  explicit CDlgComputerAdd(QWidget* parent = nullptr);
  ~CDlgComputerAdd() override;

  std::u16string GetComputerNameText() const;
  std::u16string GetAccessPasswordText() const;

 private:
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
};

// True on OK, with both texts as typed.
bool RunComputerAddDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword);
