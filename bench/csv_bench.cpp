// CSV export and import of N SMS, N/2 calls and N/10 contacts (one in five with Chinese
// text) held in in-memory record tables, with the delivered format files, in one run per
// size N (10,000 and 100,000; VANTYX_BENCH_SIZES, e.g. "10000,100000,1000000", picks
// others: 1,000,000 takes some minutes):
//   export   each encoding, all three tables, as shipped (the file flushed to the disk
//            before the rename) and with the flush skipped, against the reference: one
//            write of the same bytes to a file (open, write, close), never flushed; the
//            export of the header lines alone (flushed, as shipped: what a file costs
//            whatever its records); and the reads alone that the export makes (each record
//            made current, each field read once), taken off the export to show what the
//            rest costs
//   import   each encoding, all three files, with a callback that accepts every record,
//            against a minimal quote-aware splitter over the same bytes (read the file,
//            then count the fields and records of the raw bytes, or of the UTF-16 units)
// The sides of each case alternate over the passes (bench/side_by_side.h,
// VANTYX_BENCH_PASSES), so a change of the machine's load falls on every side alike; prints
// each side's median and range and the ratios. The files of every encoding are written
// once before the runs, so each reference finds the same bytes in the same place whatever
// the order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "bench/side_by_side.h"
#include "common/db/database_read_run.h"
#include "common/vocabulary/record_fields.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/doc/database_buffer.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/support/temp_root.h"

// While set (by the export rows without the flush, or for the whole run by
// VANTYX_BENCH_NO_FSYNC), the export's flushes of its file to the disk (the data syncs
// while it is written and the sync before the rename) are skipped, to show what they cost;
// the references never flush. Their calls land here rather than in the C library.
bool g_skipFlush = false;
extern "C" int fsync(int fd) { return g_skipFlush ? 0 : int(syscall(SYS_fsync, fd)); }
extern "C" int fdatasync(int fd) { return g_skipFlush ? 0 : int(syscall(SYS_fdatasync, fd)); }

namespace {

using platform::ComPtr;

struct Kind {
  const char* name;
  const char16_t* formatFile;
  LONG formatId;
  int records;  // at 100,000 SMS
  std::vector<DB_COLUMN_DESC> columns;
};

const Kind kKinds[] = {
    {"sms",
     u"SmsCsvFormat.xml",
     1,
     100000,
     {{SMS_FIELD_NUMBER, DB_TYPE_STRING, 0, 0, 0},
      {SMS_FIELD_DIRECTION, DB_TYPE_STRING, 0, 0, 0},
      {SMS_FIELD_TEXT, DB_TYPE_STRING, 0, 0, 0},
      {SMS_FIELD_TIME, DB_TYPE_INT64, 8, 0, 0}}},
    {"calls",
     u"CallLogCsvFormat.xml",
     2,
     50000,
     {{CALL_FIELD_NUMBER, DB_TYPE_STRING, 0, 0, 0},
      {CALL_FIELD_TYPE, DB_TYPE_STRING, 0, 0, 0},
      {CALL_FIELD_TIME, DB_TYPE_INT64, 8, 0, 0},
      {CALL_FIELD_DURATION, DB_TYPE_UINT, 4, 0, 0}}},
    {"contacts",
     u"ContactCsvFormat.xml",
     3,
     10000,
     {{CONTACT_FIELD_NAME_FAMILY, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_NAME_GIVEN, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_MOBILE, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_WORK, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_EMAIL, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_COMPANY, DB_TYPE_STRING, 0, 0, 0},
      {CONTACT_FIELD_NOTE, DB_TYPE_STRING, 0, 0, 0}}},
};

const struct {
  DWORD encoding;
  const char* name;
} kEncodings[] = {{CSV_ENCODING_ANSI, "ansi"}, {CSV_ENCODING_UTF8, "utf8"}, {CSV_ENCODING_UTF16, "utf16"}};

std::string g_folder;
std::u16string g_programFolder;
std::vector<ComPtr<CDataBaseBuffer>> g_tables;
bench::PassTable g_table;
int g_sms = 100000;  // the size of the current round

int Records(const Kind& kind) { return int(int64_t(kind.records) * g_sms / 100000); }

std::u16string Text(int i, bool cjk, const char16_t* latin, const char16_t* chinese) {
  return (cjk ? std::u16string(chinese) : std::u16string(latin)) + platform::Utf8ToUtf16(std::to_string(i));
}

void SetText(IDataBase* table, RECORD_FIELD field, const std::u16string& text) {
  table->SetFieldString(field, text.c_str(), DWORD(text.size()));
}

ComPtr<CDataBaseBuffer> MakeTable(const Kind& kind) {
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  table->InitColumns(DWORD(kind.columns.size()), kind.columns.data());
  for (int i = 0, n = Records(kind); i < n; ++i) {
    const bool cjk = i % 5 == 0;
    DWORD record = 0;
    table->AppendRecord(&record);
    table->MoveTo(DB_MOVE_BEGIN, LONG(record));
    const std::u16string number = u"+86138" + platform::Utf8ToUtf16(std::to_string(10000000 + i));
    for (const DB_COLUMN_DESC& column : kind.columns) {
      const RECORD_FIELD id = DBColumnField(column);
      if (column.bType == DB_TYPE_INT64) {
        table->SetInt64(id, 1376000000000LL + INT64(i) * 60000);
      } else if (column.bType == DB_TYPE_UINT) {
        table->SetUInt(id, UINT(i % 3600));
      } else if (id == SMS_FIELD_TEXT) {
        SetText(table.Get(), id,
                Text(i, cjk, u"Meeting moved to 3pm, see \"notes\", bring the slides ",
                     u"会议改到下午三点，请带上资料，地址：北京市海淀区 "));
      } else if (id == SMS_FIELD_NUMBER || id == CALL_FIELD_NUMBER || id == CONTACT_FIELD_MOBILE ||
                 id == CONTACT_FIELD_WORK) {
        SetText(table.Get(), id, number);
      } else if (id == SMS_FIELD_DIRECTION || id == CALL_FIELD_TYPE) {
        SetText(table.Get(), id, i % 2 ? u"R" : u"S");
      } else {
        SetText(table.Get(), id, Text(i, cjk, u"Name", u"联系人"));
      }
    }
  }
  table->Flush();
  return table;
}

std::u16string Path(const Kind& kind, DWORD encoding) {
  return platform::Utf8ToUtf16(g_folder + "/" + kind.name + "-" + std::to_string(encoding) + ".csv");
}

// The whole file, read as the import reads it: its length, then one read, into `bytes`.
void ReadBytes(const std::u16string& path, std::string* bytes) {
  bytes->clear();
  const int fd = open(platform::Utf16ToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status;
  if (fd < 0) return;
  if (fstat(fd, &status) == 0) {
    bytes->resize(size_t(status.st_size));
    const ssize_t got = read(fd, bytes->data(), bytes->size());
    bytes->resize(got > 0 ? size_t(got) : 0);
  }
  close(fd);
}

int AcceptAll(CSVImportRecord*, DWORD, IDataBase*, void*) { return 1; }

// Fields and records of CSV bytes (or UTF-16 units), quote-aware. Kept apart and aligned,
// so that its loop lies alike in every build: where a short loop falls against the
// cache lines moves its speed by a third and more.
template <class Unit>
[[gnu::noinline, gnu::aligned(64)]] size_t SplitFields(const Unit* text, size_t count) {
  size_t fields = 0;
  bool quoted = false;
  for (size_t i = 0; i < count; ++i) {
    const Unit c = text[i];
    if (c == Unit('"')) quoted = !quoted;
    else if (!quoted && (c == Unit(',') || c == Unit('\n'))) ++fields;
  }
  return fields;
}

// Each table's export; with `headersOnly`, the header lines alone, into files of their
// own: what an export costs whatever its records.
bool ExportAll(DWORD encoding, bool headersOnly = false) {
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    CCSVExport writer;
    const std::u16string format = g_programFolder + kKinds[k].formatFile;
    const std::u16string path = Path(kKinds[k], encoding) + (headersOnly ? u".header" : u"");
    if (FAILED(writer.LoadFormat(format.c_str())) ||
        FAILED(writer.Export(headersOnly ? nullptr : g_tables[k].Get(), path.c_str(), kKinds[k].formatId, encoding)))
      return false;
  }
  return true;
}

// What the export cannot do without: each record made current and each field read with
// the getter of its type, a text where it lies, in the export's read runs, nothing
// formatted or written.
size_t ReadFields() {
  size_t units = 0;
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    IDataBase* const table = g_tables[k].Get();
    const DWORD count = table->GetRecordCount();
    DataBaseReadRun run(table);  // as the export reads
    for (DWORD record = 0; record < count; ++record) {
      if (record % 256 == 0 && record > 0) run.Renew();
      table->MoveTo(DB_MOVE_BEGIN, LONG(record));
      for (const DB_COLUMN_DESC& column : kKinds[k].columns) {
        if (column.bType == DB_TYPE_INT64) {
          INT64 value = 0;
          table->GetInt64(DBColumnField(column), &value);
          units += size_t(value);
        } else if (column.bType == DB_TYPE_UINT) {
          UINT value = 0;
          table->GetUInt(DBColumnField(column), &value);
          units += value;
        } else {
          const WCHAR* text = nullptr;
          DWORD length = 0;
          table->GetFieldText(DBColumnField(column), &text, &length);
          units += length;
        }
      }
    }
  }
  return units;
}

bool WriteSameBytes(const std::vector<std::string>& bytes) {
  bool ok = true;
  for (size_t k = 0; k < bytes.size(); ++k) {
    const std::string path = g_folder + "/plain-" + std::to_string(k);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ok = fd >= 0 && write(fd, bytes[k].data(), bytes[k].size()) == ssize_t(bytes[k].size()) && ok;
    if (fd >= 0) close(fd);
  }
  return ok;
}

bool ImportAll(DWORD encoding, CDataBaseBuffer* sink) {
  bool ok = true;
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    CCSVImport reader;
    const std::u16string format = g_programFolder + kKinds[k].formatFile;
    reader.LoadFormat(format.c_str());
    const DWORD count = reader.Import(sink, Path(kKinds[k], encoding).c_str(), kKinds[k].formatId, TRUE, nullptr, &AcceptAll);
    ok = count == DWORD(Records(kKinds[k])) && ok;
  }
  return ok;
}

// The file is read into one buffer kept for all runs, so that what the reference costs
// does not hang on what the engines left in the heap before it.
size_t SplitSameBytes(DWORD encoding) {
  static std::string bytes;
  size_t fields = 0;
  for (const Kind& kind : kKinds) {
    ReadBytes(Path(kind, encoding), &bytes);
    if (encoding == CSV_ENCODING_UTF16)
      fields += SplitFields(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    else
      fields += SplitFields(bytes.data(), bytes.size());
  }
  return fields;
}

std::string ExportCase(const char* encoding) { return std::string("export, ") + encoding; }
std::string ImportCase(const char* encoding) { return std::string("import, ") + encoding; }
constexpr const char* kExport = "export (flushed, as shipped)";
constexpr const char* kNoFlush = "export, no flush";
constexpr const char* kWrite = "write of the same bytes";
constexpr const char* kReads = "reads alone";
constexpr const char* kHeaders = "header lines alone";

// One encoding: the export's sides alternating, then the import's.
void BM_Encoding(benchmark::State& state) {
  const auto& e = kEncodings[state.range(0)];
  std::vector<std::string> bytes(std::size(kKinds));
  for (size_t k = 0; k < bytes.size(); ++k) ReadBytes(Path(kKinds[k], e.encoding), &bytes[k]);
  auto sink = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  sink->InitColumns(DWORD(kKinds[0].columns.size()), kKinds[0].columns.data());
  bool ok = true;
  const auto exportAll = [&](bool skipFlush) {
    const bool skipping = g_skipFlush;
    g_skipFlush = skipping || skipFlush;
    const double ms = bench::Milliseconds([&] { ok = ExportAll(e.encoding) && ok; });
    g_skipFlush = skipping;
    return ms;
  };
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(ExportCase(e.name), pass,
                    {{kExport, [&] { return exportAll(false); }},
                     {kNoFlush, [&] { return exportAll(true); }},
                     {kHeaders, [&] { return bench::Milliseconds([&] { ok = ExportAll(e.encoding, true) && ok; }); }},
                     {kReads, [&] {
                        size_t units = 0;
                        const double ms = bench::Milliseconds([&] { units = ReadFields(); });
                        benchmark::DoNotOptimize(units);
                        return ms;
                      }},
                     {kWrite, [&] { return bench::Milliseconds([&] { ok = WriteSameBytes(bytes) && ok; }); }}});
    g_table.RunPass(ImportCase(e.name), pass++,
                    {{"import", [&] { return bench::Milliseconds([&] { ok = ImportAll(e.encoding, sink.Get()) && ok; }); }},
                     {"split of the same bytes", [&] {
                        size_t fields = 0;
                        const double ms = bench::Milliseconds([&] { fields = SplitSameBytes(e.encoding); });
                        benchmark::DoNotOptimize(fields);
                        return ms;
                      }}});
    state.SetIterationTime(g_table.Times(ExportCase(e.name), kExport).back() / 1000.0);
  }
  if (!ok) state.SkipWithError("export, write or import");
}

void PrintSize() {
  char title[160];
  std::snprintf(title, sizeof title, "%d SMS, %d calls, %d contacts%s", Records(kKinds[0]), Records(kKinds[1]),
                Records(kKinds[2]), g_skipFlush ? " (VANTYX_BENCH_NO_FSYNC: never flushed)" : "");
  g_table.Print(title);
  std::printf("(export ratios: each side against one write of the same bytes without a flush; import ratio:\n"
              "against the splitter)\n");
  // The export less the reads it cannot do without, against the same write.
  std::printf("export without the flush, less the reads / write (medians):");
  for (const auto& e : kEncodings) {
    const std::string name = ExportCase(e.name);
    const double written = g_table.MedianMs(name, kWrite);
    std::printf(" %s %.2f", e.name,
                written > 0 ? (g_table.MedianMs(name, kNoFlush) - g_table.MedianMs(name, kReads)) / written : 0.0);
  }
  std::printf("\n");
}

// One size: its tables and files, every benchmark, its table of figures.
bool RunSize(int sms) {
  g_sms = sms;
  g_tables.clear();
  for (const Kind& kind : kKinds) g_tables.push_back(MakeTable(kind));
  for (const auto& e : kEncodings) {
    if (!ExportAll(e.encoding)) return false;
  }
  g_table = bench::PassTable();
  benchmark::RegisterBenchmark("BM_Encoding", BM_Encoding)
      ->DenseRange(0, int(std::size(kEncodings)) - 1)
      ->Iterations(bench::Passes())
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  // A reporter of its own each round: the library's default one serves a single run.
  benchmark::ConsoleReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::ClearRegisteredBenchmarks();
  PrintSize();
  g_tables.clear();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  g_folder = root.Path();
  g_programFolder = platform::Utf8ToUtf16(platform::GetExecutableFolder());
  benchmark::Initialize(&argc, argv);
  g_skipFlush = std::getenv("VANTYX_BENCH_NO_FSYNC") != nullptr;
  for (int sms : bench::Sizes("10000,100000")) {
    if (!RunSize(sms)) return 1;
  }
  benchmark::Shutdown();
  return 0;
}
