// The storage library bound at run time. The library is loaded by name on the first call
// that needs it and never freed; each export's address is looked up on its wrapper's first
// call and kept. A missing library or export makes the wrapper return 0 without calling
// anything: callers set the manager to null first and treat a null manager as failure.
#pragma once

#include <atomic>

#include "platform/base/types.h"
#include "platform/dl/library.h"

struct IServiceStorageManager;

class CStorageLoader {
 public:
  explicit CStorageLoader(const WCHAR* libraryName);
  virtual ~CStorageLoader() = default;
  CStorageLoader(const CStorageLoader&) = delete;
  CStorageLoader& operator=(const CStorageLoader&) = delete;

  LONG CallServiceStorageCreate(const WCHAR* folder);
  // Calls the export with the flags 0.
  LONG CallServiceStorageInitialize(const WCHAR* folder);
  LONG CallServiciceStorageGetManager(IServiceStorageManager** manager);
  LONG CallServiceStorageUninitialize();

 protected:
  virtual platform::HMODULE LoadLibrary(const WCHAR* name);
  virtual void* ResolveExport(platform::HMODULE module, const char* name);

 private:
  // The cached address of an export, looked up when still missing; null when the library
  // or the export is missing.
  void* Export(std::atomic<void*>& slot, const char* name);

  const WCHAR* m_pszLibrary;
  // No lock: two first calls at once both load (the loader counts the second load) and
  // store the same address.
  std::atomic<platform::HMODULE> m_hModule{nullptr};
  std::atomic<void*> m_pfnCreate{nullptr};
  std::atomic<void*> m_pfnInitialize{nullptr};
  std::atomic<void*> m_pfnGetManager{nullptr};
  std::atomic<void*> m_pfnUninitialize{nullptr};
};

// The module's loader of "VantyxStorage.DLL" and its wrappers.
CStorageLoader& ModuleStorageLoader();
LONG CallServiceStorageCreate(const WCHAR* folder);
LONG CallServiceStorageInitialize(const WCHAR* folder);
LONG CallServiciceStorageGetManager(IServiceStorageManager** manager);
LONG CallServiceStorageUninitialize();
