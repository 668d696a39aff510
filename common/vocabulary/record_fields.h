// The three record kinds, the index of an account's record databases, the kinds' field ids
// and the field type the record accessors take. The ids are stored on disk (the field ids in
// every record database's column descriptors), and the sync service and both programs
// address databases and fields by them: never change a value. A *_COLUMN_* id is a list
// column the main program computes; no record stores it.
#pragma once

#include <type_traits>

#include "platform/base/types.h"

// An account has one record database of each kind, at RECORD_DATABASE_INDEX. Both are
// types of their own, so that a number or another id does not pass for them; they cross
// the library boundary as the DWORDs they hold.
enum class RECORD_KIND : DWORD {
  RECORD_KIND_SMS = 0x20001,
  RECORD_KIND_CONTACT = 0x20002,
  RECORD_KIND_CALL_LOG = 0x20003,
};
using enum RECORD_KIND;
enum class RECORD_INDEX : DWORD {
  RECORD_DATABASE_INDEX = 0x30001,
};
using enum RECORD_INDEX;
static_assert(sizeof(RECORD_KIND) == sizeof(DWORD) && sizeof(RECORD_INDEX) == sizeof(DWORD));

// "sms" records (RECORD_KIND_SMS). The schema's element names follow each id.
enum SMS_FIELD : DWORD {
  SMS_FIELD_NUMBER = 0x0001,     // num
  SMS_FIELD_DIRECTION = 0x0002,  // d: "R" received, anything else sent
  SMS_FIELD_TEXT = 0x0003,       // txt
  SMS_FIELD_TIME = 0x0004,       // dt: milliseconds since 1970-01-01 UTC
  SMS_FIELD_FOLDER = 0x0007,     // folder
  SMS_FIELD_GUID = 0x0008,       // GUID
  SMS_FIELD_ID = 0x000a,         // @id
  SMS_FIELD_FLAGS = 0x000b,      // FLAGS
  SMS_COLUMN_NAME = 0x0009,      // the contact name of the number
};

// "call_log" records (RECORD_KIND_CALL_LOG).
enum CALL_FIELD : DWORD {
  CALL_FIELD_NUMBER = 0x4001,    // num
  CALL_FIELD_TYPE = 0x4002,      // tp
  CALL_FIELD_DURATION = 0x4003,  // dur: seconds
  CALL_FIELD_TIME = 0x4004,      // dt: milliseconds since 1970-01-01 UTC
  CALL_FIELD_FOLDER = 0x4007,    // folder
  CALL_FIELD_GUID = 0x4008,      // GUID
  CALL_FIELD_ID = 0x400a,        // @id
  CALL_FIELD_FLAGS = 0x400b,     // FLAGS
  CALL_COLUMN_NAME = 0x4009,     // the contact name of the number
};

// "contact" records (RECORD_KIND_CONTACT). Most values the PC edits have a synchronised field and a
// new-value field (the value entered on the PC and not yet sent): name 0x1009/0x1024, e-mail
// 0x100e/0x1016, company 0x100d/0x1026, title 0x100a/0x1027, mobile 0x1005/0x1006, work
// 0x1001/0x1002, home 0x1003/0x1004, fax 0x1017/0x1018, web address 0x100f/0x1025, and the
// home street, locality, postcode and region whose new values lie in the work address fields.
enum CONTACT_FIELD : DWORD {
  CONTACT_FIELD_WORK = 0x1001,             // TEL_ATTR_WORK
  CONTACT_FIELD_WORK2 = 0x1002,            // TEL_ATTR_WORK2
  CONTACT_FIELD_HOME = 0x1003,             // TEL_ATTR_HOME
  CONTACT_FIELD_HOME2 = 0x1004,            // TEL_ATTR_HOME2
  CONTACT_FIELD_MOBILE = 0x1005,           // TEL_ATTR_MOBILE
  CONTACT_FIELD_MOBILE2 = 0x1006,          // TEL_ATTR_MOBILE2
  CONTACT_FIELD_OTHER = 0x1007,            // TEL_ATTR_OTHER
  CONTACT_FIELD_NAME_FAMILY = 0x1008,      // NAME/NAME_FAMILY
  CONTACT_FIELD_NAME_GIVEN = 0x1009,       // NAME/NAME_GIVEN: the synchronised display name
  CONTACT_FIELD_TITLE = 0x100a,            // TITLE
  CONTACT_FIELD_WORK_STREET = 0x100b,      // ADDR_ATTR_WORK/ADDR_STREET
  CONTACT_FIELD_WORK_EXTRA = 0x100c,       // ADDR_ATTR_WORK/ADDR_EXTRA
  CONTACT_FIELD_COMPANY = 0x100d,          // ORG
  CONTACT_FIELD_EMAIL = 0x100e,            // EMAIL
  CONTACT_FIELD_URL = 0x100f,              // URL
  CONTACT_FIELD_NOTE = 0x1010,             // NOTE
  CONTACT_FIELD_GUID = 0x1011,             // GUID
  CONTACT_FIELD_FLAGS = 0x1012,            // FLAGS
  CONTACT_FIELD_ID = 0x1013,               // @id
  CONTACT_FIELD_OTHER2 = 0x1014,           // TEL_ATTR_OTHER2
  CONTACT_FIELD_PAGER = 0x1015,            // TEL_ATTR_PAGER
  CONTACT_FIELD_EMAIL2 = 0x1016,           // EMAIL2
  CONTACT_FIELD_FAX = 0x1017,              // TEL_ATTR_FAX
  CONTACT_FIELD_FAX2 = 0x1018,             // TEL_ATTR_FAX2
  CONTACT_FIELD_WORK_LOCALITY = 0x1019,    // ADDR_ATTR_WORK/ADDR_LOCALITY
  CONTACT_FIELD_WORK_REGION = 0x101a,      // ADDR_ATTR_WORK/ADDR_REGION
  CONTACT_FIELD_WORK_COUNTRY = 0x101b,     // ADDR_ATTR_WORK/ADDR_COUNTRY
  CONTACT_FIELD_WORK_POSTALCODE = 0x101c,  // ADDR_ATTR_WORK/ADDR_POSTALCODE
  CONTACT_FIELD_HOME_STREET = 0x101d,      // ADDR_ATTR_HOME/ADDR_STREET
  CONTACT_FIELD_HOME_EXTRA = 0x101e,       // ADDR_ATTR_HOME/ADDR_EXTRA
  CONTACT_FIELD_HOME_LOCALITY = 0x101f,    // ADDR_ATTR_HOME/ADDR_LOCALITY
  CONTACT_FIELD_HOME_REGION = 0x1020,      // ADDR_ATTR_HOME/ADDR_REGION
  CONTACT_FIELD_HOME_COUNTRY = 0x1021,     // ADDR_ATTR_HOME/ADDR_COUNTRY
  CONTACT_FIELD_HOME_POSTALCODE = 0x1022,  // ADDR_ATTR_HOME/ADDR_POSTALCODE
  // The further text fields, all stored under the schema name ADDR_ATTR_HOME/ADDR_LOCALITY.
  CONTACT_FIELD_NAME_NEW = 0x1024,
  CONTACT_FIELD_URL_NEW = 0x1025,
  CONTACT_FIELD_COMPANY_NEW = 0x1026,
  CONTACT_FIELD_TITLE_NEW = 0x1027,
  CONTACT_FIELD_SPARE_1028 = 0x1028,
  CONTACT_FIELD_DATE = 0x1029,
  CONTACT_FIELD_IM_1 = 0x102a,  // instant-messaging addresses, up to IM_5
  CONTACT_FIELD_IM_2 = 0x102b,
  CONTACT_FIELD_IM_3 = 0x102c,
  CONTACT_FIELD_IM_4 = 0x102d,
  CONTACT_FIELD_IM_5 = 0x102e,
  CONTACT_FIELD_MORE_IM = 0x102f,
  CONTACT_FIELD_PHOTO_CRC = 0x1030,
  CONTACT_FIELD_PHOTO_LENGTH = 0x1031,
  CONTACT_FIELD_POBOX = 0x1032,
  CONTACT_FIELD_LABEL = 0x1033,
  CONTACT_FIELD_NOTE2 = 0x1034,
  CONTACT_FIELD_SHORT_NAME = 0x1035,
  CONTACT_FIELD_MORE_ORGS = 0x1036,
  CONTACT_FIELD_SPARE_1037 = 0x1037,
  CONTACT_FIELD_SPARE_1038 = 0x1038,
  CONTACT_FIELD_DEPARTMENT = 0x1039,
  CONTACT_FIELD_PHONE_MORE = 0x103a,
  CONTACT_FIELD_MORE_NUMBERS = 0x103b,
  CONTACT_FIELD_MORE_EMAILS = 0x103c,
  CONTACT_FIELD_MORE_ADDRESSES = 0x103d,
  CONTACT_FIELD_SPARE_103E = 0x103e,
  CONTACT_FIELD_SPARE_103F = 0x103f,
  CONTACT_FIELD_SPARE_1040 = 0x1040,
  CONTACT_FIELD_SPARE_1041 = 0x1041,
  CONTACT_FIELD_SPARE_1042 = 0x1042,
  CONTACT_FIELD_SPARE_1043 = 0x1043,
  CONTACT_FIELD_SPARE_1044 = 0x1044,
  CONTACT_FIELD_MORE_URLS = 0x1045,
  CONTACT_COLUMN_ICON = 0x1000,  // the list's icon column
  CONTACT_COLUMN_NAME = 0x1023,  // family and given name
};

// A record database's field as its accessors take it: made from the kinds' field and column
// ids above and from nothing else, so that a number or an unrelated DWORD does not pass for
// a field. The columns of a table that holds no records, an identifier read back from a
// column descriptor (sub-id included) and a field id a stored CSV format names come in by
// name through Column(). Crosses the library boundary as the DWORD it holds.
class RECORD_FIELD {
 public:
  // No field: where a kind has none for a role (a call has no text).
  constexpr RECORD_FIELD() : m_dwId(0) {}
  constexpr RECORD_FIELD(SMS_FIELD field) : m_dwId(field) {}
  constexpr RECORD_FIELD(CALL_FIELD field) : m_dwId(field) {}
  constexpr RECORD_FIELD(CONTACT_FIELD field) : m_dwId(field) {}
  static constexpr RECORD_FIELD Column(DWORD identifier) { return RECORD_FIELD(identifier, 0); }

  // Read as the identifier it holds: sub-id * 65536 + id, as column descriptors write it.
  constexpr operator DWORD() const { return m_dwId; }

 private:
  constexpr RECORD_FIELD(DWORD identifier, int) : m_dwId(identifier) {}
  DWORD m_dwId;
};
static_assert(sizeof(RECORD_FIELD) == sizeof(DWORD) && alignof(RECORD_FIELD) == alignof(DWORD));
static_assert(std::is_trivially_copyable_v<RECORD_FIELD> && std::is_standard_layout_v<RECORD_FIELD>);
static_assert(!std::is_convertible_v<DWORD, RECORD_FIELD> && !std::is_convertible_v<int, RECORD_FIELD>);
