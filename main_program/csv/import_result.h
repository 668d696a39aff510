// The words of the box that ends a CSV import: the count line first, as the caller words
// it, then the lines left out, naming the first ones and why, and the columns no field of
// the format knows.
#pragma once

#include <string>

#include "main_program/csv/csv_import.h"

struct CSVImportResultText {
  std::u16string strText;
  bool bWarning = false;  // lines were left out, or the file could not be read
};

CSVImportResultText ImportResultText(const std::u16string& countLine, const CSVImportReport& report);
