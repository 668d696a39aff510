// CCSVExport: writes the records of one record database as a CSV file (see csv_text.h for
// the file's form). One run: LoadFormat, then Export. The fields go straight into the
// file's encoding, a buffer at a time, into a new file beside the target that is renamed
// over it once complete (received_file.h), so a failed export leaves no file behind and
// an existing file of the name whole.
#pragma once

#include <string>
#include <vector>

#include "common/db/database.h"
#include "main_program/csv/csv_format_setting.h"
#include "main_program/csv/csv_text.h"
#include "platform/base/unknown.h"

namespace platform {
class ReceivedFile;
}

// The engines' progress sink: cleared by every format load, never reported through.
class CProcessProgress {
 public:
  virtual ~CProcessProgress() = default;
};

class CCSVExport {
 public:
  CCSVExport() = default;
  ~CCSVExport() = default;
  CCSVExport(const CCSVExport&) = delete;
  CCSVExport& operator=(const CCSVExport&) = delete;

  // Drops the previous format, columns, separator and database, then loads the format
  // file. E_OUTOFMEMORY, or the load's result (E_FAIL for a missing or malformed file).
  HRESULT LoadFormat(const WCHAR* path);
  // Writes every record of `database` (null: the header line only), deleted marks
  // included, in the header that `formatId` chooses, to a file created anew at `path`
  // (a link, anything but a regular file or a file the user may not write there is
  // refused; a file there is replaced and its permissions kept). Encodings:
  // CSV_ENCODING_*. E_INVALIDARG for a null path or an unknown encoding; E_FAIL without a
  // header, without a loaded format, when the file cannot be created or a write is short;
  // the failures of the header's separator and of moving to a record; E_OUTOFMEMORY.
  HRESULT Export(IDataBase* database, const WCHAR* path, LONG formatId, DWORD encoding);

  const std::vector<CSVColumn>& Columns() const { return m_columns; }

 private:
  HRESULT SelectHeader(LONG formatId);
  // Both hand each line to the encoder field by field, which writes it into the file.
  void WriteHeaderLine(csv::FileTextEncoder* encoder) const;
  // How a column's value is read.
  struct ColumnRead {
    enum How : BYTE {
      kEmpty,      // a field the database does not describe: an empty quoted one
      kText,       // a variable text, read in place
      kTextCopy,   // a variable text of a database that does not hand texts out in place
      kFixed,      // a fixed-width value
      kFormatted,  // any other
    };
    RECORD_FIELD field;
    BYTE type = DB_TYPE_COUNT;
    How how = kEmpty;
    // The separators before the field, with those of the empty, unquoted fields (no
    // database field) in between: one piece, as the line holds them.
    std::u16string before;
  };
  // The columns with a field, and in *end what follows the last one on every line.
  std::vector<ColumnRead> ColumnReads(std::u16string* end);
  HRESULT WriteRows(csv::FileTextEncoder* encoder);
  // The new file that takes the place of `path` when committed; false when anything but
  // a regular file the user may write lies there, or the file cannot be made.
  static bool CreateOutputFile(const WCHAR* path, platform::ReceivedFile* file);

  platform::ComPtr<CCSVFormatSetting> m_pFormat;
  CProcessProgress m_progress;
  std::vector<CSVColumn> m_columns;
  std::u16string m_strSeparator;
  platform::ComPtr<IDataBase> m_pDataBase;
};
