/*
 * Maps string ids to fixed UTF-16 texts by a linear search of a small table. An id not in the
 * table gives null, which LoginServer treats as a failure.
 */
#include "service_provider/service_strings.h"

namespace {

struct STRING_ENTRY {
  UINT id;
  const WCHAR* text;
};

const STRING_ENTRY kStrings[] = {
    {IDS_TIME_KEY_FORMAT, u"%02d%02d%02d%02d%02d%02d"},
    {IDS_TIME_STAMP_FORMAT, u"%04d%02d%02d%02d%02d%02d%03d"},
    {IDS_REGISTRY_LOGIN_KEY, u"Software\\Vantyx\\岚屿坊\\Login"},
    {IDS_REGISTRY_MARKER_NO, u"N"},
};

}  // namespace

const WCHAR* GetServiceString(UINT id) {
  for (const STRING_ENTRY& entry : kStrings) {
    if (entry.id == id) return entry.text;
  }
  return nullptr;
}
