// Readers of single values from XML record documents: the node that a relative XPath
// selects below a given node, as text or as a checked number.
#pragma once

#include "platform/base/types.h"
#include "platform/base/variant.h"
#include "platform/xml/xml_node.h"

// The node value of the node that `path` selects below `node` (the path names an
// attribute: "@name" or ".../@name"), as a new BSTR that the caller frees with
// SysFreeString. E_INVALIDARG for a null out-parameter, node or path; E_FAIL when nothing
// is selected or the selected node has no value (an element); the DOM's failure otherwise.
HRESULT ReadNodeText(BSTR* text, const platform::XmlNode& node, const WCHAR* path);

// Each reads the text with ReadNodeText, checks it and converts it; E_INVALIDARG for a
// null out-parameter, E_FAIL for a text that does not pass the check (empty and
// blanks-only texts never do), ReadNodeText's failure otherwise.
//   UInt, Int64, Double: leading blanks, an optional '-', then only digits and '.'.
//   Int, UInt64:         leading blanks, then only digits.
// Integers convert as the runtime's decimal conversion does: up to the first character
// that is not a digit (so "12.7" is 12), saturating at the type's limits; UInt keeps the
// bit pattern of a negative value.
HRESULT ReadNodeUInt(const WCHAR* path, const platform::XmlNode& node, UINT* value);
HRESULT ReadNodeInt(const WCHAR* path, const platform::XmlNode& node, INT* value);
HRESULT ReadNodeInt64(const WCHAR* path, const platform::XmlNode& node, INT64* value);
HRESULT ReadNodeUInt64(const WCHAR* path, const platform::XmlNode& node, UINT64* value);
HRESULT ReadNodeDouble(const WCHAR* path, const platform::XmlNode& node, double* value);

// The conversions that the readers apply to a checked, zero-terminated text: leading
// blanks, a sign, then digits up to the first other character, saturating at the type's
// limits; and the longest decimal prefix as a double (0 without one, an infinity for a
// value too large, 0 for one too small).
int32_t DecimalTextToInt32(const WCHAR* text);
int64_t DecimalTextToInt64(const WCHAR* text);
double DecimalTextToDouble(const WCHAR* text);

// The value of the node that `xpath` selects: an element's text as VT_BSTR, an
// attribute's node value. The out VARIANT is overwritten, not cleared first.
// E_INVALIDARG for a null node, out-parameter or path; E_FAIL when nothing is selected
// or for another kind of node.
HRESULT SelectNodeValue(const platform::XmlNode& node, VARIANT* value, const WCHAR* xpath);
