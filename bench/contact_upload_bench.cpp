// The longest wait for the account's lock of a program that reads and writes the account
// while the contact pass uploads 100,000 new contacts (VANTYX_BENCH_SIZES to change it) to
// the fake servlet, whose reply names one contact added on the phone. Two sides,
// alternating over the passes (bench/side_by_side.h):
//   sliced          the pass as it runs: its walks hold the lock one slice at a time, the
//                   post holds none;
//   whole pass      the reference, the pass under one lock from its start to its end as
//                   the pass used to hold it: the same steps with one slice for every walk,
//                   inside a Lock(kWrite) the pass's thread holds throughout.
// The program is a thread on the same account: it takes Lock(kWrite), reads the record
// count and a contact, writes one contact's note, lets go and comes back 5 ms later, as a
// window that refreshes and saves (a contact written to while the pass runs may be left for
// the next pass). Each side's figure is the longest of its waits; the
// pass's own time is printed beside it. Every pass uploads into a new account (its making
// is not timed).
//
// A second row does the same for the contact restore's walk (the body of every contact
// built and the records marked as sent, without the send): sliced, against the walk inside
// one Lock(kWrite) held throughout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_accounts.h"
#include "bench/side_by_side.h"
#include "common/interfaces/storage_lock.h"
#include "common/vocabulary/record_fields.h"
#include "platform/base/convert.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/sync/service_command_contact_restore.h"
#include "service_provider/sync/service_command_contact_upload.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/support/scoped_env.h"
#include "tests/support/storage_session.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using Clock = std::chrono::steady_clock;

constexpr auto kProgramPause = std::chrono::milliseconds(5);
constexpr const char* kSliced = "sliced";
constexpr const char* kWholePass = "whole pass (reference)";

std::string g_folder;
ComPtr<CServiceStorageManager> g_manager;
bench::PassTable g_table;
std::map<std::string, std::vector<double>> g_passMs;  // by side

double Ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

// A new account with `contacts` contacts added on the PC, and the upload handler over it.
class UploadAccount {
 public:
  explicit UploadAccount(int contacts) {
    m_account = bench::NewAccount(g_manager.Get());
    m_ok = m_account && Fill(contacts);
    m_session = ComPtr<IServicesProvider>::Attach(new testing_support::StorageSession(m_account.Get()));
    m_handler = ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactUpload::Create(m_session.Get()));
  }
  ~UploadAccount() { m_handler = nullptr; }

  bool Ok() const { return m_ok && m_handler; }
  IServiceStorage* Account() const { return m_account.Get(); }
  IServicesProvider* Session() const { return m_session.Get(); }
  CServiceCommandContactUpload* Handler() const { return static_cast<CServiceCommandContactUpload*>(m_handler.Get()); }
  HRESULT Pass() {
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    DWORD action = 0;
    return m_handler->RecieveCommand(u"SYNC_CONTACTS", document.Get(), nullptr, &action, nullptr);
  }
  // Contacts whose flags still say they are to be sent.
  DWORD Pending() {
    const CStorageLockGuard lock(m_account.Get(), StorageLockMode::kReload);
    ComPtr<IDataBase> database;
    if (!m_account->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) return DWORD(-1);
    DWORD pending = 0;
    for (DWORD r = 0; r < database->GetRecordCount(); ++r) {
      INT flags = 0;
      if (SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(r))) &&
          SUCCEEDED(database->GetInt(CONTACT_FIELD_FLAGS, &flags)) && flags)
        ++pending;
    }
    return pending;
  }

 private:
  bool Fill(int contacts) {
    const CStorageLockGuard lock(m_account.Get(), StorageLockMode::kWrite);
    m_account->CreateDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX);
    ComPtr<IDataBase> database;
    if (!m_account->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) return false;
    for (int i = 0; i < contacts; ++i) {
      DWORD record = 0;
      if (FAILED(database->AppendRecord(&record)) || FAILED(database->MoveTo(DB_MOVE_BEGIN, LONG(record))))
        return false;
      const std::u16string n = platform::Utf8ToUtf16(std::to_string(i));
      const std::u16string name = u"联系人 " + n;
      const std::u16string mobile = u"138" + std::u16string(8 - std::min<size_t>(8, n.size()), u'0') + n;
      const std::u16string email = u"c" + n + u"@example.com";
      database->SetFieldString(CONTACT_FIELD_NAME_GIVEN, name.c_str(), DWORD(name.size()));
      database->SetFieldString(CONTACT_FIELD_MOBILE, mobile.c_str(), DWORD(mobile.size()));
      database->SetFieldString(CONTACT_FIELD_EMAIL, email.c_str(), DWORD(email.size()));
      database->SetInt(CONTACT_FIELD_FLAGS, 1);
    }
    return SUCCEEDED(database->Flush());
  }

  ComPtr<IServiceStorage> m_account;
  ComPtr<IServicesProvider> m_session;
  ComPtr<IServiceCommandHandler> m_handler;
  bool m_ok = false;
};

// The program's turns on the account until told to stop; the longest wait for the lock.
class ProgramThread {
 public:
  explicit ProgramThread(IServiceStorage* account) : m_thread([this, account] { Run(account); }) {}
  ~ProgramThread() { Stop(); }
  Clock::duration Stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    return m_longest;
  }
  // The contacts it wrote a note to (at most one a turn).
  DWORD Writes() const { return m_writes; }

 private:
  void Run(IServiceStorage* account) {
    for (int turn = 0; !m_stop; ++turn) {
      const Clock::time_point asked = Clock::now();
      if (FAILED(account->Lock(StorageLockMode::kWrite))) return;
      m_longest = std::max(m_longest, Clock::now() - asked);
      {
        ComPtr<IDataBase> database;
        if (account->GetDataBase(RECORD_KIND_CONTACT, RECORD_DATABASE_INDEX, database.Put(), 0)) {
          const DWORD count = database->GetRecordCount();
          if (count && SUCCEEDED(database->MoveTo(DB_MOVE_BEGIN, LONG(DWORD(turn) * 7919 % count)))) {
            WCHAR* text = nullptr;
            DWORD length = 0;
            database->GetFieldString(CONTACT_FIELD_NAME_GIVEN, &text, &length);
            delete[] text;
            const std::u16string note = u"seen " + platform::Utf8ToUtf16(std::to_string(turn));
            database->SetFieldString(CONTACT_FIELD_NOTE, note.c_str(), DWORD(note.size()));
            ++m_writes;
          }
          database->Flush();
        }
      }
      account->Unlock(StorageLockMode::kWrite);
      std::this_thread::sleep_for(kProgramPause);
    }
  }

  std::atomic<bool> m_stop{false};
  Clock::duration m_longest{};
  DWORD m_writes = 0;
  std::thread m_thread;
};

// The reference holds one lock across a whole pass, which a large account's pass may not
// commit; its wait is still what a program met, so a failure of it is told, not an error.
void ReportReference(const std::string& name, bool ok) {
  if (!ok) std::printf("%s: the whole pass (reference) failed\n", name.c_str());
}

// One pass of a side into a new account: the program's longest wait in ms.
double UploadPass(int contacts, bool wholePass, bool* ok) {
  UploadAccount account(contacts);
  testing_support::FakeServlet servlet;
  // The servlet's reply names one contact added on the phone: the reply is applied over an
  // index of every stored contact's name.
  servlet.EnqueueJson(R"([{"result":0},{"version":2,"params":[{"displayname":"cGhvbmU=","params":[]}]}])");
  testing_support::ScopedEnv host("VANTYX_SERVLET_HOST", "127.0.0.1");
  testing_support::ScopedEnv port("VANTYX_SERVLET_PORT", std::to_string(servlet.Port()));
  if (wholePass) account.Handler()->SetSlices({UINT_MAX, std::chrono::hours(1), std::chrono::milliseconds(0)});
  HRESULT hr = E_FAIL;
  Clock::duration longest{};
  DWORD writes = 0;
  const double passMs = bench::Milliseconds([&] {
    ProgramThread program(account.Account());
    if (wholePass) {
      const CStorageLockGuard whole(account.Account(), StorageLockMode::kWrite);
      hr = account.Pass();
    } else {
      hr = account.Pass();
    }
    longest = program.Stop();
    writes = program.Writes();
  });
  g_passMs[wholePass ? kWholePass : kSliced].push_back(passMs);
  // A contact the program wrote to between the pass's reading and its clean-up is left for
  // the next pass.
  *ok = *ok && account.Ok() && SUCCEEDED(hr) && servlet.Requests().size() == 1 && account.Pending() <= writes;
  return Ms(longest);
}

// One restore walk of a side over a new account: the program's longest wait in ms.
double RestorePass(int contacts, bool wholePass, bool* ok) {
  UploadAccount account(contacts);
  auto handler =
      ComPtr<IServiceCommandHandler>::Attach(CServiceCommandContactRestoreUpload::Create(account.Session()));
  auto* restore = static_cast<CServiceCommandContactRestoreUpload*>(handler.Get());
  if (!restore) {
    *ok = false;
    return 0;
  }
  if (wholePass) restore->SetSlices({UINT_MAX, std::chrono::hours(1), std::chrono::milliseconds(0)});
  HRESULT hr = E_FAIL;
  Clock::duration longest{};
  const double passMs = bench::Milliseconds([&] {
    ProgramThread program(account.Account());
    if (wholePass) {
      const CStorageLockGuard whole(account.Account(), StorageLockMode::kWrite);
      hr = restore->ContactUpdated();
    } else {
      hr = restore->ContactUpdated();
    }
    longest = program.Stop();
  });
  g_passMs[std::string("restore, ") + (wholePass ? kWholePass : kSliced)].push_back(passMs);
  *ok = *ok && account.Ok() && hr == S_OK;
  return Ms(longest);
}

void BM_RestoreLongestLockWait(benchmark::State& state) {
  const int contacts = int(state.range(0));
  const std::string name = "restore of " + std::to_string(contacts) + " contacts: the program's longest lock wait";
  bool slicedOk = true;
  bool wholeOk = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(name, pass++,
                    {{kSliced, [&] { return RestorePass(contacts, false, &slicedOk); }},
                     {kWholePass, [&] { return RestorePass(contacts, true, &wholeOk); }}});
    state.SetIterationTime(g_table.Times(name, kSliced).back() / 1000.0);
  }
  ReportReference(name, wholeOk);
  if (!slicedOk) state.SkipWithError("a sliced restore failed");
}

void BM_LongestLockWait(benchmark::State& state) {
  const int contacts = int(state.range(0));
  const std::string name = "upload of " + std::to_string(contacts) + " contacts: the program's longest lock wait";
  bool slicedOk = true;
  bool wholeOk = true;
  int pass = 0;
  for (auto _ : state) {
    g_table.RunPass(name, pass++,
                    {{kSliced, [&] { return UploadPass(contacts, false, &slicedOk); }},
                     {kWholePass, [&] { return UploadPass(contacts, true, &wholeOk); }}});
    state.SetIterationTime(g_table.Times(name, kSliced).back() / 1000.0);
  }
  ReportReference(name, wholeOk);
  if (!slicedOk) state.SkipWithError("a sliced pass failed or left contacts unsent");
}

}  // namespace

int main(int argc, char** argv) {
  const testing_support::TempRoot root;  // removed on every way out
  g_folder = root.Path();
  benchmark::Initialize(&argc, argv);
  g_manager = bench::OpenNewDataBaseFile(g_folder);
  for (const int size : bench::Sizes("100000")) {
    benchmark::RegisterBenchmark("BM_LongestLockWait", BM_LongestLockWait)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
    benchmark::RegisterBenchmark("BM_RestoreLongestLockWait", BM_RestoreLongestLockWait)
        ->Arg(size)
        ->Iterations(bench::Passes())
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime();
  }
  benchmark::RunSpecifiedBenchmarks();
  g_table.Print("the contact pass against a program on the same account (ms)");
  for (const auto& [side, times] : g_passMs) {
    std::printf("the pass itself, %s: %.0f ms (%s)\n", side.c_str(), bench::Median(times),
                bench::Range(times, 0).c_str());
  }
  g_manager = nullptr;
  benchmark::Shutdown();
  return 0;
}
