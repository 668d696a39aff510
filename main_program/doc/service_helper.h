// The outside process-information library "VantyxWindowsServiceHelper.DLL". It is not
// ours: it is looked for only in one folder (the executable's), loaded on the first call
// that needs it and never freed, and each export is looked up on its first use. Without
// the library or an export a wrapper returns 0 and does nothing.
//
// Records the library fills (packed, little-endian):
//   process: +0 u32 value, +4 256 UTF-16 units first text, +516 256 units second text (1028)
//   action:  +0 u32 first, +4 u32 second, +8 u32 third, +12 SYSTEMTIME first time,
//            +28 SYSTEMTIME second time, +44 256 UTF-16 units text (556)
// Its texts need not be terminated: they are read to the first zero within 256 units.
#pragma once

#include <atomic>
#include <string>

#include "platform/base/types.h"
#include "platform/dl/library.h"
#include "platform/sync/clock.h"

#pragma pack(push, 1)
struct ServiceHelperProcessInfo {
  DWORD dwValue;
  WCHAR szText1[256];
  WCHAR szText2[256];
};
struct ServiceHelperActionInfo {
  DWORD dwValue1;
  DWORD dwValue2;
  DWORD dwValue3;
  SYSTEMTIME stTime1;
  SYSTEMTIME stTime2;
  WCHAR szText[256];
};
#pragma pack(pop)
static_assert(sizeof(ServiceHelperProcessInfo) == 1028);
static_assert(sizeof(ServiceHelperActionInfo) == 556);

// The exports: with a null array and 0, the number of ids; with an array, the number
// written; negative on failure. The info calls fill the caller's record.
using PFN_SERVICE_HELPER_GET_IDS = LONG (*)(DWORD* ids, LONG capacity);
using PFN_SERVICE_HELPER_GET_PROCESS_INFO = LONG (*)(DWORD id, ServiceHelperProcessInfo* info);
using PFN_SERVICE_HELPER_GET_ACTION_INFO = LONG (*)(DWORD id, ServiceHelperActionInfo* info);

inline constexpr const char kServiceHelperLibraryFile[] = "libVantyxWindowsServiceHelper.so";

// A text of the library's records, up to its first zero within the 256 units.
std::u16string ServiceHelperText(const WCHAR (&text)[256]);

class CServiceHelperLoader {
 public:
  // Looks for the library in `folder` (ending in '/'); empty: the executable's folder.
  explicit CServiceHelperLoader(std::string folder = {});
  CServiceHelperLoader(const CServiceHelperLoader&) = delete;
  CServiceHelperLoader& operator=(const CServiceHelperLoader&) = delete;

  LONG GetProcessIDs(DWORD* ids, LONG capacity);
  LONG GetProcessInfo(DWORD id, ServiceHelperProcessInfo* info);
  LONG GetActionIDs(DWORD* ids, LONG capacity);
  LONG GetActionInfo(DWORD id, ServiceHelperActionInfo* info);

 private:
  void* Export(std::atomic<void*>& slot, const char* name);

  std::string m_folder;
  std::atomic<platform::HMODULE> m_hModule{nullptr};
  std::atomic<void*> m_pfnProcessIds{nullptr};
  std::atomic<void*> m_pfnProcessInfo{nullptr};
  std::atomic<void*> m_pfnActionIds{nullptr};
  std::atomic<void*> m_pfnActionInfo{nullptr};
};
