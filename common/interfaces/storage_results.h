// What the storage library answers beyond the common HRESULTs.
#pragma once

#include "platform/base/types.h"

// The database file was moved or removed since this opener opened it (the HRESULT of the
// file-invalid error): nothing more is read from or written to it through this opener.
// The caller releases what it holds of it and opens the database again at its name.
inline constexpr HRESULT E_DATABASE_MOVED = static_cast<HRESULT>(0x800703EEu);
