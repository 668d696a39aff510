// The storage library loaded from the test executables' folder, as the programs load it.
#pragma once

#include <dlfcn.h>

#include <string>

#include "common/interfaces/storage_exports.h"
#include "tests/support/child_process.h"

namespace storage_library {

// Entry points resolved from the storage library; a pointer stays null when the library does not
// open or lacks that symbol, and Loaded() is true only when all five resolved.
struct Exports {
  PFN_SERVICE_STORAGE_CREATE Create = nullptr;
  PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER GetGivenManager = nullptr;
  PFN_SERVICE_STORAGE_INITIALIZE Initialize = nullptr;
  PFN_SERVICE_STORAGE_UNINITIALIZE Uninitialize = nullptr;
  PFN_SERVICIC_STORAGE_GET_MANAGER GetManager = nullptr;
  bool Loaded() const { return Create && GetGivenManager && Initialize && Uninitialize && GetManager; }
};

inline std::string LibraryPath() { return testing_support::ExecutableFolder() + kStorageLibraryFile; }

// Loads the library once per process; it is never unloaded.
inline const Exports& Load() {
  // A function-local static: the lambda runs once per process, and a failed load is kept and
  // returned on every later call, with no retry.
  static const Exports exports = [] {
    Exports e;
    // RTLD_NOW binds every symbol at load time, so an unresolved dependency fails here rather than
    // at a later call; the handle is never closed.
    void* module = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) return e;
    e.Create = reinterpret_cast<PFN_SERVICE_STORAGE_CREATE>(dlsym(module, kServiceStorageCreate));
    e.GetGivenManager =
        reinterpret_cast<PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER>(dlsym(module, kServiceStorageGetGivenManager));
    e.Initialize = reinterpret_cast<PFN_SERVICE_STORAGE_INITIALIZE>(dlsym(module, kServiceStorageInitialize));
    e.Uninitialize = reinterpret_cast<PFN_SERVICE_STORAGE_UNINITIALIZE>(dlsym(module, kServiceStorageUninitialize));
    e.GetManager = reinterpret_cast<PFN_SERVICIC_STORAGE_GET_MANAGER>(dlsym(module, kServiciceStorageGetManager));
    return e;
  }();
  return exports;
}

}  // namespace storage_library
