// "SynchronizeLog.xml" in the data folder: per-month counters of what synchronisations
// added. UTF-16 LE with a byte-order mark:
//
//   <monthes>
//     <month id="yyyyMM">
//       <contact><contact id="yyyyMMddhhmmss">
//           <CONTACT_IN_ADD_COUNT>n</CONTACT_IN_ADD_COUNT>
//           <CONTACT_PROCESS_COUNT>n</CONTACT_PROCESS_COUNT></contact>...</contact>
//       <calllog><calllog id="..."><CALLLOG_IN_ADD_COUNT>n</CALLLOG_IN_ADD_COUNT></calllog>...</calllog>
//       <sms><sms id="..."><SMS_IN_ADD_COUNT>n</SMS_IN_ADD_COUNT></sms>...</sms>
//     </month>...
//   </monthes>
//
// The program only creates the empty document and reads it. The folder is shared by the
// product group, so a new file is made with O_EXCL and O_NOFOLLOW, an existing one is read
// and never replaced, and a file over kSynchronizeLogMaxBytes is refused.
#pragma once

#include <string>

#include "common/settings/xml_smart_store.h"
#include "platform/base/types.h"

enum : UINT {
  IDS_SYNC_LOG_MONTH = 674,     // "%04d%02d"
  IDS_SYNC_LOG_FILE = 675,      // "SynchronizeLog.xml"
  IDS_SYNC_LOG_TEMPLATE = 676,  // the empty document
};

// Setting ids of the log document; 0x20002..0x20009 are relative to a month's path.
enum : DWORD {
  SYNC_LOG_MONTHS = 0x20000,
  SYNC_LOG_MONTH = 0x20001,
  SYNC_LOG_CONTACTS = 0x20002,
  SYNC_LOG_CALL_LOGS = 0x20004,
  SYNC_LOG_SMS = 0x20005,
  SYNC_LOG_CALL_LOG_IN_ADD = 0x20006,
  SYNC_LOG_SMS_IN_ADD = 0x20007,
  SYNC_LOG_CONTACT_IN_ADD = 0x20008,
  SYNC_LOG_CONTACT_PROCESS = 0x20009,
};

inline constexpr uint64_t kSynchronizeLogMaxBytes = 1024 * 1024;

class CSynchronizeLog : public CXMLSmartStore {
 public:
  CSynchronizeLog();
  ~CSynchronizeLog() override = default;
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override;

  // Reads the file (no symbolic link, a regular file, at most kSynchronizeLogMaxBytes)
  // into the document without keeping the path: the log is never written back.
  // E_INVALIDARG for null; E_FAIL when it cannot be read or does not parse.
  HRESULT LoadLog(const WCHAR* path);
};

// <data folder>/SynchronizeLog.xml as a new array (freed by the caller). E_FAIL for a null
// out pointer or without a data folder.
HRESULT GetSynchronizeLogPath(WCHAR** path);
// Creates a new log: bytes FF FE, then the template as UTF-16 LE without a terminator.
// E_FAIL when the file exists (it is never replaced), cannot be created or written.
HRESULT CreateSynchronizeLogFile(const WCHAR* path);

// What the status display shows of the log: the counters of the last entry of each list
// of the month, and the id of the last entry walked (lists in the order contact, sms,
// calllog). A list without entries leaves its counters 0.
struct SynchronizeLogSummary {
  std::u16string lastId;
  INT callLogInAdd = 0;
  INT smsInAdd = 0;
  INT contactInAdd = 0;
  INT contactProcess = 0;
};

// "yyyyMM" of a date.
std::u16string SynchronizeLogMonthId(const SYSTEMTIME& date);
// Reads the month of `date` from the log at `path`, creating a missing file first. A log
// without that month reads as empty lists (S_OK). E_FAIL when the file can be neither
// created nor loaded.
HRESULT ReadSynchronizeLogFile(const WCHAR* path, const SYSTEMTIME& date, SynchronizeLogSummary* summary);
