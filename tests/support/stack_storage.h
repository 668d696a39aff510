// An account storage for tests that script a few of its calls: every call answers "not
// done" (E_NOTIMPL, FALSE, -1) until a test's class overrides it. It lives on the test's
// stack: its reference count is not kept, and it offers no interface.
#pragma once

#include "common/interfaces/service_storage_interface.h"

namespace testing_support {

class StackStorage : public IServiceStorage {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT AddEventHandler(const WCHAR*, PFN_EVENT_HANDLER, void*) override { return E_NOTIMPL; }
  HRESULT RemoveEventHandler(const WCHAR*, PFN_EVENT_HANDLER) override { return E_NOTIMPL; }
  HRESULT Dispatch(IEvent*) override { return E_NOTIMPL; }
  BOOL IsEventRegistered(const WCHAR*) override { return FALSE; }
  HRESULT GetVersion(WCHAR**) override { return E_NOTIMPL; }
  HRESULT GetId(WCHAR**) override { return E_NOTIMPL; }
  HRESULT Lock(StorageLockMode) override { return E_NOTIMPL; }
  HRESULT Unlock(StorageLockMode) override { return E_NOTIMPL; }
  HRESULT GetName(WCHAR**, DWORD*) override { return E_NOTIMPL; }
  BOOL GetSetting(DWORD, ISmartStore**, DWORD) override { return FALSE; }
  BOOL GetDataBase(RECORD_KIND, RECORD_INDEX, IDataBase**, DWORD) override { return FALSE; }
  HRESULT CreateDataBase(RECORD_KIND, RECORD_INDEX) override { return E_NOTIMPL; }
  HRESULT DeleteDataBase(RECORD_KIND, RECORD_INDEX) override { return E_NOTIMPL; }
  BOOL CheckPassword(const WCHAR*) override { return FALSE; }
  HRESULT ChangePassword(const WCHAR*, const WCHAR*) override { return E_NOTIMPL; }
  BOOL Authorize(const WCHAR*) override { return FALSE; }
  LONG GetAccessCode(const WCHAR*, WCHAR*, DWORD) override { return -1; }
  HRESULT Reload() override { return E_NOTIMPL; }
  HRESULT Flush() override { return E_NOTIMPL; }
};

}  // namespace testing_support
