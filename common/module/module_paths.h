// Paths of the host program: its folder, and path components appended in place. No state.
#pragma once

#include <cstddef>

#include "platform/base/types.h"

// Folder of the executable of the current process (not of the library), ending in '/'.
// count: capacity in characters on entry, the folder's length on return.
HRESULT GetModuleFolder(WCHAR* buffer, DWORD* count);

// Appends `name` to the path in place, with a separator in between unless the path
// already ends with one. The separator is the one the path already uses: '/' for a path
// that holds a '/', else '\' (also for an empty path and for registry key paths).
// Returns `path`, or null (path unchanged) when a pointer is null or the result with its
// terminator would not fit in `capacity` characters.
WCHAR* AppendPathComponent(WCHAR* path, size_t capacity, const WCHAR* name);
