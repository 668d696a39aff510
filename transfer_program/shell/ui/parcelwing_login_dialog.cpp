/*
 * Gives the account layer's login dialog the program's layout, a message prompt and a login
 * controller. The registration sheet is installed as the default "register" action.
 */
#include "transfer_program/shell/ui/parcelwing_login_dialog.h"

#include "transfer_program/shell/ui/parcelwing_add_computer_dialog.h"
#include "transfer_program/shell/ui/parcelwing_register_dialog.h"

namespace {

// The window icon is the program's main picture, the one its about box shows.
constexpr LoginDialogLayout kLayout = {.stringTable = "parcelwing", .account = 1087, .password = 1088, .remember = 1091,
                                       .autoLogin = 1092, .forgotPassword = 1090, .registerUser = 1027,
                                       .accountLabel = u"登录账号", .program = platform::ui::Program::Parcelwing,
                                       .icon = platform::ui::kPictureMain, .place = LoginPlace::Centre};

}  // namespace

// m_messages is constructed before m_controller, which holds a reference to it. The base dialog is
// built first from kLayout.
CKMRXLoginDlg::CKMRXLoginDlg(AppState& state, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                             platform::desktop::ILaunch& launch, QWidget* parent)
    : AccountLoginDialog(kLayout, launch, parent),
      m_messages(prompt, this),
      m_controller(state, profile, m_messages, [this](std::u16string* name, std::u16string* access) {
        return RunComputerAddDialog(this, name, access);
      }) {
  // Runs the registration sheet modally. Whatever the result, it writes the sheet's registered
  // account through `account`, then returns the sheet's result.
  SetRegisterSheet([this, &state](QWidget* owner, std::u16string* account) {
    CRegisterDialog sheet(state, m_messages, owner);
    const int result = sheet.DoModal();
    *account = sheet.RegisteredAccount();
    return result;
  });
}
