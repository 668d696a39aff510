// The names of the events raised on the storage dispatchers (the manager's and each
// account's). Every process that raises or listens to one spells it from here; the names
// are the system's own, misspellings included, and must never change. An event carries no
// data: the listener re-reads the storage.
#pragma once

#include "platform/base/types.h"

// On the storage manager's dispatcher.
inline constexpr WCHAR kServiceStorageManagerEventCreate[] = u"ServiceStorageManagerEventCreate";
inline constexpr WCHAR kServiceStorageManagerEventStorageCreate[] = u"ServiceStorageManagerEventStorageCreate";
inline constexpr WCHAR kServiceStorageManagerEventStorageUpdate[] = u"ServiceStorageManagerEventStorageUpdate";

// On an account storage's dispatcher: the session with the sync server.
inline constexpr WCHAR kServiceStorageEventLogin[] = u"ServiceStorageEventLogin";
inline constexpr WCHAR kServiceStorageEventLogout[] = u"ServiceStorageEventLogout";
inline constexpr WCHAR kServiceStorageEventPasswordChangeNotification[] =
    u"ServiceStorageEventPasswordChangeNotification";
inline constexpr WCHAR kServiceStorageEventComputerAdd[] = u"ServiceStorageEventComputerAdd";
inline constexpr WCHAR kServiceStorageEventPasswordChange[] = u"ServiceStorageEventPasswordChange";
inline constexpr WCHAR kServiceStorageEventMobileInfo[] = u"ServiceStorageEventMobileInfo";

// The account's settings pages.
inline constexpr WCHAR kServiceStorageEventDownloadPath[] = u"ServiceStorageEventDownloadPath";
inline constexpr WCHAR kServiceStorageEventSharePathUpdate[] = u"ServiceStorageEventSharePathUpdate";

// Phone data saved into the record databases.
inline constexpr WCHAR kServiceStorageEventSMS[] = u"ServiceStorageEventSMS";
inline constexpr WCHAR kServiceStorageEventCallLog[] = u"ServiceStorageEventCallLog";
inline constexpr WCHAR kServiceStorageEventContact[] = u"ServiceStorageEventContact";

// The synchronisation with the sync service.
inline constexpr WCHAR kServiceStorageEventSynchronzeAll[] = u"ServiceStorageEventSynchronzeAll";
inline constexpr WCHAR kServiceStorageEventSynchronzeContact[] = u"ServiceStorageEventSynchronzeContact";
inline constexpr WCHAR kServiceStorageEventContactReupload[] = u"ServiceStorageEventContactReupload";
inline constexpr WCHAR kServiceStorageEventSynchronzeRunning[] = u"ServiceStorageEventSynchronzeRunning";
inline constexpr WCHAR kServiceStorageEventSynchronzeConflict[] = u"ServiceStorageEventSynchronzeConflict";
inline constexpr WCHAR kServiceStorageEventSynchronzeSMSFinish[] = u"ServiceStorageEventSynchronzeSMSFinish";
inline constexpr WCHAR kServiceStorageEventSynchronzeSMSFail[] = u"ServiceStorageEventSynchronzeSMSFail";
inline constexpr WCHAR kServiceStorageEventSynchronzeCallLogFinish[] = u"ServiceStorageEventSynchronzeCallLogFinish";
inline constexpr WCHAR kServiceStorageEventSynchronzeCALLLOGFail[] = u"ServiceStorageEventSynchronzeCALLLOGFail";
inline constexpr WCHAR kServiceStorageEventSynchronzeContactFinish[] = u"ServiceStorageEventSynchronzeContactFinish";
inline constexpr WCHAR kServiceStorageEventSynchronzeCONTACTFail[] = u"ServiceStorageEventSynchronzeCONTACTFail";
