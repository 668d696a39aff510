// Shared libraries loaded at run time. A system library name "X.DLL" stands for
// "libX.so", looked for first in the executable's folder. Libraries are never unloaded.
#pragma once

#include <string>
#include <string_view>

#include "platform/base/types.h"

namespace platform {

using HMODULE = void*;

// "X.DLL" (any letter case) → "libX.so"; a name with a '/' or already ending in ".so"
// is kept as it is.
std::string SharedLibraryFileName(std::string_view name);

// Loads the library (the executable's folder first, then the loader's search path) and
// returns its handle, or null with the last error set. Loading an already loaded library
// gives the same handle.
HMODULE LoadSharedLibrary(std::u16string_view name);
// The address of an exported symbol, or null.
void* GetLibrarySymbol(HMODULE module, const char* name);

}  // namespace platform
