#include <algorithm>
#include <new>
#include <vector>

#include "main_program/doc/quick_sort.h"
#include "main_program/views/data_view.h"

CDataViewBuild::CDataViewBuild(DWORD tab, const DataViewTab& from, const DWORD* rows, DWORD count)
    : nKind(from.nKind),
      dwSortField(from.dwSortField),
      bAscending(from.bAscending),
      m_nTab(tab),
      m_cRecords(count),
      m_bFresh(rows == nullptr) {
  pRowMap.reset(new (std::nothrow) DWORD[count ? count : 1]);
  if (!pRowMap) {
    m_hr = E_OUTOFMEMORY;
    m_nNext = count;  // done: nothing is read
    return;
  }
  for (DWORD i = 0; i < count; ++i) pRowMap[i] = rows ? rows[i] : i;
  if (!m_bFresh) cTotal = count;
}

HRESULT CDataViewBuild::Read(IDataBase* database, DWORD end) {
  end = std::min(end, m_cRecords);
  if (!database || m_nNext >= end) return m_hr;
  BeginSlice(database);
  // Rows are compacted in place: a row is written only where one was already read.
  for (; m_nNext < end; ++m_nNext) {
    const DWORD record = pRowMap[m_nNext];
    const HRESULT hr = database->MoveTo(DB_MOVE_BEGIN, LONG(record));
    if (FAILED(hr) && m_bFresh) {
      // The rows kept before a failed move are what the tab shows; the rest of the map is gone.
      m_hr = hr;
      m_nNext = m_cRecords;
      break;
    }
    if (m_bFresh) {
      const Verdict verdict = Judge(database, record);
      if (verdict == LEFT_OUT) continue;
      ++cTotal;
      if (verdict == COUNTED) continue;
    }
    // A sort's row the database no longer has keeps its place with an empty key.
    if (SUCCEEDED(hr)) ReadKey(database, record);
    pRowMap[cRows++] = record;
  }
  EndSlice();
  return m_hr;
}

void CDataViewBuild::SortPositions(void* context, int (*compare)(void*, const void*, const void*)) {
  // The positions sort as their rows would: the same comparisons, in the same steps.
  std::vector<DWORD> order(cRows);
  for (DWORD i = 0; i < cRows; ++i) order[i] = i;
  QuickSortWithContext(order.data(), order.size(), sizeof(DWORD), context, compare);
  std::vector<DWORD> records(pRowMap.get(), pRowMap.get() + cRows);
  for (DWORD i = 0; i < cRows; ++i) pRowMap[i] = records[order[i]];
}
