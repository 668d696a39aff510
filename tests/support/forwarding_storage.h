// An account storage that forwards every operation to another. Tests derive from it to
// watch one operation or make it fail, and leave the rest to the real storage.
#pragma once

#include "common/interfaces/service_storage_interface.h"
#include "platform/base/unknown.h"

namespace testing_support {

// Forwards each storage call unchanged to `m_inner` and keeps only its reference count and
// interface lookup for itself; a test derives from it and overrides just the call it wants to
// watch or fail.
class ForwardingStorage : public IServiceStorage {
 public:
  // `inner` must not be null, since every forwarded method calls through it without a check.
  explicit ForwardingStorage(IServiceStorage* inner) : m_inner(inner) {}
  // Released through a pointer to this class.
  virtual ~ForwardingStorage() = default;
  ForwardingStorage(const ForwardingStorage&) = delete;
  ForwardingStorage& operator=(const ForwardingStorage&) = delete;

  // Answers only for IServiceStorage and never asks `m_inner`, so an interface that only the
  // wrapped storage offers is not found through this wrapper.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    return platform::AnswerQueryInterface<IServiceStorage>(this, iid, out, {IID_IServiceStorage});
  }
  // This count belongs to the wrapper alone and is separate from the wrapped storage's count.
  ULONG AddRef() override { return m_cRef.Increment(); }
  ULONG Release() override {
    // The new count is kept in a local because `this` is gone after the delete below, so the
    // member cannot be read to return it.
    const ULONG count = m_cRef.Decrement();
    // The delete goes through the virtual destructor, so a derived test class is torn down in
    // full.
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
  HRESULT GetId(WCHAR** id) override { return m_inner->GetId(id); }
  HRESULT Lock(StorageLockMode mode) override { return m_inner->Lock(mode); }
  HRESULT Unlock(StorageLockMode mode) override { return m_inner->Unlock(mode); }
  // The buffer and capacity pass through untouched, so any sizing rules are the wrapped storage's
  // own.
  HRESULT GetName(WCHAR** buffer, DWORD* capacity) override { return m_inner->GetName(buffer, capacity); }
  BOOL GetSetting(DWORD id, ISmartStore** setting, DWORD reserved) override {
    return m_inner->GetSetting(id, setting, reserved);
  }
  BOOL GetDataBase(RECORD_KIND kind, RECORD_INDEX index, IDataBase** database, DWORD reserved) override {
    return m_inner->GetDataBase(kind, index, database, reserved);
  }
  HRESULT CreateDataBase(RECORD_KIND kind, RECORD_INDEX index) override { return m_inner->CreateDataBase(kind, index); }
  HRESULT DeleteDataBase(RECORD_KIND kind, RECORD_INDEX index) override { return m_inner->DeleteDataBase(kind, index); }
  BOOL CheckPassword(const WCHAR* password) override { return m_inner->CheckPassword(password); }
  HRESULT ChangePassword(const WCHAR* oldPassword, const WCHAR* newPassword) override {
    return m_inner->ChangePassword(oldPassword, newPassword);
  }
  BOOL Authorize(const WCHAR* accessCode) override { return m_inner->Authorize(accessCode); }
  LONG GetAccessCode(const WCHAR* password, WCHAR* buffer, DWORD capacity) override {
    return m_inner->GetAccessCode(password, buffer, capacity);
  }
  HRESULT Reload() override { return m_inner->Reload(); }
  HRESULT Flush() override { return m_inner->Flush(); }

 private:
  // Counts references to the wrapper alone; when Release brings it to zero, the wrapper deletes
  // itself.
  platform::RefCount m_cRef;
  // The real storage that every call except QueryInterface, AddRef and Release is passed on to.
  platform::ComPtr<IServiceStorage> m_inner;
};

}  // namespace testing_support
