/*
 * Builds the registration sheet from the account layer's sheet, the control ids in kLayout and an
 * OrbeamAccountHost made from the caller's prompt; the sheet takes ownership of the host.
 */
#include "main_program/startup/ui/orbeam_register_dialog.h"

#include <memory>

#include "main_program/startup/orbeam_account_host.h"

namespace {

constexpr RegisterSheetLayout kLayout = {.account = 1060, .password = 1012, .confirmation = 1002, .displayName = 1013,
                                         .computerName = 1007, .serial = 1066, .program = platform::ui::Program::Orbeam};

}  // namespace

CRegisterDialog::CRegisterDialog(IAccountPrompt& prompt, QWidget* parent)
    : AccountRegisterSheet(std::make_unique<OrbeamAccountHost>(prompt), kLayout, parent) {}
