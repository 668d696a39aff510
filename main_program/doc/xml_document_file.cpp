/*
 * Saves a modified record to its own path, then releases the DOM and both owned texts, even when
 * the save failed.
 */
#include "main_program/doc/xml_document_file.h"

#include "platform/base/wstr.h"

HRESULT SaveAndCloseXMLDocument(XML_DOCUMENT_FILE* record) {
  if (!record) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (record->bModified) {
    // A modified record without a path counts as a failed save, so E_FAIL comes back after the
    // release.
    hr = record->pszPath ? record->document.Save(std::u16string_view(record->pszPath, platform::WStrLen(record->pszPath)))
                         : E_FAIL;
    record->bModified = FALSE;
  }
  record->document = platform::XmlDocument();
  delete[] record->pszText;
  record->pszText = nullptr;
  delete[] record->pszPath;
  record->pszPath = nullptr;
  return FAILED(hr) ? hr : S_OK;
}
