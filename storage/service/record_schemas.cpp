#include "storage/service/record_schemas.h"

#include <iterator>
#include <new>

#include "platform/base/wstr.h"
#include "storage/service/account_kinds.h"

namespace {

constexpr DB_COLUMN_DESC Text(WORD id) { return {id, DB_TYPE_STRING, 0, 0, 0}; }
constexpr DB_COLUMN_DESC Int(WORD id) { return {id, DB_TYPE_INT, 4, 0, 0}; }
constexpr DB_COLUMN_DESC UInt(WORD id) { return {id, DB_TYPE_UINT, 4, 0, 0}; }
constexpr DB_COLUMN_DESC Long(WORD id) { return {id, DB_TYPE_LONG, 4, 0, 0}; }
constexpr DB_COLUMN_DESC Int64(WORD id) { return {id, DB_TYPE_INT64, 8, 0, 0}; }

// Version 1.0 has the first six columns; 1.1 and 1.2 all eight.
const DB_SCHEMA_COLUMN kSmsColumns[] = {
    {u"num", Text(0x0001)},     {u"d", Text(0x0002)},     {u"dt", Int64(0x0004)}, {u"txt", Text(0x0003)},
    {u"folder", Long(0x0007)},  {u"GUID", Int64(0x0008)}, {u"@id", Text(0x000a)}, {u"FLAGS", Int(0x000b)},
};

const DB_SCHEMA_COLUMN kCallLogColumns[] = {
    {u"num", Text(0x4001)},    {u"tp", Text(0x4002)},    {u"dt", Int64(0x4004)}, {u"dur", UInt(0x4003)},
    {u"folder", Long(0x4007)}, {u"GUID", Int64(0x4008)}, {u"@id", Text(0x400a)}, {u"FLAGS", Int(0x400b)},
};

// Identifier 0x1014 stands twice and 0x1023 not at all: stored tables have exactly these.
#define LOCALITY(id) {u"ADDR_ATTR_HOME/ADDR_LOCALITY", Text(id)}
const DB_SCHEMA_COLUMN kContactColumns[] = {
    {u"NAME/NAME_FAMILY", Text(0x1008)},
    {u"NAME/NAME_GIVEN", Text(0x1009)},
    {u"TEL_ATTR_MOBILE", Text(0x1005)},
    {u"TEL_ATTR_WORK", Text(0x1001)},
    {u"TEL_ATTR_HOME", Text(0x1003)},
    {u"TITLE", Text(0x100a)},
    {u"ORG", Text(0x100d)},
    {u"EMAIL", Text(0x100e)},
    {u"@id", Text(0x1013)},
    {u"TEL_ATTR_OTHER", Text(0x1007)},
    {u"TEL_ATTR_OTHER2", Text(0x1014)},
    {u"TEL_ATTR_MOBILE2", Text(0x1006)},
    {u"TEL_ATTR_WORK2", Text(0x1002)},
    {u"TEL_ATTR_HOME2", Text(0x1004)},
    {u"TEL_ATTR_FAX", Text(0x1017)},
    {u"TEL_ATTR_FAX2", Text(0x1018)},
    {u"TEL_ATTR_PAGER", Text(0x1015)},
    {u"EMAIL2", Text(0x1016)},
    {u"NOTE", Text(0x1010)},
    {u"URL", Text(0x100f)},
    {u"ADDR_ATTR_WORK/ADDR_EXTRA", Text(0x100c)},
    {u"ADDR_ATTR_WORK/ADDR_STREET", Text(0x100b)},
    {u"ADDR_ATTR_WORK/ADDR_REGION", Text(0x101a)},
    {u"ADDR_ATTR_WORK/ADDR_LOCALITY", Text(0x1019)},
    {u"ADDR_ATTR_WORK/ADDR_COUNTRY", Text(0x101b)},
    {u"ADDR_ATTR_WORK/ADDR_POSTALCODE", Text(0x101c)},
    {u"ADDR_ATTR_HOME/ADDR_EXTRA", Text(0x101e)},
    {u"ADDR_ATTR_HOME/ADDR_STREET", Text(0x101d)},
    {u"ADDR_ATTR_HOME/ADDR_REGION", Text(0x1020)},
    {u"ADDR_ATTR_HOME/ADDR_LOCALITY", Text(0x101f)},
    {u"ADDR_ATTR_HOME/ADDR_COUNTRY", Text(0x1021)},
    {u"ADDR_ATTR_HOME/ADDR_POSTALCODE", Text(0x1022)},
    {u"GUID", Int64(0x1011)},
    {u"FLAGS", Int(0x1012)},
    LOCALITY(0x1024), LOCALITY(0x1025), LOCALITY(0x1026), LOCALITY(0x1027), LOCALITY(0x1028), LOCALITY(0x1029),
    LOCALITY(0x102a), LOCALITY(0x102b), LOCALITY(0x102c), LOCALITY(0x102d), LOCALITY(0x102e), LOCALITY(0x102f),
    LOCALITY(0x1030), LOCALITY(0x1031), LOCALITY(0x1032), LOCALITY(0x1033), LOCALITY(0x1034), LOCALITY(0x1035),
    LOCALITY(0x1036), LOCALITY(0x1037), LOCALITY(0x1038), LOCALITY(0x1039), LOCALITY(0x103a),
    LOCALITY(0x1014),
    LOCALITY(0x103b), LOCALITY(0x103c), LOCALITY(0x103d), LOCALITY(0x103e), LOCALITY(0x103f), LOCALITY(0x1040),
    LOCALITY(0x1041), LOCALITY(0x1042), LOCALITY(0x1043), LOCALITY(0x1044), LOCALITY(0x1045),
};
#undef LOCALITY

constexpr DWORD kShortSchema = 6;
constexpr DWORD kContactCount = std::size(kContactColumns);
static_assert(std::size(kSmsColumns) == 8 && std::size(kCallLogColumns) == 8 && kContactCount == 69);

}  // namespace

const RECORD_SCHEMA g_SmsSchemas[RECORD_SCHEMA_VERSIONS] = {
    {u"1.0", kSmsColumns, kShortSchema},
    {u"1.1", kSmsColumns, std::size(kSmsColumns)},
    {u"1.2", kSmsColumns, std::size(kSmsColumns)},
};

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
  if (!version || !columns || !count) return E_INVALIDARG;
  const ACCOUNT_KIND* row = FindAccountKind(kind);
  if (!row) return E_FAIL;
  const RECORD_SCHEMA* chosen = nullptr;
  for (DWORD i = 0; i < row->cSchemas; ++i)
    if (platform::WStrICmp(row->pSchemas[i].pszVersion, version) == 0) chosen = &row->pSchemas[i];
  if (!chosen) return E_FAIL;
  *columns = chosen->pColumns;
  *count = chosen->cColumns;
  return S_OK;
}

HRESULT MakeColumnDescriptors(const DB_SCHEMA_COLUMN* columns, DWORD count,
                              std::unique_ptr<DB_COLUMN_DESC[]>* descriptors) {
  if (!columns || !descriptors || count == 0) return E_INVALIDARG;
  std::unique_ptr<DB_COLUMN_DESC[]> made(new (std::nothrow) DB_COLUMN_DESC[count]);
  if (!made) return E_OUTOFMEMORY;
  for (DWORD i = 0; i < count; ++i) made[i] = columns[i].desc;
  *descriptors = std::move(made);
  return S_OK;
}
