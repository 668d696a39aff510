// Child process of the kill-a-writer tests. It loads the storage library, opens the
// database of a folder, checks what the writer before it left there, then writes one lock
// scope after another and says, once each scope's Unlock has returned, what is now
// committed, so that the test can kill it at any moment and know what must survive.
//
//   kill_writer_helper <folder> <workload> <account> <state> <scopes> <probe>
//
//   <folder>    the platform root (VANTYX_ROOT is set to it) and the database's folder
//   <workload>  what one scope writes, on <account>:
//                 account   manager Lock(kWrite), CreateStorage("<account><n>"), Unlock(kWrite)
//                 folder    Lock(kWrite), shared folder n added with a long path, Unlock(kWrite)
//                 append    Lock(kReload), a batch of SMS records appended, Unlock(kReload): the scope
//                           is written back but not flushed
//                 durable   Lock(kWrite), the same batch, Unlock(kWrite)
//                 spill     Lock(kWrite), a batch of records so large that the scope writes in
//                           place before it commits (its journal hot), the oldest batch
//                           deleted once two are there, Unlock(kWrite)
//                 delete    Lock(kWrite), the first records deleted (a refill appended once
//                           few are left), Unlock(kWrite)
//                 password  Lock(kWrite), ChangePassword from password n to password n + 1,
//                           Unlock(kWrite)
//   <state>     what the last "committed" line before said; "new": the database is
//               created when missing, and the account created and seeded. account,
//               folder, password: n, the scopes done; the record workloads: <first>:<end>,
//               the table holds the texts of records first .. end - 1. A leading '='
//               says no scope was in flight; otherwise the one after it may be on file.
//   <scopes>    scopes to write after the check: -1 until a line arrives on stdin
//   <probe>     an account the check creates under the manager lock, "-" for none
//
// Lines on stdout, each flushed at once:
//   verdict ok <state>   the file holds <state> (or the scope after it), whole, and the
//                        probe account was created and is listed
//   verdict <problem>    what is wrong, e.g. "missing account a7"; exits 1
//   ready                the writes begin
//   committed <state> <lock> <unlock> <end>
//                        a scope's Unlock returned; <state> is on file. The times, in
//                        microseconds of the steady clock (CLOCK_MONOTONIC, the same in
//                        every process), are when the scope's Lock and Unlock were called
//                        and when Unlock returned, so the test can aim a kill at a part of
//                        the next scope.
//   error <what>         a write failed, e.g. "error create a5 0x80070057"; exits 1
//   done                 the scopes ran out or a line came on stdin
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "storage/service/account_kinds.h"
#include "tests/storage/exports/storage_library.h"

namespace {

using platform::ComPtr;

constexpr DWORD kPasswordId = 0x10002;    // setting/account/password
constexpr DWORD kFoldersMaxId = 0x20011;  // setting/shared/folders/@max_id
constexpr DWORD kFolders = 0x20012;       // setting/shared/folders, items folder/@id
constexpr DWORD kFolderPath = 0x20014;    // folder/@path of an item
constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;  // an SMS record's text
constexpr DWORD kAppendBatch = 40;
constexpr DWORD kDeleteBatch = 25;
constexpr DWORD kRefill = 400;
constexpr DWORD kSpillBatch = 30;
constexpr DWORD kSpillWidth = 200000;  // 30 such records are about 6 MB

void Say(const std::string& line) { std::cout << line << std::endl; }

long long Now() {
  using namespace std::chrono;
  return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// When a scope's Lock and Unlock were called and when Unlock returned.
struct Times {
  long long lock = 0;
  long long unlock = 0;
  long long end = 0;
  std::string Text() const { return std::to_string(lock) + " " + std::to_string(unlock) + " " + std::to_string(end); }
};

std::string Hex(HRESULT hr) { return platform::Utf16ToUtf8(platform::Format(u"0x%x", DWORD(hr))); }
std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }

// Text read back from a damaged file, fit for one line: control characters as '?', cut.
std::string Shown(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

// Texts of different lengths, so that documents and variable data grow unevenly.
std::string RecordText(DWORD k, DWORD width = 0) {
  return "record " + std::to_string(k) + " " + std::string(width + k % 23, 'm');
}
std::string FolderPath(DWORD n) { return "/home/share/" + std::to_string(n) + "/" + std::string(200 + n % 97, 'd'); }
std::string Password(DWORD n) { return "pw" + std::to_string(n) + std::string(n % 31, 'k'); }

struct State {
  DWORD first = 0;  // record workloads only
  DWORD end = 0;    // records: one past the last; others: scopes done
  bool exact = false;
};

std::optional<State> ParseState(std::string text) {
  State s;
  if (!text.empty() && text[0] == '=') {
    s.exact = true;
    text.erase(0, 1);
  }
  try {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      s.end = DWORD(std::stoul(text));
    } else {
      s.first = DWORD(std::stoul(text.substr(0, colon)));
      s.end = DWORD(std::stoul(text.substr(colon + 1)));
    }
  } catch (...) {
    return std::nullopt;
  }
  return s;
}

class Writer {
 public:
  Writer(const storage_library::Exports& exports, std::string workload, std::string account)
      : m_exports(exports), m_workload(std::move(workload)), m_account(std::move(account)) {}

  bool Records() const {
    return m_workload == "append" || m_workload == "durable" || m_workload == "delete" || m_workload == "spill";
  }
  bool Spills() const { return m_workload == "spill"; }
  std::string TextOf(DWORD k) const { return RecordText(k, Spills() ? kSpillWidth : 0); }
  std::string Text(const State& s) const {
    return Records() ? std::to_string(s.first) + ":" + std::to_string(s.end) : std::to_string(s.end);
  }
  // The state one scope after `s`.
  State Next(State s) const {
    if (Spills()) {
      if (s.end - s.first >= kSpillBatch) s.first += kSpillBatch;
      s.end += kSpillBatch;
    } else if (m_workload == "delete" && s.end - s.first >= 2 * kDeleteBatch) {
      s.first += kDeleteBatch;
    } else {
      s.end += m_workload == "delete" ? kRefill : Records() ? kAppendBatch : 1;
    }
    return s;
  }

  // Opens the database, creating it when missing; "" or the problem.
  std::string Open(bool create) {
    const std::u16string folder = Wide(getenv("VANTYX_ROOT"));
    LONG result = m_exports.Initialize(0, folder.c_str());
    if (result == 2 && create) {
      if (m_exports.Create(folder.c_str()) != 0) return "create database failed";
      result = m_exports.Initialize(0, folder.c_str());
    }
    if (result != 0) return "init failed " + std::to_string(result);
    IServiceStorageManager* manager = nullptr;
    m_exports.GetManager(&manager);
    m_manager = ComPtr<IServiceStorageManager>::Attach(manager);
    return m_manager ? "" : "no manager";
  }

  // Creates the workload's account and its seed; the state it starts from.
  std::optional<State> Seed() {
    State s;
    s.exact = true;
    if (m_workload == "account") return s;
    if (HRESULT hr = CreateAccount(m_account); FAILED(hr)) return Fail("create " + m_account + " " + Hex(hr));
    ComPtr<IServiceStorage> storage = Account(m_account);
    if (!storage) return Fail("open " + m_account);
    HRESULT hr = storage->Lock(StorageLockMode::kWrite);
    if (FAILED(hr)) return Fail("seed " + Hex(hr));
    if (m_workload == "password") {
      ComPtr<ISmartStore> setting;
      hr = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)
               ? setting->SetString(kPasswordId, nullptr, Wide(Password(0)).c_str())
               : E_FAIL;
    } else if (Records()) {
      hr = storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
      if (SUCCEEDED(hr) && m_workload == "delete") hr = AppendRecords(storage.Get(), 0, kRefill);
    }
    const HRESULT unlocked = storage->Unlock(StorageLockMode::kWrite);
    if (FAILED(hr) || FAILED(unlocked)) return Fail("seed " + Hex(FAILED(hr) ? hr : unlocked));
    if (m_workload == "delete") s.end = kRefill;
    return s;
  }

  // "" when the file holds `s` or, unless exact, the scope after it, whole; `found` is which.
  std::string Check(const State& s, State* found) {
    std::string problem = m_workload == "account"    ? CheckAccounts(s, found)
                          : m_workload == "folder"   ? CheckFolders(s, found)
                          : m_workload == "password" ? CheckPassword(s, found)
                                                     : CheckRecords(s, found);
    return problem.empty() ? OpenEveryAccount() : problem;
  }

  std::string Probe(const std::string& name) {
    if (name == "-") return "";
    if (HRESULT hr = m_manager->Lock(StorageLockMode::kWrite); FAILED(hr))
      return "manager Lock(kWrite) failed " + Hex(hr);
    const HRESULT hr = m_manager->CreateStorage(Wide(name).c_str());
    const HRESULT unlocked = m_manager->Unlock(StorageLockMode::kWrite);
    if (FAILED(hr)) return "create failed " + Hex(hr);
    if (FAILED(unlocked)) return "manager Unlock(kWrite) failed " + Hex(unlocked);
    return Names().count(name) ? "" : "probe account " + name + " is not listed";
  }

  // One scope from `s`; the state it committed, or nothing after an "error" line.
  std::optional<State> Step(const State& s, Times* times) {
    const State next = Next(s);
    if (m_workload == "account") {
      const std::string name = m_account + std::to_string(s.end);
      if (HRESULT hr = CreateAccount(name, times); FAILED(hr)) return Fail("create " + name + " " + Hex(hr));
      return next;
    }
    ComPtr<IServiceStorage> storage = Account(m_account);
    if (!storage) return Fail("open " + m_account);
    const StorageLockMode mode = m_workload == "append" ? StorageLockMode::kReload : StorageLockMode::kWrite;
    times->lock = Now();
    HRESULT hr = storage->Lock(mode);
    if (FAILED(hr)) return Fail(m_workload + " " + Hex(hr));
    hr = Write(storage.Get(), s, next);
    times->unlock = Now();
    const HRESULT unlocked = storage->Unlock(mode);
    times->end = Now();
    if (FAILED(hr) || FAILED(unlocked)) return Fail(m_workload + " " + Hex(FAILED(hr) ? hr : unlocked));
    return next;
  }

 private:
  static std::optional<State> Fail(const std::string& what) {
    Say("error " + what);
    return std::nullopt;
  }

  ComPtr<IServiceStorage> Account(const std::string& name) {
    ComPtr<IServiceStorage> storage;
    if (m_manager) m_manager->GetStorage(Wide(name).c_str(), 0, storage.Put());
    return storage;
  }

  HRESULT CreateAccount(const std::string& name, Times* times = nullptr) {
    Times unused;
    if (!times) times = &unused;
    times->lock = Now();
    HRESULT hr = m_manager->Lock(StorageLockMode::kWrite);
    if (FAILED(hr)) return hr;
    hr = m_manager->CreateStorage(Wide(name).c_str());
    times->unlock = Now();
    const HRESULT unlocked = m_manager->Unlock(StorageLockMode::kWrite);
    times->end = Now();
    return FAILED(hr) ? hr : unlocked;
  }

  std::set<std::string> Names() {
    std::set<std::string> names;
    const DWORD count = m_manager->GetStorageCount();
    for (DWORD i = 0; i < count; ++i) {
      OutText name;
      if (SUCCEEDED(m_manager->GetStorageName(i, &name.pszText, &name.cchText)))
        names.insert(platform::Utf16ToUtf8(name.Str()));
    }
    return names;
  }

  HRESULT AppendRecords(IServiceStorage* storage, DWORD from, DWORD count) {
    ComPtr<IDataBase> sms;
    if (!storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) return E_FAIL;
    HRESULT hr = S_OK;
    for (DWORD k = from; SUCCEEDED(hr) && k < from + count; ++k) {
      DWORD record = 0;
      hr = sms->AppendRecord(&record);
      if (SUCCEEDED(hr)) hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
      const std::u16string text = Wide(TextOf(k));
      if (SUCCEEDED(hr)) hr = sms->SetFieldString(kTextField, text.data(), DWORD(text.size()));
    }
    const HRESULT flushed = sms->Flush();
    return FAILED(hr) ? hr : flushed;
  }

  HRESULT Write(IServiceStorage* storage, const State& s, const State& next) {
    if (m_workload == "password")
      return storage->ChangePassword(Wide(Password(s.end)).c_str(), Wide(Password(next.end)).c_str());
    if (m_workload == "folder") {
      ComPtr<ISmartStore> setting;
      if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) return E_FAIL;
      const std::u16string key = Wide(std::to_string(s.end));
      HRESULT hr = setting->AddItem(kFolders, nullptr, key.c_str());
      if (SUCCEEDED(hr)) hr = setting->SetStringAt(kFolderPath, nullptr, key.c_str(), Wide(FolderPath(s.end)).c_str());
      if (SUCCEEDED(hr)) hr = setting->SetInt(kFoldersMaxId, nullptr, INT(next.end));
      return hr;
    }
    HRESULT hr = next.first > s.first ? DeleteRecords(storage, next.first - s.first) : S_OK;
    if (SUCCEEDED(hr) && next.end > s.end) hr = AppendRecords(storage, s.end, next.end - s.end);
    return hr;
  }

  // Deletes the first `count` records.
  HRESULT DeleteRecords(IServiceStorage* storage, DWORD count) {
    ComPtr<IDataBase> sms;
    if (!storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) return E_FAIL;
    HRESULT hr = S_OK;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i) hr = sms->DeleteRecord(0);
    const HRESULT flushed = sms->Flush();
    return FAILED(hr) ? hr : flushed;
  }

  // Picks `s` or the scope after it by `end`, or says which two it expected.
  std::string Pick(const State& s, DWORD end, const std::string& what, State* found) {
    const State next = Next(s);
    if (end == s.end || (!s.exact && end == next.end)) {
      *found = end == s.end ? s : next;
      found->exact = false;
      return "";
    }
    return what + " " + std::to_string(end) + ", expected " + std::to_string(s.end) +
           (s.exact ? "" : " or " + std::to_string(next.end));
  }

  // "missing account <name>", with the first names that are listed.
  std::string Missing(const std::string& name) {
    std::string listed;
    int shown = 0;
    for (const std::string& other : Names()) listed += (shown++ < 8 ? " " + other : shown == 9 ? " ..." : "");
    return "missing account " + name + " (listed:" + (listed.empty() ? " none" : listed) + ")";
  }

  std::string CheckAccounts(const State& s, State* found) {
    const std::set<std::string> names = Names();
    for (DWORD i = 0; i < s.end; ++i)
      if (!names.count(m_account + std::to_string(i))) return Missing(m_account + std::to_string(i));
    DWORD listed = s.end;
    while (names.count(m_account + std::to_string(listed))) ++listed;
    return Pick(s, listed, "accounts listed", found);
  }

  // Runs `read` between Lock(kReload) and Unlock(kReload) of the workload's account.
  template <typename Read>
  std::string Locked(Read read) {
    ComPtr<IServiceStorage> storage = Account(m_account);
    if (!storage) return Missing(m_account);
    if (HRESULT hr = storage->Lock(StorageLockMode::kReload); FAILED(hr))
      return "account " + m_account + " does not reload " + Hex(hr);
    std::string problem = read(storage.Get());
    storage->Unlock(StorageLockMode::kReload);
    return problem;
  }

  std::string CheckFolders(const State& s, State* found) {
    return Locked([&](IServiceStorage* storage) -> std::string {
      ComPtr<ISmartStore> setting;
      if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) return "no setting document";
      DWORD items = 0;
      OutText key;
      for (BOOL more = setting->GetFirstItem(kFolders, nullptr, &key.pszText, &key.cchText); more;
           more = setting->GetNextItem(&key.pszText, &key.cchText), ++items) {
        if (platform::Utf16ToUtf8(key.Str()) != std::to_string(items))
          return "folder " + std::to_string(items) + " has key " + platform::Utf16ToUtf8(key.Str());
      }
      std::string problem = Pick(s, items, "shared folders", found);
      if (!problem.empty()) return problem;
      for (DWORD n = 0; n < items; ++n) {
        OutText path;
        const std::u16string k = Wide(std::to_string(n));
        HRESULT hr = setting->GetStringAt(kFolderPath, nullptr, k.c_str(), &path.pszText, &path.cchText);
        if (FAILED(hr) || platform::Utf16ToUtf8(path.Str()) != FolderPath(n))
          return "folder " + std::to_string(n) + " path damaged (" + std::to_string(path.cchText) + " characters)";
      }
      INT maxId = -1;
      setting->GetInt(kFoldersMaxId, nullptr, &maxId);
      if (maxId != INT(items) && items != 0)
        return "folders max_id " + std::to_string(maxId) + " with " + std::to_string(items) + " folders";
      return "";
    });
  }

  std::string CheckPassword(const State& s, State* found) {
    return Locked([&](IServiceStorage* storage) -> std::string {
      const State next = Next(s);
      const bool old = storage->CheckPassword(Wide(Password(s.end)).c_str());
      const bool changed = !s.exact && storage->CheckPassword(Wide(Password(next.end)).c_str());
      if (old == changed)
        return "password is " + std::string(old ? "both" : "neither") + " password " + std::to_string(s.end) +
               (s.exact ? "" : " nor " + std::to_string(next.end));
      *found = old ? s : next;
      found->exact = false;
      return "";
    });
  }

  std::string CheckRecords(const State& s, State* found) {
    return Locked([&](IServiceStorage* storage) -> std::string {
      ComPtr<IDataBase> sms;
      if (!storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0))
        return "account " + m_account + " has no SMS table";
      const DWORD count = sms->GetRecordCount();
      const State next = Next(s);
      // Where both hold as many records (a batch deleted as one is added), the first tells.
      const bool nextFirst = !s.exact && count > 0 && next.first != s.first &&
                             SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, 0)) && TextAt(sms.Get()) == TextOf(next.first);
      if (count == s.end - s.first && !nextFirst) {
        *found = s;
      } else if (!s.exact && count == next.end - next.first) {
        *found = next;
      } else {
        return "sms " + m_account + " has " + std::to_string(count) + " records, expected " +
               std::to_string(s.end - s.first) + (s.exact ? "" : " or " + std::to_string(next.end - next.first));
      }
      found->exact = false;
      for (DWORD i = 0; i < count; ++i) {
        const std::string text = SUCCEEDED(sms->MoveTo(DB_MOVE_BEGIN, LONG(i))) ? TextAt(sms.Get()) : "(no record)";
        if (text != TextOf(found->first + i))
          return "sms " + m_account + " record " + std::to_string(i) + " reads \"" + Shown(text) + "\", expected \"" +
                 Shown(TextOf(found->first + i)) + "\"";
      }
      return "";
    });
  }

  // The text of the record the table stands at.
  static std::string TextAt(IDataBase* sms) {
    OutText field;
    return SUCCEEDED(sms->GetFieldString(kTextField, &field.pszText, &field.cchText)) ? platform::Utf16ToUtf8(field.Str())
                                                                                      : "(no text)";
  }

  // Every listed account opens: the manager hands it out and it re-reads its document.
  std::string OpenEveryAccount() {
    for (const std::string& name : Names()) {
      ComPtr<IServiceStorage> storage = Account(name);
      if (!storage) return "account " + name + " is listed but does not open";
      if (HRESULT hr = storage->Lock(StorageLockMode::kReload); FAILED(hr))
        return "account " + name + " does not reload " + Hex(hr);
      ComPtr<ISmartStore> setting;
      const BOOL has = storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0);
      storage->Unlock(StorageLockMode::kReload);
      if (!has) return "account " + name + " has no setting document";
    }
    return "";
  }

  const storage_library::Exports& m_exports;
  const std::string m_workload;
  const std::string m_account;
  ComPtr<IServiceStorageManager> m_manager;
};

bool StopAsked() {
  pollfd in{STDIN_FILENO, POLLIN, 0};
  return poll(&in, 1, 0) > 0;
}

int Run(const storage_library::Exports& exports, char** argv) {
  Writer writer(exports, argv[2], argv[3]);
  const std::string stateText = argv[4];
  const long scopes = std::stol(argv[5]);
  const bool fresh = stateText == "new";
  if (std::string problem = writer.Open(fresh); !problem.empty()) {
    Say("verdict " + problem);
    return 1;
  }
  std::optional<State> state;
  if (fresh) {
    state = writer.Seed();
    if (!state) return 1;
  } else {
    const std::optional<State> expected = ParseState(stateText);
    if (!expected) {
      Say("verdict bad state " + stateText);
      return 1;
    }
    state.emplace();
    std::string problem = writer.Check(*expected, &*state);
    if (problem.empty()) problem = writer.Probe(argv[6]);
    if (!problem.empty()) {
      Say("verdict " + problem);
      return 1;
    }
  }
  Say("verdict ok " + writer.Text(*state));
  Say("ready");
  for (long done = 0; scopes < 0 ? !StopAsked() : done < scopes; ++done) {
    Times times;
    state = writer.Step(*state, &times);
    if (!state) return 1;
    Say("committed " + writer.Text(*state) + " " + times.Text());
  }
  Say("done");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    Say("usage: kill_writer_helper <folder> <workload> <account> <state> <scopes> <probe>");
    return 2;
  }
  setenv("VANTYX_ROOT", argv[1], 1);
  const storage_library::Exports& exports = storage_library::Load();
  if (!exports.Loaded()) {
    Say("verdict no library");
    return 1;
  }
  const int rc = Run(exports, argv);
  exports.Uninitialize();
  return rc;
}
