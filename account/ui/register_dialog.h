// AccountRegisterSheet: the registration sheet of both desktop programs with its one page,
// AccountNewUserPage. OK is enabled exactly while the page's account and password pass
// ValidateNewUser, and stays disabled until an edit changes; OK posts the registration
// and closes the sheet with 1, whatever the request gave (its messages have been shown by
// then). Cancel closes it with 2.
#pragma once

#include <QMap>
#include <memory>

#include "account/account_host.h"
#include "account/new_user.h"
#include "platform/ui/icons.h"
#include "platform/ui/property_sheet.h"

class QLineEdit;

// A program's control ids of the page, and whose page icon the sheet shows.
struct RegisterSheetLayout {
  int account;
  int password;
  int confirmation;
  int displayName;
  int computerName;
  int serial;
  platform::ui::Program program;
};

class AccountNewUserPage : public platform::ui::PropertyPage {
  Q_OBJECT

 public:
  AccountNewUserPage(const RegisterSheetLayout& layout, QWidget* parent);
  ~AccountNewUserPage() override;

  // The fields, moved from the controls on every edit.
  NewUserPage m_page;

 private:
  void OnEditChange();

  const RegisterSheetLayout& m_layout;
  QMap<int, QLineEdit*> m_edits;
};

class AccountRegisterSheet : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  // `layout` must outlive the sheet.
  AccountRegisterSheet(std::unique_ptr<IAccountHost> host, const RegisterSheetLayout& layout, QWidget* parent);
  ~AccountRegisterSheet() override;

  AccountNewUserPage* Page() const { return m_page; }
  // 1 after OK, 2 after Cancel.
  int DoModal();

 private:
  std::unique_ptr<IAccountHost> m_host;
  AccountNewUserPage* m_page;
};
