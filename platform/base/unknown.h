// The COM-style base of every interface: QueryInterface, AddRef, Release in slots 0 to 2.
#pragma once

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <utility>

#include "platform/base/guid.h"

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

namespace platform {

// QueryInterface of a class whose interfaces share one pointer, `self` (the class's `this` as
// its main interface): IUnknown and each of `iids` hand out `self` with one new reference;
// any other IID clears *out and gives E_NOINTERFACE; a null out-pointer gives `nullOut`.
//   return platform::AnswerQueryInterface<IKey>(this, iid, out, {IID_IKey});
template <class I>
HRESULT AnswerQueryInterface(I* self, REFIID iid, void** out, std::initializer_list<IID> iids,
                             HRESULT nullOut = E_INVALIDARG) {
  if (!out) return nullOut;
  *out = nullptr;
  if (!(iid == IID_IUnknown) && std::find(iids.begin(), iids.end(), iid) == iids.end()) return E_NOINTERFACE;
  self->AddRef();
  *out = self;
  return S_OK;
}

// Atomic reference count for classes that implement AddRef/Release themselves.
class RefCount {
 public:
  explicit RefCount(LONG initial = 1) : m_count(initial) {}
  ULONG Increment() { return static_cast<ULONG>(m_count.fetch_add(1, std::memory_order_relaxed) + 1); }
  ULONG Decrement() { return static_cast<ULONG>(m_count.fetch_sub(1, std::memory_order_acq_rel) - 1); }
  LONG Value() const { return m_count.load(std::memory_order_relaxed); }

 private:
  std::atomic<LONG> m_count;
};

// Intrusive smart pointer over AddRef/Release.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference.
  explicit ComPtr(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  ComPtr(const ComPtr& o) : ComPtr(o.m_p) {}
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(const ComPtr& o) {
    ComPtr(o).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& o) noexcept {
    ComPtr(std::move(o)).Swap(*this);
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) {
    Reset();
    return *this;
  }

  // Adopts a reference the caller already owns (out-parameters, factories).
  static ComPtr Attach(T* p) {
    ComPtr c;
    c.m_p = p;
    return c;
  }
  T* Detach() { return std::exchange(m_p, nullptr); }
  void Reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // For out-parameters: releases what is held and hands out the slot.
  T** Put() {
    Reset();
    return &m_p;
  }
  void Swap(ComPtr& o) noexcept { std::swap(m_p, o.m_p); }

  T* Get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

}  // namespace platform
