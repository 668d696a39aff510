/*
 * The registration sheet with the program's control ids, served by an account host built over the
 * app state and the prompt.
 */
#include "transfer_program/shell/ui/parcelwing_register_dialog.h"

#include <memory>

#include "transfer_program/shell/parcelwing_account_host.h"

namespace {

constexpr RegisterSheetLayout kLayout = {.account = 1088, .password = 1089, .confirmation = 1090, .displayName = 1070,
                                         .computerName = 1072, .serial = 1079,
                                         .program = platform::ui::Program::Parcelwing};

}  // namespace

// The sheet takes ownership of the host through the unique_ptr.
CRegisterDialog::CRegisterDialog(AppState& state, IAccountPrompt& prompt, QWidget* parent)
    : AccountRegisterSheet(std::make_unique<ParcelwingAccountHost>(state, prompt), kLayout, parent) {}
