/*
 * Shows the wizard modally in classic style; an accepted dialog answers ID_WIZFINISH, any other
 * result IDCANCEL.
 */
#include "platform/ui/wizard_sheet.h"

#include "platform/ui/prompt.h"

namespace platform::ui {

WizardSheet::WizardSheet(QWidget* parent) : QWizard(parent) { setWizardStyle(QWizard::ClassicStyle); }

int WizardSheet::Run() { return exec() == QDialog::Accepted ? ID_WIZFINISH : IDCANCEL; }

}  // namespace platform::ui
