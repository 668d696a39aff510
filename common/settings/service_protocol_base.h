// Protocol documents: XML documents over the setting-document store, found in a buffer of
// received bytes by their exact header (or an alternative one) and trailer, and written as
// UTF-8. The service provider and the transfer program derive their documents from here.
#pragma once

#include <string>
#include <string_view>

#include "common/settings/xml_smart_store.h"
#include "common/streams/basic_stream.h"

inline constexpr IID IID_IServiceProtocol = platform::MakeGuid("{847FCF53-2E78-4247-B2F1-149B26FCF85F}");

// The slots of ISmartStore, then the document operations.
struct IServiceProtocol : ISmartStore {
  virtual LONG Reserved1() = 0;
  // Loads the first document of the bytes: from the first header (or, without one, the
  // first alternative header) to the first trailer after it. offset receives the bytes
  // before the header, length those of the document, header and trailer included.
  virtual HRESULT LoadFromBuffer(const BYTE* bytes, DWORD count, DWORD* offset, DWORD* length) = 0;
  virtual LONG Reserved2() = 0;
  // Writes the serialized document as UTF-8 at the stream's position and seeks back to its
  // start; characters XML 1.0 cannot carry go out as U+FFFD (XmlSafeDocument).
  virtual HRESULT SaveToStream(IBasicStream* stream) = 0;
  // 1 with the bytes and their count, 0 when an out-parameter is missing.
  virtual BOOL GetDocumentHeader(const BYTE** bytes, DWORD* length) = 0;
  virtual BOOL GetDocumentTrailer(const BYTE** bytes, DWORD* length) = 0;
  virtual BOOL GetAlternativeHeader(const BYTE** bytes, DWORD* length) = 0;
};

// Implementation base: IServiceProtocol over a CXMLSmartStore, whose reference count,
// document and list walk it shares. QueryInterface answers IUnknown only; a program's
// document class adds its interface id if it has one.
class CServiceProtocolBase : public IServiceProtocol, public CXMLSmartStore {
 public:
  // How received bytes are turned into text.
  enum : DWORD { TEXT_ENCODING_ANSI = 0, TEXT_ENCODING_UTF8 = 1, TEXT_ENCODING_UTF16LE = 2 };

  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT SetLanguage(LCID lcid) override;
  BOOL HasValue(DWORD id, LPCWSTR parent) override;
  HRESULT GetValue(DWORD id, LPCWSTR parent, VARIANT* value) override;
  HRESULT GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDouble(DWORD id, LPCWSTR parent, double* value) override;
  HRESULT GetInt(DWORD id, LPCWSTR parent, INT* value) override;
  HRESULT GetUInt(DWORD id, LPCWSTR parent, UINT* value) override;
  HRESULT GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) override;
  HRESULT SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) override;
  HRESULT SetString(DWORD id, LPCWSTR parent, LPCWSTR value) override;
  HRESULT SetDouble(DWORD id, LPCWSTR parent, double value) override;
  HRESULT SetInt(DWORD id, LPCWSTR parent, INT value) override;
  HRESULT SetUInt(DWORD id, LPCWSTR parent, UINT value) override;
  HRESULT SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) override;
  HRESULT AddItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetItemPath(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  BOOL HasItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT GetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, VARIANT* value) override;
  HRESULT GetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPWSTR* buffer, DWORD* capacity) override;
  HRESULT GetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double* value) override;
  HRESULT GetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT* value) override;
  HRESULT GetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT* value) override;
  BOOL GetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, SYSTEMTIME* value) override;
  HRESULT SetValueAt(DWORD id, LPCWSTR parent, LPCWSTR key, const VARIANT* value) override;
  HRESULT SetStringAt(DWORD id, LPCWSTR parent, LPCWSTR key, LPCWSTR value) override;
  HRESULT SetDoubleAt(DWORD id, LPCWSTR parent, LPCWSTR key, double value) override;
  HRESULT SetIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, INT value) override;
  HRESULT SetUIntAt(DWORD id, LPCWSTR parent, LPCWSTR key, UINT value) override;
  HRESULT SetTimeAt(DWORD id, LPCWSTR parent, LPCWSTR key, const SYSTEMTIME* value) override;
  BOOL GetFirstItem(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override;
  BOOL GetNextItem(LPWSTR* buffer, DWORD* capacity) override;
  BOOL RemoveItem(DWORD id, LPCWSTR parent, LPCWSTR key) override;
  HRESULT Save() override;

  LONG Reserved1() override { return 0; }
  HRESULT LoadFromBuffer(const BYTE* bytes, DWORD count, DWORD* offset, DWORD* length) override;
  LONG Reserved2() override { return 0; }
  HRESULT SaveToStream(IBasicStream* stream) override;
  // There is none: success, with the out-parameters left as they were.
  BOOL GetAlternativeHeader(const BYTE** bytes, DWORD* length) override;

  // Replaces the document by the text (a template); see CXMLSmartStore::LoadXml.
  HRESULT LoadXML(LPCWSTR text) { return CXMLSmartStore::LoadXml(text); }

 protected:
  CServiceProtocolBase() = default;

  // The bytes SaveToStream writes, before XmlSafeDocument; empty bytes fail the save. Runs
  // under the store's guard.
  virtual HRESULT SerializeDocument(std::string* bytes) = 0;

  DWORD m_dwTextEncoding = TEXT_ENCODING_UTF8;
  // The largest document LoadFromBuffer accepts.
  DWORD m_cbMaxDocument = 0xFFFFFFFFu;
};

// Hands out a constant byte run for the header and trailer operations.
BOOL HandOutDocumentBytes(std::string_view text, const BYTE** bytes, DWORD* length);
