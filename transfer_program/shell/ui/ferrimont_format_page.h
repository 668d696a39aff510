// CFerrimontFormatPage: the base of the file transfer program's settings pages, the shared
// format page over the program's own string table. The program's pages keep the base
// formats, so each ends with exactly the two default formats: 0 for titles, 1 for section
// headers.
#pragma once

#include <span>

#include "platform/ui/format_page.h"

class CFerrimontFormatPage : public platform::ui::FormatPage {
 public:
  explicit CFerrimontFormatPage(QWidget* parent = nullptr);

  std::span<const platform::ui::FormatDefinition> GetFormats() const final;
};
