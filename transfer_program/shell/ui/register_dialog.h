// CRegisterDialog: the registration sheet with its one page CConfigNewUserDialog. OK is
// enabled exactly while the page's account and password pass ValidateNewUser; OK posts the
// registration and closes the sheet with 1, whatever the request gave (its messages have
// been shown by then). Cancel closes it with 2.
#pragma once

#include <QMap>

#include "common/account/new_user.h"
#include "common/account/server_message.h"
#include "platform/ui/property_sheet.h"
#include "transfer_program/shell/app_state.h"

class QLineEdit;

class CConfigNewUserDialog : public platform::ui::PropertyPage {
  Q_OBJECT

 public:
  explicit CConfigNewUserDialog(QWidget* parent = nullptr);
  ~CConfigNewUserDialog() override;

  // The fields, moved from the controls on every edit.
  NewUserPage m_page;

 private:
  void OnEditChange();

  QMap<int, QLineEdit*> m_edits;
};

class CRegisterDialog : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  CRegisterDialog(AppState& state, IAccountPrompt& prompt, QWidget* parent = nullptr);

  CConfigNewUserDialog* Page() const { return m_page; }
  // 1 after OK, 2 after Cancel.
  int DoModal();

 private:
  AppState& m_state;
  IAccountPrompt& m_prompt;
  CConfigNewUserDialog* m_page;
};
