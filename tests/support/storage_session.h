// A stand-in for an account session that only hands out its storage: what command
// handlers need of their owner in tests and benchmarks.
#pragma once

#include "common/interfaces/service_storage_interface.h"
#include "platform/base/unknown.h"
#include "service_provider/base/services_provider.h"

namespace testing_support {

// Lives on the heap: the Release that brings the count to 0 deletes it, so it must be made with
// new.
class StorageSession final : public IServicesProvider {
 public:
  // `storage` is not checked here; a null one shows only when GetStorage answers E_UNEXPECTED.
  explicit StorageSession(IServiceStorage* storage) : m_storage(storage) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return platform::AnswerQueryInterface<IServicesProvider>(this, iid, out, {IID_IServicesProvider});
  }
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override {
    const ULONG count = m_cRef.Decrement();
    if (count == 0) delete this;
    return count;
  }
  // Every lifecycle call succeeds and does nothing, and no custom command can be executed.
  HRESULT Start() override { return S_OK; }
  HRESULT Pause() override { return S_OK; }
  HRESULT Continue() override { return S_OK; }
  BOOL CanExecuteCustomCommand(DWORD) override { return 0; }
  void ExecuteCustomCommand(DWORD) override {}
  HRESULT Stop() override { return S_OK; }
  HRESULT Shutdown() override { return S_OK; }
  // Hands out the storage with one reference added for the caller to release; a null out pointer
  // gives E_INVALIDARG.
  HRESULT GetStorage(IServiceStorage** storage) override {
    if (!storage) return E_INVALIDARG;
    if (!m_storage) return E_UNEXPECTED;
    *storage = m_storage.Get();
    (*storage)->AddRef();
    return S_OK;
  }

 private:
  platform::RefCount m_cRef;
  platform::ComPtr<IServiceStorage> m_storage;
};

}  // namespace testing_support
