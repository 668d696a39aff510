// CCSVImport: reads a CSV file (see csv_text.h and csv_record.h) and hands every record to
// the importing view's callback. One run: LoadFormat, then Import. The file is read and
// decoded a block at a time, and each record parsed where it was decoded.
//
// The file's header line names its columns; each name maps to a database field through
// the chosen header's column names (exactly, case included) or the fields' aliases (A-Z
// case folded). A file none of whose columns maps imports nothing; when its header line
// is one field that tabs or semicolons would split, the report names that separator. A
// record that cannot be read, that holds bytes not valid in the encoding the file is read
// in or a zero character, or that the callback leaves out (LeaveOut), is skipped and the reading goes on; the
// report says which lines were left out and why, and which columns no field knows. A quote
// left open runs to the file's end: that record is named once, as cut off there, unless a
// later line reads as a record of its own (a stray quote; the reading then goes on there).
#pragma once

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/db/database.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_format_setting.h"
#include "main_program/csv/csv_record.h"
#include "main_program/csv/csv_text.h"

class CCSVImport;
class CFileStream;

// One parsed field of a record: owned by the importer, valid during the callback.
struct CSVField {
  DWORD cchText;
  const WCHAR* pszText;
};

// What the callback gets for every record.
struct CSVImportRecord {
  CCSVImport* pImporter;
  const CSVField* pFields;  // one per column of the file, in file order
  DWORD cFields;
  BOOL bAllowDuplicates;
};

// Nonzero when the record was accepted; `database` and `context` as given to Import.
using CSVImportRecordCallback = int (*)(CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context);

// Why a line was left out.
enum CSVLineProblem : BYTE {
  CSV_LINE_STRAY_QUOTE,   // a quote where none may stand
  CSV_LINE_OPEN_QUOTE,    // a quote never closed
  CSV_LINE_SHORT,         // fewer fields than the header line has columns
  CSV_LINE_BAD_TIME,      // a time that is no time
  CSV_LINE_BAD_KIND,      // a kind (an SMS's direction, a call's type) that is none
  CSV_LINE_BAD_BYTES,     // bytes that are not valid in the encoding the file is read in
  CSV_LINE_NO_TIME,       // an SMS or call without a time
  CSV_LINE_BAD_DURATION,  // a call's duration that is none
  CSV_LINE_DUPLICATE,     // the same as a record stored before the import or earlier by it
  CSV_LINE_ZERO,          // a zero character (NUL)
  CSV_LINE_CUT,           // a record whose quoted text the file's end cuts off
};

// Why nothing was read.
enum CSVFileProblem : BYTE {
  CSV_FILE_OK,
  CSV_FILE_UNREADABLE,  // not opened, or a code page that is not there
  CSV_FILE_TOO_LARGE,
  CSV_FILE_EMPTY,      // no text at all
  CSV_FILE_NO_HEADER,  // a first line that cannot be read
  CSV_FILE_NO_KNOWN_COLUMN,
  CSV_FILE_OTHER_SEPARATOR,  // a header line of one field that another separator splits
  CSV_FILE_UNKNOWN_ENCODING,  // text in none of the encodings the import reads
};

struct CSVLeftOutLine {
  DWORD nLine;  // the file's line where the record starts, the header line being 1
  CSVLineProblem problem;
};

// What an import met besides the records it imported.
struct CSVImportReport {
  static constexpr size_t kNamedLines = 5;
  CSVFileProblem fileProblem = CSV_FILE_OK;
  DWORD cLeftOut = 0;
  std::vector<CSVLeftOutLine> firstLeftOut;    // the first kNamedLines of them
  std::vector<std::u16string> unknownColumns;  // non-empty header names no field maps
  DWORD dwEncoding = CSV_ENCODING_ANSI;        // the encoding the file was read in
  // With CSV_FILE_OTHER_SEPARATOR: the separator the header line holds, and the format's.
  std::u16string strFileSeparator = {};
  std::u16string strFormatSeparator = {};
};

// One field of the format: its key, database field and alternative header names.
struct CSVFormatField {
  std::u16string strKey;
  INT nField = 0;
  std::vector<std::u16string> aliases;
};

class CCSVImport {
 public:
  // Larger files are refused; this also bounds a record with an unterminated quote.
  static constexpr uint64_t kDefaultMaxFileBytes = uint64_t(256) << 20;

  CCSVImport() = default;
  ~CCSVImport() = default;
  CCSVImport(const CCSVImport&) = delete;
  CCSVImport& operator=(const CCSVImport&) = delete;

  // Like CCSVExport::LoadFormat, then reads the field list and sets the separator to ",".
  HRESULT LoadFormat(const WCHAR* path);
  // The number of records the callback accepted. 0, with nothing handed on, for a null
  // path, database or callback, a file that cannot be read or is over the limit, a
  // header line that cannot be read, or no mapped column. A negative format id chooses
  // no header. A record that cannot be read is left out and the reading goes on at the
  // file's next line; the database is flushed once after the last record when any was
  // accepted.
  DWORD Import(IDataBase* database, const WCHAR* path, LONG formatId, BOOL allowDuplicates, void* context,
               CSVImportRecordCallback callback);

  // What the last Import met.
  const CSVImportReport& Report() const { return m_report; }
  // Called by the callback for the record it was handed: the record's line is left out
  // for `problem` (the callback then returns 0).
  void LeaveOut(CSVLineProblem problem) { LeaveOutLine(m_nRecordLine, problem); }
  // The records this run stored, each under a hash its callback made of the line: the
  // callback finds there a line equal to one stored earlier by the same import. NoteStored
  // notes the record a line was stored as; AnyStored tells whether `same` holds for a
  // record noted under the hash.
  void NoteStored(uint64_t lineHash, DWORD record) { m_stored.emplace(lineHash, record); }
  template <class Same>
  bool AnyStored(uint64_t lineHash, Same same) const {
    for (auto [at, end] = m_stored.equal_range(lineHash); at != end; ++at) {
      if (same(at->second)) return true;
    }
    return false;
  }

  // The column map: during a run, one entry per column of the file.
  const std::vector<CSVColumn>& Columns() const { return m_columns; }
  const std::vector<CSVFormatField>& Fields() const { return m_fields; }
  const std::u16string& Separator() const { return m_strSeparator; }
  void SetMaxFileBytes(uint64_t bytes) { m_cbMaxFile = bytes; }

  // The field id of a header name: the chosen header's last column of that exact name,
  // else the first field with that alias (A-Z case folded), else 0.
  INT MapColumnName(std::u16string_view name) const;

 private:
  void LoadFieldList();
  void SelectHeader(LONG formatId);
  // Opens the file and starts its text; the problem when it cannot be read, is over the
  // limit or its code page is unknown. A file without a mark is read once first, to tell
  // its encoding; CSV_FILE_UNKNOWN_ENCODING when it is in none the import reads.
  CSVFileProblem OpenFile(const WCHAR* path, platform::ComPtr<CFileStream>* file, csv::FileTextDecoder* text) const;
  // CSV_FILE_EMPTY when there is no line, CSV_FILE_NO_HEADER when it cannot be read.
  // Keeps the line in m_strHeaderLine.
  CSVFileProblem ReadHeaderLine(csv::FileLineReader* lines);
  // The separator of a header line without the format's: a tab or a semicolon, whichever
  // it holds more of (spreadsheets write those), when the format's separator is neither;
  // empty when there is none.
  std::u16string OtherSeparator() const;
  // Parses the remaining records. Each field is taken where it lies in its line, which is
  // written into: its doubled quotes undone and a zero put behind it.
  DWORD ReadRecords(csv::FileLineReader* lines, void* context, CSVImportRecordCallback callback);
  // Parses the record's fields into m_record (as ReadRecords says); writes nothing into it
  // when it cannot be read, and then returns why.
  std::optional<CSVLineProblem> ParseRecord(WCHAR* line, size_t size);
  void LeaveOutLine(DWORD line, CSVLineProblem problem);
  // Whether a line of `text` (lines as a header line is read) reads as a record with
  // every column.
  bool AnyLineReads(std::u16string_view text);
  // The record at the start of `text` (`size` units, more may follow) when it has the
  // export's form: every field quoted, the separator between them and a line end that
  // stands right after the last. Then its fields are parsed into m_record as ParseRecord
  // parses its line, the units it takes with its line end are returned and the line ends
  // among them go to *lineEnds; otherwise 0, with nothing written. The separator must hold
  // no quote, CR or LF.
  size_t ParseWholeRecord(WCHAR* text, size_t size, bool more, size_t* lineEnds);
  // Ends field `i`'s undone value with a zero and takes it into m_record, without its
  // formula guard.
  void TakeField(size_t i, WCHAR* value, size_t length);

  platform::ComPtr<CCSVFormatSetting> m_pFormat;
  CProcessProgress m_progress;
  std::vector<CSVColumn> m_columns;
  std::vector<CSVFormatField> m_fields;
  std::u16string m_strSeparator = u",";
  platform::ComPtr<IDataBase> m_pDataBase;
  BOOL m_bAllowDuplicates = FALSE;
  uint64_t m_cbMaxFile = kDefaultMaxFileBytes;
  // The parsed fields of the current record, pointing into the file's text.
  std::vector<CSVField> m_record;
  // ParseWholeRecord's fields: from after the opening quote to the closing one, and the
  // doubled quotes between as a range of m_doubled, which holds where each pair begins.
  struct QuotedSpan {
    size_t start = 0, close = 0;
    size_t firstDoubled = 0, endDoubled = 0;
  };
  std::vector<QuotedSpan> m_spans;
  std::vector<size_t> m_doubled;
  std::vector<csv::FieldSpan> m_fieldSpans;  // ParseRecord's
  std::u16string m_strHeaderLine;
  DWORD m_nNextLine = 1;                     // the file's line where the next record starts
  DWORD m_nRecordLine = 0;                   // the line of the record handed to the callback
  CSVImportReport m_report;
  std::unordered_multimap<uint64_t, DWORD> m_stored;  // NoteStored's
};
