// CSV export and import of N SMS, N/2 calls and N/10 contacts (one in five with Chinese
// text) held in in-memory record tables, with the delivered format files, in one run per
// size N (10,000 and 100,000; VANTYX_BENCH_SIZES, e.g. "10000,100000,1000000", picks
// others: 1,000,000 takes some minutes):
//   export   each encoding, all three tables, as shipped (the file flushed to the disk
//            before the rename) and with the flush skipped, against the reference: one
//            write of the same bytes to a file (open, write, close), never flushed; and the
//            reads alone that the export makes (each record made current, each field read
//            once), taken off the export to show what the rest costs
//   import   each encoding, all three files, with a callback that accepts every record,
//            against a minimal quote-aware splitter over the same bytes (read the file,
//            then count the fields and records of the raw bytes, or of the UTF-16 units)
// Prints every pair and its ratio. Every figure is the median of several repetitions, and the
// repetitions of all benchmarks are interleaved at random, so a change of the machine's load
// falls on both sides of a pair alike. The files of every encoding are written once before
// the runs, so each reference finds the same bytes in the same place whatever the order.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/vocabulary/record_fields.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/doc/database_buffer.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/support/temp_root.h"

// While set (by the export rows without the flush, or for the whole run by
// VANTYX_BENCH_NO_FSYNC), the export's flush of its file to the disk before the rename is
// skipped, to show what it costs; the references never flush. The commit's call lands here
// rather than in the C library.
bool g_skipFlush = false;
extern "C" int fsync(int fd) { return g_skipFlush ? 0 : int(syscall(SYS_fsync, fd)); }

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
std::map<std::string, double> g_milliseconds;
int g_sms = 100000;  // the size of the current round

int Records(const Kind& kind) { return int(int64_t(kind.records) * g_sms / 100000); }

std::u16string Text(int i, bool cjk, const char16_t* latin, const char16_t* chinese) {
  return (cjk ? std::u16string(chinese) : std::u16string(latin)) + platform::Utf8ToUtf16(std::to_string(i));
}

void SetText(IDataBase* table, DWORD field, const std::u16string& text) {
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
      const DWORD id = column.wId;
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

bool ExportAll(DWORD encoding) {
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    CCSVExport writer;
    const std::u16string format = g_programFolder + kKinds[k].formatFile;
    if (FAILED(writer.LoadFormat(format.c_str())) ||
        FAILED(writer.Export(g_tables[k].Get(), Path(kKinds[k], encoding).c_str(), kKinds[k].formatId, encoding)))
      return false;
  }
  return true;
}

void BM_Export(benchmark::State& state) {
  const DWORD encoding = DWORD(state.range(0));
  for (auto _ : state) {
    if (!ExportAll(encoding)) state.SkipWithError("export");
  }
}

void BM_ExportNoFlush(benchmark::State& state) {
  const bool skipping = g_skipFlush;
  g_skipFlush = true;
  BM_Export(state);
  g_skipFlush = skipping;
}

// What the export cannot do without: each record made current and each field read with
// the getter of its type, a text where it lies, nothing formatted or written.
void BM_ReadFields(benchmark::State& state) {
  for (auto _ : state) {
    size_t units = 0;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      IDataBase* const table = g_tables[k].Get();
      const DWORD count = table->GetRecordCount();
      for (DWORD record = 0; record < count; ++record) {
        table->MoveTo(DB_MOVE_BEGIN, LONG(record));
        for (const DB_COLUMN_DESC& column : kKinds[k].columns) {
          if (column.bType == DB_TYPE_INT64) {
            INT64 value = 0;
            table->GetInt64(column.wId, &value);
            units += size_t(value);
          } else if (column.bType == DB_TYPE_UINT) {
            UINT value = 0;
            table->GetUInt(column.wId, &value);
            units += value;
          } else {
            const WCHAR* text = nullptr;
            DWORD length = 0;
            table->GetFieldText(column.wId, &text, &length);
            units += length;
          }
        }
      }
    }
    benchmark::DoNotOptimize(units);
  }
}

void BM_WriteSameBytes(benchmark::State& state) {
  const DWORD encoding = DWORD(state.range(0));
  std::vector<std::string> bytes(std::size(kKinds));
  for (size_t k = 0; k < bytes.size(); ++k) ReadBytes(Path(kKinds[k], encoding), &bytes[k]);
  for (auto _ : state) {
    for (size_t k = 0; k < bytes.size(); ++k) {
      const std::string path = g_folder + "/plain-" + std::to_string(k);
      const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || write(fd, bytes[k].data(), bytes[k].size()) != ssize_t(bytes[k].size())) state.SkipWithError("write");
      if (fd >= 0) close(fd);
    }
  }
}

void BM_Import(benchmark::State& state) {
  const DWORD encoding = DWORD(state.range(0));
  auto sink = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  sink->InitColumns(DWORD(kKinds[0].columns.size()), kKinds[0].columns.data());
  for (auto _ : state) {
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      CCSVImport reader;
      const std::u16string format = g_programFolder + kKinds[k].formatFile;
      reader.LoadFormat(format.c_str());
      const DWORD count =
          reader.Import(sink.Get(), Path(kKinds[k], encoding).c_str(), kKinds[k].formatId, TRUE, nullptr, &AcceptAll);
      if (count != DWORD(Records(kKinds[k]))) state.SkipWithError("import count");
    }
  }
}

// The file is read into one buffer kept for all runs, so that what the reference costs
// does not hang on what the engines left in the heap before it.
void BM_SplitSameBytes(benchmark::State& state) {
  const DWORD encoding = DWORD(state.range(0));
  static std::string bytes;
  for (auto _ : state) {
    size_t fields = 0;
    for (const Kind& kind : kKinds) {
      ReadBytes(Path(kind, encoding), &bytes);
      if (encoding == CSV_ENCODING_UTF16)
        fields += SplitFields(reinterpret_cast<const char16_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
      else
        fields += SplitFields(bytes.data(), bytes.size());
    }
    benchmark::DoNotOptimize(fields);
  }
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.aggregate_name == "median")
        g_milliseconds[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Every benchmark alike; `perEncoding` runs it once for each encoding (its argument).
void Register(const char* name, void (*function)(benchmark::State&), bool perEncoding = true) {
  benchmark::internal::Benchmark* registered = benchmark::RegisterBenchmark(name, function);
  if (perEncoding) registered->DenseRange(0, 2);
  registered->Iterations(3)
      ->Repetitions(7)
      ->ReportAggregatesOnly(true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

std::vector<int> Sizes() {
  std::vector<int> sizes;
  const char* chosen = std::getenv("VANTYX_BENCH_SIZES");
  std::istringstream list(chosen ? chosen : "10000,100000");
  for (std::string item; std::getline(list, item, ',');) {
    const int size = std::atoi(item.c_str());
    if (size > 0) sizes.push_back(size);
  }
  return sizes;
}

void PrintSize() {
  std::printf("\n%d SMS, %d calls, %d contacts%s\n%-8s %10s %10s %10s %7s %7s %10s %10s %7s\n", Records(kKinds[0]),
              Records(kKinds[1]), Records(kKinds[2]), g_skipFlush ? " (VANTYX_BENCH_NO_FSYNC: never flushed)" : "",
              "encoding", "export ms", "no flush", "write ms", "ratio", "ratio", "import ms", "split ms", "ratio");
  for (const auto& e : kEncodings) {
    // Built in steps: one concatenation of temporaries trips a false restrict warning.
    std::string arg = "/";
    arg += std::to_string(e.encoding);
    const double exported = g_milliseconds["BM_Export" + arg], unflushed = g_milliseconds["BM_ExportNoFlush" + arg];
    const double written = g_milliseconds["BM_WriteSameBytes" + arg];
    const double imported = g_milliseconds["BM_Import" + arg], split = g_milliseconds["BM_SplitSameBytes" + arg];
    std::printf("%-8s %10.1f %10.1f %10.1f %7.2f %7.2f %10.1f %10.1f %7.2f\n", e.name, exported, unflushed, written,
                written > 0 ? exported / written : 0.0, written > 0 ? unflushed / written : 0.0, imported, split,
                split > 0 ? imported / split : 0.0);
  }
  std::printf("(export ratios: as shipped, and without the flush, each against one write of the same bytes\n"
              "without a flush; import ratio: against the splitter)\n");
  // The export less the reads it cannot do without, against the same write.
  const double reads = g_milliseconds["BM_ReadFields/"];
  std::printf("reads alone %.1f ms; export without the flush, less the reads / write:", reads);
  for (const auto& e : kEncodings) {
    std::string arg = "/";
    arg += std::to_string(e.encoding);
    const double written = g_milliseconds["BM_WriteSameBytes" + arg];
    std::printf(" %s %.2f", e.name, written > 0 ? (g_milliseconds["BM_ExportNoFlush" + arg] - reads) / written : 0.0);
  }
  std::printf("\n");
}

// One size: its tables and files, every benchmark, its table of figures.
bool RunSize(int sms) {
  g_sms = sms;
  g_milliseconds.clear();
  g_tables.clear();
  for (const Kind& kind : kKinds) g_tables.push_back(MakeTable(kind));
  for (const auto& e : kEncodings) {
    if (!ExportAll(e.encoding)) return false;
  }
  Register("BM_Export", BM_Export);
  Register("BM_ExportNoFlush", BM_ExportNoFlush);
  Register("BM_WriteSameBytes", BM_WriteSameBytes);
  Register("BM_ReadFields", BM_ReadFields, false);
  Register("BM_Import", BM_Import);
  Register("BM_SplitSameBytes", BM_SplitSameBytes);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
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
  // Interleaving by default; a flag given on the command line still wins.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int count = int(args.size());
  benchmark::Initialize(&count, args.data());
  g_skipFlush = std::getenv("VANTYX_BENCH_NO_FSYNC") != nullptr;
  for (int sms : Sizes()) {
    if (!RunSize(sms)) return 1;
  }
  benchmark::Shutdown();
  return 0;
}
