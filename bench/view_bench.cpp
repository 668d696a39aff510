// 100,000 SMS in a real account storage: the SMS view building and showing its first tab
// (filter, sort by time descending, row map, item count) and reading the cells of the
// first screen, against a raw scan of the same records through the storage library
// (moving to each record and reading the fields the filter and the sort read), in one
// run. Beside them, the row-map quicksort against std::sort on the same keys. Prints the
// times and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/account/account_storage.h"
#include "common/account/storage_lock.h"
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

constexpr int kMessages = 100000;
constexpr DWORD kScreenRows = 40;
constexpr INT64 kFirstTime = 1370765103000;

class NullSink : public IVantyxDocSink {
 public:
  void ShowServiceConnected() override {}
  void ShowServiceDisconnected() override {}
  void SetSyncStatus(UINT, const WCHAR*) override {}
  void UpdateAllViews(intptr_t) override {}
  bool PostRefresh(intptr_t) override { return true; }
  void PostMessageBox(UINT, const WCHAR*) override {}
};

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
  void SendToMainWindow(const wm::Sorted&) override {}
  void SendToMainWindow(const wm::DetailPane&) override {}
  void SetTimer(UINT, DWORD, bool) override {}
  void KillTimer(UINT) override {}
  void BeginWait() override {}
  void EndWait() override {}
  DWORD items = 0;
};

NullSink g_sink;
std::unique_ptr<CVantyxDoc> g_doc;
std::unique_ptr<CVantyxDocPort> g_port;
std::map<std::string, double> g_milliseconds;
std::vector<INT64> g_times;

bool FillAccount() {
  const std::u16string account = u"bench@example.com";
  std::filesystem::create_directories(platform::CommonDocumentsFolder());
  std::filesystem::create_directories(platform::UserHomeFolder() + "/Documents");
  if (FAILED(ServiceStorageCreateStorage(account.c_str(), u"pw", u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                         u"/receive", u"code")))
    return false;
  CallServiceStorageUninitialize();
  g_doc = std::make_unique<CVantyxDoc>(&g_sink, account);
  if (FAILED(g_doc->BindStorage())) return false;
  {
    auto storage = ComPtr<IServiceStorage>::Attach(g_doc->GetStorage());
    CStorageLockGuard lock(storage.Get(), STORAGE_LOCK_WRITE);
    auto sms = ComPtr<CLocalDataBase>::Attach(g_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    auto contacts = ComPtr<CLocalDataBase>::Attach(g_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!sms || !contacts) return false;
    std::mt19937 random(7);
    for (int i = 0; i < kMessages; ++i) {
      DWORD record = 0;
      if (FAILED(sms->AppendRecord(&record)) || FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return false;
      const std::u16string number = u"138" + platform::Utf8ToUtf16(std::to_string(10000000 + i % 2000));
      const std::u16string text = u"短信内容，第 " + platform::Utf8ToUtf16(std::to_string(i)) + u" 条，一段普通长度的文字。";
      const INT64 time = kFirstTime + INT64(random() % 100000000) * 1000;
      sms->SetFieldString(SMS_FIELD_NUMBER, number.c_str(), DWORD(number.size()));
      sms->SetFieldString(SMS_FIELD_DIRECTION, i % 3 ? u"R" : u"S", 1);
      sms->SetFieldString(SMS_FIELD_TEXT, text.c_str(), DWORD(text.size()));
      sms->SetInt64(SMS_FIELD_TIME, time);
      if (i % 50 == 0) sms->SetLong(SMS_FIELD_FOLDER, 0);
      g_times.push_back(time);
    }
    if (FAILED(sms->Flush())) return false;
  }
  if (FAILED(g_doc->BindStorage())) return false;
  g_doc->BuildContactNumberIndex();
  g_port = std::make_unique<CVantyxDocPort>(*g_doc);
  return true;
}

void BM_SmsView_ShowFirstTab(benchmark::State& state) {
  CountingHost host;
  CVantyxSMSView view(g_port.get());
  view.SetHost(&host);
  view.CreateTabs();
  view.StopLoaders();
  for (auto _ : state) {
    if (FAILED(view.ShowTab(0, TRUE))) state.SkipWithError("ShowTab");
    for (DWORD row = 0; row < kScreenRows; ++row)
      for (DWORD column = 0; column < 5; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
  }
  if (host.items < DWORD(kMessages) * 9 / 10) state.SkipWithError("item count");
}

void BM_RawScan(benchmark::State& state) {
  for (auto _ : state) {
    g_doc->LockStorage(STORAGE_LOCK_READ);
    auto sms = ComPtr<IDataBase>::Attach(g_doc->GetDataSource(DOC_SOURCE_SMS));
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
    benchmark::DoNotOptimize(kept);
    sms.Reset();
    g_doc->UnlockStorage(STORAGE_LOCK_READ);
  }
}

int CompareDescending(void* context, const void* a, const void* b) {
  const INT64* times = static_cast<const INT64*>(context);
  return times[*static_cast<const DWORD*>(a)] < times[*static_cast<const DWORD*>(b)] ? 1 : -1;
}

std::vector<DWORD> Identity() {
  std::vector<DWORD> rows(g_times.size());
  for (DWORD i = 0; i < rows.size(); ++i) rows[i] = i;
  return rows;
}

void BM_QuickSortWithContext(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<DWORD> rows = Identity();
    QuickSortWithContext(rows.data(), rows.size(), sizeof(DWORD), g_times.data(), CompareDescending);
    benchmark::DoNotOptimize(rows);
  }
}

void BM_StdSort(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<DWORD> rows = Identity();
    std::sort(rows.begin(), rows.end(), [](DWORD a, DWORD b) { return g_times[a] > g_times[b]; });
    benchmark::DoNotOptimize(rows);
  }
}

class Recorder : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) g_milliseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

BENCHMARK(BM_SmsView_ShowFirstTab)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawScan)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuickSortWithContext)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StdSort)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  benchmark::Initialize(&argc, argv);
  if (!FillAccount()) {
    std::fprintf(stderr, "cannot fill the account\n");
    return 1;
  }
  Recorder recorder;
  benchmark::RunSpecifiedBenchmarks(&recorder);
  const double view = g_milliseconds["BM_SmsView_ShowFirstTab/iterations:5/real_time"];
  const double scan = g_milliseconds["BM_RawScan/iterations:5/real_time"];
  const double quick = g_milliseconds["BM_QuickSortWithContext/iterations:5/real_time"];
  const double standard = g_milliseconds["BM_StdSort/iterations:5/real_time"];
  std::printf("\n%d SMS\n%-40s %12s\n", kMessages, "step", "ms");
  std::printf("%-40s %12.1f\n%-40s %12.1f\n%-40s %12.2f (goal: under 3)\n", "view: build and show tab 0, 1st screen",
              view, "raw scan (storage library)", scan, "ratio", scan > 0 ? view / scan : 0.0);
  std::printf("%-40s %12.1f\n%-40s %12.1f\n%-40s %12.2f\n", "QuickSortWithContext", quick, "std::sort", standard,
              "ratio", standard > 0 ? quick / standard : 0.0);
  g_port.reset();
  g_doc.reset();
  CallServiceStorageUninitialize();
  benchmark::Shutdown();
  return 0;
}
