// The account lock's wait sign over a scripted storage, with the account's named mutex held
// or not by another thread: what the sink is told, around which calls, and what comes back.
#include "account/storage_lock_wait.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/vocabulary/storage_object_names.h"
#include "platform/base/wstr.h"
#include "platform/kobj/named_mutex.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"
#include "tests/support/stack_storage.h"

namespace {

using Calls = std::vector<std::string>;
// The one account name both sides use: ScriptedStorage::GetName reports it, and OtherHolder passes
// it to AccountMutexObjectName to open its mutex.
constexpr char16_t kAccount[] = u"wait@example.cn";

// Logs the sink's reports and the storage's calls in one order.
struct Log : IStorageWaitSink {
  // The sink's reports and ScriptedStorage's Lock and Unlock all append here, so one vector checks
  // how they interleave. Tests clear it between cases.
  Calls calls;
  void StorageWaitBegins() override { calls.push_back("wait begins"); }
  void StorageWaitEnds() override { calls.push_back("wait ends"); }
};

// An account storage that answers Lock and Unlock as scripted; it lives on the test's stack.
class ScriptedStorage final : public testing_support::StackStorage {
 public:
  explicit ScriptedStorage(Log& log) : m_log(log) {}
  // What the next Lock returns. Tests set it before each Lock; Unlock always answers S_OK.
  HRESULT lockResult = S_OK;

  HRESULT Lock(StorageLockMode mode) override {
    // The mode is logged as its DWORD value, so the expectations read kRead as "lock 1", kWrite as
    // "lock 6" and kReload as "lock 4".
    m_log.calls.push_back("lock " + std::to_string(static_cast<DWORD>(mode)));
    return lockResult;
  }
  HRESULT Unlock(StorageLockMode mode) override {
    m_log.calls.push_back("unlock " + std::to_string(static_cast<DWORD>(mode)));
    return S_OK;
  }
  // Returns a fresh copy of kAccount, with capacity set to its length in char16_t units, not
  // counting the terminator. E_OUTOFMEMORY is returned when the copy comes back null.
  HRESULT GetName(WCHAR** buffer, DWORD* capacity) override {
    *buffer = platform::WStrDup(std::u16string_view(kAccount));
    *capacity = DWORD(std::u16string_view(kAccount).size());
    return *buffer ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // A reference, so the Log must outlive this object. The fixture keeps that rule by declaring
  // m_log before m_storage.
  Log& m_log;
};

// Another holder of the account's mutex: a thread that takes it and keeps it until the
// object ends.
class OtherHolder {
 public:
  OtherHolder() {
    // The thread opens the mutex by the account's name and takes it. It arrives at the gate only
    // after Lock reports WAIT_OBJECT_0, and it releases the mutex on the same thread that took it.
    m_thread = std::thread([this] {
      auto mutex = platform::NamedMutex::OpenOrCreate(AccountMutexObjectName(kAccount));
      if (mutex && mutex->Lock() == platform::WAIT_OBJECT_0) {
        m_gate.Arrive();
        mutex->Unlock();
      }
    });
    // Holding() returns whatever WaitArrived gives here. Because the thread never arrives when the
    // open or the take fails, tests can stop on ASSERT_TRUE instead of running without a holder.
    m_holding = m_gate.WaitArrived();
  }
  ~OtherHolder() {
    // The gate is opened first so that the holder thread can go on to Unlock and return, which
    // join then waits for.
    m_gate.Open();
    m_thread.join();
  }
  bool Holding() const { return m_holding; }

 private:
  testing_support::Gate m_gate;
  std::thread m_thread;
  bool m_holding = false;
};

class StorageLockWaitTest : public testing::Test {
 protected:
  testing_support::TempRoot m_root;
  Log m_log;
  ScriptedStorage m_storage{m_log};
  // m_wait reports to the same Log that m_storage writes, which is why m_log is declared before
  // both.
  CStorageLockWait m_wait{&m_log};
};

TEST_F(StorageLockWaitTest, AWaitForAnotherHolderIsToldAroundTheLockWhateverItAnswers) {
  const struct {
    const char* name;
    bool held;
    StorageLockMode mode;
    HRESULT result;
    Calls calls;
  } cases[] = {
      {"free", false, StorageLockMode::kRead, S_OK, {"lock 1"}},
      {"free, failing", false, StorageLockMode::kWrite, E_FAIL, {"lock 6"}},
      {"held", true, StorageLockMode::kRead, S_OK, {"wait begins", "lock 1", "wait ends"}},
      {"held, failing", true, StorageLockMode::kWrite, E_FAIL, {"wait begins", "lock 6", "wait ends"}},
      {"held, moved", true, StorageLockMode::kReload, E_DATABASE_MOVED, {"wait begins", "lock 4", "wait ends"}},
  };
  // Each case builds its holder inside the loop body, so the unique_ptr ends the holder, and frees
  // the mutex, before the next case starts.
  for (const auto& c : cases) {
    m_log.calls.clear();
    std::unique_ptr<OtherHolder> holder;
    if (c.held) {
      holder = std::make_unique<OtherHolder>();
      ASSERT_TRUE(holder->Holding()) << c.name;
    }
    m_storage.lockResult = c.result;
    EXPECT_EQ(m_wait.Lock(&m_storage, c.mode), c.result) << c.name;
    EXPECT_EQ(m_log.calls, c.calls) << c.name;
    // Unlock is called only after a successful Lock. Its "unlock" entry is appended after the
    // calls have already been compared, so it stays out of the expectation.
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(m_wait.Unlock(&m_storage, c.mode), S_OK) << c.name;
    }
  }
}

// The outer kWrite take is a wait. The kRead nested inside it logs only "lock 1", with no reports.
// Once both are released, the next kRead is an outer take again and is reported as a wait.
TEST_F(StorageLockWaitTest, ATakeNestedInThisThreadsHoldTellsNothing) {
  // The look sees the other holder throughout; only the outer takes can be waits.
  OtherHolder holder;
  ASSERT_TRUE(holder.Holding());
  ASSERT_EQ(m_wait.Lock(&m_storage, StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(m_wait.Lock(&m_storage, StorageLockMode::kRead), S_OK);
  ASSERT_EQ(m_wait.Unlock(&m_storage, StorageLockMode::kRead), S_OK);
  ASSERT_EQ(m_wait.Unlock(&m_storage, StorageLockMode::kWrite), S_OK);
  ASSERT_EQ(m_wait.Lock(&m_storage, StorageLockMode::kRead), S_OK);
  ASSERT_EQ(m_wait.Unlock(&m_storage, StorageLockMode::kRead), S_OK);
  EXPECT_EQ(m_log.calls, (Calls{"wait begins", "lock 6", "wait ends", "lock 1", "unlock 1", "unlock 6", "wait begins",
                                "lock 1", "wait ends", "unlock 1"}));
}

// While this thread holds through m_wait, a second thread's take through the same object is still
// reported as a wait. The second thread's "unlock 1" comes before the main thread's.
TEST_F(StorageLockWaitTest, AnotherThreadsHoldThroughTheSameObjectIsAWait) {
  OtherHolder holder;
  ASSERT_TRUE(holder.Holding());
  ASSERT_EQ(m_wait.Lock(&m_storage, StorageLockMode::kRead), S_OK);
  std::thread([&] {
    EXPECT_EQ(m_wait.Lock(&m_storage, StorageLockMode::kRead), S_OK);
    EXPECT_EQ(m_wait.Unlock(&m_storage, StorageLockMode::kRead), S_OK);
  }).join();
  ASSERT_EQ(m_wait.Unlock(&m_storage, StorageLockMode::kRead), S_OK);
  EXPECT_EQ(m_log.calls, (Calls{"wait begins", "lock 1", "wait ends", "wait begins", "lock 1", "wait ends",
                                "unlock 1", "unlock 1"}));
}

TEST_F(StorageLockWaitTest, NoStorageAnswersAsTheDocumentsDid) {
  // A null storage answers E_FAIL for both calls, and the sink hears nothing.
  EXPECT_EQ(m_wait.Lock(nullptr, StorageLockMode::kRead), E_FAIL);
  EXPECT_EQ(m_wait.Unlock(nullptr, StorageLockMode::kRead), E_FAIL);
  EXPECT_TRUE(m_log.calls.empty());
}

}  // namespace
