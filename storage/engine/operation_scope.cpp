/*
 * Keeps per-thread operation numbers and nesting depths, and a per-thread list of deferred writers
 * that is written back when the outermost operation scope closes outside every lock scope, when a
 * lock scope is left, when a break begins, or when the thread ends.
 */
#include "storage/engine/operation_scope.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

// NewOperation adds before returning, so numbers start at 1 and 0 can mean outside every scope.
std::atomic<uint64_t> g_lastOperation{0};
thread_local uint64_t t_operation = 0;
thread_local DWORD t_depth = 0;
thread_local DWORD t_lockDepth = 0;

// The thread's deferred writers, written back when the thread ends at the latest.
class CDeferredList {
 public:
  ~CDeferredList() { Run(); }
  void Add(IDeferredWrites* writes) {
    // A writer already listed is not added twice, so each run writes it back and releases it once.
    if (std::find(m_items.begin(), m_items.end(), writes) != m_items.end()) return;
    try {
      m_items.push_back(writes);
    } catch (...) {
      // Never AddRef'd here, so Run never releases it.
      writes->WriteBack();  // cannot be remembered: written at once instead
      return;
    }
    writes->AddRef();
  }
  void Run() {
    // WriteBack may defer more writers; swapping the list out first lets those land in the fresh
    // list, and the loop goes on until none remain.
    while (!m_items.empty()) {
      std::vector<IDeferredWrites*> items;
      items.swap(m_items);
      for (IDeferredWrites* writes : items) {
        writes->WriteBack();
        writes->Release();
      }
    }
  }

 private:
  std::vector<IDeferredWrites*> m_items;
};

thread_local CDeferredList t_deferred;

uint64_t NewOperation() { return g_lastOperation.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

COperationScope::COperationScope() {
  if (t_depth++ == 0) t_operation = NewOperation();
}

COperationScope::~COperationScope() {
  if (--t_depth == 0) {
    t_operation = 0;
    // While a lock scope is still open the writes wait; CLockScope::Leave runs them.
    if (t_lockDepth == 0) t_deferred.Run();
  }
}

uint64_t COperationScope::Current() { return t_operation; }

COperationBreak::COperationBreak() : m_depth(t_depth) {
  t_deferred.Run();
  // Zeroed so Current() is 0 and Holding() reflects only lock scopes while outside code runs.
  t_depth = 0;
  t_operation = 0;
}

COperationBreak::~COperationBreak() {
  t_depth = m_depth;
  t_operation = m_depth > 0 ? NewOperation() : 0;
}

void CWriteBack::Defer(IDeferredWrites* writes) {
  if (writes) t_deferred.Add(writes);
}

void CWriteBack::Run() { t_deferred.Run(); }

bool CWriteBack::Holding() { return t_depth > 0 || t_lockDepth > 0; }

void CLockScope::Enter() { ++t_lockDepth; }

void CLockScope::Leave() {
  if (t_lockDepth > 0) --t_lockDepth;
  t_deferred.Run();
}
