// CRegisterDialog: the main program's registration sheet (caption 342, page dialog 401),
// the account layer's sheet with the main program's controls; the new account is made by
// the main program's host.
#pragma once

#include "account/ui/register_dialog.h"
#include "account/server_message.h"

class CRegisterDialog final : public AccountRegisterSheet {
  Q_OBJECT

 public:
  explicit CRegisterDialog(IAccountPrompt& prompt, QWidget* parent = nullptr);
};
