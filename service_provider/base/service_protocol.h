// Protocol documents: setting documents exchanged with the sync server, found in a buffer
// of received bytes by their exact declaration and trailer, and written as UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "common/settings/service_protocol_base.h"

// The declaration every document starts with; receivers search for exactly these 38 bytes.
inline constexpr std::string_view kProtocolDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
static_assert(kProtocolDeclaration.size() == 38);

// The key of a notification's return code (its "return" element), which every handler
// reads from a notification and the replies write.
inline constexpr DWORD kNotificationReturn = 0x1000F;

// The service's documents: the shared base, answering IServiceProtocol's id too (a
// QueryInterface for ISmartStore is refused), and written with kProtocolDeclaration.
class CServiceProtocol : public CServiceProtocolBase {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override;

 protected:
  CServiceProtocol() = default;

  HRESULT SerializeDocument(std::string* bytes) override;
};

// The protocol document of the account session: "</protocol>" ends it.
class CServiceProtocolV2 : public CServiceProtocol {
 public:
  CServiceProtocolV2() = default;

  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  BOOL GetDocumentHeader(const BYTE** bytes, DWORD* length) override;
  BOOL GetDocumentTrailer(const BYTE** bytes, DWORD* length) override;
};
