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
// (CVantyxDoc::SetRebindInPlace), sides alternating. A third, the SMS view's reload with its
// conversations shown (as many messages as the size, ten to a conversation): the longest stop
// of the GUI thread's loop from the reload until every tab holds its new rows, the
// conversations read and grouped by a loader and handed to the grid in one step (the
// program's) against the reference, grouped on the GUI thread in one piece as the program once
// did, sides alternating; the grid's hand-over is counted (the host keeps the groups it is
// given, the old ones freed on the GUI thread), the widget's own fill is not. A fourth, the
// contact view opened for the first time (its tabs made, then its first focus opens the
// default tab, never built, as after the start or a login): the longest stop of the GUI
// thread's loop from the tabs' making until every tab is built and the current one shows, the
// tab shown empty while a loader builds it (the program's) against the reference, built on the
// GUI thread in one piece at the focus as the program once did, sides alternating, each pass
// over a new view; beside it, the time until the list shows and the longest stop until then. Last, one figure without a reference: the contact import's key store
// (BuildContactKeyStore under the write lock), which the GUI thread builds before the import's
// wizard opens. VANTYX_BENCH_SIZES (e.g. "100000") picks sizes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "account/account_storage.h"
#include "bench/side_by_side.h"
#include "bench/view_accounts.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "main_program/views/contact_import.h"
#include "main_program/views/sms_view.h"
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
  // Kept as a grid keeps them; the last ones are freed here, on the GUI thread.
  void FillGrid(DWORD, std::vector<DataViewGridGroup> groups) override { grid = std::move(groups); }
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
  std::vector<DataViewGridGroup> grid;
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
std::unique_ptr<Account> g_smsAccount;  // its `contacts` counts messages
bench::PassTable g_table;

constexpr DWORD kMessagesPerConversation = 10;
constexpr DWORD kConversationsTab = 3;
// 2013-06-09 08:05:03 UTC.
constexpr INT64 kFirstMessage = 1370765103000;

std::unique_ptr<Account> FillSmsAccount(DWORD messages) {
  auto account = std::make_unique<Account>();
  account->contacts = messages;
  account->doc = bench::NewFilledDoc(&g_sink, u"smsreload", long(messages), [messages](CVantyxDoc& doc) {
    auto db = ComPtr<CLocalDataBase>::Attach(doc.OpenLocalDataBase(TRUE, DOC_SOURCE_SMS));
    if (!db) return false;
    const DWORD conversations = std::max<DWORD>(1, messages / kMessagesPerConversation);
    for (DWORD i = 0; i < messages; ++i) {
      DWORD record = 0;
      if (FAILED(db->AppendRecord(&record)) || FAILED(db->MoveTo(DB_MOVE_BEGIN, LONG(record)))) return false;
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
      const std::u16string number = u"138" + platform::Utf8ToUtf16(std::to_string(10000000 + i % conversations));
      const std::u16string text = u"第" + n + u"条短信：明天上午十点开会。";
      db->SetFieldString(SMS_FIELD_NUMBER, number.c_str(), DWORD(number.size()));
      db->SetFieldString(SMS_FIELD_DIRECTION, i % 2 ? u"R" : u"S", 1);
      db->SetFieldString(SMS_FIELD_TEXT, text.c_str(), DWORD(text.size()));
      db->SetInt64(SMS_FIELD_TIME, kFirstMessage + INT64(i) * 1000);
    }
    return SUCCEEDED(db->Flush());
  });
  if (!account->doc) return nullptr;
  account->port = std::make_unique<ChangedPort>(*account->doc);
  return account;
}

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
  return view.CurrentTab() >= 0 && view.TabState(DWORD(view.CurrentTab())) == TAB_SHOWN;
}

// One reload as the GUI thread lives it; the longest turn of its loop, in ms.
struct Reload {
  double longestMs = 0;
  double shownMs = 0;  // until the current list showed its new rows
  Clock::time_point start = Clock::now();
  Clock::time_point last = start;

  // One turn of the GUI thread's loop ended: its time since the last, the longest kept.
  void Turn() {
    const Clock::time_point now = Clock::now();
    longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(now - last).count());
    last = now;
  }
  double SinceStart() const { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }
};

// `repaint`: what a repaint of the current tab reads.
Reload RunReload(CDataView& view, LoopHost& host, ChangedPort& port, const std::function<void()>& repaint) {
  Reload reload;
  port.changed = true;
  reload.start = reload.last = Clock::now();
  view.OnTimer(DATA_VIEW_TIMER_REFRESH);
  reload.Turn();
  const DWORD current = DWORD(view.CurrentTab());
  while (!AllBuilt(view)) {
    host.RunPosted(view);
    repaint();
    reload.Turn();
    if (reload.shownMs == 0 && view.TabState(current) == TAB_SHOWN)
      reload.shownMs = reload.SinceStart();
  }
  view.StopLoaders();
  return reload;
}

// The bind a finished synchronisation makes, then the view's refresh, as the GUI thread lives
// them; the longest turn of its loop until the look-ups are in and every tab is built, in ms.
Reload RunRebind(CVantyxContactView& view, LoopHost& host, Account& account) {
  Reload reload;
  reload.start = reload.last = Clock::now();
  account.doc->RebindStorage();
  reload.Turn();
  account.port->changed = true;
  view.OnTimer(DATA_VIEW_TIMER_REFRESH);
  reload.Turn();
  while (account.doc->LookupsPending() || !AllBuilt(view)) {
    host.RunPosted(view);
    for (DWORD row = 0; row < kScreenRows; ++row)
      for (DWORD column = 0; column < kScreenColumns; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
    reload.Turn();
  }
  reload.shownMs = reload.SinceStart();
  view.StopLoaders();
  return reload;
}

// A view of the account with every tab built once, `tab` shown and its loaders stopped:
// where each run starts.
template <class View>
struct BuiltView {
  explicit BuiltView(Account& account, DWORD tab = 0) : view(account.port.get()) {
    view.SetHost(&host);
    view.OnInitialUpdate();
    view.SelectTab(tab, -1);
    while (!AllBuilt(view)) host.RunPosted(view);
    view.StopLoaders();
  }
  LoopHost host;
  View view;
};

// What a repaint of the contact list's first screen reads.
std::function<void()> ContactRepaint(CVantyxContactView& view) {
  return [&view] {
    for (DWORD row = 0; row < kScreenRows; ++row)
      for (DWORD column = 0; column < kScreenColumns; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
  };
}

std::string Case(DWORD contacts) { return "contact reload, " + std::to_string(contacts) + " contacts"; }
constexpr const char* kSliced = "loader, in slices (the program)";
constexpr const char* kInPlace = "GUI thread, in one piece (reference)";

void BM_ContactReload(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  BuiltView<CVantyxContactView> built(*account);
  LoopHost& host = built.host;
  CVantyxContactView& view = built.view;
  const std::string name = Case(account->contacts);
  int pass = 0;
  for (auto _ : state) {
    const auto side = [&](bool inPlace, const char* label) {
      return [&, inPlace, label] {
        view.SetReloadInPlace(inPlace);
        const Reload reload = RunReload(view, host, *account->port, ContactRepaint(view));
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
  BuiltView<CVantyxContactView> built(*account);
  LoopHost& host = built.host;
  CVantyxContactView& view = built.view;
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

// A new contact view made and focused, as the window opens it, then the loop until every tab
// is built and the default tab shows its rows; the longest turn, in ms, and the longest until
// the default tab showed its rows.
Reload RunFirstOpening(Account& account, bool inPlace, double* longestUntilShown) {
  Reload reload;
  LoopHost host;
  CVantyxContactView view(account.port.get());
  view.SetHost(&host);
  view.SetReloadInPlace(inPlace);
  reload.start = reload.last = Clock::now();
  view.OnInitialUpdate();
  reload.Turn();
  view.OnSetFocus();
  reload.Turn();
  while (!AllBuilt(view)) {
    host.RunPosted(view);
    // A repaint reads the rows the list shows: none while it is empty.
    for (DWORD row = 0; row < std::min(kScreenRows, host.items); ++row)
      for (DWORD column = 0; column < kScreenColumns; ++column) {
        DataViewCell cell;
        view.GetCell(0, row, column, &cell);
        benchmark::DoNotOptimize(cell);
      }
    reload.Turn();
    if (reload.shownMs == 0 && view.TabState(0) == TAB_SHOWN) {
      reload.shownMs = reload.SinceStart();
      *longestUntilShown = reload.longestMs;
    }
  }
  view.StopLoaders();
  if (host.items != account.contacts) reload.longestMs = -1;
  return reload;
}

std::string FirstOpenCase(DWORD contacts) {
  return "contact view opened for the first time, " + std::to_string(contacts) + " contacts";
}
constexpr const char* kOpenSliced = "shown empty, built by a loader in slices (the program)";
constexpr const char* kOpenInPlace = "built at the focus, on the GUI thread in one piece (reference)";

void BM_ContactFirstOpen(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  const std::string name = FirstOpenCase(account->contacts);
  int pass = 0;
  bool counted = true;
  for (auto _ : state) {
    const auto side = [&](bool inPlace, const char* label) {
      return [&, inPlace, label] {
        double untilShown = 0;
        const Reload opening = RunFirstOpening(*account, inPlace, &untilShown);
        counted = counted && opening.longestMs >= 0;
        g_table.Add(name + ": until the list shows", label, opening.shownMs);
        g_table.Add(name + ": longest stop until the list shows", label, untilShown);
        return opening.longestMs;
      };
    };
    g_table.RunPass(name, pass++, {{kOpenSliced, side(false, kOpenSliced)}, {kOpenInPlace, side(true, kOpenInPlace)}});
    state.SetIterationTime(g_table.Times(name, kOpenSliced).back() / 1000.0);
  }
  if (!counted) state.SkipWithError("item count");
}

std::string GridCase(DWORD messages) {
  return "SMS conversations reload, " + std::to_string(messages) + " messages in " +
         std::to_string(messages / kMessagesPerConversation) + " conversations";
}
constexpr const char* kGridSliced = "loader, in slices, grouped off the GUI thread (the program)";
constexpr const char* kGridInPlace = "GUI thread, grouped in one piece (reference)";

void BM_SmsGridReload(benchmark::State& state) {
  const DWORD messages = DWORD(state.range(0));
  if (!g_smsAccount || g_smsAccount->contacts != messages) {
    g_smsAccount.reset();
    CallServiceStorageUninitialize();
    g_smsAccount = FillSmsAccount(messages);
  }
  Account* account = g_smsAccount.get();
  if (!account) return state.SkipWithError("cannot fill the account");
  BuiltView<CVantyxSMSView> built(*account, kConversationsTab);
  LoopHost& host = built.host;
  CVantyxSMSView& view = built.view;
  const std::string name = GridCase(messages);
  int pass = 0;
  for (auto _ : state) {
    const auto side = [&](bool inPlace, const char* label) {
      return [&, inPlace, label] {
        view.SetReloadInPlace(inPlace);
        // The grid holds its items: a repaint reads nothing of the view.
        const Reload reload = RunReload(view, host, *account->port, [] {});
        g_table.Add(name + ": until the grid shows", label, reload.shownMs);
        return reload.longestMs;
      };
    };
    g_table.RunPass(name, pass++, {{kGridSliced, side(false, kGridSliced)}, {kGridInPlace, side(true, kGridInPlace)}});
    state.SetIterationTime(g_table.Times(name, kGridSliced).back() / 1000.0);
  }
  view.SetReloadInPlace(false);
  size_t rows = 0;
  for (const DataViewGridGroup& group : host.grid) rows += group.rows.size();
  if (rows != messages) state.SkipWithError("grid rows");
}

void BM_ContactKeyStore(benchmark::State& state) {
  Account* account = AccountOf(state);
  if (!account) return;
  const std::string name = "contact import's key store, " + std::to_string(account->contacts) + " contacts";
  auto storage = ComPtr<IServiceStorage>::Attach(account->doc->GetStorage());
  for (auto _ : state) {
    CStorageLockGuard lock(storage.Get(), StorageLockMode::kWrite);
    auto database = ComPtr<CLocalDataBase>::Attach(account->doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    CHashKeyStore* built = nullptr;
    HRESULT hr = E_FAIL;
    const double ms = bench::Milliseconds([&] { hr = BuildContactKeyStore(database.Get(), &built); });
    ComPtr<CHashKeyStore> store = ComPtr<CHashKeyStore>::Attach(built);
    if (FAILED(hr) || !store) return state.SkipWithError("key store");
    g_table.Add(name, "on the GUI thread, before the wizard (the program)", ms);
    state.SetIterationTime(ms / 1000.0);
    database.Reset();
    if (FAILED(lock.Commit())) return state.SkipWithError("commit");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  benchmark::Initialize(&argc, argv);
  const std::vector<int> sizes = bench::Sizes("100000,200000");
  // The contact benchmarks of a size one after the other: an account is filled once per size.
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
    benchmark::RegisterBenchmark("BM_ContactFirstOpen", BM_ContactFirstOpen)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_ContactKeyStore", BM_ContactKeyStore)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  for (int size : sizes)
    benchmark::RegisterBenchmark("BM_SmsGridReload", BM_SmsGridReload)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print(
      "the longest stop of the GUI thread's loop during a contact reload (ms), the program's side against "
      "the one-piece reference; the time until the list shows; the re-bind before it; the longest stop from a "
      "finished synchronisation's re-bind until its look-ups and rows are in, look-ups on a worker against the bind "
      "that builds them on the GUI thread, with the time until the new rows show; the longest stop during an SMS "
      "reload with the conversations shown, grouped by a loader against grouped on the GUI thread in one piece, with "
      "the time until the grid shows; the longest stop from the contact view's opening until every tab is built, its "
      "default tab shown empty while a loader builds it against built at the focus in one piece, with the time until "
      "the list shows and the longest stop until then; the contact import's key store, built on the GUI thread");
  g_account.reset();
  g_smsAccount.reset();
  CallServiceStorageUninitialize();
  benchmark::Shutdown();
  return 0;
}
