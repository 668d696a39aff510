/*
 * Supplies the key table that maps the three update setting ids to their element paths and variant
 * types for the XML store.
 */
#include "common/settings/auto_update_setting.h"

namespace {

const SMART_STORE_KEY kAutoUpdateKeys[] = {
    {AUTOUPDATE_BUILD_NUMBER, nullptr, u"autoupdate/build_number", 0, VT_BSTR},
    {AUTOUPDATE_PATH, nullptr, u"autoupdate/path", 0, VT_BSTR},
    {AUTOUPDATE_STATUS, nullptr, u"autoupdate/status", 0, VT_INT},
};

}  // namespace

DWORD CAutoUpdateSetting::GetKeyTable(const SMART_STORE_KEY** rows) {
  if (rows) *rows = kAutoUpdateKeys;
  return 3;
}
