// COperationScope: marks one operation of the storage engine on the calling thread.
//
// Scopes nest; the outermost one is the operation. Every operation gets a number never
// used before in the process, so a cache that remembers the number it was filled under
// can tell whether it still belongs to the running operation. The callers hold the
// account or manager mutex around each operation, so no other process changes the file
// while it runs: what an operation has read stays true until it ends, and no longer.
// Every public operation of an engine layer opens a scope, so one call from above (a
// record read, an append) is one operation however many layers it passes through.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

class COperationScope {
 public:
  COperationScope();
  ~COperationScope();
  COperationScope(const COperationScope&) = delete;
  COperationScope& operator=(const COperationScope&) = delete;

  // The number of the operation running on this thread; 0 outside every scope.
  static uint64_t Current();
};

// COperationBreak: hands control to code outside the engine (an enumeration callback)
// in the middle of an operation. That code may change the file through other objects,
// so while it runs no operation is open, and afterwards the operation goes on under a
// new number: nothing cached before the break is trusted after it.
class COperationBreak {
 public:
  COperationBreak();
  ~COperationBreak();
  COperationBreak(const COperationBreak&) = delete;
  COperationBreak& operator=(const COperationBreak&) = delete;

 private:
  DWORD m_depth;
};
