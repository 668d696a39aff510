// CSV export and import of 100,000 SMS, 50,000 calls and 10,000 contacts (one in five
// with Chinese text) held in in-memory record tables, with the delivered format files, in
// one run:
//   export   each encoding, all three tables, against one write of the same bytes to a
//            file (open, write, close); and the reads alone that the export makes (each
//            record made current, each field read once), taken off the export to show what
//            the rest costs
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
#include <string>
#include <vector>

#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/doc/database_buffer.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/support/temp_root.h"

// VANTYX_BENCH_NO_FSYNC set: the export's flush of its file to the disk before the rename
// is skipped, to show what it costs; the references never flush. The commit's call lands
// here rather than in the C library.
extern "C" int fsync(int fd) {
  static const bool skip = std::getenv("VANTYX_BENCH_NO_FSYNC") != nullptr;
  return skip ? 0 : int(syscall(SYS_fsync, fd));
}

namespace {

using platform::ComPtr;

struct Kind {
  const char* name;
  const char16_t* formatFile;
  LONG formatId;
  int records;
  std::vector<DB_COLUMN_DESC> columns;
};

const Kind kKinds[] = {
    {"sms", u"SmsCsvFormat.xml", 1, 100000,
     {{0x1, DB_TYPE_STRING, 0, 0, 0}, {0x2, DB_TYPE_STRING, 0, 0, 0}, {0x3, DB_TYPE_STRING, 0, 0, 0},
      {0x4, DB_TYPE_INT64, 8, 0, 0}}},
    {"calls", u"CallLogCsvFormat.xml", 2, 50000,
     {{0x4001, DB_TYPE_STRING, 0, 0, 0}, {0x4002, DB_TYPE_STRING, 0, 0, 0}, {0x4004, DB_TYPE_INT64, 8, 0, 0},
      {0x4003, DB_TYPE_UINT, 4, 0, 0}}},
    {"contacts", u"ContactCsvFormat.xml", 3, 10000,
     {{0x1008, DB_TYPE_STRING, 0, 0, 0}, {0x1009, DB_TYPE_STRING, 0, 0, 0}, {0x1005, DB_TYPE_STRING, 0, 0, 0},
      {0x1001, DB_TYPE_STRING, 0, 0, 0}, {0x100e, DB_TYPE_STRING, 0, 0, 0}, {0x100d, DB_TYPE_STRING, 0, 0, 0},
      {0x1010, DB_TYPE_STRING, 0, 0, 0}}},
};

const struct {
  DWORD encoding;
  const char* name;
} kEncodings[] = {{CSV_ENCODING_ANSI, "ansi"}, {CSV_ENCODING_UTF8, "utf8"}, {CSV_ENCODING_UTF16, "utf16"}};

std::string g_folder;
std::u16string g_programFolder;
std::vector<ComPtr<CDataBaseBuffer>> g_tables;
std::map<std::string, double> g_milliseconds;

std::u16string Text(int i, bool cjk, const char16_t* latin, const char16_t* chinese) {
  return (cjk ? std::u16string(chinese) : std::u16string(latin)) + platform::Utf8ToUtf16(std::to_string(i));
}

void SetText(IDataBase* table, DWORD field, const std::u16string& text) {
  table->SetFieldString(field, text.c_str(), DWORD(text.size()));
}

ComPtr<CDataBaseBuffer> MakeTable(const Kind& kind) {
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  table->InitColumns(DWORD(kind.columns.size()), kind.columns.data());
  for (int i = 0; i < kind.records; ++i) {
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
      } else if (id == 0x3) {
        SetText(table.Get(), id,
                Text(i, cjk, u"Meeting moved to 3pm, see \"notes\", bring the slides ",
                     u"会议改到下午三点，请带上资料，地址：北京市海淀区 "));
      } else if (id == 0x1 || id == 0x4001 || id == 0x1005 || id == 0x1001) {
        SetText(table.Get(), id, number);
      } else if (id == 0x2 || id == 0x4002) {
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
      if (count != DWORD(kKinds[k].records)) state.SkipWithError("import count");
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
  for (const Kind& kind : kKinds) g_tables.push_back(MakeTable(kind));
  for (const auto& e : kEncodings) {
    if (!ExportAll(e.encoding)) return 1;
  }
  Register("BM_Export", BM_Export);
  Register("BM_WriteSameBytes", BM_WriteSameBytes);
  Register("BM_ReadFields", BM_ReadFields, false);
  Register("BM_Import", BM_Import);
  Register("BM_SplitSameBytes", BM_SplitSameBytes);
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  std::printf("\n%-8s %14s %14s %7s %14s %14s %7s\n", "encoding", "export ms", "write ms", "ratio", "import ms",
              "split ms", "ratio");
  for (const auto& e : kEncodings) {
    // Built in steps: one concatenation of temporaries trips a false restrict warning.
    std::string arg = "/";
    arg += std::to_string(e.encoding);
    const double exported = g_milliseconds["BM_Export" + arg], written = g_milliseconds["BM_WriteSameBytes" + arg];
    const double imported = g_milliseconds["BM_Import" + arg], split = g_milliseconds["BM_SplitSameBytes" + arg];
    std::printf("%-8s %14.1f %14.1f %7.2f %14.1f %14.1f %7.2f\n", e.name, exported, written,
                written > 0 ? exported / written : 0.0, imported, split, split > 0 ? imported / split : 0.0);
  }
  // The export less the reads it cannot do without, against the same write.
  const double reads = g_milliseconds["BM_ReadFields/"];
  std::printf("\nreads alone %.1f ms; export less the reads / write:", reads);
  for (const auto& e : kEncodings) {
    std::string arg = "/";
    arg += std::to_string(e.encoding);
    const double written = g_milliseconds["BM_WriteSameBytes" + arg];
    std::printf(" %s %.2f", e.name, written > 0 ? (g_milliseconds["BM_Export" + arg] - reads) / written : 0.0);
  }
  std::printf("\n");
  g_tables.clear();
  benchmark::Shutdown();
  return 0;
}
