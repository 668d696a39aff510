/*
 * Runs a walk as a series of locked slices. WalkRecordsInSlices keeps the item cursor across
 * slices and pauses between them. RunSlice locks, reopens the database, steps items within the
 * slice's limits, flushes when the mode asks, and unlocks.
 */
#include "service_provider/commands/record_slices.h"

#include <thread>

#include "common/interfaces/storage_lock.h"

using platform::ComPtr;

namespace {

using Clock = std::chrono::steady_clock;

enum class SliceEnd { kMore, kDone };

// One slice from `*item` on; moves `*item` past what it handled.
HRESULT RunSlice(IServiceStorage* storage, RECORD_KIND kind, StorageLockMode mode, const RECORD_SLICES& slices,
                 const RECORD_SLICE_COUNT& count, const RECORD_SLICE_STEP& step, DWORD* item, SliceEnd* end) {
  CStorageLockGuard lock(storage, mode);
  if (!lock.Locked()) return lock.Result();
  HRESULT hr = S_OK;
  {
    ComPtr<IDataBase> database;  // released before the lock
    if (!storage->GetDataBase(kind, RECORD_DATABASE_INDEX, database.Put(), 0) || !database) {
      *end = SliceEnd::kDone;
      return S_FALSE;
    }
    // The count is asked anew in each slice, so records appended or removed between slices change
    // where the walk stops.
    const DWORD items = count(database.Get());
    const Clock::time_point until = Clock::now() + slices.time;
    *end = SliceEnd::kMore;
    for (DWORD handled = 0; *item < items; ++handled) {
      // Time is tested only after at least one item, so every slice handles at least one item even
      // when its time has already run out.
      if (handled == slices.records || (handled && Clock::now() >= until)) break;
      hr = step(database.Get(), (*item)++);
      if (hr != S_OK) {
        *end = SliceEnd::kDone;
        break;
      }
    }
    if (*item >= items) *end = SliceEnd::kDone;
    // A step's S_FALSE ends the walk but counts as success, so the slice still flushes and the
    // walk returns S_OK.
    if (hr == S_FALSE) hr = S_OK;
    if (SUCCEEDED(hr) && LockFlushes(mode)) hr = database->Flush();
    if (SUCCEEDED(hr) && LockFlushes(mode)) hr = storage->Flush();
  }
  const HRESULT unlocked = lock.Commit();
  return FAILED(hr) ? hr : unlocked;
}

}  // namespace

HRESULT WalkRecordsInSlices(IServiceStorage* storage, RECORD_KIND kind, StorageLockMode mode,
                            const RECORD_SLICES& slices, const RECORD_SLICE_COUNT& count,
                            const RECORD_SLICE_STEP& step, const RECORD_SLICE_END& end) {
  if (!storage || !count || !step) return E_INVALIDARG;
  DWORD item = 0;
  for (bool first = true;; first = false) {
    if (!first) std::this_thread::sleep_for(slices.pause);
    SliceEnd sliceEnd = SliceEnd::kMore;
    HRESULT hr = RunSlice(storage, kind, mode, slices, count, step, &item, &sliceEnd);
    // Here S_FALSE can only mean a missing database, because RunSlice turns a step's S_FALSE into
    // S_OK; end is not called then.
    if (hr == S_FALSE) return S_FALSE;
    if (SUCCEEDED(hr) && end) hr = end();
    if (FAILED(hr)) return hr;
    if (sliceEnd == SliceEnd::kDone) return S_OK;
  }
}
