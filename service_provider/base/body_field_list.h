// Columns of the record lists of a body document, by document version and selector.
#pragma once

#include "common/db/database_readonly.h"
#include "common/vocabulary/record_fields.h"

// Selectors: a record kind (RECORD_KIND_*) selects its full schema, which reads the add and
// replace sections of a received body; these the two-column lists of its del section.
enum : DWORD {
  BODY_FIELDS_CONTACT_DELETED = 0x20005,
  BODY_FIELDS_SMS_DELETED = 0x20006,
  BODY_FIELDS_SMS_DELETED2 = 0x20007,
  BODY_FIELDS_CALL_LOG_DELETED = 0x20008,
  BODY_FIELDS_CALL_LOG_DELETED2 = 0x20009,
};

// The column list for a version text ("1.0", "1.1" or "1.2", compared without regard to
// case) and a selector, and its length. An unknown version or selector gives 0 and a null
// list. The list is static; the caller does not free it.
DWORD GetBodyFieldList(const DB_SCHEMA_COLUMN** columns, const WCHAR* version, DWORD selector);
// The full schema of a record kind.
inline DWORD GetBodyFieldList(const DB_SCHEMA_COLUMN** columns, const WCHAR* version, RECORD_KIND kind) {
  return GetBodyFieldList(columns, version, static_cast<DWORD>(kind));
}
