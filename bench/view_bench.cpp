// SMS in a real account storage, at 10k, 100k and 1M messages: the SMS view building and
// showing its first tab (filter, sort by time descending, row map, item count) and reading
// the cells of the first screen, against a raw scan of the same records through the
// storage library (moving to each record and reading the fields the filter and the sort
// read), in one run. Beside them, the first screen's cells alone on a built tab (what
// showing costs against the whole build), and the row-map quicksort against std::sort on
// the same keys. The sides of each comparison alternate over the passes
// (bench/side_by_side.h, VANTYX_BENCH_PASSES). Prints the medians, their ranges and the
// ratios, and at every size the process's
// anonymous memory (RssAnon) and file pages (RssFile) once the view is built, with the
// anonymous memory the view added. VANTYX_BENCH_SIZES (e.g. "10000,100000") picks sizes.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "bench/side_by_side.h"
#include "bench/view_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "main_program/doc/quick_sort.h"
#include "main_program/views/sms_view.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

constexpr DWORD kScreenRows = 40;
constexpr INT64 kFirstTime = 1370765103000;
constexpr double kMiB = 1024.0 * 1024.0;

using NullSink = testing_support::QuietDocSink;

// A window that only takes note of the item count.
class CountingHost : public IDataViewHost {
 public:
  bool CreateTabControl(DWORD, int) override { return true; }
  void DestroyTabControls() override {}
  void ShowTabControl(DWORD, bool) override {}
  bool IsTabControlVisible(DWORD) override { return false; }
  bool IsViewVisible() override { return false; }
  void SetItemCount(DWORD, DWORD count) override { items = count; }
  void SetSortMarker(DWORD, int, bool) override {}
  int GetSortColumn(DWORD) override { return -1; }
  void InvalidateList(DWORD) override {}
  std::vector<DWORD> GetSelectedRows(DWORD) override { return {}; }
  void SelectRows(DWORD, const std::vector<DWORD>&) override {}
  void FillGrid(DWORD, std::vector<DataViewGridGroup>) override {}
  void PostRefresh(DWORD) override {}
  void PostTabBuilt(DWORD) override {}
  void SendToMainWindow(const wm::Sorted&) override {}
  void SendToMainWindow(const wm::DetailPane&) override {}
  void SetTimer(UINT, DWORD, bool) override {}
  void KillTimer(UINT) override {}
  void BeginWait() override {}
  void EndWait() override {}
  DWORD items = 0;
};

// The resident memory of the process, from /proc/self/status.
struct Resident {
  double anonMiB = 0;
  double fileMiB = 0;
};

Resident ReadResident() {
  Resident resident;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    double kiB = 0;
    if (!(fields >> key >> kiB)) continue;
    if (key == "RssAnon:") resident.anonMiB = kiB / 1024;
    if (key == "RssFile:") resident.fileMiB = kiB / 1024;
  }
  return resident;
}

// One filled account: its document, the port the view reads it through, and the times the
// messages were given (the keys of the sort benchmarks).
struct Account {
  int messages = 0;
  std::unique_ptr<CVantyxDoc> doc;
  std::unique_ptr<CVantyxDocPort> port;
  std::vector<INT64> times;
};

NullSink g_sink;
std::unique_ptr<Account> g_account;
// Per benchmark name: the time; per size: the memory once the view is built.
bench::PassTable g_table;
struct ViewMemory {
  Resident built;
  double viewAnonMiB = 0;
};
std::map<int, ViewMemory> g_memory;

std::unique_ptr<Account> FillAccount(int messages) {
  auto account = std::make_unique<Account>();
  account->messages = messages;
  account->doc = bench::NewFilledDoc(&g_sink, u"bench", messages, [&](CVantyxDoc& doc) {
    auto sms = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    auto contacts = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!sms || !contacts) return false;
    std::mt19937 random(7);
    account->times.reserve(size_t(messages));
    for (int i = 0; i < messages; ++i) {
      DWORD record = 0;
      if (FAILED(sms->AppendRecord(&record)) || FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return false;
      const std::u16string number = u"138" + platform::Utf8ToUtf16(std::to_string(10000000 + i % 2000));
      const std::u16string text =
          u"短信内容，第 " + platform::Utf8ToUtf16(std::to_string(i)) + u" 条，一段普通长度的文字。";
      const INT64 time = kFirstTime + INT64(random() % 100000000) * 1000;
      sms->SetFieldString(SMS_FIELD_NUMBER, number.c_str(), DWORD(number.size()));
      sms->SetFieldString(SMS_FIELD_DIRECTION, i % 3 ? u"R" : u"S", 1);
      sms->SetFieldString(SMS_FIELD_TEXT, text.c_str(), DWORD(text.size()));
      sms->SetInt64(SMS_FIELD_TIME, time);
      if (i % 50 == 0) sms->SetLong(SMS_FIELD_FOLDER, 0);
      account->times.push_back(time);
    }
    return SUCCEEDED(sms->Flush());
  });
  if (!account->doc) return nullptr;
  account->doc->BuildContactNumberIndex();
  account->port = std::make_unique<CVantyxDocPort>(*account->doc);
  return account;
}

// The account of the benchmark's size; the one before it is let go first, so that the
// memory of a size holds nothing of another.
Account* AccountOf(benchmark::State& state) {
  const int messages = int(state.range(0));
  if (!g_account || g_account->messages != messages) {
    g_account.reset();
    CallServiceStorageUninitialize();
    malloc_trim(0);
    g_account = FillAccount(messages);
    malloc_trim(0);
  }
  if (!g_account) state.SkipWithError("cannot fill the account");
  return g_account.get();
}

void ReadFirstScreen(CVantyxSMSView& view) {
  for (DWORD row = 0; row < kScreenRows; ++row)
    for (DWORD column = 0; column < 5; ++column) {
      DataViewCell cell;
      view.GetCell(0, row, column, &cell);
      benchmark::DoNotOptimize(cell);
    }
}

// How often the first screen's cells are read for one figure: once takes microseconds.
constexpr int kScreenReads = 50;

std::string ViewCase(int messages) { return "SMS view, " + std::to_string(messages) + " messages"; }
std::string SortCase(int messages) { return "row-map sort, " + std::to_string(messages) + " keys"; }
constexpr const char* kShowTab = "view: build and show tab 0, 1st screen";
constexpr const char* kFirstScreen = "view: 1st screen's cells alone";
constexpr const char* kRawScan = "raw scan (storage library)";

DWORD RawScan(CVantyxDoc& doc) {
  doc.LockStorage(StorageLockMode::kRead);
  auto sms = ComPtr<IDataBase>::Attach(doc.GetDataSource(DOC_SOURCE_SMS));
  OutText number;
  DWORD kept = 0;
  for (DWORD record = 0, n = sms->GetRecordCount(); record < n; ++record) {
    if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)))) continue;
    LONG folder = 0;
    INT64 time = 0;
    if (SUCCEEDED(sms->GetFieldString(SMS_FIELD_NUMBER, &number.pszText, &number.cchText)) &&
        !sms->IsRecordMarked() && FAILED(sms->GetLong(SMS_FIELD_FOLDER, &folder)) &&
        SUCCEEDED(sms->GetInt64(SMS_FIELD_TIME, &time)))
      ++kept;
  }
  sms.Reset();
  doc.UnlockStorage(StorageLockMode::kRead);
  return kept;
}

// The view's build with its first screen, the first screen alone on the built tab, and the
// raw scan, alternating.
void BM_SmsView_Against_RawScan(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  const Resident before = ReadResident();
  {
    CountingHost host;
    CVantyxSMSView view(account->port.get());
    view.SetHost(&host);
    view.CreateTabs();
    view.StopLoaders();
    // One build before the runs, so that no run pays for pages the mapping has not touched yet.
    if (FAILED(view.ShowTab(0, TRUE))) state.SkipWithError("ShowTab");
    bool shown = true;
    int pass = 0;
    const std::string name = ViewCase(account->messages);
    for (auto _ : state) {
      g_table.RunPass(name, pass++,
                      {{kShowTab, [&] {
                          return bench::Milliseconds([&] {
                            shown = SUCCEEDED(view.ShowTab(0, TRUE)) && shown;
                            ReadFirstScreen(view);
                          });
                        }},
                       {kFirstScreen, [&] {
                          return bench::Milliseconds([&] {
                                   for (int i = 0; i < kScreenReads; ++i) ReadFirstScreen(view);
                                 }) /
                                 kScreenReads;
                        }},
                       {kRawScan, [&] {
                          DWORD kept = 0;
                          const double ms = bench::Milliseconds([&] { kept = RawScan(*account->doc); });
                          benchmark::DoNotOptimize(kept);
                          return ms;
                        }}});
      state.SetIterationTime(g_table.Times(name, kShowTab).back() / 1000.0);
    }
    if (!shown) state.SkipWithError("ShowTab");
    if (host.items < DWORD(account->messages) * 9 / 10) state.SkipWithError("item count");
    ViewMemory& memory = g_memory[account->messages];
    memory.built = ReadResident();
    memory.viewAnonMiB = memory.built.anonMiB - before.anonMiB;
    state.counters["RssAnon_MiB"] = memory.built.anonMiB;
    state.counters["RssFile_MiB"] = memory.built.fileMiB;
    state.counters["ViewAnon_MiB"] = memory.viewAnonMiB;
  }
}

int CompareDescending(void* context, const void* a, const void* b) {
  const INT64* times = static_cast<const INT64*>(context);
  return times[*static_cast<const DWORD*>(a)] < times[*static_cast<const DWORD*>(b)] ? 1 : -1;
}

std::vector<DWORD> Identity(size_t count) {
  std::vector<DWORD> rows(count);
  for (DWORD i = 0; i < rows.size(); ++i) rows[i] = i;
  return rows;
}

void BM_QuickSort_Against_StdSort(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  const std::vector<INT64>& times = account->times;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(SortCase(account->messages), pass++,
                    {{"QuickSortWithContext", [&] {
                        std::vector<DWORD> rows = Identity(times.size());
                        const double ms = bench::Milliseconds([&] {
                          QuickSortWithContext(rows.data(), rows.size(), sizeof(DWORD),
                                               account->times.data(), CompareDescending);
                        });
                        benchmark::DoNotOptimize(rows);
                        return ms;
                      }},
                     {"std::sort", [&] {
                        std::vector<DWORD> rows = Identity(times.size());
                        const double ms = bench::Milliseconds([&] {
                          std::sort(rows.begin(), rows.end(), [&times](DWORD a, DWORD b) { return times[a] > times[b]; });
                        });
                        benchmark::DoNotOptimize(rows);
                        return ms;
                      }}});
    state.SetIterationTime(g_table.Times(SortCase(account->messages), "std::sort").back() / 1000.0);
  }
}

// Every benchmark of a size runs before the next size is filled.
void Register(const std::vector<int>& sizes) {
  const struct {
    const char* name;
    void (*function)(benchmark::State&);
  } kBenchmarks[] = {
      {"BM_SmsView_Against_RawScan", BM_SmsView_Against_RawScan},
      {"BM_QuickSort_Against_StdSort", BM_QuickSort_Against_StdSort},
  };
  for (int size : sizes)
    for (const auto& b : kBenchmarks)
      benchmark::RegisterBenchmark(b.name, b.function)
          ->Arg(size)
          ->Iterations(bench::Passes())
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime();
}

void PrintTable(const std::vector<int>& sizes) {
  g_table.Print("the SMS view against a raw scan, and the row-map sort against std::sort");
  std::printf("\n%-40s", "medians");
  for (int size : sizes) std::printf(" %12d", size);
  std::printf("\n%-40s", "view / raw scan (goal: under 3)");
  for (int size : sizes) std::printf(" %12.2f", bench::Median(g_table.Ratios(ViewCase(size), kShowTab)));
  std::printf("\n%-40s", "1st screen / whole view");
  for (int size : sizes) {
    const double whole = g_table.MedianMs(ViewCase(size), kShowTab);
    std::printf(" %12.2f", whole > 0 ? g_table.MedianMs(ViewCase(size), kFirstScreen) / whole : 0.0);
  }
  std::printf("\n%-40s", "RssAnon MiB, view built");
  for (int size : sizes) std::printf(" %12.1f", g_memory[size].built.anonMiB);
  std::printf("\n%-40s", "RssFile MiB, view built");
  for (int size : sizes) std::printf(" %12.1f", g_memory[size].built.fileMiB);
  std::printf("\n%-40s", "anonymous MiB the view added (goal 96)");
  for (int size : sizes) std::printf(" %12.1f", g_memory[size].viewAnonMiB);
  std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  benchmark::Initialize(&argc, argv);
  const std::vector<int> sizes = bench::Sizes("10000,100000,1000000");
  Register(sizes);
  benchmark::RunSpecifiedBenchmarks();
  PrintTable(sizes);
  g_account.reset();
  CallServiceStorageUninitialize();
  benchmark::Shutdown();
  return 0;
}
