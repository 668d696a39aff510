/*
 * The program's add-computer dialog: one constant layout supplies the control ids and picture to
 * both the dialog class and the modal helper.
 */
#include "transfer_program/shell/ui/parcelwing_add_computer_dialog.h"

namespace {

constexpr AddComputerLayout kLayout = {.computerName = 1072, .accessPassword = 1073, .picture = 112,
                                       .program = platform::ui::Program::Parcelwing,
                                       .pictureResource = platform::ui::kPictureMain, .pictureSize = 48};

}  // namespace

CDlgComputerAdd::CDlgComputerAdd(QWidget* parent) : AccountAddComputerDialog(kLayout, parent) {}

// Uses the same kLayout as the class, so both paths show identical controls.
bool RunComputerAddDialog(QWidget* parent, std::u16string* computerName, std::u16string* accessPassword) {
  return RunAccountAddComputerDialog(kLayout, parent, computerName, accessPassword);
}
