// What the data views use of the document, as one port: the frame hands its document in
// through CVantyxDocPort, tests put a port of their own around a real document. Every
// call runs on the caller's thread; the views take the views' lock before the storage's.
#pragma once

#include "common/interfaces/storage_lock.h"
#include "main_program/doc/vantyx_doc.h"

class IDataViewDocument {
 public:
  virtual ~IDataViewDocument() = default;

  virtual IDataBase* GetDataSource(DWORD type) = 0;
  virtual CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type) = 0;
  virtual BOOL IsDataChanged(DWORD type) = 0;
  virtual HRESULT RefreshData(DWORD type) = 0;
  virtual HRESULT SynchronizeAll() = 0;
  virtual HRESULT LockStorage(StorageLockMode mode) = 0;
  virtual HRESULT UnlockStorage(StorageLockMode mode) = 0;
  virtual platform::CriticalSection& ViewsLock() = 0;
  virtual HRESULT SetFindText(const WCHAR* text) = 0;
  virtual BOOL IsFilterActive() = 0;
  virtual HRESULT InitRecordFilter(RecordFilter* filter, DWORD type) = 0;
  virtual void FreeRecordFilter(RecordFilter* filter) = 0;
  virtual int FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter) = 0;
  virtual BOOL LookupContactName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                                 DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity) = 0;
  virtual HRESULT GetContactDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                                        DWORD* textLength) = 0;
  // 0 when a text matches the find filter (the contact view's fields), non-zero otherwise.
  virtual BOOL IsFindActive() = 0;
  virtual int MatchFindText(const WCHAR* text, DWORD length) = 0;
  // The document itself, for the record commands; null for a port without one.
  virtual CVantyxDoc* Document() = 0;
  // Whether the contact look-ups of a new binding are still being built (loaders wait).
  virtual bool LookupsPending() { return false; }
};

// The port over the program's document.
class CVantyxDocPort : public IDataViewDocument {
 public:
  explicit CVantyxDocPort(CVantyxDoc& doc) : m_doc(doc) {}

  IDataBase* GetDataSource(DWORD type) override { return m_doc.GetDataSource(type); }
  CLocalDataBase* OpenLocalDataBase(BOOL create, DWORD type) override { return m_doc.OpenLocalDataBase(create, type); }
  BOOL IsDataChanged(DWORD type) override { return m_doc.IsDataChanged(type); }
  HRESULT RefreshData(DWORD type) override { return m_doc.RefreshData(type); }
  HRESULT SynchronizeAll() override { return m_doc.SynchronizeAll(); }
  HRESULT LockStorage(StorageLockMode mode) override { return m_doc.LockStorage(mode); }
  HRESULT UnlockStorage(StorageLockMode mode) override { return m_doc.UnlockStorage(mode); }
  platform::CriticalSection& ViewsLock() override { return m_doc.ViewsLock(); }
  HRESULT SetFindText(const WCHAR* text) override { return m_doc.SetFindText(text); }
  BOOL IsFilterActive() override { return m_doc.IsFilterActive(); }
  HRESULT InitRecordFilter(RecordFilter* filter, DWORD type) override { return m_doc.InitRecordFilter(filter, type); }
  void FreeRecordFilter(RecordFilter* filter) override { m_doc.FreeRecordFilter(filter); }
  int FilterRecord(IDataBaseReadOnly* database, RecordFilter* filter) override {
    return m_doc.FilterRecord(database, filter);
  }
  BOOL LookupContactName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                         DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity) override {
    return m_doc.LookupContactName(number, length, contacts, family, familyCapacity, given, givenCapacity);
  }
  HRESULT GetContactDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                                DWORD* textLength) override {
    return m_doc.GetContactDisplayName(contacts, number, length, text, textLength);
  }
  BOOL IsFindActive() override { return m_doc.IsFindActive(); }
  int MatchFindText(const WCHAR* text, DWORD length) override { return m_doc.MatchFindText(text, length); }
  CVantyxDoc* Document() override { return &m_doc; }
  bool LookupsPending() override { return m_doc.LookupsPending(); }

 private:
  CVantyxDoc& m_doc;
};

// The storage lock through the document port.
using CDocStorageLock = CStorageLockGuard<IDataViewDocument>;
