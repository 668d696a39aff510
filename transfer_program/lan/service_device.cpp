/*
 * Supplies CServiceDevice's protocol hooks: the table that maps each DEVICE_ id to its element
 * path and value type, plus the header, alternative header and trailer bytes.
 */
#include "transfer_program/lan/service_device.h"

#include <iterator>

namespace {

// Only order and maxRefreshTime are unsigned numbers; every other value is text.
const SMART_STORE_KEY kDeviceKeys[] = {
    {DEVICE_NAME, nullptr, u"device/deviceName", 0, VT_BSTR},
    {DEVICE_IP_ADDRESS, nullptr, u"device/ipAddress", 0, VT_BSTR},
    {DEVICE_STATE, nullptr, u"device/deviceState", 0, VT_BSTR},
    {DEVICE_MAC_ADDRESS, nullptr, u"device/macsAddress", 0, VT_BSTR},
    {DEVICE_PORT, nullptr, u"device/port", 0, VT_BSTR},
    {DEVICE_ORDER, nullptr, u"device/order", 0, VT_UINT},
    {DEVICE_MAX_REFRESH_TIME, nullptr, u"device/maxRefreshTime", 0, VT_UINT},
    {DEVICE_ON_LINE, nullptr, u"device/onLine", 0, VT_BSTR},
    {DEVICE_TYPE, nullptr, u"device/deviceType", 0, VT_BSTR},
    {DEVICE_USER_NAME, nullptr, u"device/username", 0, VT_BSTR},
    {DEVICE_ID, nullptr, u"device/deviceid", 0, VT_BSTR},
    {DEVICE_SERVER, nullptr, u"device/server", 0, VT_BSTR},
};
// Holds the table to one row per DEVICE_ id.
static_assert(std::size(kDeviceKeys) == 12);

}  // namespace

DWORD CServiceDevice::GetKeyTable(const SMART_STORE_KEY** rows) {
  // With a null rows pointer, only the count is returned.
  if (rows) *rows = kDeviceKeys;
  return static_cast<DWORD>(std::size(kDeviceKeys));
}

BOOL CServiceDevice::GetDocumentHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kDeviceHeader, bytes, length);
}

BOOL CServiceDevice::GetDocumentTrailer(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kDeviceTrailer, bytes, length);
}

BOOL CServiceDevice::GetAlternativeHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kDeviceAlternativeHeader, bytes, length);
}
