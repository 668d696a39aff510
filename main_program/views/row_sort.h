// The sort of a list's rows in place, by a view's build (its filter and sort keys): the
// rows the tab holds are read again and ordered, as a loader's build orders new ones.
#pragma once

#include <algorithm>

#include "main_program/views/data_view.h"

// E_UNEXPECTED when the tab's rows name records past the database's count (a row map of
// another count is left as it is).
template <class Build, class View>
HRESULT SortTabRows(View& view, DWORD tab, DataViewTab& t, IDataBase* database) {
  const DWORD n = database->GetRecordCount();
  for (DWORD i = 0; i < t.cRowMap; ++i)
    if (t.pRowMap[i] >= n) return E_UNEXPECTED;
  if (!t.cRowMap) return S_OK;
  Build build(view, tab, t, t.pRowMap.get(), t.cRowMap);
  if (FAILED(build.Result())) return build.Result();
  build.Read(database, t.cRowMap);
  build.Sort();
  std::copy(build.pRowMap.get(), build.pRowMap.get() + build.cRows, t.pRowMap.get());
  return S_OK;
}
