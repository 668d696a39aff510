/*
 * Defines the column lists of the three kinds and their per-version schema rows, which
 * ACCOUNT_KIND rows point to. SelectSchema finds a row through the kind table and a version text,
 * and MakeColumnDescriptors copies that row's descriptors into a new array for the caller.
 */
#include "storage/service/record_schemas.h"

#include <iterator>
#include <new>

#include "common/vocabulary/record_fields.h"
#include "platform/base/wstr.h"
#include "storage/service/account_kinds.h"

namespace {

// Each helper builds a descriptor from a field id and a type: strings get size 0, INT, UINT and
// LONG get 4, Int64 gets 8, and the last two fields are zero.
constexpr DB_COLUMN_DESC Text(WORD id) { return {id, DB_TYPE_STRING, 0, 0, 0}; }
constexpr DB_COLUMN_DESC Int(WORD id) { return {id, DB_TYPE_INT, 4, 0, 0}; }
constexpr DB_COLUMN_DESC UInt(WORD id) { return {id, DB_TYPE_UINT, 4, 0, 0}; }
constexpr DB_COLUMN_DESC Long(WORD id) { return {id, DB_TYPE_LONG, 4, 0, 0}; }
constexpr DB_COLUMN_DESC Int64(WORD id) { return {id, DB_TYPE_INT64, 8, 0, 0}; }

// Version 1.0 has the first six columns; 1.1 and 1.2 all eight.
const DB_SCHEMA_COLUMN kSmsColumns[] = {
    {u"num", Text(SMS_FIELD_NUMBER)}, {u"d", Text(SMS_FIELD_DIRECTION)},   {u"dt", Int64(SMS_FIELD_TIME)},
    {u"txt", Text(SMS_FIELD_TEXT)},   {u"folder", Long(SMS_FIELD_FOLDER)}, {u"GUID", Int64(SMS_FIELD_GUID)},
    {u"@id", Text(SMS_FIELD_ID)},     {u"FLAGS", Int(SMS_FIELD_FLAGS)},
};

// Call log columns follow the SMS layout apart from the type and duration columns, so its version
// 1.0 likewise keeps only the first six.
const DB_SCHEMA_COLUMN kCallLogColumns[] = {
    {u"num", Text(CALL_FIELD_NUMBER)},   {u"tp", Text(CALL_FIELD_TYPE)},       {u"dt", Int64(CALL_FIELD_TIME)},
    {u"dur", UInt(CALL_FIELD_DURATION)}, {u"folder", Long(CALL_FIELD_FOLDER)}, {u"GUID", Int64(CALL_FIELD_GUID)},
    {u"@id", Text(CALL_FIELD_ID)},       {u"FLAGS", Int(CALL_FIELD_FLAGS)},
};

// Identifier CONTACT_FIELD_OTHER2 stands twice and CONTACT_COLUMN_NAME not at all: stored tables have exactly these.
#define LOCALITY(id) {u"ADDR_ATTR_HOME/ADDR_LOCALITY", Text(id)}
// Order here is column order: MakeColumnDescriptors copies descriptors in this order, and every
// contact version uses all rows.
const DB_SCHEMA_COLUMN kContactColumns[] = {
    {u"NAME/NAME_FAMILY", Text(CONTACT_FIELD_NAME_FAMILY)},
    {u"NAME/NAME_GIVEN", Text(CONTACT_FIELD_NAME_GIVEN)},
    {u"TEL_ATTR_MOBILE", Text(CONTACT_FIELD_MOBILE)},
    {u"TEL_ATTR_WORK", Text(CONTACT_FIELD_WORK)},
    {u"TEL_ATTR_HOME", Text(CONTACT_FIELD_HOME)},
    {u"TITLE", Text(CONTACT_FIELD_TITLE)},
    {u"ORG", Text(CONTACT_FIELD_COMPANY)},
    {u"EMAIL", Text(CONTACT_FIELD_EMAIL)},
    {u"@id", Text(CONTACT_FIELD_ID)},
    {u"TEL_ATTR_OTHER", Text(CONTACT_FIELD_OTHER)},
    {u"TEL_ATTR_OTHER2", Text(CONTACT_FIELD_OTHER2)},
    {u"TEL_ATTR_MOBILE2", Text(CONTACT_FIELD_MOBILE2)},
    {u"TEL_ATTR_WORK2", Text(CONTACT_FIELD_WORK2)},
    {u"TEL_ATTR_HOME2", Text(CONTACT_FIELD_HOME2)},
    {u"TEL_ATTR_FAX", Text(CONTACT_FIELD_FAX)},
    {u"TEL_ATTR_FAX2", Text(CONTACT_FIELD_FAX2)},
    {u"TEL_ATTR_PAGER", Text(CONTACT_FIELD_PAGER)},
    {u"EMAIL2", Text(CONTACT_FIELD_EMAIL2)},
    {u"NOTE", Text(CONTACT_FIELD_NOTE)},
    {u"URL", Text(CONTACT_FIELD_URL)},
    {u"ADDR_ATTR_WORK/ADDR_EXTRA", Text(CONTACT_FIELD_WORK_EXTRA)},
    {u"ADDR_ATTR_WORK/ADDR_STREET", Text(CONTACT_FIELD_WORK_STREET)},
    {u"ADDR_ATTR_WORK/ADDR_REGION", Text(CONTACT_FIELD_WORK_REGION)},
    {u"ADDR_ATTR_WORK/ADDR_LOCALITY", Text(CONTACT_FIELD_WORK_LOCALITY)},
    {u"ADDR_ATTR_WORK/ADDR_COUNTRY", Text(CONTACT_FIELD_WORK_COUNTRY)},
    {u"ADDR_ATTR_WORK/ADDR_POSTALCODE", Text(CONTACT_FIELD_WORK_POSTALCODE)},
    {u"ADDR_ATTR_HOME/ADDR_EXTRA", Text(CONTACT_FIELD_HOME_EXTRA)},
    {u"ADDR_ATTR_HOME/ADDR_STREET", Text(CONTACT_FIELD_HOME_STREET)},
    {u"ADDR_ATTR_HOME/ADDR_REGION", Text(CONTACT_FIELD_HOME_REGION)},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", Text(CONTACT_FIELD_HOME_LOCALITY)},
    {u"ADDR_ATTR_HOME/ADDR_COUNTRY", Text(CONTACT_FIELD_HOME_COUNTRY)},
    {u"ADDR_ATTR_HOME/ADDR_POSTALCODE", Text(CONTACT_FIELD_HOME_POSTALCODE)},
    {u"GUID", Int64(CONTACT_FIELD_GUID)},
    {u"FLAGS", Int(CONTACT_FIELD_FLAGS)},
    LOCALITY(CONTACT_FIELD_NAME_NEW),
    LOCALITY(CONTACT_FIELD_URL_NEW),
    LOCALITY(CONTACT_FIELD_COMPANY_NEW),
    LOCALITY(CONTACT_FIELD_TITLE_NEW),
    LOCALITY(CONTACT_FIELD_SPARE_1028),
    LOCALITY(CONTACT_FIELD_DATE),
    LOCALITY(CONTACT_FIELD_IM_1),
    LOCALITY(CONTACT_FIELD_IM_2),
    LOCALITY(CONTACT_FIELD_IM_3),
    LOCALITY(CONTACT_FIELD_IM_4),
    LOCALITY(CONTACT_FIELD_IM_5),
    LOCALITY(CONTACT_FIELD_MORE_IM),
    LOCALITY(CONTACT_FIELD_PHOTO_CRC),
    LOCALITY(CONTACT_FIELD_PHOTO_LENGTH),
    LOCALITY(CONTACT_FIELD_POBOX),
    LOCALITY(CONTACT_FIELD_LABEL),
    LOCALITY(CONTACT_FIELD_NOTE2),
    LOCALITY(CONTACT_FIELD_SHORT_NAME),
    LOCALITY(CONTACT_FIELD_MORE_ORGS),
    LOCALITY(CONTACT_FIELD_SPARE_1037),
    LOCALITY(CONTACT_FIELD_SPARE_1038),
    LOCALITY(CONTACT_FIELD_DEPARTMENT),
    LOCALITY(CONTACT_FIELD_PHONE_MORE),
    LOCALITY(CONTACT_FIELD_OTHER2),
    LOCALITY(CONTACT_FIELD_MORE_NUMBERS),
    LOCALITY(CONTACT_FIELD_MORE_EMAILS),
    LOCALITY(CONTACT_FIELD_MORE_ADDRESSES),
    LOCALITY(CONTACT_FIELD_SPARE_103E),
    LOCALITY(CONTACT_FIELD_SPARE_103F),
    LOCALITY(CONTACT_FIELD_SPARE_1040),
    LOCALITY(CONTACT_FIELD_SPARE_1041),
    LOCALITY(CONTACT_FIELD_SPARE_1042),
    LOCALITY(CONTACT_FIELD_SPARE_1043),
    LOCALITY(CONTACT_FIELD_SPARE_1044),
    LOCALITY(CONTACT_FIELD_MORE_URLS),
};
#undef LOCALITY

// Version 1.0 of SMS and call log stops after the first six columns, ending at GUID, so @id and
// FLAGS exist only from 1.1 on.
constexpr DWORD kShortSchema = 6;
constexpr DWORD kContactCount = std::size(kContactColumns);
// Pins the list lengths, so a change in any list fails to compile rather than quietly altering
// what the schema rows report.
static_assert(std::size(kSmsColumns) == 8 && std::size(kCallLogColumns) == 8 && kContactCount == 69);

}  // namespace

const RECORD_SCHEMA g_SmsSchemas[RECORD_SCHEMA_VERSIONS] = {
    {u"1.0", kSmsColumns, kShortSchema},
    {u"1.1", kSmsColumns, std::size(kSmsColumns)},
    {u"1.2", kSmsColumns, std::size(kSmsColumns)},
};

// The contact schemas are the same in all three versions: the full 69 columns.
const RECORD_SCHEMA g_ContactSchemas[RECORD_SCHEMA_VERSIONS] = {
    {u"1.0", kContactColumns, kContactCount},
    {u"1.1", kContactColumns, kContactCount},
    {u"1.2", kContactColumns, kContactCount},
};

const RECORD_SCHEMA g_CallLogSchemas[RECORD_SCHEMA_VERSIONS] = {
    {u"1.0", kCallLogColumns, kShortSchema},
    {u"1.1", kCallLogColumns, std::size(kCallLogColumns)},
    {u"1.2", kCallLogColumns, std::size(kCallLogColumns)},
};

HRESULT SelectSchema(DWORD kind, const WCHAR* version, const DB_SCHEMA_COLUMN** columns, DWORD* count) {
  // Null out pointers are checked before the kind, so they give E_INVALIDARG even for an unknown
  // kind.
  if (!version || !columns || !count) return E_INVALIDARG;
  const ACCOUNT_KIND* row = FindAccountKind(kind);
  // A kind number missing from the kind table is reported as E_FAIL.
  if (!row) return E_FAIL;
  const RECORD_SCHEMA* chosen = nullptr;
  // The loop does not stop at a match, so the last equal row wins; the versions shown are
  // distinct, so at most one row matches. For example, kind SMS with "1.1" gives kSmsColumns and
  // 8, and with "1.0" the same array and 6.
  for (DWORD i = 0; i < row->cSchemas; ++i)
    if (platform::WStrICmp(row->pSchemas[i].pszVersion, version) == 0) chosen = &row->pSchemas[i];
  // The outputs are written only on success.
  if (!chosen) return E_FAIL;
  *columns = chosen->pColumns;
  *count = chosen->cColumns;
  return S_OK;
}

HRESULT MakeColumnDescriptors(const DB_SCHEMA_COLUMN* columns, DWORD count,
                              std::unique_ptr<DB_COLUMN_DESC[]>* descriptors) {
  // A zero count is rejected, so no empty array is handed out.
  if (!columns || !descriptors || count == 0) return E_INVALIDARG;
  // The nothrow new turns an allocation failure into E_OUTOFMEMORY instead of an exception.
  std::unique_ptr<DB_COLUMN_DESC[]> made(new (std::nothrow) DB_COLUMN_DESC[count]);
  if (!made) return E_OUTOFMEMORY;
  // Only the desc part of each column is copied; the names stay in the static table.
  for (DWORD i = 0; i < count; ++i) made[i] = columns[i].desc;
  *descriptors = std::move(made);
  return S_OK;
}
