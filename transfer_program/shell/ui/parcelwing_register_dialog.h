// CRegisterDialog: the file transfer program's registration sheet (caption 342, page dialog
// 366), the account layer's sheet with the program's controls; the new account receives
// into the program's receive folder.
#pragma once

#include "account/ui/register_dialog.h"
#include "account/server_message.h"
#include "transfer_program/shell/app_state.h"

class CRegisterDialog final : public AccountRegisterSheet {
  Q_OBJECT

 public:
  CRegisterDialog(AppState& state, IAccountPrompt& prompt, QWidget* parent = nullptr);
};
