// AccountRegisterSheet: the registration sheet of both desktop programs with its one page,
// AccountNewUserPage. OK is enabled exactly while the page's account and password pass
// ValidateNewUser, and stays disabled until an edit changes; OK posts the registration and
// closes the sheet with 1 once the account is registered. A refusal keeps the sheet open
// with what was typed, the server's reason beside the field it names (above the fields
// when it names none). Cancel closes it with 2.
#pragma once

#include <QMap>
#include <memory>

#include "account/account_host.h"
#include "account/new_user.h"
#include "account/registration.h"
#include "platform/ui/icons.h"
#include "platform/ui/property_sheet.h"

class QFormLayout;
class QLabel;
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

  // Shows `reason` beside `field` (above the fields for None), the field focused; one
  // reason at a time.
  void ShowReason(NewUserField field, const std::u16string& reason);
  void ClearReason();
  // The label of a field's reason (object name "reason_<n>", n the field's number).
  QLabel* Reason(NewUserField field) const { return m_reasons.value(int(field)); }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void OnEditChange();
  // A red that reads on the pane of the present look, light or dark.
  void ColourReasons();
  void AddReason(QFormLayout* form, NewUserField field);

  const RegisterSheetLayout& m_layout;
  QMap<int, QLineEdit*> m_edits;
  QFormLayout* m_form = nullptr;
  QMap<int, QLabel*> m_reasons;  // by NewUserField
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
  // After 1: the account registered.
  const std::u16string& RegisteredAccount() const { return m_registered; }

 private:
  std::unique_ptr<IAccountHost> m_host;
  AccountNewUserPage* m_page;
  std::u16string m_registered;
};
