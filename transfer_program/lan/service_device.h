// CServiceDevice: the device announcement carried by every discovery datagram.
//
//   <?xml version='1.0' encoding='UTF-8' standalone='yes' ?>   (56 bytes, the templates)
//   or <?xml version="1.0" standalone="yes"?>                   (38 bytes, our serializer)
//   <device>
//     <deviceName/> <ipAddress/> <deviceState/> <macsAddress/> <port/> <order/>
//     <maxRefreshTime/> <onLine/> <deviceType/> <username/> <deviceid/> <server/>
//   </device>                                                   (the trailer, 9 bytes)
//
// Each child holds its value as text; a reader accepts either declaration.
#pragma once

#include <string_view>

#include "transfer_program/lan/lan_service_protocol.h"

enum : DWORD {
  DEVICE_NAME = 0x20000,
  DEVICE_IP_ADDRESS = 0x20001,
  DEVICE_STATE = 0x20002,
  DEVICE_MAC_ADDRESS = 0x20003,
  DEVICE_PORT = 0x20004,
  DEVICE_ORDER = 0x20005,
  DEVICE_MAX_REFRESH_TIME = 0x20006,
  DEVICE_ON_LINE = 0x20007,
  DEVICE_TYPE = 0x20008,
  DEVICE_USER_NAME = 0x20009,
  DEVICE_ID = 0x2000A,
  DEVICE_SERVER = 0x2000B,
};

inline constexpr std::string_view kDeviceHeader = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>";
inline constexpr std::string_view kDeviceAlternativeHeader = R"(<?xml version="1.0" standalone="yes"?>)";
inline constexpr std::string_view kDeviceTrailer = "</device>";
static_assert(kDeviceHeader.size() == 56 && kDeviceAlternativeHeader.size() == 38);

class CServiceDevice : public CServiceProtocol {
 public:
  CServiceDevice() = default;

  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;
  BOOL GetDocumentHeader(const BYTE** bytes, DWORD* length) override;
  BOOL GetDocumentTrailer(const BYTE** bytes, DWORD* length) override;
  BOOL GetAlternativeHeader(const BYTE** bytes, DWORD* length) override;
};
