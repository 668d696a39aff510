// An XML document opened from a file by the document: the DOM, a text the owner keeps
// with it, the file's path and whether the document changed since it was read.
#pragma once

#include "platform/xml/xml_document.h"

struct XML_DOCUMENT_FILE {
  platform::XmlDocument document;
  WCHAR* pszText = nullptr;  // array-allocated, owned by the record
  WCHAR* pszPath = nullptr;  // array-allocated, owned by the record
  BOOL bModified = FALSE;
};

// Saves a modified document to its path and clears the flag, then drops the document
// and frees both texts. E_INVALIDARG for null; the save's failure when a modified
// document could not be written (everything is released all the same); else 0.
HRESULT SaveAndCloseXMLDocument(XML_DOCUMENT_FILE* record);
