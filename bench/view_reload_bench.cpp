// The contact view's reload after the service's pass, at 100k and 200k contacts: the longest
// stop of the GUI thread's loop from the reload (what the refresh timer does once the finish
// event marked the contacts changed) until every tab holds its new rows, the loop meanwhile
// running what the loaders post and reading the first screen's cells as a repaint does.
// Sides, alternating over the passes (bench/side_by_side.h, VANTYX_BENCH_PASSES): the
// loader's build in slices (the program's), and the reference, the current tab built again
// on the GUI thread in one piece as the program once did (its hidden tabs go to the loader in
// slices as well, so its figure is the one-piece build alone). Beside them, per pass, the time
// until the current list shows its new rows, and the re-bind a finished synchronisation makes
// (BindStorage, with the contact look-ups it builds again), which runs on the GUI thread before
// the reload. A second benchmark, the re-bind a finished synchronisation makes followed by the
// view's refresh: the longest stop of the GUI thread's loop from the bind until the new contact
// look-ups are in and every tab holds its new rows, the look-ups built on a worker and swapped
// in (the program's) against the reference, built on the GUI thread within the bind
// (CVantyxDoc::SetRebindInPlace), sides alternating. VANTYX_BENCH_SIZES (e.g. "100000") picks
// sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "bench/side_by_side.h"
#include "bench/view_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "main_program/views/vantyx_contact_view.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr DWORD kScreenRows = 40, kScreenColumns = 8;

using NullSink = testing_support::QuietDocSink;

// A visible window whose posted calls wait in a queue for the loop to run them.
class LoopHost : public IDataViewHost {
 public:
  bool CreateTabControl(DWORD, int) override { return true; }
  void DestroyTabControls() override {}
  void ShowTabControl(DWORD tab, bool show) override {
    if (show) shown = tab;
  }
  bool IsTabControlVisible(DWORD tab) override { return tab == shown; }
  bool IsViewVisible() override { return true; }
  void SetItemCount(DWORD tab, DWORD count) override {
    if (tab == shown) items = count;
  }
  void SetSortMarker(DWORD, int, bool) override {}
  int GetSortColumn(DWORD) override { return -1; }
  void InvalidateList(DWORD) override {}
  std::vector<DWORD> GetSelectedRows(DWORD) override { return {}; }
  void SelectRows(DWORD, const std::vector<DWORD>&) override {}
  void FillGrid(DWORD, std::vector<DataViewGridGroup>) override {}
  void PostRefresh(DWORD) override {}
  void PostTabBuilt(DWORD tab) override {
    std::lock_guard<std::mutex> guard(lock);
    posted.push_back(tab);
  }
  void SendToMainWindow(const wm::Sorted&) override {}
  void SendToMainWindow(const wm::DetailPane&) override {}
  void SetTimer(UINT, DWORD, bool) override {}
  void KillTimer(UINT) override {}
  void BeginWait() override {}
  void EndWait() override {}

  void RunPosted(CDataView& view) {
    std::vector<DWORD> run;
    {
      std::lock_guard<std::mutex> guard(lock);
      run.swap(posted);
    }
    for (DWORD tab : run) view.OnTabBuilt(tab);
  }

  DWORD shown = 0;
  DWORD items = 0;
  std::mutex lock;
  std::vector<DWORD> posted;
};

// The contacts marked changed, as the finish event marks them.
class ChangedPort : public CVantyxDocPort {
 public:
  using CVantyxDocPort::CVantyxDocPort;
  BOOL IsDataChanged(DWORD) override { return changed ? TRUE : FALSE; }
  HRESULT RefreshData(DWORD type) override {
    changed = false;
    return CVantyxDocPort::RefreshData(type);
  }
  bool changed = false;
};

struct Account {
  DWORD contacts = 0;
  std::unique_ptr<CVantyxDoc> doc;
  std::unique_ptr<ChangedPort> port;
};

NullSink g_sink;
std::unique_ptr<Account> g_account;
bench::PassTable g_table;

std::unique_ptr<Account> FillAccount(DWORD contacts) {
  auto account = std::make_unique<Account>();
  account->contacts = contacts;
  account->doc = bench::NewFilledDoc(&g_sink, u"reload", long(contacts), [contacts](CVantyxDoc& doc) {
    auto db = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    if (!db) return false;
    for (DWORD i = 0; i < contacts; ++i) {
      DWORD record = 0;
      if (FAILED(db->AppendRecord(&record)) || FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return false;
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
      const std::u16string family = u"联系人" + n, given = u"名" + n, mobile = u"139" + n;
      db->SetFieldString(CONTACT_FIELD_NAME_FAMILY, family.c_str(), DWORD(family.size()));
      db->SetFieldString(CONTACT_FIELD_NAME_GIVEN, given.c_str(), DWORD(given.size()));
      db->SetFieldString(CONTACT_FIELD_MOBILE, mobile.c_str(), DWORD(mobile.size()));
    }
    return SUCCEEDED(db->Flush());
  });
  if (!account->doc) return nullptr;
  account->port = std::make_unique<ChangedPort>(*account->doc);
  return account;
}

Account* AccountOf(benchmark::State& state) {
  const DWORD contacts = DWORD(state.range(0));
  if (!g_account || g_account->contacts != contacts) {
    g_account.reset();
    CallServiceStorageUninitialize();
    g_account = FillAccount(contacts);
  }
  if (!g_account) state.SkipWithError("cannot fill the account");
  return g_account.get();
}

bool AllBuilt(CDataView& view) {
  for (DWORD tab = 0; tab < view.TabCount(); ++tab)
    if (view.TabState(tab) == TAB_UNLOADED || view.TabState(tab) == TAB_RELOADING) return false;
  return view.TabState(0) == TAB_SHOWN;
}

// One reload as the GUI thread lives it; the longest turn of its loop, in ms.
struct Reload {
  double longestMs = 0;
  double shownMs = 0;  // until the current list showed its new rows
};

Reload RunReload(CVantyxContactView& view, LoopHost& host, ChangedPort& port) {
  Reload reload;
  port.changed = true;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  const auto turn = [&] {
    const Clock::time_point now = Clock::now();
    reload.longestMs = std::max(reload.longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  };
  view.OnTimer(DATA_VIEW_TIMER_REFRESH);
  turn();
  while (!AllBuilt(view)) {
    host.RunPosted(view);
    for (DWORD row = 0; row < kScreenRows; ++row)
      for (DWORD column = 0; column < kScreenColumns; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
    turn();
    if (reload.shownMs == 0 && view.TabState(0) == TAB_SHOWN)
      reload.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
  view.StopLoaders();
  return reload;
}

// The bind a finished synchronisation makes, then the view's refresh, as the GUI thread lives
// them; the longest turn of its loop until the look-ups are in and every tab is built, in ms.
Reload RunRebind(CVantyxContactView& view, LoopHost& host, Account& account) {
  Reload reload;
  const Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  const auto turn = [&] {
    const Clock::time_point now = Clock::now();
    reload.longestMs = std::max(reload.longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  };
  account.doc->RebindStorage();
  turn();
  account.port->changed = true;
  view.OnTimer(DATA_VIEW_TIMER_REFRESH);
  turn();
  while (account.doc->LookupsPending() || !AllBuilt(view)) {
    host.RunPosted(view);
    for (DWORD row = 0; row < kScreenRows; ++row)
      for (DWORD column = 0; column < kScreenColumns; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
    turn();
  }
  reload.shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  view.StopLoaders();
  return reload;
}

std::string Case(DWORD contacts) { return "contact reload, " + std::to_string(contacts) + " contacts"; }
constexpr const char* kSliced = "loader, in slices (the program)";
constexpr const char* kInPlace = "GUI thread, in one piece (reference)";

void BM_ContactReload(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  LoopHost host;
  CVantyxContactView view(account->port.get());
  view.SetHost(&host);
  view.OnInitialUpdate();
  view.SelectTab(0, -1);
  // Every tab built once before the runs.
  while (!AllBuilt(view)) host.RunPosted(view);
  view.StopLoaders();
  const std::string name = Case(account->contacts);
  int pass = 0;
  for (auto _ : state) {
    const auto side = [&](bool inPlace, const char* label) {
      return [&, inPlace, label] {
        view.SetReloadInPlace(inPlace);
        const Reload reload = RunReload(view, host, *account->port);
        g_table.Add(name + ": until the list shows", label, reload.shownMs);
        return reload.longestMs;
      };
    };
    g_table.RunPass(name, pass++, {{kSliced, side(false, kSliced)}, {kInPlace, side(true, kInPlace)}});
    // What a finished synchronisation does before the views reload.
    g_table.Add(name + ": re-bind", "BindStorage", bench::Milliseconds([&] { account->doc->BindStorage(); }));
    state.SetIterationTime(g_table.Times(name, kSliced).back() / 1000.0);
  }
  if (host.items != account->contacts) state.SkipWithError("item count");
}

std::string RebindCase(DWORD contacts) { return "contact re-bind, " + std::to_string(contacts) + " contacts"; }
constexpr const char* kApart = "look-ups on a worker, swapped in (the program)";
constexpr const char* kBindInPlace = "look-ups on the GUI thread, in the bind (reference)";

void BM_ContactRebind(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  LoopHost host;
  CVantyxContactView view(account->port.get());
  view.SetHost(&host);
  view.OnInitialUpdate();
  view.SelectTab(0, -1);
  while (!AllBuilt(view)) host.RunPosted(view);
  view.StopLoaders();
  const std::string name = RebindCase(account->contacts);
  int pass = 0;
  for (auto _ : state) {
    const auto side = [&](bool inPlace, const char* label) {
      return [&, inPlace, label] {
        account->doc->SetRebindInPlace(inPlace);
        const Reload reload = RunRebind(view, host, *account);
        g_table.Add(name + ": until the new rows show", label, reload.shownMs);
        return reload.longestMs;
      };
    };
    g_table.RunPass(name, pass++, {{kApart, side(false, kApart)}, {kBindInPlace, side(true, kBindInPlace)}});
    state.SetIterationTime(g_table.Times(name, kApart).back() / 1000.0);
  }
  account->doc->SetRebindInPlace(false);
  if (host.items != account->contacts) state.SkipWithError("item count");
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  benchmark::Initialize(&argc, argv);
  const std::vector<int> sizes = bench::Sizes("100000,200000");
  // Both benchmarks of a size one after the other: an account is filled once per size.
  for (int size : sizes) {
    benchmark::RegisterBenchmark("BM_ContactReload", BM_ContactReload)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_ContactRebind", BM_ContactRebind)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print(
      "the longest stop of the GUI thread's loop during a contact reload (ms), the program's side against "
      "the one-piece reference; the time until the list shows; the re-bind before it; the longest stop from a "
      "finished synchronisation's re-bind until its look-ups and rows are in, look-ups on a worker against the bind "
      "that builds them on the GUI thread, with the time until the new rows show");
  g_account.reset();
  CallServiceStorageUninitialize();
  benchmark::Shutdown();
  return 0;
}
