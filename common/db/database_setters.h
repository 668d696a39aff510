// CDataBaseSettersT: the typed setters that the table (IDataBase) and the exchange record
// (IDataBaseRecord) share, each naming its field type once; the width comes from the type.
// Derived, the final class, keeps the value where it belongs through two calls:
//   WriteFixed(identifier, type, value, size)  a value of the type's width, kept in place
//   WriteArray(identifier, type, data, size)   a point array, kept in a buffer
// Arguments are checked here first. The short setter is not shared: the table writes the
// field's two bytes at its offset, while the record keeps the value sign-extended in its
// value area.
#pragma once

#include "common/db/database_layout.h"
#include "platform/base/wstr.h"

template <class Base, class Derived>
class CDataBaseSettersT : public Base {
 public:
  HRESULT SetLong(RECORD_FIELD identifier, LONG value) override { return SetTyped<DB_TYPE_LONG>(identifier, &value); }
  HRESULT SetUInt(RECORD_FIELD identifier, UINT value) override { return SetTyped<DB_TYPE_UINT>(identifier, &value); }
  HRESULT SetInt64(RECORD_FIELD identifier, INT64 value) override {
    return SetTyped<DB_TYPE_INT64>(identifier, &value);
  }
  HRESULT SetUInt64(RECORD_FIELD identifier, UINT64 value) override {
    return SetTyped<DB_TYPE_UINT64>(identifier, &value);
  }
  HRESULT SetInt(RECORD_FIELD identifier, INT value) override { return SetTyped<DB_TYPE_INT>(identifier, &value); }
  HRESULT SetDouble(RECORD_FIELD identifier, double value) override {
    return SetTyped<DB_TYPE_DOUBLE>(identifier, &value);
  }
  HRESULT SetRect(RECORD_FIELD identifier, const DB_RECT* value) override {
    return SetTyped<DB_TYPE_RECT>(identifier, value);
  }
  HRESULT SetValue32(RECORD_FIELD identifier, DWORD value) override {
    return SetTyped<DB_TYPE_VALUE32>(identifier, &value);
  }
  HRESULT SetPoint(RECORD_FIELD identifier, const DB_POINT* value) override {
    return SetTyped<DB_TYPE_POINT>(identifier, value);
  }
  HRESULT SetDoublePoint(RECORD_FIELD identifier, const DB_DOUBLE_POINT* value) override {
    return SetTyped<DB_TYPE_DOUBLE_POINT>(identifier, value);
  }
  HRESULT SetDoubleRect(RECORD_FIELD identifier, const DB_DOUBLE_RECT* value) override {
    return SetTyped<DB_TYPE_DOUBLE_RECT>(identifier, value);
  }
  HRESULT SetText8(RECORD_FIELD identifier, const WCHAR* text) override {
    static_assert(DBTypeWidth(DB_TYPE_TEXT8) == 8 * sizeof(WCHAR));
    if (!text || platform::WStrLen(text) != 8) return E_INVALIDARG;
    return Self()->WriteFixed(identifier, DB_TYPE_TEXT8, text, DBTypeWidth(DB_TYPE_TEXT8));
  }
  HRESULT SetPoints(RECORD_FIELD identifier, const DB_POINT* points, DWORD count) override {
    return SetArray<DB_TYPE_POINTS>(identifier, points, count);
  }
  HRESULT SetDoublePoints(RECORD_FIELD identifier, const DB_DOUBLE_POINT* points, DWORD count) override {
    return SetArray<DB_TYPE_DOUBLE_POINTS>(identifier, points, count);
  }

 protected:
  CDataBaseSettersT() = default;

  // A value of `Type` at `value`, of the type's width.
  template <BYTE Type, class T>
  HRESULT SetTyped(RECORD_FIELD identifier, const T* value) {
    static_assert(sizeof(T) == DBTypeWidth(Type), "a typed setter writes its type's width");
    return Self()->WriteFixed(identifier, Type, value, DWORD(sizeof(T)));
  }

 private:
  Derived* Self() { return static_cast<Derived*>(this); }

  // Data and at least one point are required, and the array's bytes must fit a DWORD.
  template <BYTE Type, class T>
  HRESULT SetArray(RECORD_FIELD identifier, const T* points, DWORD count) {
    if (!points || count == 0 || count > 0xFFFFFFFFu / sizeof(T)) return E_INVALIDARG;
    return Self()->WriteArray(identifier, Type, points, count * DWORD(sizeof(T)));
  }
};
