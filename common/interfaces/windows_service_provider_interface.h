// IWindowsServiceProvider: the service provider as the service host drives it, and the
// library's one export that hands it out. The slot order is shared with the host.
#pragma once

#include "platform/base/unknown.h"

inline constexpr IID IID_IWindowsServiceProvider = platform::MakeGuid("{CF0C4393-DEDB-474E-AD44-311C000C999D}");

inline constexpr const char kWindowsServiceProviderLibraryFile[] = "libVantyxWindowsServiceProvider.so";
inline constexpr const char kGetWindowsServiceProvider[] = "GetWindowsServiceProvider";

// The host ignores the results of slots 3 to 8.
struct IWindowsServiceProvider : IUnknown {
  // The arguments are not used. Opens the storage and starts the worker that keeps one
  // session per account.
  virtual HRESULT Start(DWORD argc, WCHAR** argv) = 0;     // 3
  virtual HRESULT Pause() = 0;                             // 4
  virtual HRESULT Continue() = 0;                          // 5
  virtual HRESULT ExcuteCustomCommand(DWORD command) = 0;  // 6
  virtual HRESULT Stop() = 0;                              // 7
  // Shuts the sessions down, releases the storage manager and closes the storage library.
  virtual HRESULT Shutdown() = 0;                // 8
  virtual ~IWindowsServiceProvider() = default;  // 9
};

// A new provider with one reference (the caller releases it), or null.
using PFN_GET_WINDOWS_SERVICE_PROVIDER = IWindowsServiceProvider* (*)();

// The export, linked by import (the service host) or looked up by name.
extern "C" IWindowsServiceProvider* GetWindowsServiceProvider();
