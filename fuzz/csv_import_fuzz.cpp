// A CSV file on arbitrary bytes, imported as the SMS, call-log and contact views import
// one: CCSVImport with the program's format file and header of that kind, the
// records handed to the view's callback over a record table with the stored schema that
// already holds one record, so the import meets the duplicate index the view builds from
// it (an SMS and a call at time 1700000000000, a contact with the mobile number
// 13800000000). No crash, no undefined behaviour; the column map holds one entry per
// column of the file, each mapped to a field of the format or to none, every record the
// import counts is one more row of the table, and the lines left out are named in the
// file's order, past its header line, no more of them than the report keeps.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <set>

#include "common/vocabulary/record_fields.h"
#include "fuzz/fuzz_support.h"
#include "main_program/csv/csv_import.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/views/call_log_view.h"
#include "main_program/views/record_import.h"
#include "main_program/views/sms_view.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "storage/service/record_schemas.h"

using fuzz::Check;
using platform::ComPtr;

namespace {

struct Kind {
  LONG formatId;  // the format list's id, which is also its header's
  const char* formatFile;
  const RECORD_SCHEMA* schemas;
  CSVImportRecordCallback callback;
  // The record the table holds before the import.
  void (*fill)(IDataBase* table);
  // The duplicate index the view builds before an import, kept by *holder: the context
  // the callback is handed.
  void* (*buildIndex)(IDataBase* table, std::shared_ptr<void>* holder);
};

template <auto kNumber, auto kTime>
void FillTimed(IDataBase* table) {
  table->SetFieldString(kNumber, u"10086", 5);
  table->SetInt64(kTime, 1700000000000);
}
void FillContact(IDataBase* table) {
  table->SetFieldString(CONTACT_FIELD_MOBILE, u"13800000000", 11);
  table->SetFieldString(CONTACT_FIELD_NAME_GIVEN, u"Li", 2);
}

template <auto kTime>
void* TimeIndex(IDataBase* table, std::shared_ptr<void>* holder) {
  std::unique_ptr<DuplicateIndex> index;
  Check(SUCCEEDED(BuildDuplicateIndex(table, kTime, &index)) && index != nullptr);
  void* const context = index.get();
  *holder = std::shared_ptr<DuplicateIndex>(std::move(index));
  return context;
}
void* ContactIndex(IDataBase* table, std::shared_ptr<void>* holder) {
  CHashKeyStore* store = nullptr;
  Check(SUCCEEDED(BuildContactKeyStore(table, &store)) && store != nullptr);
  *holder = std::shared_ptr<CHashKeyStore>(store, [](CHashKeyStore* s) { s->Release(); });
  return store;
}

const Kind kKinds[] = {
    {1, "SmsCsvFormat.xml", g_SmsSchemas, &ImportSmsCsvRecord, &FillTimed<SMS_FIELD_NUMBER, SMS_FIELD_TIME>,
     &TimeIndex<SMS_FIELD_TIME>},
    {2, "CallLogCsvFormat.xml", g_CallLogSchemas, &ImportCallLogCsvRecord,
     &FillTimed<CALL_FIELD_NUMBER, CALL_FIELD_TIME>, &TimeIndex<CALL_FIELD_TIME>},
    {3, "ContactCsvFormat.xml", g_ContactSchemas, &ImportContactCsvRecord, &FillContact, &ContactIndex},
};

ComPtr<CDataBaseBuffer> NewTable(const Kind& kind) {
  const RECORD_SCHEMA& schema = kind.schemas[RECORD_SCHEMA_VERSIONS - 1];
  std::unique_ptr<DB_COLUMN_DESC[]> columns;
  Check(SUCCEEDED(MakeColumnDescriptors(schema.pColumns, schema.cColumns, &columns)));
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  Check(SUCCEEDED(table->InitColumns(schema.cColumns, columns.get())));
  DWORD record = 0;
  Check(SUCCEEDED(table->AppendRecord(&record)) && SUCCEEDED(table->MoveTo(DB_MOVE_BEGIN, LONG(record))));
  kind.fill(table.Get());
  Check(SUCCEEDED(table->Flush()));
  return table;
}

void CheckColumnMap(const CCSVImport& importer) {
  std::set<INT> fields;
  for (const CSVFormatField& field : importer.Fields()) fields.insert(field.nField);
  for (const CSVColumn& column : importer.Columns()) {
    Check(column.nField == 0 || fields.count(column.nField) == 1);
  }
}

void ImportKind(const Kind& kind, const std::u16string& file) {
  const std::u16string format = platform::Utf8ToUtf16(std::string(VANTYX_FORMAT_FOLDER "/") + kind.formatFile);
  auto table = NewTable(kind);
  std::shared_ptr<void> holder;
  void* const index = kind.buildIndex(table.Get(), &holder);
  CCSVImport importer;
  Check(SUCCEEDED(importer.LoadFormat(format.c_str())) && !importer.Fields().empty());
  const DWORD before = table->GetRecordCount();
  const DWORD imported = importer.Import(table.Get(), file.c_str(), kind.formatId, FALSE, index, kind.callback);
  Check(table->GetRecordCount() == before + imported);
  CheckColumnMap(importer);
  const CSVImportReport& report = importer.Report();
  Check(report.firstLeftOut.size() == std::min<size_t>(report.cLeftOut, CSVImportReport::kNamedLines));
  for (size_t i = 0; i < report.firstLeftOut.size(); ++i)
    Check(report.firstLeftOut[i].nLine >= 2 && (i == 0 || report.firstLeftOut[i].nLine > report.firstLeftOut[i - 1].nLine));
  Check(report.fileProblem == CSV_FILE_OK || (imported == 0 && report.cLeftOut == 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::FuzzRoot::FreshFolder("import") + "/records.csv";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    Check(bool(out));
  }
  const std::u16string file = platform::Utf8ToUtf16(path);
  for (const Kind& kind : kKinds) ImportKind(kind, file);
  return 0;
}
