// A writer of durable scopes (Lock(kWrite) .. Unlock(kWrite); one row has one that is not)
// through a file layer that records every write and sync, or fails the N-th of them.
//
// Power loss: traces of one writer, of two writers interleaved, of a writer whose
// database sync failed before it closed and another writer's checkpoint after it, of a
// writer whose log sync failed and that then stays idle while another opens and commits,
// of a scope that is not durable, and of the recovery, by an opener alone, of a killed
// writer's log that a batch breaking a bound ends. At every sync, inside every reset of
// the log and at the end, the files are rebuilt as a power cut could have left them (none
// of the writes since each file's last sync, single ones, in-order prefixes, the names as
// at the folder's last sync; per cut one of them, a different kind at each, and at every
// other cut lost names; for the recovery, several spread over them) and opened afresh: each state must
// open, hold every scope whose Unlock had returned (one that is not durable once a durable
// one after it had), each other scope whole or not at all, and take a new account without
// damaging them. No batch of the log may carry a header older than the file's.
//
// Failures: the same writer with ENOSPC from the N-th write on, EIO on the N-th write, or
// EIO on the N-th sync. Every scope whose Unlock returned success is in the file
// afterwards; the file opens; once the fault is gone a writer works again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "storage/service/account_kinds.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/setting_keys.h"
#include "storage/service/storage_database_file.h"
#include "tests/storage/engine/redo_log_writer.h"
#include "tests/support/fault_file_io.h"
#include "tests/support/pass_through_io.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;
using testing_support::FaultFileIo;
using testing_support::RestoreInPlace;

constexpr RECORD_FIELD kTextField = SMS_FIELD_TEXT;  // an SMS record's text

std::u16string Wide(const std::string& text) { return platform::Utf8ToUtf16(text); }
std::string Narrow(const std::u16string& text) { return platform::Utf16ToUtf8(text); }
std::string Hex(HRESULT hr) { return Narrow(platform::Format(u"0x%x", DWORD(hr))); }

// Record texts by position, some long enough that one batch overflows the block cache
// and its overflow slots.
std::string RecordText(DWORD k, DWORD width) { return "record " + std::to_string(k) + " " + std::string(width, 'r'); }
std::string FolderPath(DWORD n) { return "/home/share/" + std::to_string(n) + "/" + std::string(300 + n * 37, 'd'); }
std::string Password(DWORD n) { return "pw" + std::to_string(n) + std::string(n % 7, 'k'); }

enum class Op { CreateAccount, Seed, Append, Folder, Password };

struct Scope {
  Op op;
  std::string account;
  DWORD count = 0;  // Append: records; Password: the new password's number
  DWORD width = 0;  // Append: the texts' padding
};

// About a dozen durable scopes: accounts, records, a growing setting document, password
// changes, and one scope that spills past the block cache and its overflow. Account "b"
// gets records too (a writer may hold their growth while another commits); only "a"'s
// content is checked, "b" must open.
const std::vector<Scope> kScopes = {
    {Op::CreateAccount, "a"},     {Op::Seed, "a"},         {Op::Append, "a", 40, 20},    {Op::Folder, "a"},
    {Op::Password, "a", 1},       {Op::CreateAccount, "b"}, {Op::Seed, "b"},              {Op::Append, "b", 40, 200},
    {Op::Append, "a", 40, 200},   {Op::Folder, "a"},        {Op::Append, "a", 1400, 1900}, {Op::Password, "a", 2},
    {Op::Folder, "a"},            {Op::Append, "a", 40, 20}, {Op::CreateAccount, "c"},
};

// What the file must hold: the acknowledged scopes, and which others may be there.
struct Expected {
  std::set<std::string> accounts;        // acknowledged
  std::set<std::string> maybeAccounts;   // not acknowledged: whole or absent
  DWORD records = 0;                     // of account "a", acknowledged
  std::vector<DWORD> maybeBatches;       // record batches not acknowledged
  std::vector<DWORD> widths;             // the padding of each position's text, as written
  DWORD folders = 0;
  DWORD maybeFolders = 0;
  DWORD password = 0;                    // acknowledged
  std::vector<DWORD> maybePasswords;
  bool seeded = false;
};

class Writer {
 public:
  explicit Writer(const std::u16string& path) : m_path(path) {}

  HRESULT Open() {
    m_manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    if (!m_manager) return E_OUTOFMEMORY;
    const HRESULT hr = m_manager->InitData(m_path.c_str());
    if (FAILED(hr)) m_manager = nullptr;
    return hr;
  }
  void Close() { m_manager = nullptr; }
  // Moves the database with its log and journals into `folder`, or removes them (empty).
  HRESULT Move(const std::string& folder) {
    const std::u16string to = Wide(folder);
    return m_manager->MoveDataBase(folder.empty() ? nullptr : to.c_str());
  }

  // A scope between its writes and its Unlock.
  struct Held {
    ComPtr<IServiceStorage> storage;  // null: the manager's scope
    HRESULT hr = S_OK;
    bool locked = false;
    StorageLockMode unlock = StorageLockMode::kWrite;
  };

  // Runs one scope; its Unlock's result (or the first failure before it). A scope that is
  // not durable flushes nothing and unlocks without the flush flag.
  HRESULT Run(const Scope& scope, std::vector<DWORD>* widths, bool durable = true) {
    Held held = Begin(scope, widths, durable);
    return End(held);
  }
  // Locks and writes; End unlocks.
  Held Begin(const Scope& scope, std::vector<DWORD>* widths, bool durable = true) {
    Held held;
    held.unlock = durable ? StorageLockMode::kWrite : StorageLockMode::kReload;
    const StorageLockMode lock = durable ? StorageLockMode::kWrite : StorageLockMode::kReload;
    if (!m_manager) {
      held.hr = E_UNEXPECTED;
    } else if (scope.op == Op::CreateAccount) {
      held.hr = m_manager->Lock(lock);
      held.locked = SUCCEEDED(held.hr);
      if (held.locked) held.hr = m_manager->CreateStorage(Wide(scope.account).c_str());
    } else if (FAILED(m_manager->GetStorage(Wide(scope.account).c_str(), 0, held.storage.Put())) || !held.storage) {
      held.hr = E_FAIL;
    } else {
      held.hr = held.storage->Lock(lock);
      held.locked = SUCCEEDED(held.hr);
      if (held.locked) held.hr = Write(held.storage.Get(), scope, widths, durable);
    }
    return held;
  }
  HRESULT End(Held& held) {
    if (!held.locked) return held.hr;
    held.locked = false;
    const HRESULT unlocked = held.storage ? held.storage->Unlock(held.unlock) : m_manager->Unlock(held.unlock);
    return FAILED(held.hr) ? held.hr : unlocked;
  }

  // "" when the file holds what `expected` says.
  std::string Check(const Expected& expected) {
    std::set<std::string> names;
    const DWORD count = m_manager->GetStorageCount();
    for (DWORD i = 0; i < count; ++i) {
      OutText name;
      if (SUCCEEDED(m_manager->GetStorageName(i, &name.pszText, &name.cchText))) names.insert(Narrow(name.Str()));
    }
    for (const std::string& name : expected.accounts)
      if (!names.count(name)) return "missing account " + name;
    for (const std::string& name : names)
      if (!expected.accounts.count(name) && !expected.maybeAccounts.count(name)) return "unexpected account " + name;
    for (const std::string& name : names) {
      ComPtr<IServiceStorage> storage;
      if (FAILED(m_manager->GetStorage(Wide(name).c_str(), 0, storage.Put())) || !storage)
        return "account " + name + " does not open";
      if (HRESULT hr = storage->Lock(StorageLockMode::kReload); FAILED(hr))
        return "account " + name + " does not reload " + Hex(hr);
      const std::string problem = name == "a" ? CheckA(storage.Get(), expected) : "";
      storage->Unlock(StorageLockMode::kReload);
      if (!problem.empty()) return problem;
    }
    return "";
  }

  // A new account is taken and listed.
  std::string Probe(const std::string& name) {
    if (HRESULT hr = Run({Op::CreateAccount, name}, nullptr); FAILED(hr)) return "probe account: " + Hex(hr);
    ComPtr<IServiceStorage> storage;
    if (FAILED(m_manager->GetStorage(Wide(name).c_str(), 0, storage.Put())) || !storage)
      return "probe account not listed";
    return "";
  }

 private:
  static HRESULT Write(IServiceStorage* storage, const Scope& scope, std::vector<DWORD>* widths, bool durable) {
    ComPtr<ISmartStore> setting;
    if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) return E_FAIL;
    switch (scope.op) {
      case Op::Seed: {
        HRESULT hr = storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0});
        if (FAILED(hr)) return hr;
        return setting->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, Wide(Password(0)).c_str());
      }
      case Op::Password:
        return storage->ChangePassword(Wide(Password(scope.count - 1)).c_str(), Wide(Password(scope.count)).c_str());
      case Op::Folder: {
        // The next key is what the document holds now: a failed scope left nothing.
        DWORD items = 0;
        OutText key;
        for (BOOL more = setting->GetFirstItem(SETTING_FOLDERS, nullptr, &key.pszText, &key.cchText); more;
             more = setting->GetNextItem(&key.pszText, &key.cchText))
          ++items;
        const std::u16string k = Wide(std::to_string(items));
        HRESULT hr = setting->AddItem(SETTING_FOLDERS, nullptr, k.c_str());
        if (SUCCEEDED(hr)) hr = setting->SetStringAt(SETTING_FOLDER_PATH, nullptr, k.c_str(), Wide(FolderPath(items)).c_str());
        if (SUCCEEDED(hr)) hr = setting->SetInt(SETTING_FOLDERS_MAX_ID, nullptr, INT(items + 1));
        return hr;
      }
      case Op::Append: {
        ComPtr<IDataBase> sms;
        if (!storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) return E_FAIL;
        const DWORD first = sms->GetRecordCount();
        HRESULT hr = S_OK;
        for (DWORD k = first; SUCCEEDED(hr) && k < first + scope.count; ++k) {
          DWORD record = 0;
          hr = sms->AppendRecord(&record);
          if (SUCCEEDED(hr)) hr = sms->MoveTo(DB_MOVE_BEGIN, LONG(record));
          const std::u16string text = Wide(RecordText(k, scope.width));
          if (SUCCEEDED(hr)) hr = sms->SetFieldString(kTextField, text.data(), DWORD(text.size()));
        }
        if (widths && scope.account == "a") {
          if (widths->size() < first + scope.count) widths->resize(first + scope.count);
          std::fill(widths->begin() + first, widths->begin() + first + scope.count, scope.width);
        }
        const HRESULT flushed = durable ? sms->Flush() : S_OK;
        return FAILED(hr) ? hr : flushed;
      }
      case Op::CreateAccount:
        break;
    }
    return E_UNEXPECTED;
  }

  static std::string CheckA(IServiceStorage* storage, const Expected& expected) {
    if (expected.seeded || !expected.maybeBatches.empty()) {
      ComPtr<IDataBase> sms;
      if (storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0)) {
        const DWORD count = sms->GetRecordCount();
        std::set<DWORD> possible{expected.records};
        for (DWORD batch : expected.maybeBatches) {
          std::set<DWORD> more = possible;
          for (DWORD p : possible) more.insert(p + batch);
          possible = more;
        }
        if (!possible.count(count))
          return "a has " + std::to_string(count) + " records, " + std::to_string(expected.records) + " acknowledged";
        for (DWORD i = 0; i < count; ++i) {
          OutText field;
          const std::string want = RecordText(i, i < expected.widths.size() ? expected.widths[i] : 0);
          if (FAILED(sms->MoveTo(DB_MOVE_BEGIN, LONG(i))) ||
              FAILED(sms->GetFieldString(kTextField, &field.pszText, &field.cchText)) || Narrow(field.Str()) != want)
            return "a's record " + std::to_string(i) + " is damaged";
        }
      } else if (expected.seeded) {
        return "a has no SMS table";
      }
    }
    ComPtr<ISmartStore> setting;
    if (!storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0)) return "a has no setting document";
    DWORD items = 0;
    OutText key;
    for (BOOL more = setting->GetFirstItem(SETTING_FOLDERS, nullptr, &key.pszText, &key.cchText); more;
         more = setting->GetNextItem(&key.pszText, &key.cchText), ++items) {
      OutText path;
      if (Narrow(key.Str()) != std::to_string(items) ||
          FAILED(setting->GetStringAt(SETTING_FOLDER_PATH, nullptr, key.Str().c_str(), &path.pszText, &path.cchText)) ||
          Narrow(path.Str()) != FolderPath(items))
        return "a's folder " + std::to_string(items) + " is damaged";
    }
    if (items < expected.folders || items > expected.folders + expected.maybeFolders)
      return "a has " + std::to_string(items) + " folders, " + std::to_string(expected.folders) + " acknowledged";
    if (expected.seeded) {
      bool any = storage->CheckPassword(Wide(Password(expected.password)).c_str());
      for (DWORD p : expected.maybePasswords) any = any || storage->CheckPassword(Wide(Password(p)).c_str());
      if (!any) return "a's password is none of those written";
    }
    return "";
  }

  std::u16string m_path;
  ComPtr<CServiceStorageManager> m_manager;
};

// What the file must hold after the scopes of `acknowledged` returned success and the
// others did not (or had not yet).
Expected ExpectedAfter(const std::vector<bool>& acknowledged, const std::vector<DWORD>& widths) {
  Expected e;
  e.widths = widths;
  for (size_t i = 0; i < kScopes.size(); ++i) {
    const Scope& s = kScopes[i];
    const bool ok = i < acknowledged.size() && acknowledged[i];
    if (s.op != Op::CreateAccount && s.account != "a") continue;
    switch (s.op) {
      case Op::CreateAccount: (ok ? e.accounts : e.maybeAccounts).insert(s.account); break;
      case Op::Seed:
        if (ok) e.seeded = true;
        else e.maybePasswords.push_back(0);
        break;
      case Op::Append:
        if (ok) e.records += s.count;
        else e.maybeBatches.push_back(s.count);
        break;
      case Op::Folder:
        if (ok) ++e.folders;
        else ++e.maybeFolders;
        break;
      case Op::Password:
        if (ok) e.password = s.count;
        else e.maybePasswords.push_back(s.count);
        break;
    }
  }
  return e;
}

std::u16string DataBasePath(const std::string& folder) {
  std::u16string path;
  EXPECT_EQ(FormDataBasePath(Wide(folder).c_str(), &path), S_OK);
  return path;
}

// The test's folders. The file layer records every sync and rebuilds what a disk would
// hold, so the files themselves live in memory where the machine has a memory file system:
// their syncs then cost nothing.
class ScratchFolders {
 public:
  explicit ScratchFolders(const std::string& fallback) {
    std::string base = "/dev/shm/vantyx-durability-XXXXXX";
    m_path = ::access("/dev/shm", W_OK) == 0 && mkdtemp(base.data()) ? base : fallback;
    m_own = m_path != fallback;
  }
  ~ScratchFolders() {
    if (m_own) testing_support::RemoveTree(m_path);
  }
  ScratchFolders(const ScratchFolders&) = delete;
  ScratchFolders& operator=(const ScratchFolders&) = delete;
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
  bool m_own = false;
};

class DurabilityTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_platformRoot;
  ScratchFolders m_root{m_platformRoot.Path()};
};

// Keeps one of `states`, the `turn`-th counted round them, and at every other turn the
// first with the names as at the folder's last sync, if any. A caller that passes 0, 1,
// 2, ... over its cuts checks a different kind of state at each cut, deterministically,
// for a run time it can afford under ASan (about 20 s a trace).
std::vector<FaultFileIo::CrashState> Sample(const std::vector<FaultFileIo::CrashState>& states, size_t turn) {
  std::vector<FaultFileIo::CrashState> kept{states[turn * 7 % states.size()]};
  auto lost = std::find_if(states.begin(), states.end(),
                           [](const FaultFileIo::CrashState& state) { return state.choice.namesAsSynced; });
  if (turn % 2 == 1 && lost != states.end() && !kept.front().choice.namesAsSynced) kept.push_back(*lost);
  return kept;
}

// One power-loss trace: which opener runs each scope, and how they end. Two openers in one
// process are two writers as two processes would be (each its own storage, log and
// journals, file descriptions and locks); the layer merges what both do into one history.
constexpr size_t kSecondOpens = 6;  // the first scope after both accounts are made

struct Trace {
  const char* name;
  int writers = 1;  // with 2, from kSecondOpens on scope i runs on writer (i + 1) % 2 while both are open
  // The scope after this one runs, whole, on the other writer's thread while this one has
  // written and not unlocked: a writer that holds growth back commits after another grew
  // the file and committed.
  size_t nested = SIZE_MAX;
  // Writer 1 closes (its checkpoint) before this scope; writer 0 runs the rest and closes.
  size_t secondCloses = SIZE_MAX;
  // Writer 1's close: its first sync (the checkpoint's database sync) fails.
  bool failSecondsCloseSync = false;
  // Writer 0's `failedSync`-th sync in this scope fails (a sync of the log); writer 0 then
  // stays idle as a process that died would, and writer 1 opens (again) and runs the rest.
  size_t firstFailsLogSync = SIZE_MAX;
  size_t failedSync = 1;
  // This scope is not durable: it may be lost until a later durable scope returned, whole
  // or not at all.
  size_t notDurable = SIZE_MAX;
  // The writer is killed after the last scope, a batch that breaks a bound is appended to
  // its log, and an opener alone recovers the file: the cuts checked are the recovery's.
  bool hostileLogAfter = false;
};

void PrintTo(const Trace& trace, std::ostream* out) { *out << trace.name; }

const Trace kTraces[] = {
    {"OneWriter"},
    {"TwoWriters", 2, 7},
    {"AFailedSyncInOneThenTheOthersCheckpoint", 2, SIZE_MAX, 12, true},
    // Writer 1's close begins a generation: writer 0's next scope bases a page first.
    {"AFailedLogSyncInOneThenTheOtherOpensAndCommits", 2, SIZE_MAX, 10, false, 10, 1},
    // Writer 1's close begins a generation that logs none of the blocks the scope changes.
    {"ANotDurableScopeThenADurableOne", 2, SIZE_MAX, 10, false, SIZE_MAX, 1, 10},
    // The same on a few records: its batch changes blocks in place that the new generation
    // has not logged, and the kernel may write them back before the batch.
    {"ASmallNotDurableScopeWrittenBackBeforeItsBatch", 2, SIZE_MAX, 8, false, SIZE_MAX, 1, 8},
    {"AHostileBatchAfterGoodOnesAndTheOpenerAlone", 1, SIZE_MAX, SIZE_MAX, false, SIZE_MAX, 1, SIZE_MAX, true},
};

class PowerCutTest : public DurabilityTest, public ::testing::WithParamInterface<Trace> {};

uint64_t LittleEndian(const std::string& bytes, size_t at, size_t width) {
  return engine_test::GetLittle(reinterpret_cast<const BYTE*>(bytes.data()) + at, width);
}

// The batches the log received whose image of the block-storage header counts fewer blocks
// than the database's header counted when the batch was appended (replay is in log order:
// such a batch takes growth back); "" when none. Frames are read with the tests' codec of
// the log (a batch is one write of the log); in the database, the block count is the u32 at
// 40 (block-storage header at 20, its +20).
std::string StaleHeaderImages(const std::vector<FaultFileIo::Event>& history, const std::string& database) {
  using Kind = FaultFileIo::Kind;
  constexpr uint64_t kCountAt = 40;
  std::map<std::string, size_t> names;
  std::map<size_t, std::string> nameOf;
  std::string head;  // the database's first bytes as written so far
  std::string stale;
  for (size_t i = 0; i < history.size(); ++i) {
    const FaultFileIo::Event& e = history[i];
    if (e.kind == Kind::Open) {
      names[e.path] = e.file;
      nameOf[e.file] = e.path;
    } else if (e.kind == Kind::Rename && names.count(e.path)) {
      nameOf[names[e.path]] = e.to;
      names[e.to] = names[e.path];
      names.erase(e.path);
    } else if (e.kind == Kind::Write && nameOf[e.file] == database && e.offset < kCountAt + 4) {
      const uint64_t end = std::min<uint64_t>(e.offset + e.length, kCountAt + 4);
      if (head.size() < end) head.resize(end, '\0');
      head.replace(e.offset, end - e.offset, e.bytes->substr(0, end - e.offset));
    } else if (e.kind == Kind::Write && nameOf[e.file] == database + "-redo" &&
               e.offset >= engine_test::kLogHeaderBytes) {
      engine_test::LogReader frames(*e.bytes, 0);
      for (engine_test::LogFrame f; frames.Next(&f);) {
        if (f.kind != engine_test::kFrameImage) continue;
        if (f.at <= kCountAt && f.at + f.count >= kCountAt + 4 && head.size() >= kCountAt + 4) {
          const uint64_t image = engine_test::GetLittle(f.image + (kCountAt - f.at), 4);
          const uint64_t file = LittleEndian(head, kCountAt, 4);
          if (image < file)
            stale += "batch at history " + std::to_string(i) + " counts " + std::to_string(image) +
                     " blocks, the file " + std::to_string(file) + "; ";
        }
      }
    }
  }
  return stale;
}

// The cuts to check: after every sync, at the end, and inside every reset of the log (after
// its header's write and after its cut; a reset moves the change word first, which a power
// cut takes away in any case).
std::vector<size_t> Cuts(const FaultFileIo& io, const std::string& log) {
  std::vector<size_t> cuts = io.SyncPoints();
  std::set<size_t> logs;
  const std::vector<FaultFileIo::Event> history = io.History();
  for (size_t i = 0; i < history.size(); ++i) {
    const FaultFileIo::Event& e = history[i];
    if (e.kind == FaultFileIo::Kind::Open && e.path == log) logs.insert(e.file);
    const bool reset = logs.count(e.file) && ((e.kind == FaultFileIo::Kind::Write && e.offset == 0) ||
                                             e.kind == FaultFileIo::Kind::Truncate);
    if (reset) cuts.push_back(i + 1);
  }
  cuts.push_back(io.HistorySize());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  return cuts;
}

// Appends to the log at `path` a batch of valid frames that breaks a bound (a length past
// the largest database offset), after the last batch of its chain, as a member could.
// Read and written with the tests' codec of the log.
bool AppendHostileBatch(const std::string& path) {
  std::string b;
  {
    std::ifstream in(path, std::ios::binary);
    b.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (b.size() < engine_test::kLogHeaderBytes + engine_test::kFrameBytes) return false;
  const uint32_t generation = uint32_t(LittleEndian(b, 8, 4));
  size_t end = 0;
  uint32_t chain = 0;
  engine_test::LogReader reader(b, engine_test::kLogHeaderBytes, generation);
  for (engine_test::LogFrame f; reader.Next(&f);) {
    chain = f.sum;
    if (f.kind == engine_test::kFrameCommit) end = f.end;
  }
  if (end == 0) return false;
  std::vector<BYTE> frames;
  // A length far past the largest offset, and its commit.
  engine_test::PutFrame(frames, &chain, generation, engine_test::kFrameLength, uint64_t(1) << 40, 0);
  engine_test::PutFrame(frames, &chain, generation, engine_test::kFrameCommit, 0, 1);
  std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(std::streamoff(end));
  out.write(reinterpret_cast<const char*>(frames.data()), std::streamsize(frames.size()));
  return bool(out);
}

// States of a write-back cut: of the database's pending writes, those before `from` all
// landed and of the rest some (each prefix, and each one alone); nothing else landed.
std::vector<FaultFileIo::CrashState> WrittenBack(const FaultFileIo& io, size_t cut, const std::string& database,
                                                 size_t from) {
  const std::vector<size_t> pending = io.PendingAt(cut)[database];
  const size_t before = size_t(std::lower_bound(pending.begin(), pending.end(), from) - pending.begin());
  std::vector<FaultFileIo::CrashState> states;
  for (size_t k = before; k < pending.size(); ++k) {
    FaultFileIo::CrashState state;
    state.description = "write-back: the database's first " + std::to_string(k + 1) + " pending writes";
    state.choice.files[database] = FaultFileIo::Pick::Prefix(k + 1);
    states.push_back(state);
    if (before > 0 || k == before) continue;
    state.description = "write-back: the database's pending write " + std::to_string(k) + " alone";
    state.choice.files[database] = FaultFileIo::Pick::Single(k);
    states.push_back(state);
  }
  return states;
}

// About `n` of `states`, spread over them.
std::vector<FaultFileIo::CrashState> Spread(const std::vector<FaultFileIo::CrashState>& states, size_t n) {
  std::vector<FaultFileIo::CrashState> kept;
  const size_t step = std::max<size_t>(1, states.size() / n);
  for (size_t k = 0; k < states.size(); k += step) kept.push_back(states[k]);
  return kept;
}

TEST_P(PowerCutTest, EveryPowerCutKeepsTheAcknowledgedScopes) {
  const Trace trace = GetParam();
  const std::string folder = m_root / "live";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::u16string path = DataBasePath(folder);
  const std::string database = Narrow(path).substr(Narrow(path).rfind('/') + 1);
  const std::string log = database + "-redo";
  std::vector<size_t> acknowledgedAt(kScopes.size(), SIZE_MAX);  // history size when Unlock returned
  std::vector<DWORD> widths;
  std::optional<FaultFileIo> io(std::in_place, folder);
  size_t created = 0;
  const bool failsLogSync = trace.firstFailsLogSync != SIZE_MAX;
  {
    ASSERT_EQ(CreateDataBaseFile(path), S_OK);
    created = io->HistorySize();
    Writer writers[2] = {Writer(path), Writer(path)};
    bool second = trace.writers == 2;
    ASSERT_EQ(writers[0].Open(), S_OK);
    for (size_t i = 0; i < kScopes.size(); ++i) {
      // Writer 1 opens once both accounts are made: an opener lists the accounts there are
      // when it opens.
      if ((second && i == kSecondOpens) || (failsLogSync && i == trace.firstFailsLogSync + 1)) {
        ASSERT_EQ(writers[1].Open(), S_OK);
        second = true;
      }
      if (second && i == trace.secondCloses) {
        if (trace.failSecondsCloseSync) io->FailSync(1);
        writers[1].Close();
        second = false;
        const std::vector<FaultFileIo::Event> history = io->History();
        auto failed = std::find_if(history.begin(), history.end(),
                                   [](const FaultFileIo::Event& e) { return e.kind == FaultFileIo::Kind::SyncFailed; });
        if (trace.failSecondsCloseSync) {
          ASSERT_NE(failed, history.end()) << "writer 1's close synced nothing";
          ASSERT_TRUE(std::any_of(history.begin(), history.end(), [&](const FaultFileIo::Event& e) {
            return e.kind == FaultFileIo::Kind::Open && e.file == failed->file && e.path == database;
          })) << "the failed sync was not the database's";
        }
      }
      const auto turn = [&](size_t scope) {
        if (failsLogSync) return scope > trace.firstFailsLogSync ? 1 : 0;
        return second && scope >= kSecondOpens ? int((scope + 1) % 2) : 0;
      };
      Writer& writer = writers[turn(i)];
      if (i == trace.firstFailsLogSync) {
        const size_t before = io->HistorySize();
        io->FailSync(trace.failedSync);
        if (SUCCEEDED(writer.Run(kScopes[i], &widths))) acknowledgedAt[i] = io->HistorySize();
        io->Disarm();
        const std::vector<FaultFileIo::Event> history = io->History();
        auto failed = std::find_if(history.begin() + before, history.end(),
                                   [](const FaultFileIo::Event& e) { return e.kind == FaultFileIo::Kind::SyncFailed; });
        ASSERT_NE(failed, history.end()) << "scope " << i << " made fewer syncs";
        ASSERT_TRUE(std::any_of(history.begin(), history.end(), [&](const FaultFileIo::Event& e) {
          return e.kind == FaultFileIo::Kind::Open && e.file == failed->file && e.path == log;
        })) << "the failed sync was not the log's";
        continue;
      }
      if (i == trace.nested && second && i + 1 < kScopes.size()) {
        Writer& other = writers[turn(i + 1)];
        Writer::Held held = writer.Begin(kScopes[i], &widths);
        HRESULT inner = E_FAIL;
        std::thread thread([&] { inner = other.Run(kScopes[i + 1], &widths); });
        thread.join();
        ASSERT_EQ(inner, S_OK) << "scope " << i + 1;
        acknowledgedAt[i + 1] = io->HistorySize();
        ASSERT_EQ(writer.End(held), S_OK) << "scope " << i;
        acknowledgedAt[i] = io->HistorySize();
        ++i;
        continue;
      }
      ASSERT_EQ(writer.Run(kScopes[i], &widths, i != trace.notDurable), S_OK) << "scope " << i;
      acknowledgedAt[i] = io->HistorySize();
    }
    writers[1].Close();
    writers[0].Close();
  }
  io->Disarm();
  EXPECT_EQ(StaleHeaderImages(io->History(), database), "");
  if (trace.hostileLogAfter) {
    // The writer dies after its last scope: the log as it wrote it, the database as at its
    // last sync. A member appends a batch that breaks a bound, and an opener alone
    // recovers the file: the cuts are those of the recovery, from the files as they were.
    FaultFileIo::Choice killed;
    killed.files[log] = FaultFileIo::Pick::All();
    const std::string copy = m_root / "killed";
    ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
    ASSERT_TRUE(io->Materialize(*std::max_element(acknowledgedAt.begin(), acknowledgedAt.end()), killed, copy));
    io.reset();
    RestoreInPlace(copy, folder);
    testing_support::RemoveTree(copy);
    ASSERT_TRUE(AppendHostileBatch(folder + "/" + log));
    io.emplace(folder);
    created = 0;
    Writer opener(path);
    ASSERT_EQ(opener.Open(), S_OK);
    opener.Close();
    std::fill(acknowledgedAt.begin(), acknowledgedAt.end(), 0);
  }
  std::vector<size_t> cuts = Cuts(*io, log);
  // The kernel may write the database's pages back at any moment, before the log holds the
  // batch that wrote them: from the last sync of a scope that is not durable until the next
  // sync after it, cuts after each write of the database too.
  std::set<size_t> writeBack;
  if (trace.notDurable != SIZE_MAX) {
    const std::vector<FaultFileIo::Event> history = io->History();
    const std::vector<size_t> syncs = io->SyncPoints();
    const size_t end = acknowledgedAt[trace.notDurable];
    const auto last = std::upper_bound(syncs.begin(), syncs.end(), end);
    const size_t from = std::max(acknowledgedAt[trace.notDurable - 1], last == syncs.begin() ? 0 : *(last - 1));
    const auto next = std::upper_bound(syncs.begin(), syncs.end(), acknowledgedAt[trace.notDurable]);
    const size_t to = next == syncs.end() ? history.size() : *next;
    writeBack.insert(acknowledgedAt[trace.notDurable]);
    for (size_t i = from; i < to; ++i)
      if (history[i].kind == FaultFileIo::Kind::Write) writeBack.insert(i + 1);
    cuts.insert(cuts.end(), writeBack.begin(), writeBack.end());
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }
  int checked = 0;
  size_t turn = 0;
  for (size_t cut : cuts) {
    if (cut < created) continue;  // no database yet
    std::vector<bool> acknowledged;
    for (size_t i = 0; i < kScopes.size(); ++i) {
      // A scope that is not durable counts once a durable scope after it returned.
      bool known = acknowledgedAt[i] <= cut;
      if (i == trace.notDurable)
        known = known && std::any_of(acknowledgedAt.begin() + i + 1, acknowledgedAt.end(),
                                     [&](size_t at) { return at <= cut; });
      acknowledged.push_back(known);
    }
    Expected expected = ExpectedAfter(acknowledged, widths);
    // While a scope that is not durable may be lost, several states: its batch lost or not.
    const bool mayLose = trace.notDurable != SIZE_MAX && acknowledgedAt[trace.notDurable - 1] < cut &&
                         cut <= acknowledgedAt[trace.notDurable + 1];
    const std::vector<FaultFileIo::CrashState> states =
        writeBack.count(cut)    ? Spread(WrittenBack(*io, cut, database, acknowledgedAt[trace.notDurable - 1]), 24)
        : trace.hostileLogAfter ? Spread(io->StatesAt(cut), 24)
        : mayLose               ? Spread(io->StatesAt(cut), 8)
                                : Sample(io->StatesAt(cut), turn++);
    for (const FaultFileIo::CrashState& state : states) {
      const std::string copy = m_root / ("cut" + std::to_string(checked++));
      ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
      ASSERT_TRUE(io->Materialize(cut, state.choice, copy));
      // The files come back where they were: a power cut keeps the database's inode, which
      // its logs name.
      RestoreInPlace(copy, folder);
      testing_support::RemoveTree(copy);
      Writer reader(path);
      ASSERT_EQ(reader.Open(), S_OK) << "cut " << cut << ", " << state.description;
      EXPECT_EQ(reader.Check(expected), "") << "cut " << cut << ", " << state.description;
      EXPECT_EQ(reader.Probe("probe"), "") << "cut " << cut << ", " << state.description;
      // The new account took blocks of its own: none that held what the file kept.
      expected.accounts.insert("probe");
      EXPECT_EQ(reader.Check(expected), "") << "after the probe, cut " << cut << ", " << state.description;
      expected.accounts.erase("probe");
      reader.Close();
    }
  }
  RecordProperty("crash_states", checked);
  EXPECT_GT(checked, trace.hostileLogAfter ? 10 : 25);  // a recovery syncs seldom: few cuts
}

INSTANTIATE_TEST_SUITE_P(Traces, PowerCutTest, ::testing::ValuesIn(kTraces),
                         [](const ::testing::TestParamInfo<Trace>& info) { return std::string(info.param.name); });

// Makes `live` hold exactly the files of `state`, in its folders too, each file that stays
// keeping its inode.
void RestoreTree(const std::string& state, const std::string& live) {
  namespace fs = std::filesystem;
  std::vector<fs::path> gone;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(live))
    if (entry.is_regular_file() && !fs::exists(fs::path(state) / fs::relative(entry.path(), live)))
      gone.push_back(entry.path());
  for (const fs::path& path : gone) fs::remove(path);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(state)) {
    if (!entry.is_regular_file()) continue;
    const fs::path to = fs::path(live) / fs::relative(entry.path(), state);
    fs::create_directories(to.parent_path());
    fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing);
  }
}

// The database moved into a folder below its own, or removed, after durable scopes: a
// power cut at every sync, after every rename and removal, and at the end (about six states
// each, spread over them). The database is in one place at most (none only when removed)
// and opens there with every acknowledged scope; once removed, none of its files is left.
class MoveCutTest : public DurabilityTest, public ::testing::WithParamInterface<bool> {};

TEST_P(MoveCutTest, EveryPowerCutLeavesTheDataBaseWholeInOnePlace) {
  const bool removing = GetParam();
  const std::string folder = m_root / "live", moved = folder + "/moved";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir(moved.c_str(), 0700), 0);
  const std::u16string from = DataBasePath(folder), to = DataBasePath(moved);
  const std::string fromName = Narrow(from).substr(folder.size() + 1), toName = Narrow(to).substr(folder.size() + 1);
  std::vector<bool> acknowledged;
  std::vector<DWORD> widths;
  FaultFileIo io(folder);
  ASSERT_EQ(CreateDataBaseFile(from), S_OK);
  size_t begun = 0;
  {
    Writer writer(from);
    ASSERT_EQ(writer.Open(), S_OK);
    for (size_t i = 0; i < 10; ++i) {
      ASSERT_EQ(writer.Run(kScopes[i], &widths), S_OK) << "scope " << i;
      acknowledged.push_back(true);
    }
    begun = io.HistorySize();
    ASSERT_EQ(writer.Move(removing ? std::string() : moved), S_OK);
  }
  io.Disarm();
  const Expected expected = ExpectedAfter(acknowledged, widths);
  std::vector<size_t> cuts = io.SyncPoints();
  const std::vector<FaultFileIo::Event> history = io.History();
  for (size_t i = begun; i < history.size(); ++i)
    if (history[i].kind == FaultFileIo::Kind::Rename || history[i].kind == FaultFileIo::Kind::Unlink) cuts.push_back(i + 1);
  cuts.push_back(history.size());
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  int checked = 0;
  for (size_t cut : cuts) {
    if (cut < begun) continue;
    for (const FaultFileIo::CrashState& state : Spread(io.StatesAt(cut), 6)) {
      const std::string copy = m_root / ("cut" + std::to_string(checked++));
      ASSERT_EQ(::mkdir(copy.c_str(), 0700), 0);
      ASSERT_TRUE(io.Materialize(cut, state.choice, copy));
      RestoreTree(copy, folder);
      testing_support::RemoveTree(copy);
      const std::string where = "cut " + std::to_string(cut) + ", " + state.description;
      const bool atFrom = std::filesystem::exists(folder + "/" + fromName);
      const bool atTo = std::filesystem::exists(folder + "/" + toName);
      ASSERT_FALSE(atFrom && atTo) << where;
      if (!atFrom && !atTo) {
        EXPECT_TRUE(removing) << "the database is gone, " << where;
        // Nothing of it is left for a new database there to take up.
        EXPECT_TRUE(std::filesystem::is_empty(folder + "/moved")) << where;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
          EXPECT_TRUE(entry.is_directory()) << entry.path() << " left, " << where;
        continue;
      }
      Writer reader(atFrom ? from : to);
      ASSERT_EQ(reader.Open(), S_OK) << where;
      EXPECT_EQ(reader.Check(expected), "") << where;
      reader.Close();
    }
  }
  RecordProperty("crash_states", checked);
  EXPECT_GT(checked, 5);
}

INSTANTIATE_TEST_SUITE_P(Ways, MoveCutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Remove" : "Move"; });

enum class Fault { NoSpaceFromThenOn, QuotaFromThenOn, WriteError, SyncError };

struct FaultRow {
  Fault fault;
  double at;  // where among the writer's writes (or syncs) the N-th falls, 0..1
};

void PrintTo(const FaultRow& row, std::ostream* out) {
  const char* names[] = {"ENOSPC from", "EDQUOT from", "EIO write", "EIO sync"};
  *out << names[int(row.fault)] << " at " << row.at;
}

class FailureTest : public DurabilityTest, public ::testing::WithParamInterface<FaultRow> {};

// How many writes and syncs the writer makes when nothing fails.
std::pair<size_t, size_t> Counted(const std::string& folder) {
  EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
  FaultFileIo io(folder);
  EXPECT_EQ(CreateDataBaseFile(DataBasePath(folder)), S_OK);
  const size_t writes = io.WritesSeen(), syncs = io.SyncsSeen();
  Writer writer(DataBasePath(folder));
  EXPECT_EQ(writer.Open(), S_OK);
  for (const Scope& scope : kScopes) EXPECT_EQ(writer.Run(scope, nullptr), S_OK);
  // The faults fall among the scopes' own writes and syncs, not those of closing.
  const std::pair<size_t, size_t> counted{io.WritesSeen() - writes, io.SyncsSeen() - syncs};
  writer.Close();
  return counted;
}

TEST_P(FailureTest, NoFailureIsAcknowledgedAndTheFileWorksAgain) {
  const auto [writes, syncs] = Counted(m_root / "count");
  const FaultRow row = GetParam();
  const std::string folder = m_root / "faulty";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  std::vector<bool> acknowledged;
  std::vector<DWORD> widths;
  FaultFileIo io(folder);
  ASSERT_EQ(CreateDataBaseFile(DataBasePath(folder)), S_OK);
  const size_t total = row.fault == Fault::SyncError ? syncs : writes;
  const size_t nth = 1 + size_t(row.at * double(total - 1));
  if (row.fault == Fault::SyncError) io.FailSync(nth);
  else if (row.fault == Fault::WriteError) io.FailWrite(nth, EIO, FaultFileIo::Repeat::Once);
  else io.FailWrite(nth, row.fault == Fault::QuotaFromThenOn ? EDQUOT : ENOSPC, FaultFileIo::Repeat::FromThenOn);
  {
    Writer writer(DataBasePath(folder));
    if (SUCCEEDED(writer.Open())) {
      for (const Scope& scope : kScopes) acknowledged.push_back(SUCCEEDED(writer.Run(scope, &widths)));
    }
    io.Disarm();
    // Once the fault is gone, the same writer works again.
    if (!acknowledged.empty()) {
      EXPECT_EQ(writer.Probe("after"), "");
    }
  }
  EXPECT_TRUE(io.Fired());
  Expected expected = ExpectedAfter(acknowledged, widths);
  if (!acknowledged.empty()) expected.accounts.insert("after");
  expected.maybeAccounts.insert("after");
  Writer reader(DataBasePath(folder));
  ASSERT_EQ(reader.Open(), S_OK);
  EXPECT_EQ(reader.Check(expected), "");
  EXPECT_EQ(reader.Probe("probe"), "");
}

std::vector<FaultRow> FaultRows() {
  std::vector<FaultRow> rows;
  for (Fault fault : {Fault::NoSpaceFromThenOn, Fault::WriteError, Fault::SyncError})
    for (double at : {0.0, 0.02, 0.1, 0.25, 0.4, 0.55, 0.7, 0.85, 0.97, 1.0}) rows.push_back({fault, at});
  // A used-up quota is a full disk to the writer.
  for (double at : {0.1, 0.55, 1.0}) rows.push_back({Fault::QuotaFromThenOn, at});
  return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, FailureTest, ::testing::ValuesIn(FaultRows()));

// The mode of a new database file is set through the file seam: when that fails, the
// creation fails and leaves no file behind.
TEST_F(DurabilityTest, ACreationWhoseModeCannotBeSetLeavesNoFile) {
  class FailingChmod final : public testing_support::PassThroughIo {
   public:
    int Chmod(int, mode_t) override {
      ++failed;
      errno = EIO;
      return -1;
    }
    int failed = 0;
  } io;
  const std::string folder = m_root / "created";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  platform::SetIoForTest(&io);
  const HRESULT hr = CreateDataBaseFile(DataBasePath(folder));
  platform::SetIoForTest(nullptr);
  EXPECT_GT(io.failed, 0);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
