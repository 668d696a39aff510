// The five exports of the storage library and its process-wide storage manager.
#include "common/interfaces/storage_exports.h"
#include "common/trace/trace.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/storage_database_file.h"

#define STORAGE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;  // 704

// Held with one reference; null until ServiceStorageInitialize succeeds.
IServiceStorageManager* g_pManager = nullptr;

// A manager opened on the database of `folder`; null when there is none or it fails.
LONG OpenManager(const std::u16string& path, IServiceStorageManager** manager) {
  CServiceStorageManager* opened = CServiceStorageManager::Create();
  if (!opened) return 1;
  if (FAILED(opened->InitData(path.c_str()))) {
    opened->Release();
    return 1;
  }
  *manager = opened;
  return 0;
}

}  // namespace

const WCHAR* ModuleLogFileName() { return u"VantyxStorage.log"; }

STORAGE_EXPORT LONG ServiceStorageCreate(const WCHAR* folder) {
  try {
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiceStorageCreate enter %s\r\n", folder);
    std::u16string path;
    LONG result = 1;
    if (SUCCEEDED(FormDataBasePath(folder, &path)) && SUCCEEDED(CreateDataBaseFile(path))) result = 0;
    TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiceStorageCreate exit return(%d)\r\n", result);
    return result;
  } catch (...) {
    return 1;
  }
}

STORAGE_EXPORT LONG ServiceStorageInitialize(DWORD flags, const WCHAR* folder) {
  try {
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"ServiceStorageInitialize enter Flag(0x%x) Path(%s)\r\n", flags,
                folder);
    std::u16string path;
    LONG result = 1;
    if (SUCCEEDED(FormDataBasePath(folder, &path))) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"ServiceStorageInitialize 1 Flag(0x%x) Path(%s)\r\n", flags,
                  path);
      // Root takes the name back from what no opener takes, so that a new database can be
      // made there.
      (void)ClearDataBaseNamePlant(path);
      // Only a file that is not there gives 2, on which a caller makes a new one.
      const HRESULT present = DataBaseFilePresent(path);
      if (present == S_FALSE) {
        result = 2;
      } else if (present == S_OK) {
        IServiceStorageManager* manager = nullptr;
        result = OpenManager(path, &manager);
        if (result == 0) {
          TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"ServiceStorageInitialize 2 Flag(0x%x) Path(%s)\r\n", flags,
                      path);
          IServiceStorageManager* previous = g_pManager;
          g_pManager = manager;
          if (previous) previous->Release();
        }
      }
    }
    TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"ServiceStorageInitialize exit return(%d)\r\n", result);
    return result;
  } catch (...) {
    return 1;
  }
}

STORAGE_EXPORT LONG ServiciceStorageGetManager(IServiceStorageManager** manager) {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiciceStorageGetManager enter\r\n");
  LONG result = 1;
  if (manager) {
    *manager = g_pManager;
    if (g_pManager) {
      g_pManager->AddRef();
      result = 0;
    } else {
      result = 2;
    }
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiciceStorageGetManager exit\r\n");
  return result;
}

STORAGE_EXPORT LONG ServiceStorageGetGivenManager(DWORD, const WCHAR* folder, IServiceStorageManager** manager) {
  if (!manager) return 0;
  try {
    std::u16string path;
    if (FAILED(FormDataBasePath(folder, &path)) || DataBaseFilePresent(path) != S_OK) return 0;
    return OpenManager(path, manager) == 0 ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

STORAGE_EXPORT LONG ServiceStorageUninitialize() {
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiceStorageUninitialize enter\r\n");
  if (IServiceStorageManager* manager = g_pManager) {
    g_pManager = nullptr;
    manager->Release();
  }
  TraceOutput(kTraceMask, TRACE_LEVEL_DETAIL, u"ServiceStorageUninitialize exit\r\n");
  return 0;
}
