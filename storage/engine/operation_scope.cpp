#include "storage/engine/operation_scope.h"

#include <atomic>

namespace {

std::atomic<uint64_t> g_lastOperation{0};
thread_local uint64_t t_operation = 0;
thread_local DWORD t_depth = 0;

uint64_t NewOperation() { return g_lastOperation.fetch_add(1, std::memory_order_relaxed) + 1; }

}  // namespace

COperationScope::COperationScope() {
  if (t_depth++ == 0) t_operation = NewOperation();
}

COperationScope::~COperationScope() {
  if (--t_depth == 0) t_operation = 0;
}

uint64_t COperationScope::Current() { return t_operation; }

COperationBreak::COperationBreak() : m_depth(t_depth) {
  t_depth = 0;
  t_operation = 0;
}

COperationBreak::~COperationBreak() {
  t_depth = m_depth;
  t_operation = m_depth > 0 ? NewOperation() : 0;
}
