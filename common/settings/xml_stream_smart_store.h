// CXMLStreamSmartStore: a setting document loaded from and saved to a byte stream, in
// the encoding it was loaded in.
#pragma once

#include "common/settings/xml_smart_store.h"
#include "common/streams/basic_stream.h"

// A stored document whose text does not parse (cut, or not XML): the HRESULT of the
// file-corrupt error.
inline constexpr HRESULT E_DOCUMENT_DAMAGED = static_cast<HRESULT>(0x80070570u);

class CXMLStreamSmartStore : public CXMLSmartStore {
 public:
  // Holds the stream and loads the document from all of it. The text is UTF-16LE after
  // the mark FF FE or without a mark, UTF-8 after EF BB BF; it ends at the first zero
  // character. A text without a mark whose first byte is "<" or a blank followed by a
  // non-zero byte cannot be UTF-16 XML and is read as UTF-8 (saved again without a mark).
  // S_OK for a document. S_FALSE and an empty document for a text that is empty or blank
  // (a stream nothing was written to, or only zero filler). E_DOCUMENT_DAMAGED for any
  // other text that is not one well-formed document: the store then holds no document,
  // so neither a setter nor Save can write over the stream. E_INVALIDARG for null, E_FAIL
  // for a stream that cannot be read whole, E_OUTOFMEMORY.
  HRESULT InitStream(IBasicStream* stream);
  // Writes the document over the stream: the mark of a UTF-8 document, the text and a
  // terminating zero character, then cuts the stream there. The modified flag is kept;
  // IsChanged is false after a successful save.
  HRESULT Save() override;
  ~CXMLStreamSmartStore() override = default;

 protected:
  CXMLStreamSmartStore() = default;

  platform::ComPtr<IBasicStream> m_stream;
  UINT m_codePage = 0;  // 0: UTF-16 little-endian, 65001: UTF-8
  bool m_bUtf8Mark = true;  // a UTF-8 text is written after its byte-order mark
};
