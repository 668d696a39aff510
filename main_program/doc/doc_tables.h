// CDocTables: the document's two in-memory tables, the process log and the action log,
// filled from the outside process-information library. A table is built on its first use
// and afterwards only takes the ids the library added since.
//
// Threads and locks: the views' lock, held by the data views around every use (their
// loader thread reads the tables, the GUI thread refreshes them under it). Not checked
// here: the document's own callers and its tests use the tables without any view.
#pragma once

#include <string>
#include <utility>

#include "main_program/doc/database_buffer.h"
#include "main_program/doc/service_helper.h"

class CDocTables {
 public:
  // The library is looked for in `programFolder` (empty: the executable's folder).
  explicit CDocTables(std::string programFolder) : m_helper(std::move(programFolder)) {}
  CDocTables(const CDocTables&) = delete;
  CDocTables& operator=(const CDocTables&) = delete;

  // DOC_SOURCE_PROCESS_LOG and DOC_SOURCE_ACTION_LOG are the types of the two tables.
  static bool Holds(DWORD type);
  // The table of a type, built first when there is none; owned here, no reference added.
  CDataBaseBuffer* Get(DWORD type);
  // TRUE when the library's id count differs from the table's row count.
  BOOL IsChanged(DWORD type);
  // Takes the new ids when the table changed.
  HRESULT Refresh(DWORD type) { return IsChanged(type) ? Build(type) : S_OK; }
  // Appends the rows of the ids the table does not hold yet (creating the table first).
  HRESULT Build(DWORD type);
  void Reset();

 private:
  CDataBaseBuffer* Table(DWORD type);
  LONG HelperIdCount(DWORD type);

  CServiceHelperLoader m_helper;
  platform::ComPtr<CDataBaseBuffer> m_pProcessLog;
  platform::ComPtr<CDataBaseBuffer> m_pActionLog;
};
