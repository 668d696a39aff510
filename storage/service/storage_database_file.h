// The database file "VantyxStorage.db" of a folder: its path, whether it is there, and the
// creation of a new, empty database in place of an old one.
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr const WCHAR* kDataBaseFileName = u"VantyxStorage.db";
// Paths hold at most this many characters with the terminator.
inline constexpr DWORD kMaxDataBasePath = 260;

// The folder (UTF-16; null: the host program's folder) followed by a separator, unless it
// already ends in '/' or '\', and the file name; every '\' becomes '/'. E_FAIL when the host's folder is unknown
// or the path would not fit kMaxDataBasePath.
HRESULT FormDataBasePath(const WCHAR* folder, std::u16string* path);

// Writes a new database at `path`, listing no accounts, with its manager document of
// version "1.2". The file is built under a temporary name in the same folder and renamed
// into place, so a failure leaves the previous file (or none) as it was. E_FAIL while any
// other opener holds the existing file. The new file is readable and writable by its
// owner and group only.
HRESULT CreateDataBaseFile(const std::u16string& path);

// As root: sets aside (set_aside.h) an entry at the database name `path` that is no
// regular file (a link, a folder, a fifo), which no opener ever takes and which, in the
// sticky data folder, only its maker and root may remove: a new database can then be made
// there. A regular file stays, whatever it holds. True when an entry was set aside.
bool ClearDataBaseNamePlant(const std::u16string& path);

// Whether a file is at `path`: S_OK, S_FALSE when there is none (no such name or folder),
// E_FAIL when that cannot be told (a folder not searchable, an I/O error): a caller that
// would make a new database where there is none must not take it for none.
HRESULT DataBaseFilePresent(const std::u16string& path);
