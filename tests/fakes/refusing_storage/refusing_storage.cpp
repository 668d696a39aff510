// A storage library laid in front of the real one, for the provider's tests: the real
// library is loaded from the folder "real" beside this one, under its own name, and every
// export is handed on to it; the manager handed out forwards every operation to the real
// manager, except that GetStorageName refuses (E_ACCESSDENIED) the account named by
// VANTYX_TEST_REFUSED_ACCOUNT. Each refusal and each account opened through the manager
// (GetStorage) is written as a line ("refused NAME", "opened NAME") to the file named by
// VANTYX_TEST_STORAGE_CALLS.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "common/interfaces/storage_exports.h"
#include "platform/base/convert.h"
#include "platform/base/unknown.h"

#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

void* RealLibrary() {
  static void* const library = []() -> void* {
    Dl_info self{};
    if (!::dladdr(reinterpret_cast<void*>(&RealLibrary), &self) || !self.dli_fname) return nullptr;
    std::string path = self.dli_fname;
    path = path.substr(0, path.rfind('/') + 1) + "real/" + kStorageLibraryFile;
    return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  }();
  return library;
}

template <typename Function>
Function Real(const char* name) {
  void* library = RealLibrary();
  return library ? reinterpret_cast<Function>(::dlsym(library, name)) : nullptr;
}

void WriteCall(const char* what, const std::string& name) {
  const char* file = std::getenv("VANTYX_TEST_STORAGE_CALLS");
  if (!file) return;
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string line = std::string(what) + " " + name + "\n";
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

class RefusingManager final : public IServiceStorageManager {
 public:
  explicit RefusingManager(IServiceStorageManager* inner) : m_inner(inner) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    return platform::AnswerQueryInterface<IServiceStorageManager>(this, iid, out, {IID_IServiceStorageManager});
  }
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override {
    const ULONG count = m_cRef.Decrement();
    if (count == 0) delete this;
    return count;
  }
  HRESULT AddEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback, void* context) override {
    return m_inner->AddEventHandler(name, callback, context);
  }
  HRESULT RemoveEventHandler(const WCHAR* name, PFN_EVENT_HANDLER callback) override {
    return m_inner->RemoveEventHandler(name, callback);
  }
  HRESULT Dispatch(IEvent* event) override { return m_inner->Dispatch(event); }
  BOOL IsEventRegistered(const WCHAR* name) override { return m_inner->IsEventRegistered(name); }
  HRESULT GetVersion(WCHAR** version) override { return m_inner->GetVersion(version); }
  BOOL IsCurrentVersion() override { return m_inner->IsCurrentVersion(); }
  HRESULT Lock(StorageLockMode mode) override { return m_inner->Lock(mode); }
  HRESULT Unlock(StorageLockMode mode) override { return m_inner->Unlock(mode); }
  HRESULT CreateStorage(const WCHAR* name) override { return m_inner->CreateStorage(name); }
  HRESULT DeleteStorage(const WCHAR* name) override { return m_inner->DeleteStorage(name); }
  DWORD GetStorageCount() override { return m_inner->GetStorageCount(); }
  HRESULT GetStorageName(DWORD index, WCHAR** buffer, DWORD* capacity) override {
    const HRESULT hr = m_inner->GetStorageName(index, buffer, capacity);
    if (FAILED(hr) || !buffer || !*buffer) return hr;
    const std::string name = platform::Utf16ToUtf8(*buffer);
    const char* refused = std::getenv("VANTYX_TEST_REFUSED_ACCOUNT");
    if (!refused || name != refused) return hr;
    WriteCall("refused", name);
    return E_ACCESSDENIED;  // the array stays the caller's, as after any answer
  }
  HRESULT GetStorage(const WCHAR* name, DWORD flags, IServiceStorage** storage) override {
    if (name) WriteCall("opened", platform::Utf16ToUtf8(name));
    return m_inner->GetStorage(name, flags, storage);
  }
  HRESULT Reload() override { return m_inner->Reload(); }
  HRESULT Flush() override { return m_inner->Flush(); }
  HRESULT MoveDataBase(const WCHAR* folder) override { return m_inner->MoveDataBase(folder); }
  BOOL DataBaseMoved() override { return m_inner->DataBaseMoved(); }

 private:
  ~RefusingManager() = default;

  platform::RefCount m_cRef;
  platform::ComPtr<IServiceStorageManager> m_inner;
};

// The real manager behind a refusing one, with the reference the caller is handed.
IServiceStorageManager* InFront(IServiceStorageManager* real) {
  if (!real) return nullptr;
  auto* manager = new (std::nothrow) RefusingManager(real);
  real->Release();  // the refusing manager holds its own
  return manager;
}

}  // namespace

FAKE_EXPORT LONG ServiceStorageCreate(const WCHAR* folder) {
  const auto real = Real<PFN_SERVICE_STORAGE_CREATE>(kServiceStorageCreate);
  return real ? real(folder) : 1;
}

FAKE_EXPORT LONG ServiceStorageInitialize(DWORD flags, const WCHAR* folder) {
  const auto real = Real<PFN_SERVICE_STORAGE_INITIALIZE>(kServiceStorageInitialize);
  return real ? real(flags, folder) : 1;
}

FAKE_EXPORT LONG ServiciceStorageGetManager(IServiceStorageManager** manager) {
  const auto real = Real<PFN_SERVICIC_STORAGE_GET_MANAGER>(kServiciceStorageGetManager);
  if (!real) return 1;
  const LONG result = real(manager);
  if (result == 0 && manager) *manager = InFront(*manager);
  return result;
}

FAKE_EXPORT LONG ServiceStorageGetGivenManager(DWORD reserved, const WCHAR* folder, IServiceStorageManager** manager) {
  const auto real = Real<PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER>(kServiceStorageGetGivenManager);
  if (!real) return 0;
  const LONG result = real(reserved, folder, manager);
  if (result == 1 && manager) *manager = InFront(*manager);
  return result;
}

FAKE_EXPORT LONG ServiceStorageUninitialize() {
  const auto real = Real<PFN_SERVICE_STORAGE_UNINITIALIZE>(kServiceStorageUninitialize);
  return real ? real() : 0;
}
