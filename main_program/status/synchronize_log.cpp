/*
 * Locates, creates and reads the per-month synchronisation log for the status display.
 * CSynchronizeLog is an XML store whose key table maps setting ids to paths; LoadLog fills it from
 * a BOM-marked UTF-16 LE file. ReadSynchronizeLogFile ties the steps together: it creates a
 * missing file from the string-table template, loads it, finds the month of the given date and,
 * for each list, takes the counters of its last entry into the summary.
 */
#include "main_program/status/synchronize_log.h"

#include <memory>
#include <new>
#include <vector>

#include "common/module/app_data_folder.h"
#include "common/settings/out_text.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/base/variant.h"
#include "platform/fs/file.h"
#include "platform/fs/folders.h"

namespace {

// Rows with a %s in their path are looked up with a key: the month id for SYNC_LOG_MONTH, an entry
// id for the counter rows.
constexpr SMART_STORE_KEY kKeys[] = {
    {SYNC_LOG_MONTHS, u"monthes", u"month/@id", 0, VT_BSTR},
    {SYNC_LOG_MONTH, u"monthes/month[@id=\"%s\"]", u"@id", 0, VT_BSTR},
    {SYNC_LOG_CONTACTS, u"contact", u"contact/@id", 0, VT_BSTR},
    {SYNC_LOG_CONTACT_IN_ADD, u"contact/contact[@id=\"%s\"]", u"CONTACT_IN_ADD_COUNT", 0, VT_BSTR},
    {SYNC_LOG_CONTACT_PROCESS, u"contact/contact[@id=\"%s\"]", u"CONTACT_PROCESS_COUNT", 0, VT_BSTR},
    {SYNC_LOG_CALL_LOGS, u"calllog", u"calllog/@id", 0, VT_BSTR},
    {SYNC_LOG_CALL_LOG_IN_ADD, u"calllog/calllog[@id=\"%s\"]", u"CALLLOG_IN_ADD_COUNT", 0, VT_BSTR},
    {SYNC_LOG_SMS, u"sms", u"sms/@id", 0, VT_BSTR},
    {SYNC_LOG_SMS_IN_ADD, u"sms/sms[@id=\"%s\"]", u"SMS_IN_ADD_COUNT", 0, VT_BSTR},
};

constexpr LCID kLanguage = 2052;

// The key of the last item of a list below the month, or nothing.
bool LastItem(CSynchronizeLog* log, DWORD list, const WCHAR* month, std::u16string* key) {
  OutText item;
  // An empty list returns false and leaves the key untouched; otherwise the walk overwrites the
  // key at each item, so it ends holding the last one.
  if (!log->GetFirstItem(list, month, &item.pszText, &item.cchText)) return false;
  do {
    *key = item.Str();
  } while (log->GetNextItem(&item.pszText, &item.cchText));
  return true;
}

INT Counter(CSynchronizeLog* log, DWORD id, const WCHAR* month, const std::u16string& key) {
  INT value = 0;
  // A counter that cannot be read counts as 0, just like a counter stored as 0.
  if (FAILED(log->GetIntAt(id, month, key.c_str(), &value))) return 0;
  return value;
}

}  // namespace

CSynchronizeLog::CSynchronizeLog() { SetLanguage(kLanguage); }

DWORD CSynchronizeLog::GetKeyTable(const SMART_STORE_KEY** rows) {
  *rows = kKeys;
  // The table has nine rows.
  return DWORD(std::size(kKeys));
}

HRESULT CSynchronizeLog::LoadLog(const WCHAR* path) {
  if (!path) return E_INVALIDARG;
  platform::File file;
  if (!file.Open(platform::Utf16ToUtf8(path), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                 platform::OPEN_EXISTING))
    return E_FAIL;
  uint64_t length = 0;
  // Fewer than two bytes cannot hold the byte-order mark; the 1 MiB cap also makes the DWORD cast
  // below exact.
  if (!file.GetLength(&length) || length > kSynchronizeLogMaxBytes || length < 2) return E_FAIL;
  std::vector<unsigned char> bytes(length);
  DWORD done = 0;
  if (!file.Read(bytes.data(), DWORD(length), &done) || done != length) return E_FAIL;
  // UTF-16 LE after the byte-order mark; anything else is not a log of ours.
  if (bytes[0] != 0xFF || bytes[1] != 0xFE || length % 2 != 0) return E_FAIL;
  // Two bytes per character after the mark: a 10-byte file gives 4 characters.
  std::u16string text((length - 2) / 2, u'\0');
  // Low byte first: bytes 41 00 give u'A'.
  for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(bytes[2 + 2 * i] | (bytes[3 + 2 * i] << 8));
  // Only exact S_OK counts as loaded; any other result of the parse becomes E_FAIL.
  return LoadXml(text.c_str()) == S_OK ? S_OK : E_FAIL;
}

HRESULT GetSynchronizeLogPath(WCHAR** path) {
  if (!path) return E_FAIL;
  const std::u16string name = LoadMainString(IDS_SYNC_LOG_FILE);
  if (name.empty()) return E_FAIL;
  WCHAR* folder = nullptr;
  if (!GetAppDataFolder(&folder)) return E_FAIL;
  // The folder array is freed on every return once it has been copied.
  const std::unique_ptr<WCHAR[]> owned(folder);
  std::u16string full = folder;
  // A separator is added unless the folder already ends with one.
  if (full.empty() || full.back() != u'/') full += u'/';
  full += name;
  // Allocated with new[] and terminated, so the caller frees it as an array, as StatusController
  // does through a unique_ptr<WCHAR[]>.
  WCHAR* out = new (std::nothrow) WCHAR[full.size() + 1];
  if (!out) return E_OUTOFMEMORY;
  std::copy(full.begin(), full.end(), out);
  out[full.size()] = 0;
  *path = out;
  return S_OK;
}

HRESULT CreateSynchronizeLogFile(const WCHAR* path) {
  if (!path) return E_FAIL;
  const std::u16string text = LoadMainString(IDS_SYNC_LOG_TEMPLATE);
  if (text.empty()) return E_FAIL;
  // The byte-order mark that LoadLog requires; the template follows low byte first, so u'<'
  // (0x003C) is written as 3C 00.
  std::vector<unsigned char> bytes{0xFF, 0xFE};
  bytes.reserve(2 + text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<unsigned char>(c & 0xFF));
    bytes.push_back(static_cast<unsigned char>(c >> 8));
  }
  platform::File file;
  // CREATE_NEW fails on an existing file, so a log already there is never overwritten.
  if (!file.Open(platform::Utf16ToUtf8(path), platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                 platform::CREATE_NEW))
    return E_FAIL;
  DWORD done = 0;
  if (!file.Write(bytes.data(), DWORD(bytes.size()), &done) || done != bytes.size()) return E_FAIL;
  return S_OK;
}

std::u16string SynchronizeLogMonthId(const SYSTEMTIME& date) {
  return platform::Format(LoadMainString(IDS_SYNC_LOG_MONTH), int(date.wYear), int(date.wMonth));
}

HRESULT ReadSynchronizeLogFile(const WCHAR* path, const SYSTEMTIME& date, SynchronizeLogSummary* summary) {
  if (!path || !summary) return E_INVALIDARG;
  // A path that cannot be looked at is tried too: the create fails there as the look did.
  const platform::PathKind kind = platform::GetPathKind(platform::Utf16ToUtf8(path));
  // Any path that reads as neither missing nor unknown is loaded as it is, without a create.
  if ((kind == platform::PathKind::Missing || kind == platform::PathKind::Unknown) &&
      FAILED(CreateSynchronizeLogFile(path))) {
    return E_FAIL;
  }
  // Attach adopts the new object's reference, so the log is released on every return; a failed
  // allocation gives null.
  auto log = platform::ComPtr<CSynchronizeLog>::Attach(new (std::nothrow) CSynchronizeLog);
  if (!log) return E_OUTOFMEMORY;
  if (FAILED(log->LoadLog(path))) return E_FAIL;

  *summary = {};
  const std::u16string monthId = SynchronizeLogMonthId(date);
  OutText month;
  // A month that is absent gives S_OK with every counter 0 and an empty id.
  if (FAILED(log->GetItemPath(SYNC_LOG_MONTH, nullptr, monthId.c_str(), &month.pszText, &month.cchText)) ||
      !log->HasItem(SYNC_LOG_MONTHS, nullptr, monthId.c_str()))
    return S_OK;
  std::u16string key;
  // Contacts, then sms, then call logs: each non-empty list overwrites lastId, so the call-log
  // entry wins when present.
  if (LastItem(log.Get(), SYNC_LOG_CONTACTS, month.pszText, &key)) {
    summary->contactInAdd = Counter(log.Get(), SYNC_LOG_CONTACT_IN_ADD, month.pszText, key);
    summary->contactProcess = Counter(log.Get(), SYNC_LOG_CONTACT_PROCESS, month.pszText, key);
    summary->lastId = key;
  }
  if (LastItem(log.Get(), SYNC_LOG_SMS, month.pszText, &key)) {
    summary->smsInAdd = Counter(log.Get(), SYNC_LOG_SMS_IN_ADD, month.pszText, key);
    summary->lastId = key;
  }
  if (LastItem(log.Get(), SYNC_LOG_CALL_LOGS, month.pszText, &key)) {
    summary->callLogInAdd = Counter(log.Get(), SYNC_LOG_CALL_LOG_IN_ADD, month.pszText, key);
    summary->lastId = key;
  }
  return S_OK;
}
