/*
 * Binds the main program's control numbers, label, icon and placement to the shared account login
 * and add-computer dialogs. The login dialog's controller gets this dialog's message adapter and a
 * callback that runs the add-computer dialog over this dialog, so the controller itself needs no
 * widgets.
 */
#include "main_program/startup/ui/orbeam_login_dialog.h"

namespace {

// Gives the shared login dialog this program's string table, its control numbers for the account,
// password, check boxes and links, its account label, its icon, and a placement above centre.
constexpr LoginDialogLayout kLayout = {.stringTable = "orbeam", .account = 1071, .password = 1068, .remember = 1070,
                                       .autoLogin = 1072, .forgotPassword = 1069, .registerUser = 1067,
                                       .accountLabel = u"登录帐号", .program = platform::ui::Program::Orbeam,
                                       .icon = platform::ui::kPictureProgram, .place = LoginPlace::AboveCentre};

// The add-computer dialog's control numbers, with this program's picture at a size of 32.
constexpr AddComputerLayout kAddComputerLayout = {.computerName = 1007, .accessPassword = 1080, .picture = 646,
                                                  .program = platform::ui::Program::Orbeam,
                                                  .pictureResource = platform::ui::kPictureAddComputer,
                                                  .pictureSize = 32};

}  // namespace

CLoginDialog::CLoginDialog(platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                           platform::desktop::ILaunch& launch, UINT& autoLogin, QWidget* parent)
    : AccountLoginDialog(kLayout, launch, parent),
      m_messages(prompt, this),
      m_controller(profile, m_messages, autoLogin, [this](std::u16string* name, std::u16string* access) {
        return RunAddComputerDialog(this, name, access) != 0;
      }) {}

CAddComputerDialog::CAddComputerDialog(QWidget* parent) : AccountAddComputerDialog(kAddComputerLayout, parent) {}

// Runs the dialog on the same layout as CAddComputerDialog, returning 1 on OK and 0 otherwise.
BOOL RunAddComputerDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword) {
  return RunAccountAddComputerDialog(kAddComputerLayout, parent, computerName, accessPassword) ? 1 : 0;
}
