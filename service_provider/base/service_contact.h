// Body documents: the records to add, replace and delete that carry phone data between
// the sync service and the PC. "</body>" ends a body in received bytes.
#pragma once

#include "service_provider/base/service_protocol.h"

class CServiceContact : public CServiceProtocol {
 public:
  CServiceContact() = default;

  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  BOOL GetDocumentHeader(const BYTE** bytes, DWORD* length) override;
  BOOL GetDocumentTrailer(const BYTE** bytes, DWORD* length) override;
};
