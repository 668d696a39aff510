/*
 * Pulls single values out of XML record nodes: ReadNodeText selects a node by relative path and
 * hands over its BSTR, ReadChecked adds a text check from the utility helpers, and each typed
 * reader pairs that check with one DecimalText conversion. SelectNodeValue also reads element
 * text. The conversions saturate rather than overflow.
 */
#include "common/xml/xml_node_readers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "common/text/number_text.h"
#include "platform/base/wstr.h"

namespace {

// Space, tab, line feed, vertical tab, form feed and carriage return.
bool IsSpace(WCHAR c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Reads the text and checks it; the caller converts it.
template <class T, class Convert>
HRESULT ReadChecked(const WCHAR* path, const platform::XmlNode& node, T* value, bool decimal, Convert convert) {
  if (!value) return E_INVALIDARG;
  BSTR text = nullptr;
  HRESULT hr = ReadNodeText(&text, node, path);
  if (FAILED(hr)) return hr;
  const DWORD length = SysStringLen(text);
  const BOOL valid = decimal ? IsDecimalNumberText(text, length) : IsIntegerText(text, length, FALSE);
  // *value is written only for a passing text; on failure it keeps its old value.
  if (valid) *value = convert(text);
  SysFreeString(text);
  return valid ? S_OK : E_FAIL;
}

}  // namespace

int64_t DecimalTextToInt64(const WCHAR* text) {
  while (IsSpace(*text)) ++text;
  bool negative = false;
  if (*text == u'-' || *text == u'+') negative = *text++ == u'-';
  uint64_t magnitude = 0;
  const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1
                                  : uint64_t(std::numeric_limits<int64_t>::max());
  for (; *text >= u'0' && *text <= u'9'; ++text) {
    unsigned digit = unsigned(*text - u'0');
    // Overflow is tested before multiplying: for "9223372036854775808" the last digit meets
    // magnitude 922337203685477580 against (limit - 8) / 10, which is ...579 when positive, so it
    // saturates, and ...580 when negative, so it completes as 2^63.
    if (magnitude > (limit - digit) / 10) {
      magnitude = limit;
      break;
    }
    magnitude = magnitude * 10 + digit;
  }
  // Negating in unsigned arithmetic keeps 2^63 representable; the cast wraps it to the int64
  // minimum.
  return negative ? int64_t(0 - magnitude) : int64_t(magnitude);
}

int32_t DecimalTextToInt32(const WCHAR* text) {
  int64_t v = DecimalTextToInt64(text);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(v);
}

double DecimalTextToDouble(const WCHAR* text) {
  while (IsSpace(*text)) ++text;
  std::string ascii;
  // Only digits, points and minus signs are copied, so an exponent never reaches from_chars.
  for (; (*text >= u'0' && *text <= u'9') || *text == u'.' || *text == u'-'; ++text) ascii += char(*text);
  double value = 0;
  auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large when a digit before the point is not 0, else too small (no exponent here).
    const bool negative = !ascii.empty() && ascii[0] == '-';
    const size_t digits = negative ? 1 : 0;
    // whole is the length of the signed integer part, bounded by where from_chars stopped
    // matching.
    const size_t whole = std::min(ascii.find('.', digits), size_t(end - ascii.data()));
    const bool large = ascii.find_first_not_of('0', digits) < whole;
    value = large ? HUGE_VAL : 0.0;
    if (negative) value = -value;
  } else if (ec != std::errc()) {
    // A text with no digits, such as "-" or ".", reads as 0.
    value = 0;
  }
  return value;
}

HRESULT ReadNodeText(BSTR* text, const platform::XmlNode& node, const WCHAR* path) {
  if (!text || node.IsNull() || !path) return E_INVALIDARG;
  try {
    platform::XmlNode found;
    HRESULT hr = node.SelectSingleNode(path, &found);
    if (FAILED(hr)) return hr;
    if (found.IsNull()) return E_FAIL;
    VARIANT v;
    hr = found.GetNodeValue(&v);
    if (FAILED(hr)) return hr;
    if (v.vt != VT_BSTR) {
      VariantClear(&v);
      return E_FAIL;
    }
    *text = v.bstrVal;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ReadNodeUInt(const WCHAR* path, const platform::XmlNode& node, UINT* value) {
  // The check accepts '-', and the int32 result is reinterpreted: "-1" gives 0xFFFFFFFF, while
  // "4294967295" saturates at 0x7FFFFFFF.
  return ReadChecked(path, node, value, true, [](const WCHAR* t) { return UINT(DecimalTextToInt32(t)); });
}

HRESULT ReadNodeInt(const WCHAR* path, const platform::XmlNode& node, INT* value) {
  return ReadChecked(path, node, value, false, DecimalTextToInt32);
}

HRESULT ReadNodeInt64(const WCHAR* path, const platform::XmlNode& node, INT64* value) {
  return ReadChecked(path, node, value, true, DecimalTextToInt64);
}

HRESULT ReadNodeUInt64(const WCHAR* path, const platform::XmlNode& node, UINT64* value) {
  // Only digits pass, so the value is never negative, but anything above the int64 maximum
  // saturates there.
  return ReadChecked(path, node, value, false, [](const WCHAR* t) { return UINT64(DecimalTextToInt64(t)); });
}

HRESULT ReadNodeDouble(const WCHAR* path, const platform::XmlNode& node, double* value) {
  return ReadChecked(path, node, value, true, DecimalTextToDouble);
}

HRESULT SelectNodeValue(const platform::XmlNode& node, VARIANT* value, const WCHAR* xpath) {
  if (node.IsNull() || !value || !xpath) return E_INVALIDARG;
  try {
    platform::XmlNode found;
    HRESULT hr = node.SelectSingleNode(xpath, &found);
    // Unlike ReadNodeText, a failing selection is reported as E_FAIL, not with the DOM's own code.
    if (FAILED(hr) || found.IsNull()) return E_FAIL;
    switch (found.Type()) {
      case platform::XmlNodeType::Element: {
        const std::u16string text = found.Text();
        BSTR b = SysAllocStringLen(text.data(), UINT(text.size()));
        if (!b) return E_OUTOFMEMORY;
        value->vt = VT_BSTR;
        value->bstrVal = b;
        return S_OK;
      }
      case platform::XmlNodeType::Attribute:
        return found.GetNodeValue(value);
      default:
        return E_FAIL;
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
