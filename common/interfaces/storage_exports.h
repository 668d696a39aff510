// The five exports of the storage library, looked up by name at run time.
#pragma once

#include "common/interfaces/service_storage_manager_interface.h"

inline constexpr const char kStorageLibraryFile[] = "libVantyxStorage.so";

inline constexpr const char kServiceStorageCreate[] = "ServiceStorageCreate";
inline constexpr const char kServiceStorageGetGivenManager[] = "ServiceStorageGetGivenManager";
inline constexpr const char kServiceStorageInitialize[] = "ServiceStorageInitialize";
inline constexpr const char kServiceStorageUninitialize[] = "ServiceStorageUninitialize";
// The callers look this one up with the doubled syllable.
inline constexpr const char kServiciceStorageGetManager[] = "ServiciceStorageGetManager";

// 0 success, 1 failure.
using PFN_SERVICE_STORAGE_CREATE = LONG (*)(const WCHAR* folder);
// 1 success, 0 failure; the manager is the caller's (one reference).
using PFN_SERVICE_STORAGE_GET_GIVEN_MANAGER = LONG (*)(DWORD reserved, const WCHAR* folder,
                                                      IServiceStorageManager** manager);
// 0 success, 1 failure, 2 no database file.
using PFN_SERVICE_STORAGE_INITIALIZE = LONG (*)(DWORD flags, const WCHAR* folder);
// 0.
using PFN_SERVICE_STORAGE_UNINITIALIZE = LONG (*)();
// 0 success, 1 null out-pointer, 2 not initialised.
using PFN_SERVICIC_STORAGE_GET_MANAGER = LONG (*)(IServiceStorageManager** manager);
