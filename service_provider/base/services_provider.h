// IServicesProvider: one account's session with the sync server, as its command handlers
// and the provider see it.
#pragma once

#include "common/interfaces/service_storage_interface.h"

inline constexpr IID IID_IServicesProvider = platform::MakeGuid("{7C5C4DB2-1D3A-4AD8-83C2-F11DE27C9226}");

struct IServicesProvider : IUnknown {
  virtual HRESULT Start() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Continue() = 0;
  virtual BOOL CanExecuteCustomCommand(DWORD command) = 0;
  virtual void ExecuteCustomCommand(DWORD command) = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Shutdown() = 0;
  // The account storage with a new reference; E_INVALIDARG for a null out-pointer,
  // E_UNEXPECTED when the session has none.
  virtual HRESULT GetStorage(IServiceStorage** storage) = 0;
  virtual ~IServicesProvider() = default;
};

// The base of every session class: reference count, QueryInterface, AddRef and Release.
// OnFinalRelease runs on the last Release while the whole object still exists, so a
// session can end its thread (which calls its virtual operations) before it is destroyed.
class CServicesProvider : public IServicesProvider {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

 protected:
  CServicesProvider() = default;
  CServicesProvider(const CServicesProvider&) = delete;
  CServicesProvider& operator=(const CServicesProvider&) = delete;

  virtual void OnFinalRelease() {}

 private:
  platform::RefCount m_cRef;
};
