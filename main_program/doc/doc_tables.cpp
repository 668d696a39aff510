/*
 * Fills the process-log and action-log tables from the helper loader and lets them grow. Get
 * builds a table on first use. IsChanged compares the helper's capped id count with the table's
 * row count, and Refresh then calls Build. Build fetches every id but appends rows only for
 * positions past the current row count, so existing rows are never rewritten.
 */
#include "main_program/doc/doc_tables.h"

#include <iterator>
#include <new>
#include <vector>

#include "main_program/doc/vantyx_doc_sink.h"
#include "platform/base/format.h"

using platform::ComPtr;

namespace {

// The outside library's id count is bounded: a table never holds more rows than this.
constexpr LONG kMaxHelperIds = 4096;

// The helper's logs are tables of the program's own, not record databases: their columns
// are no record fields and reach the accessors through Column().
enum LOG_COLUMN : WORD {
  PROCESS_COLUMN_VALUE = 0x3000,
  PROCESS_COLUMN_TEXT2 = 0x3001,
  PROCESS_COLUMN_TEXT1 = 0x3005,
  ACTION_COLUMN_VALUE1 = 0x2000,
  ACTION_COLUMN_VALUE3 = 0x2001,
  ACTION_COLUMN_TEXT = 0x2002,
  ACTION_COLUMN_VALUE2 = 0x2003,
  ACTION_COLUMN_TIME1 = 0x2004,
  ACTION_COLUMN_TIME2 = 0x2005,
};
constexpr RECORD_FIELD Column(LOG_COLUMN column) { return RECORD_FIELD::Column(column); }

// Column layouts passed to InitColumns; integer columns declare 4 bytes and string columns declare
// 0.
constexpr DB_COLUMN_DESC kProcessColumns[] = {
    {PROCESS_COLUMN_VALUE, DB_TYPE_INT, 4, 0, 0},
    {PROCESS_COLUMN_TEXT2, DB_TYPE_STRING, 0, 0, 0},
    {PROCESS_COLUMN_TEXT1, DB_TYPE_STRING, 0, 0, 0},
};

constexpr DB_COLUMN_DESC kActionColumns[] = {
    {ACTION_COLUMN_VALUE1, DB_TYPE_INT, 4, 0, 0},   {ACTION_COLUMN_VALUE3, DB_TYPE_INT, 4, 0, 0},
    {ACTION_COLUMN_VALUE2, DB_TYPE_INT, 4, 0, 0},   {ACTION_COLUMN_TEXT, DB_TYPE_STRING, 0, 0, 0},
    {ACTION_COLUMN_TIME1, DB_TYPE_STRING, 0, 0, 0}, {ACTION_COLUMN_TIME2, DB_TYPE_STRING, 0, 0, 0},
};

// The length is passed in UTF-16 units, not bytes.
HRESULT SetText(IDataBase* table, LOG_COLUMN column, const std::u16string& text) {
  return table->SetFieldString(Column(column), text.c_str(), DWORD(text.size()));
}

// The year is unpadded and the other fields are padded to two digits, so month 3 becomes "03".
std::u16string TimeText(const SYSTEMTIME& t) {
  return platform::Format(u"%d-%02d-%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
}

}  // namespace

bool CDocTables::Holds(DWORD type) { return type == DOC_SOURCE_PROCESS_LOG || type == DOC_SOURCE_ACTION_LOG; }

// Any type other than DOC_SOURCE_PROCESS_LOG selects the action log.
CDataBaseBuffer* CDocTables::Table(DWORD type) {
  return type == DOC_SOURCE_PROCESS_LOG ? m_pProcessLog.Get() : m_pActionLog.Get();
}

CDataBaseBuffer* CDocTables::Get(DWORD type) {
  // Build's result is not checked. Get returns null when creation failed, and otherwise the table,
  // even if appending stopped early.
  if (!Table(type)) Build(type);
  return Table(type);
}

void CDocTables::Reset() {
  m_pProcessLog.Reset();
  m_pActionLog.Reset();
}

// A query with no buffer is taken as the id count; a negative count passes through as a failure.
LONG CDocTables::HelperIdCount(DWORD type) {
  const LONG count =
      type == DOC_SOURCE_PROCESS_LOG ? m_helper.GetProcessIDs(nullptr, 0) : m_helper.GetActionIDs(nullptr, 0);
  return count > kMaxHelperIds ? kMaxHelperIds : count;
}

BOOL CDocTables::IsChanged(DWORD type) {
  CDataBaseBuffer* table = Table(type);
  if (!table) return FALSE;
  const LONG count = HelperIdCount(type);
  // A negative count reads as unchanged. Only counts are compared, so a different set of ids of
  // the same size also reads as unchanged.
  return count >= 0 && DWORD(count) != table->GetRecordCount() ? TRUE : FALSE;
}

HRESULT CDocTables::Build(DWORD type) {
  const bool process = type == DOC_SOURCE_PROCESS_LOG;
  LONG count = HelperIdCount(type);
  if (count < 0) return E_FAIL;
  // One spare slot keeps the vector non-empty even when the count is zero.
  std::vector<DWORD> ids(size_t(count) + 1);
  if (count > 0) {
    const LONG written = process ? m_helper.GetProcessIDs(ids.data(), count) : m_helper.GetActionIDs(ids.data(), count);
    // A count beyond the array's capacity is not believed.
    if (written < 0 || written > count) return E_FAIL;
    // If the helper writes fewer ids than it counted, the loop bound shrinks to match.
    count = written;
  }
  // A reference to the member, so a newly created table is stored there.
  ComPtr<CDataBaseBuffer>& slot = process ? m_pProcessLog : m_pActionLog;
  ComPtr<CDataBaseBuffer> table = slot;
  DWORD start = 0;
  if (table) {
    // Example: a table with 10 rows and a helper with 12 ids appends only ids[10] and ids[11].
    // With fewer ids than rows, nothing is appended or removed.
    start = table->GetRecordCount();
  } else {
    table = ComPtr<CDataBaseBuffer>::Attach(new (std::nothrow) CDataBaseBuffer);
    if (!table) return E_OUTOFMEMORY;
    HRESULT hr = process ? table->InitColumns(DWORD(std::size(kProcessColumns)), kProcessColumns)
                         : table->InitColumns(DWORD(std::size(kActionColumns)), kActionColumns);
    if (FAILED(hr)) return hr;
    // The table is stored before rows are added. A failure midway leaves the rows appended so far,
    // and the next Build resumes after them.
    slot = table;
  }
  for (DWORD i = start; i < DWORD(count); ++i) {
    DWORD record = 0;
    if (process) {
      ServiceHelperProcessInfo info{};
      // A failed lookup stops before its row is appended.
      if (m_helper.GetProcessInfo(ids[i], &info) < 0) return E_FAIL;
      HRESULT hr = table->AppendRecord(&record);
      // Moves the cursor onto the new row so the setters below write into it.
      if (SUCCEEDED(hr)) hr = table->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (SUCCEEDED(hr)) hr = table->SetInt(Column(PROCESS_COLUMN_VALUE), INT(info.dwValue));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), PROCESS_COLUMN_TEXT1, ServiceHelperText(info.szText1));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), PROCESS_COLUMN_TEXT2, ServiceHelperText(info.szText2));
      if (FAILED(hr)) return hr;
    } else {
      ServiceHelperActionInfo info{};
      if (m_helper.GetActionInfo(ids[i], &info) < 0) return E_FAIL;
      HRESULT hr = table->AppendRecord(&record);
      if (SUCCEEDED(hr)) hr = table->MoveTo(DB_MOVE_BEGIN, LONG(record));
      if (SUCCEEDED(hr)) hr = table->SetInt(Column(ACTION_COLUMN_VALUE1), INT(info.dwValue1));
      if (SUCCEEDED(hr)) hr = table->SetInt(Column(ACTION_COLUMN_VALUE3), INT(info.dwValue3));
      if (SUCCEEDED(hr)) hr = table->SetInt(Column(ACTION_COLUMN_VALUE2), INT(info.dwValue2));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), ACTION_COLUMN_TEXT, ServiceHelperText(info.szText));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), ACTION_COLUMN_TIME1, TimeText(info.stTime1));
      if (SUCCEEDED(hr)) hr = SetText(table.Get(), ACTION_COLUMN_TIME2, TimeText(info.stTime2));
      if (FAILED(hr)) return hr;
    }
  }
  // Flushed once, after all appends; no error path reaches it.
  table->Flush();
  return S_OK;
}
