// Walks of an account's record database that hold the account's lock one slice at a time,
// never across the whole walk, so that a program waiting for the lock waits for one slice
// at most. A slice takes the lock, opens the database again (a reload on lock replaces the
// tables when another process wrote the file), handles items until it has handled
// `records` of them or `time` has passed, writes what it changed when its mode flushes,
// and lets go; the walk then pauses for `pause`, so that a waiter takes the lock before
// the next slice does (the account's mutex is not handed over in turn).
//
// Between two slices other processes may change the database: records appended, deleted
// (the later ones move down) or sorted. A walk by position may then meet a record twice
// or miss one; each caller says what that costs it.
#pragma once

#include <chrono>
#include <functional>

#include "common/db/database.h"
#include "common/interfaces/service_storage_interface.h"

struct RECORD_SLICES {
  DWORD records = 2048;                    // items a slice handles at most
  std::chrono::milliseconds time{50};      // and for no longer than this (the item in hand is finished)
  std::chrono::milliseconds pause{1};      // between two slices
};

// A walk in one slice: every item under one hold of the lock.
inline constexpr RECORD_SLICES kWholeWalk{~DWORD(0), std::chrono::hours(24), std::chrono::milliseconds(0)};

// How many items the walk has, asked again at the start of every slice.
using RECORD_SLICE_COUNT = std::function<DWORD(IDataBase* database)>;
// One item, under the slice's lock: S_OK goes on, S_FALSE ends the walk, a failure ends it
// with that result.
using RECORD_SLICE_STEP = std::function<HRESULT(IDataBase* database, DWORD item)>;
// After each slice, its lock released: a failure ends the walk with that result.
using RECORD_SLICE_END = std::function<HRESULT()>;

// Runs `step` for the items 0, 1, ... while the item is below `count`, slice by slice,
// each slice under the account's lock taken with `mode`. S_OK once the items are done or
// a step ended the walk; S_FALSE when the account has no database of that kind; else the
// first failure: of Lock, of a step, of writing a slice (the database's Flush, the
// storage's, then Unlock: that slice's changes did not reach the file) or of `end`.
HRESULT WalkRecordsInSlices(IServiceStorage* storage, RECORD_KIND kind, StorageLockMode mode,
                            const RECORD_SLICES& slices, const RECORD_SLICE_COUNT& count,
                            const RECORD_SLICE_STEP& step, const RECORD_SLICE_END& end = {});

// The count of a walk over every record by position.
inline DWORD RecordCountOf(IDataBase* database) { return database->GetRecordCount(); }
