/*
 * Bases the program's settings format page on its string table and returns the shared default
 * formats unchanged.
 */
#include "transfer_program/shell/ui/ferrimont_format_page.h"

CFerrimontFormatPage::CFerrimontFormatPage(QWidget* parent) : FormatPage("parcelwing", parent) {}

std::span<const platform::ui::FormatDefinition> CFerrimontFormatPage::GetFormats() const {
  return platform::ui::GetDefaultFormats();
}
