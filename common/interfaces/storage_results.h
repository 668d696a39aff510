// What the storage library answers beyond the common HRESULTs.
#pragma once

#include "platform/base/types.h"

// The database file was moved or removed since this opener opened it (the HRESULT of the
// file-invalid error): nothing more is read from or written to it through this opener.
// The caller releases what it holds of it and opens the database again at its name.
inline constexpr HRESULT E_DATABASE_MOVED = static_cast<HRESULT>(0x800703EEu);

// CreateStorage: the calling user made as many accounts as one user may, or the database
// lists as many as it may (the HRESULT of the too-many-names error); nothing was added.
inline constexpr HRESULT E_TOO_MANY_ACCOUNTS = static_cast<HRESULT>(0x80070044u);
// The process has no descriptor left for an account's named objects (the HRESULT of the
// too-many-open-files error): the account was not opened.
inline constexpr HRESULT E_TOO_MANY_OPEN_FILES = static_cast<HRESULT>(0x80070004u);

// Unlock: the scope was not committed because the shared redo log is past its bound and
// another scope, which keeps it from being emptied, did not end within a bounded wait (the
// HRESULT of the time-out error); nothing of the scope was stored.
inline constexpr HRESULT E_STORAGE_LOG_BUSY = static_cast<HRESULT>(0x800705B4u);

// GetStorage with STORAGE_GET_TAKEN_AT_ONCE: another thread or process holds the account's
// mutex now (the HRESULT of the wait-timeout error); nothing was waited for and nothing is held.
inline constexpr HRESULT E_STORAGE_HELD = static_cast<HRESULT>(0x80070102u);
