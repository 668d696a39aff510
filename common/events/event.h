// IEvent and Utility::CEvent: the record of one event, handed to Dispatch by a raiser
// and to every handler by a dispatcher's listener. Only the name travels between
// processes; the source and the parameters stay in the raising process.
#pragma once

#include "platform/base/unknown.h"

inline constexpr IID IID_IEvent = platform::MakeGuid("{3EEAB1B6-6FF2-4C69-BEE0-C6652B33E4F0}");

struct IEventDispatcher;

struct IEvent : IUnknown {
  // Holds the new source with one reference and releases the previous one.
  virtual HRESULT SetSource(IEventDispatcher* source) = 0;
  // Without a new reference; may be null.
  virtual IEventDispatcher* GetSource() = 0;
  // Owned by the event.
  virtual const WCHAR* GetName() = 0;
  virtual DWORD GetParam1() = 0;
  virtual DWORD GetParam2() = 0;
  virtual ~IEvent() = default;
};

namespace Utility {

// Created with a reference count of 1; the last Release destroys it.
class CEvent : public IEvent {
 public:
  CEvent() = default;
  ~CEvent() override;
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT SetSource(IEventDispatcher* source) override;
  IEventDispatcher* GetSource() override { return m_pSource; }
  const WCHAR* GetName() override { return m_pszName; }
  DWORD GetParam1() override { return m_dwParam1; }
  DWORD GetParam2() override { return m_dwParam2; }

  // E_INVALIDARG for a null name; otherwise drops the previous source and name, holds the
  // source (may be null), copies the name (E_OUTOFMEMORY) and sets both parameters to 0.
  HRESULT Initialize(IEventDispatcher* source, const WCHAR* name);

 private:
  platform::RefCount m_cRef;
  WCHAR* m_pszName = nullptr;
  IEventDispatcher* m_pSource = nullptr;
  DWORD m_dwParam1 = 0;
  DWORD m_dwParam2 = 0;
};

}  // namespace Utility
