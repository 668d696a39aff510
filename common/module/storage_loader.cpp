/*
 * Binds the storage library's four exports lazily through one module-wide loader. Each wrapper
 * asks Export for its cached address; Export loads the library on first need, resolves the symbol
 * and caches it with release stores, so a thread reading with acquire sees a complete value. A
 * failed load caches nothing, so a later call tries again; a missing export caches null and is
 * looked up again on the next call. LoadLibrary and ResolveExport are virtual, so a derived loader
 * can replace the platform calls.
 */
#include "common/module/storage_loader.h"

namespace {

using PFN_CREATE = LONG (*)(const WCHAR* folder);
using PFN_INITIALIZE = LONG (*)(DWORD flags, const WCHAR* folder);
using PFN_GET_MANAGER = LONG (*)(IServiceStorageManager** manager);
using PFN_UNINITIALIZE = LONG (*)();

}  // namespace

CStorageLoader::CStorageLoader(const WCHAR* libraryName) : m_pszLibrary(libraryName) {}

platform::HMODULE CStorageLoader::LoadLibrary(const WCHAR* name) { return platform::LoadSharedLibrary(name); }

void* CStorageLoader::ResolveExport(platform::HMODULE module, const char* name) {
  return platform::GetLibrarySymbol(module, name);
}

void* CStorageLoader::Export(std::atomic<void*>& slot, const char* name) {
  void* address = slot.load(std::memory_order_acquire);
  // A cached address skips both the module check and the lookup.
  if (address) return address;
  platform::HMODULE module = m_hModule.load(std::memory_order_acquire);
  if (!module) {
    module = LoadLibrary(m_pszLibrary);
    if (!module) return nullptr;
    m_hModule.store(module, std::memory_order_release);
  }
  address = ResolveExport(module, name);
  // Null is stored too, which changes nothing since the next call resolves again.
  slot.store(address, std::memory_order_release);
  return address;
}

LONG CStorageLoader::CallServiceStorageCreate(const WCHAR* folder) {
  auto fn = reinterpret_cast<PFN_CREATE>(Export(m_pfnCreate, "ServiceStorageCreate"));
  return fn ? fn(folder) : 0;
}

LONG CStorageLoader::CallServiceStorageInitialize(const WCHAR* folder) {
  auto fn = reinterpret_cast<PFN_INITIALIZE>(Export(m_pfnInitialize, "ServiceStorageInitialize"));
  return fn ? fn(0, folder) : 0;
}

LONG CStorageLoader::CallServiciceStorageGetManager(IServiceStorageManager** manager) {
  auto fn = reinterpret_cast<PFN_GET_MANAGER>(Export(m_pfnGetManager, "ServiciceStorageGetManager"));
  return fn ? fn(manager) : 0;
}

LONG CStorageLoader::CallServiceStorageUninitialize() {
  auto fn = reinterpret_cast<PFN_UNINITIALIZE>(Export(m_pfnUninitialize, "ServiceStorageUninitialize"));
  return fn ? fn() : 0;
}

CStorageLoader& ModuleStorageLoader() {
  // A function-local static is built once on first use, with thread-safe initialization by the
  // language; it keeps the pointer to this literal for its whole lifetime.
  static CStorageLoader loader(u"VantyxStorage.DLL");
  return loader;
}

LONG CallServiceStorageCreate(const WCHAR* folder) { return ModuleStorageLoader().CallServiceStorageCreate(folder); }
LONG CallServiceStorageInitialize(const WCHAR* folder) {
  return ModuleStorageLoader().CallServiceStorageInitialize(folder);
}
LONG CallServiciceStorageGetManager(IServiceStorageManager** manager) {
  return ModuleStorageLoader().CallServiciceStorageGetManager(manager);
}
LONG CallServiceStorageUninitialize() { return ModuleStorageLoader().CallServiceStorageUninitialize(); }
