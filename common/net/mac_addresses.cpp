/*
 * Builds the PC's MAC address text from the wired Ethernet adapters the platform lists, using
 * /sys/class/net unless a root is given. Each byte becomes two upper-case hex digits, for example
 * 0x1A gives "1A", and the result is handed back as a duplicated wide string.
 */
#include "common/net/mac_addresses.h"

#include <new>
#include <string>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/wstr.h"
#include "platform/net/adapters.h"

HRESULT GetMacAddresses(WCHAR** text, const char* netClassRoot) {
  if (!text) return E_INVALIDARG;
  try {
    std::vector<platform::NetworkAdapter> adapters;
    if (!platform::ListWiredEthernetAdapters(adapters, netClassRoot ? netClassRoot : platform::kSysClassNet))
      return E_FAIL;
    std::u16string list;
    for (const platform::NetworkAdapter& a : adapters) {
      if (!list.empty()) list += u',';
      for (size_t i = 0; i < a.physicalAddress.size(); ++i) {
        if (i) list += u'-';
        list += platform::Format(u"%02X", a.physicalAddress[i]);
      }
    }
    // Even when no adapter is found, the empty list is still duplicated, so *text is set to a
    // non-null string on every S_OK.
    WCHAR* out = platform::WStrDup(list);
    if (!out) return E_OUTOFMEMORY;
    *text = out;
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
