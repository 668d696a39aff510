// Contact records as the synchronisation servlet takes them.
//
// A changed contact is one object {"displayname": <name text>, "params": [<record>...]}.
// Each record element:
//   "data"      text (base64 of the value's UTF-8), or {"CRC","LENGTH"} for the photo
//   "del"       false for added and new values, true for deleted and old values
//   "mimetype"  1 e-mail, 2 instant messaging, 3 postal address, 4 photo, 5 phone,
//               6 name, 7 organisation, 8 short name, 10 web address, 101 date, 102 note
//   "value"     object of base64 texts (absent in the photo record); "IS_PRIMARY",
//               "TYPE" and "PROTOCOL" are the base64 of one decimal digit
// The name text is the base64 of the synchronised name (CONTACT_FIELD_NAME_GIVEN). Values go unescaped into
// the JSON; the request body is form-encoded as a whole.
//
// For every value the PC edits a record keeps the value last exchanged with the servlet
// (synchronised field) and the value entered on the PC and not yet sent (new-value
// field): a modified contact sends the old values that changed with "del" true, then the
// new ones with "del" false.
#pragma once

#include <string>

#include "common/db/database.h"

namespace Json {
class Value;
}

// CONTACT_FIELD_FLAGS of a contact record: the low bits are changes made on the PC and not yet
// sent, the high ones the same changes sent in the running pass.
enum : INT {
  CONTACT_FLAG_ADDED = 0x01,
  CONTACT_FLAG_DELETED = 0x02,
  CONTACT_FLAG_MODIFIED = 0x04,
  CONTACT_FLAG_ADDED_SENT = 0x08,
  CONTACT_FLAG_DELETED_SENT = 0x10,
  CONTACT_FLAG_MODIFIED_SENT = 0x20,
  CONTACT_FLAGS_ALL = 0x3F,
};

enum class ContactChange { Unchanged, Added, Deleted, Modified };

// Added wins over modified, modified over deleted.
ContactChange ContactChangeOf(INT flags);
// The flags once the change is sent: its low bit moves to its high bit (an added contact
// also loses "modified"; one also marked deleted keeps that for a later pass).
INT ContactSentFlags(INT flags, ContactChange change);

// The name text of the current record.
std::string ContactNameText(IDataBase* database);
// Appends the records of the current record's change to `params` (an array).
void AppendContactRecords(IDataBase* database, ContactChange change, Json::Value* params);
