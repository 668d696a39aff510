/*
 * Wraps the process-information library's four exports. Each wrapper asks Export for its address,
 * which loads the library from the given or executable folder on first need and keeps the module
 * handle and each found symbol in atomics. A missing library or export makes a wrapper return 0.
 */
#include "main_program/doc/service_helper.h"

#include "platform/base/convert.h"
#include "platform/fs/module_path.h"

std::u16string ServiceHelperText(const WCHAR (&text)[256]) {
  size_t length = 0;
  while (length < 256 && text[length]) ++length;
  return std::u16string(text, length);
}

CServiceHelperLoader::CServiceHelperLoader(std::string folder) : m_folder(std::move(folder)) {}

void* CServiceHelperLoader::Export(std::atomic<void*>& slot, const char* name) {
  // A stored address answers at once; a failed load or lookup stores nothing, so it is tried again
  // on the next call.
  void* address = slot.load();
  if (address) return address;
  platform::HMODULE module = m_hModule.load();
  if (!module) {
    // An empty folder at construction means the executable's folder; when that is empty too,
    // nothing is loaded.
    const std::string folder = m_folder.empty() ? platform::GetExecutableFolder() : m_folder;
    if (folder.empty()) return nullptr;
    // A path with a folder: the loader's search path is never consulted.
    module = platform::LoadSharedLibrary(platform::Utf8ToUtf16(folder + kServiceHelperLibraryFile));
    if (!module) return nullptr;
    m_hModule.store(module);
  }
  address = platform::GetLibrarySymbol(module, name);
  if (address) slot.store(address);
  return address;
}

LONG CServiceHelperLoader::GetProcessIDs(DWORD* ids, LONG capacity) {
  auto call = reinterpret_cast<PFN_SERVICE_HELPER_GET_IDS>(Export(m_pfnProcessIds, "ServiceHelperGetProcessIDs"));
  // Without the export the answer is 0, the same as a library reporting no ids.
  return call ? call(ids, capacity) : 0;
}

LONG CServiceHelperLoader::GetProcessInfo(DWORD id, ServiceHelperProcessInfo* info) {
  auto call =
      reinterpret_cast<PFN_SERVICE_HELPER_GET_PROCESS_INFO>(Export(m_pfnProcessInfo, "ServiceHelperGetProcessInfo"));
  return call ? call(id, info) : 0;
}

LONG CServiceHelperLoader::GetActionIDs(DWORD* ids, LONG capacity) {
  auto call = reinterpret_cast<PFN_SERVICE_HELPER_GET_IDS>(Export(m_pfnActionIds, "ServiceHelperGetActionIDs"));
  return call ? call(ids, capacity) : 0;
}

LONG CServiceHelperLoader::GetActionInfo(DWORD id, ServiceHelperActionInfo* info) {
  auto call =
      reinterpret_cast<PFN_SERVICE_HELPER_GET_ACTION_INFO>(Export(m_pfnActionInfo, "ServiceHelperGetActionInfo"));
  return call ? call(id, info) : 0;
}
