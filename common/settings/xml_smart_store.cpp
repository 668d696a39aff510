/*
 * Serves settings from one XML document, addressed by row ids that GetKeyTable maps to node paths,
 * a language flag and a value type. Each plain getter goes through GetValue, which finds the
 * context (the document, or the node a parent path selects), reads the node's text and converts it
 * to the row's type. Each setter builds a VARIANT and goes through SetValue, which creates missing
 * elements and attributes with EnsureNode before WriteNode writes the value. Rows with a list path
 * are refused by these methods. Guard turns exceptions into HRESULTs. Loading always calls Close
 * first, and Close saves and then drops the document, its file path and the kept lists.
 */
#include "common/settings/xml_smart_store.h"

#include <cfloat>
#include <cmath>
#include <memory>
#include <new>

#include "common/settings/setting_text.h"
#include "common/settings/smart_store_support.h"
#include "common/streams/file_stream.h"
#include "common/text/codepage_text.h"
#include "common/text/number_text.h"
#include "platform/base/format.h"
#include "platform/base/wstr.h"

using platform::ScopedVariant;
using platform::XmlNode;
using platform::XmlNodeType;
using smart_store::DecodeXmlBytes;
using smart_store::Guard;
using smart_store::GuardBool;

namespace {

// The text read from a node, converted to a row's type.
HRESULT ConvertText(std::u16string_view text, DWORD type, VARIANT* value) {
  switch (type) {
    case VT_BSTR: {
      BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      if (!b) return E_OUTOFMEMORY;
      value->vt = VT_BSTR;
      value->bstrVal = b;
      return S_OK;
    }
    case VT_INT: {
      INT v;
      // The text must pass both the whole-text check and the leading parse; either failing gives
      // E_FAIL.
      if (!IsIntegerText(text.data(), DWORD(text.size()), TRUE) || !setting_text::ParseLeadingInt32(text, &v)) return E_FAIL;
      value->vt = VT_INT;
      value->intVal = v;
      return S_OK;
    }
    case VT_UINT: {
      UINT v;
      if (!IsIntegerText(text.data(), DWORD(text.size()), FALSE) || !setting_text::ParseLeadingUInt32(text, &v)) return E_FAIL;
      value->vt = VT_UINT;
      value->uintVal = v;
      return S_OK;
    }
    case VT_R8:
    case VT_R4: {
      double v;
      if (!IsDecimalNumberText(text.data(), DWORD(text.size())) || !setting_text::ParseLeadingDouble(text, &v)) return E_FAIL;
      if (type == VT_R8) {
        value->vt = VT_R8;
        value->dblVal = v;
      } else {
        // A value beyond the float range is refused rather than stored as infinity. For example,
        // 1e39 exceeds FLT_MAX, which is about 3.4e38.
        if (std::fabs(v) > FLT_MAX) return E_FAIL;
        value->vt = VT_R4;
        value->fltVal = static_cast<float>(v);
      }
      return S_OK;
    }
    // For any other type the caller's VARIANT stays as it was initialised, and the call still
    // succeeds.
    default:
      return S_OK;
  }
}

// The value of a plain row for a getter of one type: E_FAIL when the row holds another.
template <class T>
HRESULT GetTypedValue(ISmartStore* store, DWORD id, LPCWSTR parent, VARTYPE type, T VARIANT::*member, T* value) {
  if (!value) return E_INVALIDARG;
  ScopedVariant v;
  HRESULT hr = store->GetValue(id, parent, v.Get());
  if (FAILED(hr)) return hr;
  // The row's type must match exactly. A VT_INT row read through GetDouble gives E_FAIL, with no
  // conversion.
  if (v->vt != type) return E_FAIL;
  *value = (*v).*member;
  return S_OK;
}

}  // namespace

CXMLSmartStore::~CXMLSmartStore() { Close(); }

const SMART_STORE_KEY* CXMLSmartStore::FindRow(DWORD id) {
  const SMART_STORE_KEY* rows = nullptr;
  const DWORD count = GetKeyTable(&rows);
  if (!rows) return nullptr;
  // Linear scan of the key table; the first row with the id wins.
  for (DWORD i = 0; i < count; ++i) {
    if (rows[i].dwId == id) return &rows[i];
  }
  return nullptr;
}

HRESULT CXMLSmartStore::FindContext(LPCWSTR parent, XmlNode* context) {
  if (m_doc.IsNull()) return E_UNEXPECTED;
  if (!parent) {
    *context = m_doc;
    return S_OK;
  }
  HRESULT hr = m_doc.SelectSingleNode(parent, context);
  // A parent path that selects nothing (S_FALSE) fails like an error.
  return hr == S_OK ? S_OK : E_FAIL;
}

bool CXMLSmartStore::LanguageChild(std::u16string* name) const {
  LPCWSTR code = LanguageCodeFromLcid(m_lcid);
  if (!code) return false;
  *name = platform::ToLowerAscii(code);
  return true;
}

HRESULT CXMLSmartStore::ReadNode(const XmlNode& node, DWORD language, VARIANT* value) {
  VariantInit(value);
  // Language 1 rows keep their text in the language child of an element, never in the node itself.
  if (language == 1) {
    std::u16string code;
    if (node.Type() != XmlNodeType::Element || !LanguageChild(&code)) return E_FAIL;
    XmlNode child;
    if (node.SelectSingleNode(code, &child) != S_OK) return E_FAIL;
    return ConvertText(child.Text(), VT_BSTR, value);
  }
  switch (node.Type()) {
    case XmlNodeType::Element: return ConvertText(node.Text(), VT_BSTR, value);
    // Attribute values come from the node as a VARIANT; ReadText then accepts only a BSTR.
    case XmlNodeType::Attribute: return node.GetNodeValue(value);
    default: return E_FAIL;
  }
}

HRESULT CXMLSmartStore::ReadText(const XmlNode& node, DWORD language, std::u16string* text) {
  ScopedVariant value;
  HRESULT hr = ReadNode(node, language, value.Get());
  if (FAILED(hr)) return hr;
  // A null BSTR is refused rather than read as empty text.
  if (value->vt != VT_BSTR || !value->bstrVal) return E_FAIL;
  text->assign(value->bstrVal, SysStringLen(value->bstrVal));
  return S_OK;
}

HRESULT CXMLSmartStore::WriteNode(XmlNode& node, DWORD language, const VARIANT& value) {
  if (language == 1) {
    std::u16string code;
    if (node.Type() != XmlNodeType::Element || value.vt != VT_BSTR || !LanguageChild(&code)) return E_FAIL;
    XmlNode child;
    HRESULT hr = node.SelectSingleNode(code, &child);
    if (FAILED(hr)) return hr;
    // S_FALSE means this language has no child yet, so one is appended and then written.
    if (hr == S_FALSE) {
      hr = node.AppendElement(code, &child);
      if (FAILED(hr)) return hr;
    }
    std::u16string text;
    platform::VariantToText(value, text);
    return child.SetText(text);
  }
  switch (node.Type()) {
    case XmlNodeType::Element:
      switch (value.vt) {
        // A null BSTR is written as empty text, since SysStringLen of null is 0.
        case VT_BSTR: return node.SetText(std::u16string_view(value.bstrVal ? value.bstrVal : u"",
                                                              SysStringLen(value.bstrVal)));
        case VT_INT: return node.SetText(platform::Format(u"%d", value.intVal));
        case VT_UINT: return node.SetText(platform::Format(u"%u", value.uintVal));
        // Only BSTR, INT and UINT values can go into an element's text; any other type gives
        // E_FAIL here.
        default: return E_FAIL;
      }
    case XmlNodeType::Attribute:
      return node.SetNodeValue(value);
    default:
      return E_FAIL;
  }
}

HRESULT CXMLSmartStore::EnsureNode(std::u16string_view path, const XmlNode& context, const VARIANT* value,
                                   XmlNode* node, XmlNode* created) {
  // *created is reset first, so it stays null when nothing had to be made.
  if (created) *created = XmlNode();
  std::u16string elementPath, attribute;
  // For example, "a/b/@c" splits into "a/b" and "c". If "a/b" is missing, each missing step is
  // appended below the last one found.
  smart_store::SplitNodePath(path, &elementPath, &attribute);
  XmlNode element = context;
  if (!elementPath.empty()) {
    HRESULT hr = context.SelectSingleNode(elementPath, &element);
    if (FAILED(hr)) return hr;
    if (hr == S_FALSE) {
      const std::vector<std::u16string> steps = smart_store::SplitSteps(elementPath);
      XmlNode current = context;
      size_t first = 0;
      if (context.Type() == XmlNodeType::Document && !steps.empty()) {
        XmlNode root;
        if (context.SelectSingleNode(steps[0], &root) == S_OK) {
          current = root;
          first = 1;
        }
      }
      for (size_t i = first; i < steps.size(); ++i) {
        XmlNode next;
        hr = current.SelectSingleNode(steps[i], &next);
        if (FAILED(hr)) return hr;
        if (hr == S_FALSE) {
          hr = current.AppendElement(steps[i], &next);
          if (FAILED(hr)) return hr;
          // Keeps the first, outermost element appended; every later one is its descendant.
          if (created && created->IsNull()) *created = next;
        }
        current = next;
      }
      element = current;
    }
  }
  // The attribute is set first because a missing attribute cannot be selected. WriteNode writes
  // the value again afterwards.
  if (!attribute.empty() && value) {
    std::u16string text;
    if (FAILED(platform::VariantToText(*value, text))) return E_FAIL;
    HRESULT hr = element.SetAttribute(attribute, text);
    if (FAILED(hr)) return hr;
  }
  // Selects the full path again, so a path ending in "@c" yields the attribute node itself.
  return context.SelectSingleNode(path, node) == S_OK ? S_OK : E_FAIL;
}

HRESULT CXMLSmartStore::SetLanguage(LCID lcid) {
  if (lcid == 0) return E_INVALIDARG;
  // An LCID without a language code fails and keeps the current language.
  if (!LanguageCodeFromLcid(lcid)) return E_FAIL;
  m_lcid = lcid;
  return S_OK;
}

BOOL CXMLSmartStore::HasValue(DWORD id, LPCWSTR parent) {
  return GuardBool([&]() -> BOOL {
    const SMART_STORE_KEY* row = FindRow(id);
    // Any failure, including a missing row or context, reads as "no value".
    if (!row || row->pwszListPath) return 0;
    XmlNode context, node;
    if (FAILED(FindContext(parent, &context))) return 0;
    return context.SelectSingleNode(row->pwszNodePath, &node) == S_OK ? 1 : 0;
  });
}

HRESULT CXMLSmartStore::GetValue(DWORD id, LPCWSTR parent, VARIANT* value) {
  if (!value) return E_INVALIDARG;
  // Initialised before the guard, so the caller never gets an uninitialised VARIANT back.
  VariantInit(value);
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row || row->pwszListPath) return E_FAIL;
    XmlNode context, node;
    HRESULT hr = FindContext(parent, &context);
    if (FAILED(hr)) return hr;
    // Both "nothing selected" and an error become E_FAIL.
    if (context.SelectSingleNode(row->pwszNodePath, &node) != S_OK) return E_FAIL;
    std::u16string text;
    hr = ReadText(node, row->dwLanguage, &text);
    if (FAILED(hr)) return hr;
    return ConvertText(text, row->dwType, value);
  });
}

HRESULT CXMLSmartStore::GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) {
  if (!buffer && !capacity) return E_INVALIDARG;
  ScopedVariant value;
  HRESULT hr = GetValue(id, parent, value.Get());
  if (FAILED(hr)) return hr;
  if (value->vt != VT_BSTR) return E_FAIL;
  // The BSTR stays owned by value; HandOutString copies from it.
  return smart_store::HandOutString(std::u16string_view(value->bstrVal, SysStringLen(value->bstrVal)), buffer,
                                    capacity);
}

HRESULT CXMLSmartStore::GetDouble(DWORD id, LPCWSTR parent, double* value) {
  return GetTypedValue(this, id, parent, VT_R8, &VARIANT::dblVal, value);
}

HRESULT CXMLSmartStore::GetInt(DWORD id, LPCWSTR parent, INT* value) {
  return GetTypedValue(this, id, parent, VT_INT, &VARIANT::intVal, value);
}

HRESULT CXMLSmartStore::GetUInt(DWORD id, LPCWSTR parent, UINT* value) {
  return GetTypedValue(this, id, parent, VT_UINT, &VARIANT::uintVal, value);
}

HRESULT CXMLSmartStore::GetTime(DWORD id, LPCWSTR parent, SYSTEMTIME* value) {
  if (!value) return E_INVALIDARG;
  ScopedVariant v;
  HRESULT hr = GetValue(id, parent, v.Get());
  if (FAILED(hr)) return hr;
  if (v->vt != VT_BSTR) return E_FAIL;
  // Parsing may allocate, so it runs inside the guard while v still owns the text.
  return Guard([&]() -> HRESULT {
    const std::u16string_view text(v->bstrVal, SysStringLen(v->bstrVal));
    return setting_text::ParseDateTime(text, value) ? S_OK : E_FAIL;
  });
}

HRESULT CXMLSmartStore::SetValue(DWORD id, LPCWSTR parent, const VARIANT* value) {
  if (!value) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    const SMART_STORE_KEY* row = FindRow(id);
    if (!row || row->pwszListPath) return E_FAIL;
    XmlNode context, node;
    HRESULT hr = FindContext(parent, &context);
    if (FAILED(hr)) return hr;
    hr = EnsureNode(row->pwszNodePath, context, value, &node);
    if (FAILED(hr)) return hr;
    hr = WriteNode(node, row->dwLanguage, *value);
    if (FAILED(hr)) return hr;
    // Marked only after the write succeeds.
    MarkModified();
    return S_OK;
  });
}

HRESULT CXMLSmartStore::SetString(DWORD id, LPCWSTR parent, LPCWSTR value) {
  if (!value) return E_INVALIDARG;
  ScopedVariant v;
  HRESULT hr = v.SetText(value);
  if (FAILED(hr)) return hr;
  return SetValue(id, parent, v.Get());
}

HRESULT CXMLSmartStore::SetDouble(DWORD id, LPCWSTR parent, double value) {
  ScopedVariant v;
  v.SetDouble(value);
  return SetValue(id, parent, v.Get());
}

HRESULT CXMLSmartStore::SetInt(DWORD id, LPCWSTR parent, INT value) {
  ScopedVariant v;
  v.SetInt(value);
  return SetValue(id, parent, v.Get());
}

HRESULT CXMLSmartStore::SetUInt(DWORD id, LPCWSTR parent, UINT value) {
  ScopedVariant v;
  v.SetUInt(value);
  return SetValue(id, parent, v.Get());
}

HRESULT CXMLSmartStore::SetTime(DWORD id, LPCWSTR parent, const SYSTEMTIME* value) {
  if (!value) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    ScopedVariant v;
    HRESULT hr = v.SetText(setting_text::FormatDateTime(*value));
    if (FAILED(hr)) return hr;
    return SetValue(id, parent, v.Get());
  });
}

HRESULT CXMLSmartStore::Save() {
  // Writes only when something changed, there is a document and there is a file path. The flags
  // are cleared on success or when nothing was written, but not when the write fails.
  if (m_bModified && !m_doc.IsNull() && m_filePath) {
    HRESULT hr = m_doc.Save(*m_filePath);
    if (FAILED(hr)) return hr;
  }
  m_bModified = 0;
  m_bChanged = false;
  return S_OK;
}

HRESULT CXMLSmartStore::Close() {
  // The file form of Save, also for subclasses that save elsewhere.
  CXMLSmartStore::Save();
  // Cleared whatever Save returned, so changes that could not be written are dropped.
  m_bModified = 0;
  m_bChanged = false;
  m_doc = platform::XmlDocument();
  m_filePath.reset();
  // Lists kept from the document would hold it.
  m_iterItems = platform::XmlNodeList();
  m_itemIndex.Clear();
  return S_OK;
}

HRESULT CXMLSmartStore::LoadXml(LPCWSTR text) {
  if (!text) return E_INVALIDARG;
  return Guard([&] { return LoadXmlText(std::u16string_view(text, platform::WStrLen(text))); });
}

HRESULT CXMLSmartStore::LoadFile(LPCWSTR path) {
  if (!path) return E_INVALIDARG;
  return Guard([&]() -> HRESULT {
    // The previous document is saved and dropped even if the new file then fails to load.
    Close();
    auto file = platform::ComPtr<CFileStream>::Attach(new (std::nothrow) CFileStream);
    if (!file) return E_OUTOFMEMORY;
    if (!file->InitData(FILESTREAM_READ | FILESTREAM_SHARE_READ | FILESTREAM_SHARE_WRITE, path)) return E_FAIL;
    const uint64_t length = file->GetLength();
    // Read takes a DWORD count, so larger files are refused.
    if (length > 0xFFFFFFFFull) return E_FAIL;
    // Allocates one byte for an empty file so that the decoder still gets a valid pointer.
    std::unique_ptr<BYTE[]> content(new (std::nothrow) BYTE[length ? length : 1]);
    if (!content) return E_OUTOFMEMORY;
    if (length && file->Read(content.get(), static_cast<DWORD>(length)) != length) return E_FAIL;
    UINT codePage = 0;
    bool utf8Mark = true;
    const std::u16string xml = DecodeXmlBytes(content.get(), static_cast<size_t>(length), &codePage, &utf8Mark);
    // Anything but S_OK fails. The file path is kept only after a successful load, so text loaded
    // through LoadXml has no path and Save writes nothing.
    if (LoadXmlText(xml) != S_OK) return E_FAIL;
    m_filePath = std::u16string(path);
    return S_OK;
  });
}

HRESULT CXMLSmartStore::LoadXmlText(std::u16string_view text) {
  // The store is closed before parsing, so a text that fails to parse leaves it with no document.
  Close();
  platform::XmlDocument doc;
  HRESULT hr = doc.LoadXml(text);
  if (FAILED(hr)) return hr;
  m_doc = std::move(doc);
  return hr;
}

HRESULT CXMLSmartStore::GetXml(std::u16string* xml) {
  if (!xml) return E_INVALIDARG;
  if (m_doc.IsNull()) return E_UNEXPECTED;
  return Guard([&]() -> HRESULT {
    *xml = m_doc.Xml();
    return S_OK;
  });
}
