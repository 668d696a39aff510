// The list of the PC's wired Ethernet MAC addresses that identifies it to the sync service.
#pragma once

#include "platform/base/types.h"

// "00-1A-2B-3C-4D-5E,00-1A-2B-3C-4D-5F": each address in upper-case hexadecimal bytes
// joined by '-', the adapters in interface order joined by ','; empty when there is none.
// The text is array-allocated; the caller frees it. E_INVALIDARG for a null out-parameter
// (left alone), E_FAIL when the adapters cannot be listed, E_OUTOFMEMORY.
// `netClassRoot` replaces /sys/class/net (for tests).
HRESULT GetMacAddresses(WCHAR** text, const char* netClassRoot = nullptr);
