#include "storage/engine/base/operation_scope.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>
#include <string>
#include <vector>

namespace {

std::atomic<uint64_t> g_lastOperation{0};
thread_local uint64_t t_operation = 0;
thread_local DWORD t_depth = 0;
thread_local DWORD t_lockDepth = 0;
thread_local uint64_t t_lockEntries = 0;
// The guards of the thread's holds, innermost last; none are told (broken) from a hold
// whose guard could not be kept until every hold has ended.
thread_local std::vector<std::u16string> t_guards;
thread_local bool t_guardsBroken = false;
thread_local DWORD t_fileWideDepth = 0;
thread_local bool t_committing = true;
thread_local bool t_durable = false;

// The thread's deferred writers, written back when the thread ends at the latest.
class CDeferredList {
 public:
  ~CDeferredList() { Run(true); }
  // `reference`: take a reference of our own (false: the caller hands its reference over).
  void Add(IDeferredWrites* writes, bool reference = true) {
    if (std::find(m_items.begin(), m_items.end(), writes) != m_items.end()) {
      if (!reference) writes->Release();
      return;
    }
    try {
      m_items.push_back(writes);
    } catch (...) {
      writes->WriteBack();  // cannot be remembered: written at once instead
      if (!reference) writes->Release();
      return;
    }
    if (reference) writes->AddRef();
  }
  // The layers above write back first, into blocks; the writers that commit last go
  // when nothing else is left, so that one commit holds the whole scope. A spill keeps
  // them deferred: their transactions stay open until the scope ends. The first failure
  // of a writer is the result.
  HRESULT Run(bool commit) {
    // A writer's own operation ending inside the loop leaves what it deferred to the loop.
    if (m_running) return S_OK;
    HRESULT result = S_OK;
    auto keep = [&result](HRESULT hr) {
      if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    };
    m_running = true;
    const bool outer = t_committing;
    t_committing = commit;
    std::vector<IDeferredWrites*> last;
    for (;;) {
      while (!m_items.empty()) {
        std::vector<IDeferredWrites*> items;
        items.swap(m_items);
        for (IDeferredWrites* writes : items) {
          if (!writes->CommitsLast()) {
            keep(writes->WriteBack());
            writes->Release();
          } else if (std::find(last.begin(), last.end(), writes) == last.end()) {
            last.push_back(writes);
          } else {
            writes->Release();
          }
        }
      }
      if (last.empty()) break;
      for (IDeferredWrites* writes : last) keep(writes->WriteBack());
      if (!commit) {
        for (IDeferredWrites* writes : last) Add(writes, false);
        break;
      }
      for (IDeferredWrites* writes : last) writes->Release();
      last.clear();
      if (m_items.empty()) break;
    }
    t_committing = outer;
    if (commit) t_durable = false;
    m_running = false;
    return result;
  }

 private:
  std::vector<IDeferredWrites*> m_items;
  bool m_running = false;
};

thread_local CDeferredList t_deferred;

// Each thread takes numbers from a run of its own, so that an operation costs no atomic
// instruction; the runs come from the process-wide count and never overlap.
constexpr uint64_t kOperationRun = 1u << 16;
thread_local uint64_t t_nextOperation = 0;
thread_local uint64_t t_runEnd = 0;

uint64_t NewOperation() {
  if (t_nextOperation == t_runEnd) {
    t_nextOperation = g_lastOperation.fetch_add(kOperationRun, std::memory_order_relaxed) + 1;
    t_runEnd = t_nextOperation + kOperationRun;
  }
  return t_nextOperation++;
}

}  // namespace

COperationScope::COperationScope() {
  if (t_depth++ == 0) t_operation = NewOperation();
}

COperationScope::~COperationScope() {
  assert(t_depth > 0);
  if (--t_depth == 0) {
    t_operation = 0;
    if (t_lockDepth == 0) t_deferred.Run(true);
  }
}

uint64_t COperationScope::Current() { return t_operation; }

COperationBreak::COperationBreak() : m_depth(t_depth) {
  t_deferred.Run(false);
  t_depth = 0;
  t_operation = 0;
}

COperationBreak::~COperationBreak() {
  assert(t_depth == 0);  // the code called out closed every scope it opened
  t_depth = m_depth;
  t_operation = m_depth > 0 ? NewOperation() : 0;
}

void CWriteBack::Defer(IDeferredWrites* writes) {
  if (writes) t_deferred.Add(writes);
}

HRESULT CWriteBack::Run() { return t_deferred.Run(true); }

void CWriteBack::Spill() { t_deferred.Run(false); }

bool CWriteBack::Committing() { return t_committing; }

void CWriteBack::MarkDurable() { t_durable = true; }

bool CWriteBack::Durable() { return t_durable; }

bool CWriteBack::Holding() { return (t_depth > 0 || t_lockDepth > 0) && t_fileWideDepth == 0; }

bool CWriteBack::InLockScope() { return t_lockDepth > 0; }

void CWriteBack::EnterFileWide() { ++t_fileWideDepth; }

void CWriteBack::LeaveFileWide() {
  assert(t_fileWideDepth > 0);
  if (t_fileWideDepth > 0) --t_fileWideDepth;
}

void CLockScope::Enter(std::u16string_view guard) {
  ++t_lockDepth;
  ++t_lockEntries;
  if (t_guardsBroken) return;
  try {
    t_guards.emplace_back(guard);
  } catch (const std::bad_alloc&) {
    t_guardsBroken = true;
  }
}

std::u16string_view CLockScope::Guard() {
  return t_guardsBroken || t_guards.empty() ? std::u16string_view() : std::u16string_view(t_guards.back());
}

bool CLockScope::Holds(std::u16string_view guard) {
  return !guard.empty() && !t_guardsBroken && std::find(t_guards.begin(), t_guards.end(), guard) != t_guards.end();
}

uint64_t CLockScope::OutermostEntry() { return t_lockDepth == 1 ? t_lockEntries : 0; }

HRESULT CLockScope::Leave() {
  assert(t_lockDepth > 0);  // a Leave without its Enter would end another hold's scope
  if (t_lockDepth > 0) --t_lockDepth;
  // The hold's transaction commits while its guard is still named: the mutex is held.
  const HRESULT hr = t_deferred.Run(true);
  if (!t_guardsBroken && !t_guards.empty()) t_guards.pop_back();
  if (t_lockDepth == 0) {
    t_guards.clear();
    t_guardsBroken = false;
  }
  return hr;
}
