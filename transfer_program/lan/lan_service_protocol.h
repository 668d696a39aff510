// The program's XML documents over the setting-document store: the command-channel
// documents (CServiceProtocolV2) and, derived from the same base, the device
// announcement (service_device.h). A document is found in received bytes by its exact
// header and its trailer, and written by one serializer (protocol_text.h).
#pragma once

#include <string>
#include <string_view>

#include "common/settings/service_protocol_base.h"

// The largest document read from a peer.
inline constexpr DWORD kMaxProtocolDocument = 4 * 1024 * 1024;  // several thousand files

// The program's documents: the shared base, written by the program's serializer, reading
// at most kMaxProtocolDocument bytes. It has no interface id of its own: QueryInterface
// answers IUnknown only.
class CLanServiceProtocol : public CServiceProtocolBase {
 protected:
  CLanServiceProtocol() { m_cbMaxDocument = kMaxProtocolDocument; }

  HRESULT SerializeDocument(std::string* bytes) override;
};
using CServiceProtocol = CLanServiceProtocol;

// A command-channel document: REQUEST and RESPONSE, ended by "</protocol>".
class CLanServiceProtocolV2 : public CLanServiceProtocol {
 public:
  CLanServiceProtocolV2() = default;

  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  BOOL GetDocumentHeader(const BYTE** bytes, DWORD* length) override;
  BOOL GetDocumentTrailer(const BYTE** bytes, DWORD* length) override;
};
using CServiceProtocolV2 = CLanServiceProtocolV2;

// The exact 39 bytes a command-channel document starts with (the blank before "?>" included).
inline constexpr std::string_view kProtocolHeader = R"(<?xml version="1.0" encoding="UTF-8" ?>)";
inline constexpr std::string_view kProtocolTrailer = "</protocol>";
static_assert(kProtocolHeader.size() == 39);

// Property ids of the command-channel documents that direct transfer reads and writes.
enum : DWORD {
  PROTOCOL_COMMAND_NAME = 0x10009,
  PROTOCOL_FILE_ID = 0x1000A,
  PROTOCOL_FILE_NAME = 0x1000B,
  PROTOCOL_FILE_SIZE = 0x1000C,
  PROTOCOL_FILES_NOTE = 0x1000D,
  PROTOCOL_DEVICE_NAME = 0x10010,
  PROTOCOL_PORT = 0x10011,
  PROTOCOL_REASON = 0x10012,
};
