/*
 * Maps a body document version and a selector to a static column schema. The per-kind tables hold
 * column descriptors. Each version list pairs a selector with one of those tables and a length.
 * The version table is searched by case-insensitive text. Versions share arrays rather than
 * copying them: 1.0 reads a shorter count over the same SMS and call-log arrays, and 1.2 reuses
 * the 1.1 list as it is. The delete selectors point at two-column tables that hold only the id and
 * the GUID.
 */
#include "service_provider/base/body_field_list.h"

#include <iterator>

#include "common/vocabulary/record_fields.h"
#include "platform/base/wstr.h"

namespace {

// SMS: six columns in version 1.0, eight from 1.1 on.
const DB_SCHEMA_COLUMN kSmsColumns[] = {
    {u"num", {SMS_FIELD_NUMBER, 6, 0, 0, 0}},
    {u"d", {SMS_FIELD_DIRECTION, 6, 0, 0, 0}},
    {u"dt", {SMS_FIELD_TIME, 18, 8, 0, 0}},
    {u"txt", {SMS_FIELD_TEXT, 6, 0, 0, 0}},
    {u"folder", {SMS_FIELD_FOLDER, 5, 4, 0, 0}},
    {u"GUID", {SMS_FIELD_GUID, 18, 8, 0, 0}},
    {u"@id", {SMS_FIELD_ID, 6, 0, 0, 0}},
    {u"FLAGS", {SMS_FIELD_FLAGS, 3, 4, 0, 0}},
};
// Version 1.0 reads only the first six SMS entries: num, d, dt, txt, folder and GUID. The @id and
// FLAGS columns are cut off. The order of kSmsColumns is therefore part of the format, since
// moving an entry changes which columns 1.0 sees.
constexpr DWORD kSmsColumns10 = 6;

// Call log: six columns in version 1.0, eight from 1.1 on.
const DB_SCHEMA_COLUMN kCallLogColumns[] = {
    {u"num", {CALL_FIELD_NUMBER, 6, 0, 0, 0}},
    {u"tp", {CALL_FIELD_TYPE, 6, 0, 0, 0}},
    {u"dt", {CALL_FIELD_TIME, 18, 8, 0, 0}},
    {u"dur", {CALL_FIELD_DURATION, 4, 4, 0, 0}},
    {u"folder", {CALL_FIELD_FOLDER, 5, 4, 0, 0}},
    {u"GUID", {CALL_FIELD_GUID, 18, 8, 0, 0}},
    {u"@id", {CALL_FIELD_ID, 6, 0, 0, 0}},
    {u"FLAGS", {CALL_FIELD_FLAGS, 3, 4, 0, 0}},
};
// The same cut applies to call logs: 1.0 ends at GUID, without @id and FLAGS.
constexpr DWORD kCallLogColumns10 = 6;

// Contact, every version. CONTACT_FIELD_OTHER2 stands twice and there is no CONTACT_COLUMN_NAME: stored tables have
// exactly these descriptors.
const DB_SCHEMA_COLUMN kContactColumns[] = {
    {u"NAME/NAME_FAMILY", {CONTACT_FIELD_NAME_FAMILY, 6, 0, 0, 0}},
    {u"NAME/NAME_GIVEN", {CONTACT_FIELD_NAME_GIVEN, 6, 0, 0, 0}},
    {u"TEL_ATTR_MOBILE", {CONTACT_FIELD_MOBILE, 6, 0, 0, 0}},
    {u"TEL_ATTR_WORK", {CONTACT_FIELD_WORK, 6, 0, 0, 0}},
    {u"TEL_ATTR_HOME", {CONTACT_FIELD_HOME, 6, 0, 0, 0}},
    {u"TITLE", {CONTACT_FIELD_TITLE, 6, 0, 0, 0}},
    {u"ORG", {CONTACT_FIELD_COMPANY, 6, 0, 0, 0}},
    {u"EMAIL", {CONTACT_FIELD_EMAIL, 6, 0, 0, 0}},
    {u"@id", {CONTACT_FIELD_ID, 6, 0, 0, 0}},
    {u"TEL_ATTR_OTHER", {CONTACT_FIELD_OTHER, 6, 0, 0, 0}},
    {u"TEL_ATTR_OTHER2", {CONTACT_FIELD_OTHER2, 6, 0, 0, 0}},
    {u"TEL_ATTR_MOBILE2", {CONTACT_FIELD_MOBILE2, 6, 0, 0, 0}},
    {u"TEL_ATTR_WORK2", {CONTACT_FIELD_WORK2, 6, 0, 0, 0}},
    {u"TEL_ATTR_HOME2", {CONTACT_FIELD_HOME2, 6, 0, 0, 0}},
    {u"TEL_ATTR_FAX", {CONTACT_FIELD_FAX, 6, 0, 0, 0}},
    {u"TEL_ATTR_FAX2", {CONTACT_FIELD_FAX2, 6, 0, 0, 0}},
    {u"TEL_ATTR_PAGER", {CONTACT_FIELD_PAGER, 6, 0, 0, 0}},
    {u"EMAIL2", {CONTACT_FIELD_EMAIL2, 6, 0, 0, 0}},
    {u"NOTE", {CONTACT_FIELD_NOTE, 6, 0, 0, 0}},
    {u"URL", {CONTACT_FIELD_URL, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_EXTRA", {CONTACT_FIELD_WORK_EXTRA, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_STREET", {CONTACT_FIELD_WORK_STREET, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_REGION", {CONTACT_FIELD_WORK_REGION, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_LOCALITY", {CONTACT_FIELD_WORK_LOCALITY, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_COUNTRY", {CONTACT_FIELD_WORK_COUNTRY, 6, 0, 0, 0}},
    {u"ADDR_ATTR_WORK/ADDR_POSTALCODE", {CONTACT_FIELD_WORK_POSTALCODE, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_EXTRA", {CONTACT_FIELD_HOME_EXTRA, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_STREET", {CONTACT_FIELD_HOME_STREET, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_REGION", {CONTACT_FIELD_HOME_REGION, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_HOME_LOCALITY, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_COUNTRY", {CONTACT_FIELD_HOME_COUNTRY, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_POSTALCODE", {CONTACT_FIELD_HOME_POSTALCODE, 6, 0, 0, 0}},
    {u"GUID", {CONTACT_FIELD_GUID, 18, 8, 0, 0}},
    {u"FLAGS", {CONTACT_FIELD_FLAGS, 3, 4, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_NAME_NEW, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_URL_NEW, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_COMPANY_NEW, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_TITLE_NEW, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1028, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_DATE, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_IM_1, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_IM_2, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_IM_3, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_IM_4, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_IM_5, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_IM, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_PHOTO_CRC, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_PHOTO_LENGTH, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_POBOX, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_LABEL, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_NOTE2, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SHORT_NAME, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_ORGS, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1037, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1038, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_DEPARTMENT, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_PHONE_MORE, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_OTHER2, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_NUMBERS, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_EMAILS, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_ADDRESSES, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_103E, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_103F, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1040, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1041, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1042, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1043, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_SPARE_1044, 6, 0, 0, 0}},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", {CONTACT_FIELD_MORE_URLS, 6, 0, 0, 0}},
};

// The del section of a received body.
const DB_SCHEMA_COLUMN kContactDeletedColumns[] = {
    {u"GUID", {CONTACT_FIELD_GUID, 18, 8, 0, 0}},
    {u"@id", {CONTACT_FIELD_ID, 6, 0, 0, 0}},
};
// Both SMS delete selectors read this one table, with @id before GUID, which is the opposite order
// to the contact delete table.
const DB_SCHEMA_COLUMN kSmsDeletedColumns[] = {
    {u"@id", {SMS_FIELD_ID, 6, 0, 0, 0}},
    {u"GUID", {SMS_FIELD_GUID, 18, 8, 0, 0}},
};
const DB_SCHEMA_COLUMN kCallLogDeletedColumns[] = {
    {u"@id", {CALL_FIELD_ID, 6, 0, 0, 0}},
    {u"GUID", {CALL_FIELD_GUID, 18, 8, 0, 0}},
};

// One selector's schema within a version: the column array and how many of its leading entries
// apply.
struct BodyFieldList {
  DWORD selector;
  const DB_SCHEMA_COLUMN* columns;
  DWORD count;
};

// The count defaults to the whole array, taken from its size N at compile time, so adding a column
// widens every list built without an explicit count. Example: kSmsColumns with kSmsColumns10 gives
// 6 of 8, while kSmsColumns alone gives 8.
template <size_t N>
constexpr BodyFieldList List(DWORD selector, const DB_SCHEMA_COLUMN (&columns)[N], DWORD count = N) {
  return {selector, columns, count};
}
// Casts the record kind into the same DWORD space as the BODY_FIELDS_* values, so both kinds of
// selector compare in one field.
template <size_t N>
constexpr BodyFieldList List(RECORD_KIND kind, const DB_SCHEMA_COLUMN (&columns)[N], DWORD count = N) {
  return {static_cast<DWORD>(kind), columns, count};
}

// Both version lists hold the same eight selectors in the same order. The lookup returns the first
// equal selector, so if a selector were listed twice, the later entry would never be reached.
const BodyFieldList kVersion10[] = {
    List(RECORD_KIND_SMS, kSmsColumns, kSmsColumns10),
    List(RECORD_KIND_CALL_LOG, kCallLogColumns, kCallLogColumns10),
    List(RECORD_KIND_CONTACT, kContactColumns),
    List(BODY_FIELDS_CONTACT_DELETED, kContactDeletedColumns),
    List(BODY_FIELDS_SMS_DELETED, kSmsDeletedColumns),
    List(BODY_FIELDS_SMS_DELETED2, kSmsDeletedColumns),
    List(BODY_FIELDS_CALL_LOG_DELETED, kCallLogDeletedColumns),
    List(BODY_FIELDS_CALL_LOG_DELETED2, kCallLogDeletedColumns),
};
const BodyFieldList kVersion11[] = {
    List(RECORD_KIND_SMS, kSmsColumns),
    List(RECORD_KIND_CALL_LOG, kCallLogColumns),
    List(RECORD_KIND_CONTACT, kContactColumns),
    List(BODY_FIELDS_CONTACT_DELETED, kContactDeletedColumns),
    List(BODY_FIELDS_SMS_DELETED, kSmsDeletedColumns),
    List(BODY_FIELDS_SMS_DELETED2, kSmsDeletedColumns),
    List(BODY_FIELDS_CALL_LOG_DELETED, kCallLogDeletedColumns),
    List(BODY_FIELDS_CALL_LOG_DELETED2, kCallLogDeletedColumns),
};

struct VersionRow {
  const WCHAR* version;
  const BodyFieldList* lists;
  size_t count;
};

// 1.2 points at kVersion11, so 1.1 and 1.2 give identical lists. A version with a different schema
// needs a list of its own.
const VersionRow kVersions[] = {
    {u"1.0", kVersion10, std::size(kVersion10)},
    {u"1.1", kVersion11, std::size(kVersion11)},
    {u"1.2", kVersion11, std::size(kVersion11)},
};

}  // namespace

// Clears the output first, so every failure path leaves a null list. Example: "1.0" with
// RECORD_KIND_SMS returns 6 and kSmsColumns; "1.1" returns 8 for the same selector; a null or
// unlisted version returns 0.
DWORD GetBodyFieldList(const DB_SCHEMA_COLUMN** columns, const WCHAR* version, DWORD selector) {
  if (columns) *columns = nullptr;
  if (!version) return 0;
  const VersionRow* match = nullptr;
  for (const auto& row : kVersions) {
    if (platform::WStrICmp(row.version, version) == 0) match = &row;  // the last match wins
  }
  if (!match) return 0;
  // Within the matched version, an unknown selector falls through to 0 and the output stays null.
  for (size_t i = 0; i < match->count; ++i) {
    if (match->lists[i].selector != selector) continue;
    // The count is returned even when columns is null, so a caller can ask for the length alone.
    if (columns) *columns = match->lists[i].columns;
    return match->lists[i].count;
  }
  return 0;
}
