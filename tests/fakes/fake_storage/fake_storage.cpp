// A stand-in for the storage library: the five exports with their names and arguments,
// each counting its calls. "FakeStorageCallCount" reads a count back.
#include <atomic>
#include <cstdint>
#include <cstring>

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

enum Export { kCreate, kInitialize, kGetManager, kGetGivenManager, kUninitialize, kExportCount };
std::atomic<int> g_calls[kExportCount];
std::atomic<uint32_t> g_lastFlags{0xFFFFFFFFu};
std::atomic<const char16_t*> g_lastFolder{nullptr};

// The manager handed out is a marker address; the loader only passes it through.
char g_manager;

}  // namespace

FAKE_EXPORT int32_t ServiceStorageCreate(const char16_t* folder) {
  ++g_calls[kCreate];
  g_lastFolder = folder;
  return folder ? 0 : 1;
}

FAKE_EXPORT int32_t ServiceStorageInitialize(uint32_t flags, const char16_t* folder) {
  ++g_calls[kInitialize];
  g_lastFlags = flags;
  g_lastFolder = folder;
  return 2;
}

FAKE_EXPORT int32_t ServiciceStorageGetManager(void** manager) {
  ++g_calls[kGetManager];
  if (!manager) return 1;
  *manager = &g_manager;
  return 0;
}

FAKE_EXPORT int32_t ServiceStorageGetGivenManager(uint32_t, const char16_t*, void** manager) {
  ++g_calls[kGetGivenManager];
  if (manager) *manager = nullptr;
  return 0;
}

FAKE_EXPORT int32_t ServiceStorageUninitialize() {
  ++g_calls[kUninitialize];
  return 0;
}

FAKE_EXPORT int FakeStorageCallCount(const char* name) {
  static const char* const kNames[kExportCount] = {"ServiceStorageCreate", "ServiceStorageInitialize",
                                                   "ServiciceStorageGetManager", "ServiceStorageGetGivenManager",
                                                   "ServiceStorageUninitialize"};
  for (int i = 0; i < kExportCount; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) return g_calls[i];
  }
  return -1;
}

FAKE_EXPORT uint32_t FakeStorageLastFlags() { return g_lastFlags; }
FAKE_EXPORT const char16_t* FakeStorageLastFolder() { return g_lastFolder; }
