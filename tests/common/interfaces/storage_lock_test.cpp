// The storage guard, the setting helper and RaiseStorageEvent over a scripted storage:
// which calls reach the storage, in which order, and what the caller gets back.
#include "common/interfaces/storage_lock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/interfaces/raise_storage_event.h"
#include "common/settings/auto_update_setting.h"
#include "platform/base/convert.h"
#include "tests/support/stack_storage.h"

namespace {

using Calls = std::vector<std::string>;

// An account storage that answers Lock, Unlock, GetSetting and Dispatch as scripted and
// logs them ("lock 6", "unlock 6", "setting", "dispatch NAME"). It lives on the test's
// stack: its reference count is not kept.
class ScriptedStorage final : public testing_support::StackStorage {
 public:
  // The answers Lock, Unlock and Dispatch return; each call is logged first, whatever the answer.
  HRESULT lockResult = S_OK;
  HRESULT unlockResult = S_OK;
  HRESULT dispatchResult = S_OK;
  // When false, or for any id other than the account setting, GetSetting answers FALSE and leaves
  // the out pointer untouched.
  bool hasSetting = true;
  Calls calls;
  // The ComPtr holds the reference from new; each GetSetting adds one more for its caller.
  platform::ComPtr<CAutoUpdateSetting> document = platform::ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);

  HRESULT Dispatch(IEvent* event) override {
    calls.push_back("dispatch " + platform::Utf16ToUtf8(event->GetName()));
    return dispatchResult;
  }
  HRESULT Lock(StorageLockMode mode) override {
    calls.push_back("lock " + std::to_string(static_cast<DWORD>(mode)));
    return lockResult;
  }
  HRESULT Unlock(StorageLockMode mode) override {
    calls.push_back("unlock " + std::to_string(static_cast<DWORD>(mode)));
    return unlockResult;
  }
  BOOL GetSetting(DWORD id, ISmartStore** setting, DWORD) override {
    calls.push_back("setting");
    if (!hasSetting || id != SERVICE_STORAGE_SETTING_ACCOUNT) return FALSE;
    // The caller owns the reference it is given and releases it, so the ComPtr's own reference
    // must be left in place.
    document->AddRef();
    *setting = document.Get();
    return TRUE;
  }
};

// A program's document, whose storage lock goes by other names.
struct DocumentPort {
  Calls calls;
  // Logs the mode as the same flags the storage logs, so a guard over a document and a guard over
  // a storage can be compared by their call lists.
  HRESULT LockStorage(StorageLockMode mode) {
    calls.push_back("lock " + std::to_string(static_cast<DWORD>(mode)));
    return S_OK;
  }
  HRESULT UnlockStorage(StorageLockMode mode) {
    calls.push_back("unlock " + std::to_string(static_cast<DWORD>(mode)));
    return S_OK;
  }
};

// A scope ends in Commit, which unlocks with the mode taken and answers with Unlock's
// result; a scope left without it unlocks without the flush and claims nothing.
TEST(StorageLockGuardTest, ReleasesOnceWhatLockGaveAndNothingElse) {
  // How each case leaves the guard: by scope, by Commit, by Release, or by CommitAfter with a work
  // result that succeeds (S_FALSE) or fails (E_INVALIDARG).
  enum class End { kScope, kCommit, kRelease, kCommitAfterWork, kCommitAfterFailedWork };
  const struct {
    const char* name;
    StorageLockMode mode;
    HRESULT lockResult;
    End end;
    bool locked;
    HRESULT endResult;
    Calls calls;
  } cases[] = {
      {"left without commit", StorageLockMode::kWrite, S_OK, End::kScope, true, S_OK, {"lock 6", "unlock 4"}},
      {"flush alone left without commit", StorageLockMode::kFlush, S_OK, End::kScope, true, S_OK,
       {"lock 2", "unlock 1"}},
      {"reader left", StorageLockMode::kRead, S_OK, End::kScope, true, S_OK, {"lock 1", "unlock 1"}},
      {"success code other than S_OK", StorageLockMode::kWrite, S_FALSE, End::kScope, true, S_OK,
       {"lock 6", "unlock 4"}},
      {"failed lock", StorageLockMode::kWrite, E_ACCESSDENIED, End::kScope, false, S_OK, {"lock 6"}},
      {"commit refused", StorageLockMode::kWrite, S_OK, End::kCommit, true, E_FAIL, {"lock 6", "unlock 6"}},
      {"released", StorageLockMode::kWrite, S_OK, End::kRelease, true, S_OK, {"lock 6", "unlock 4"}},
      {"failed lock committed", StorageLockMode::kWrite, E_FAIL, End::kCommit, false, S_OK, {"lock 6"}},
      {"work done, commit refused", StorageLockMode::kWrite, S_OK, End::kCommitAfterWork, true, E_FAIL,
       {"lock 6", "unlock 6"}},
      {"work failed first", StorageLockMode::kWrite, S_OK, End::kCommitAfterFailedWork, true, E_INVALIDARG,
       {"lock 6", "unlock 6"}},
  };
  // Reading the rows: a write lock (6) left by scope or Release unlocks with 4, the mode without
  // the flush bit 2, and kFlush (2) alone unlocks with 1. A failed lock logs only the lock, and
  // S_FALSE still counts as locked.
  for (const auto& c : cases) {
    ScriptedStorage storage;
    storage.lockResult = c.lockResult;
    storage.unlockResult = E_FAIL;  // seen only through a commit
    {
      CStorageLockGuard lock(static_cast<IServiceStorage*>(&storage), c.mode);
      EXPECT_EQ(lock.Result(), c.lockResult) << c.name;
      EXPECT_EQ(lock.Locked(), c.locked) << c.name;
      HRESULT ended = S_OK;
      switch (c.end) {
        case End::kScope:
          break;
        case End::kCommit:
          // Commit unlocks with the full mode, here 6, and answers with Unlock's E_FAIL.
          ended = lock.Commit();
          break;
        case End::kRelease:
          lock.Release();
          break;
        case End::kCommitAfterWork:
          // After successful work CommitAfter answers with the unlock's result. After failed work
          // it still unlocks with the full mode but answers with the work's failure.
          ended = lock.CommitAfter(S_FALSE);
          break;
        case End::kCommitAfterFailedWork:
          ended = lock.CommitAfter(E_INVALIDARG);
          break;
      }
      EXPECT_EQ(ended, c.endResult) << c.name;
      // After any explicit end the guard holds nothing, so a second Commit answers S_OK and never
      // reaches the storage; the call list shows no second unlock.
      if (c.end != End::kScope) {
        EXPECT_FALSE(lock.Locked()) << c.name;
        EXPECT_EQ(lock.Commit(), S_OK) << c.name;  // nothing left to release
      }
    }
    // Checked after the block closes, so the destructor's unlock, if any, is in the list.
    EXPECT_EQ(storage.calls, c.calls) << c.name;
  }
}

TEST(StorageLockGuardTest, NullStorageLocksNothingAndDocumentsLockThroughTheirOwnCalls) {
  {
    // A null storage is a failed lock with E_FAIL, and its end calls nothing.
    CStorageLockGuard lock(static_cast<IServiceStorage*>(nullptr), StorageLockMode::kRead);
    EXPECT_EQ(lock.Result(), E_FAIL);
    EXPECT_FALSE(lock.Locked());
  }
  DocumentPort document;
  { CStorageLockGuard lock(&document, StorageLockMode::kRead); }
  // Over a document the guard calls LockStorage and UnlockStorage instead of Lock and Unlock; a
  // read lock left by scope unlocks with the same 1.
  EXPECT_EQ(document.calls, (Calls{"lock 1", "unlock 1"}));
}

// Setting() asks the storage when called; without the lock only where the caller takes the
// document unlocked. Both forms are asked in turn.
TEST(StorageLockGuardTest, SettingIsTheDocumentOrItsAdaptorTakenUnderTheLock) {
  // Eight combinations. The storage is asked when the lock succeeded, or when it failed but the
  // caller chose kUnlockedDocument. Otherwise Setting returns null and GetSetting is never called.
  for (const HRESULT lockResult : {S_OK, E_ACCESSDENIED}) {
    for (const FailedLock failed : {FailedLock::kNoSetting, FailedLock::kUnlockedDocument}) {
      for (const bool hasSetting : {true, false}) {
        const std::string name = std::to_string(lockResult) +
                                 (failed == FailedLock::kUnlockedDocument ? " unlocked" : "") +
                                 (hasSetting ? " with" : " without") + " a document";
        ScriptedStorage storage;
        storage.lockResult = lockResult;
        storage.hasSetting = hasSetting;
        CStorageLockGuard lock(static_cast<IServiceStorage*>(&storage), StorageLockMode::kWrite);
        const bool asked = SUCCEEDED(lockResult) || failed == FailedLock::kUnlockedDocument;
        // Each Setting call asks the storage again; it does not keep the first answer, so two
        // calls log "setting" twice.
        const platform::ComPtr<ISmartStore> document = lock.Setting(failed);
        EXPECT_EQ(document.Get(), asked && hasSetting ? storage.document.Get() : nullptr) << name;
        // The adaptor form wraps the same document in a CLocalSmartStore; it is non-null just when
        // a document came back.
        const platform::ComPtr<CLocalSmartStore> adaptor = lock.Setting<CLocalSmartStore>(failed);
        EXPECT_EQ(static_cast<bool>(adaptor), asked && hasSetting) << name;
        EXPECT_EQ(storage.calls, asked ? (Calls{"lock 6", "setting", "setting"}) : (Calls{"lock 6"})) << name;
      }
    }
  }
  // With no storage nothing is asked, even with kUnlockedDocument.
  CStorageLockGuard none(static_cast<IServiceStorage*>(nullptr), StorageLockMode::kRead);
  EXPECT_FALSE(none.Setting(FailedLock::kUnlockedDocument));
  EXPECT_FALSE(none.Setting<CLocalSmartStore>(FailedLock::kUnlockedDocument));
}

TEST(WithAccountSettingTest, ResultsOfLockDocumentWorkAndWrite) {
  // The calls show each mode as the flags it crosses the library boundary as.
  const struct {
    const char* name;
    StorageLockMode mode;
    HRESULT lockResult;
    bool hasSetting;
    HRESULT useResult;
    HRESULT unlockResult;
    HRESULT expected;
    const char* calls;
  } cases[] = {
      {"read", StorageLockMode::kRead, S_OK, true, S_OK, S_OK, S_OK, "lock 1, setting, use, unlock 1"},
      {"lock fails", StorageLockMode::kRead, E_ACCESSDENIED, true, S_OK, S_OK, E_ACCESSDENIED, "lock 1"},
      {"no setting document: nothing to commit", StorageLockMode::kWrite, S_OK, false, S_OK, S_OK, E_FAIL,
       "lock 6, setting, unlock 4"},
      {"work fails", StorageLockMode::kWrite, S_OK, true, E_INVALIDARG, E_FAIL, E_INVALIDARG,
       "lock 6, setting, use, unlock 6"},
      {"write fails", StorageLockMode::kFlush, S_OK, true, S_OK, E_FAIL, E_FAIL, "lock 2, setting, use, unlock 2"},
      {"a reader's unlock is no write", StorageLockMode::kReload, S_OK, true, S_OK, E_FAIL, S_OK,
       "lock 4, setting, use, unlock 4"},
      {"work's success code kept", StorageLockMode::kWrite, S_OK, true, S_FALSE, S_OK, S_FALSE,
       "lock 6, setting, use, unlock 6"},
  };
  // Reading the rows: the result is the lock's failure, or E_FAIL for a missing document after an
  // unlock without the flush bit (4), or a failed work result, or a flushing unlock's failure. A
  // mode without the flush bit (kReload) ignores Unlock's answer, and a work success code such as
  // S_FALSE is kept over Unlock's S_OK.
  for (const auto& c : cases) {
    ScriptedStorage storage;
    storage.lockResult = c.lockResult;
    storage.unlockResult = c.unlockResult;
    storage.hasSetting = c.hasSetting;
    // The lambda runs only when a document came back, and it must get the storage's own document.
    const HRESULT hr = WithAccountSetting(&storage, c.mode, [&](ISmartStore* setting) {
      EXPECT_EQ(setting, static_cast<ISmartStore*>(storage.document.Get())) << c.name;
      storage.calls.push_back("use");
      return c.useResult;
    });
    EXPECT_EQ(hr, c.expected) << c.name;
    std::string calls;
    // Joins the log with commas so it can be compared with the row's string.
    for (const std::string& call : storage.calls) calls += (calls.empty() ? "" : ", ") + call;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// The modes are the flags the storage library reads: 0x2 writes the file on unlock, 0x4
// reloads on lock.
TEST(StorageLockModeTest, EachModeIsTheFlagsItStandsFor) {
  // The mode must be DWORD-sized to pass to the library as its flag word.
  static_assert(sizeof(StorageLockMode) == sizeof(DWORD));
  const struct {
    StorageLockMode mode;
    DWORD flags;
    bool flushes;
    bool reloads;
  } cases[] = {
      {StorageLockMode::kRead, 1, false, false},
      {StorageLockMode::kFlush, 2, true, false},
      {StorageLockMode::kReload, 4, false, true},
      {StorageLockMode::kWrite, 6, true, true},
  };
  for (const auto& c : cases) {
    // kWrite is 6, which is 2 | 4: it both reloads on lock and writes on unlock.
    EXPECT_EQ(static_cast<DWORD>(c.mode), c.flags);
    EXPECT_EQ(LockFlushes(c.mode), c.flushes) << c.flags;
    EXPECT_EQ(LockReloads(c.mode), c.reloads) << c.flags;
  }
}

TEST(RaiseStorageEventTest, DispatchesTheNameAndAnswersWithDispatch) {
  // A null storage answers E_UNEXPECTED and dispatches nothing.
  EXPECT_EQ(RaiseStorageEvent(static_cast<IServiceStorage*>(nullptr), u"E"), E_UNEXPECTED);
  for (const HRESULT dispatched : {S_OK, E_OUTOFMEMORY}) {
    ScriptedStorage storage;
    storage.dispatchResult = dispatched;
    // The name reaches Dispatch as the event's name, and Dispatch's answer comes back unchanged,
    // success or E_OUTOFMEMORY.
    EXPECT_EQ(RaiseStorageEvent(&storage, u"Ping"), dispatched);
    EXPECT_EQ(storage.calls, (Calls{"dispatch Ping"}));
  }
}

}  // namespace
