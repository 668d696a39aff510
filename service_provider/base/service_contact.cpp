/*
 * Supplies the body-document variant of the shared protocol base. A static table maps each numeric
 * key to a parent path and a child path within a body, and fixed header and trailer bytes bound a
 * body in received data. The header is the same declaration that protocol documents use, and the
 * trailer is "</body>". Contact, SMS and call-log fields share the one table: contact fields sit
 * between 0x20003 and 0x20024, and the section, count and result keys sit around them.
 */
#include "service_provider/base/service_contact.h"

#include <iterator>

namespace {

// A record of a section; callers give the section ("body/add", "body/replace") as the
// parent and the record's id as the key.
constexpr LPCWSTR kRecord = u"rec[@id=\"%s\"]";

// 0x20029 to 0x2002D are the SMS fields, 0x2002E to 0x20032 the call-log fields.
const SMART_STORE_KEY kContactKeys[] = {
    {0x20000, nullptr, u"body/ver", 0, VT_BSTR},
    {0x20025, nullptr, u"body/count", 0, VT_BSTR},
    {0x20001, u"body/add", u"rec/@id", 0, VT_BSTR},
    {0x20002, u"body/replace", u"rec/@id", 0, VT_BSTR},
    {0x20003, kRecord, u"NAME/NAME_GIVEN", 0, VT_BSTR},
    {0x20004, kRecord, u"NAME/NAME_FAMILY", 0, VT_BSTR},
    {0x20005, kRecord, u"EMAIL", 0, VT_BSTR},
    {0x20018, kRecord, u"EMAIL2", 0, VT_BSTR},
    {0x20006, kRecord, u"ORG", 0, VT_BSTR},
    {0x20007, kRecord, u"TITLE", 0, VT_BSTR},
    {0x20008, kRecord, u"TEL_ATTR_MOBILE", 0, VT_BSTR},
    {0x20009, kRecord, u"TEL_ATTR_WORK", 0, VT_BSTR},
    {0x2000A, kRecord, u"TEL_ATTR_HOME", 0, VT_BSTR},
    {0x2000B, kRecord, u"TEL_ATTR_MOBILE2", 0, VT_BSTR},
    {0x2000C, kRecord, u"TEL_ATTR_WORK2", 0, VT_BSTR},
    {0x2000D, kRecord, u"TEL_ATTR_HOME2", 0, VT_BSTR},
    {0x2000E, kRecord, u"TEL_ATTR_OTHER", 0, VT_BSTR},
    {0x20016, kRecord, u"TEL_ATTR_OTHER2", 0, VT_BSTR},
    {0x20019, kRecord, u"TEL_ATTR_FAX", 0, VT_BSTR},
    {0x2001A, kRecord, u"TEL_ATTR_FAX2", 0, VT_BSTR},
    {0x20017, kRecord, u"TEL_ATTR_PAGER", 0, VT_BSTR},
    {0x20010, kRecord, u"ADDR_ATTR_WORK/ADDR_EXTRA", 0, VT_BSTR},
    {0x2000F, kRecord, u"ADDR_ATTR_WORK/ADDR_STREET", 0, VT_BSTR},
    {0x2001B, kRecord, u"ADDR_ATTR_WORK/ADDR_LOCALITY", 0, VT_BSTR},
    {0x2001C, kRecord, u"ADDR_ATTR_WORK/ADDR_REGION", 0, VT_BSTR},
    {0x2001D, kRecord, u"ADDR_ATTR_WORK/ADDR_COUNTRY", 0, VT_BSTR},
    {0x2001E, kRecord, u"ADDR_ATTR_WORK/ADDR_POSTALCODE", 0, VT_BSTR},
    {0x20020, kRecord, u"ADDR_ATTR_HOME/ADDR_EXTRA", 0, VT_BSTR},
    {0x2001F, kRecord, u"ADDR_ATTR_HOME/ADDR_STREET", 0, VT_BSTR},
    {0x20021, kRecord, u"ADDR_ATTR_HOME/ADDR_LOCALITY", 0, VT_BSTR},
    {0x20022, kRecord, u"ADDR_ATTR_HOME/ADDR_REGION", 0, VT_BSTR},
    {0x20023, kRecord, u"ADDR_ATTR_HOME/ADDR_COUNTRY", 0, VT_BSTR},
    {0x20024, kRecord, u"ADDR_ATTR_HOME/ADDR_POSTALCODE", 0, VT_BSTR},
    {0x20011, kRecord, u"URL", 0, VT_BSTR},
    {0x20012, kRecord, u"NOTE", 0, VT_BSTR},
    {0x20013, kRecord, u"GUID", 0, VT_BSTR},
    {0x20014, u"body/del", u"rec/@id", 0, VT_BSTR},
    {0x20015, u"body/del/rec[@id=\"%s\"]", u"GUID", 0, VT_BSTR},
    {0x20026, u"body/map", u"rec/@id", 0, VT_BSTR},
    {0x20027, u"body/map/rec[@id=\"%s\"]", u"GUID", 0, VT_BSTR},
    {0x20028, nullptr, u"body/result/resultType", 0, VT_BSTR},
    {0x20029, kRecord, u"num", 0, VT_BSTR},
    {0x2002A, kRecord, u"d", 0, VT_BSTR},
    {0x2002B, kRecord, u"dt", 0, VT_BSTR},
    {0x2002C, kRecord, u"txt", 0, VT_BSTR},
    {0x2002D, kRecord, u"folder", 0, VT_BSTR},
    {0x2002E, kRecord, u"num", 0, VT_BSTR},
    {0x2002F, kRecord, u"tp", 0, VT_BSTR},
    {0x20030, kRecord, u"dt", 0, VT_BSTR},
    {0x20031, kRecord, u"dur", 0, VT_BSTR},
    {0x20032, kRecord, u"folder", 0, VT_BSTR},
};
// Fails the build if a row is added or dropped without this count of 51 being updated, which keeps
// the reported table length in step with the rows.
static_assert(std::size(kContactKeys) == 51);

// Body documents end with this closing tag, while their header is kProtocolDeclaration, shared
// with protocol documents.
constexpr std::string_view kBodyTrailer = "</body>";

}  // namespace

// The rows are static. A null rows pointer still gets the count, so a caller can ask for the
// length alone.
DWORD CServiceContact::GetKeyTable(const SMART_STORE_KEY** rows) {
  if (rows) *rows = kContactKeys;
  return static_cast<DWORD>(std::size(kContactKeys));
}

// The view refers to static storage, so the bytes behind it exist for the whole program.
BOOL CServiceContact::GetDocumentHeader(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kProtocolDeclaration, bytes, length);
}

BOOL CServiceContact::GetDocumentTrailer(const BYTE** bytes, DWORD* length) {
  return HandOutDocumentBytes(kBodyTrailer, bytes, length);
}
