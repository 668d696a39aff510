// CRegisterDialog: the registration sheet with its one page CConfigNewUserDialog. OK is
// enabled exactly while the page's fields are valid, and stays disabled until an edit
// changes; OK posts the registration and closes the sheet whatever it gave.
#pragma once

#include <QMap>

#include "main_program/startup/register_controller.h"
#include "platform/ui/property_sheet.h"

class QLineEdit;

class CConfigNewUserDialog : public platform::ui::PropertyPage {
  Q_OBJECT

 public:
  explicit CConfigNewUserDialog(QWidget* parent = nullptr);

  // The fields, moved from the controls on every edit.
  NewUserPage m_page;

 private:
  void ControlsToFields();

  QMap<int, QLineEdit*> m_edits;
};

class CRegisterDialog : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  CRegisterDialog(IAccountPrompt& prompt, QWidget* parent = nullptr);

  CConfigNewUserDialog* Page() const { return m_page; }

 private:
  IAccountPrompt& m_prompt;
  CConfigNewUserDialog* m_page;
};
