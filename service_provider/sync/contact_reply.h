// The servlet's reply to a contact synchronisation: the contacts changed on the phone.
//
//   [<not read>, {"version": <unsigned>, "params": [<entry>...]}]
//   entry: {"displayname": <base64>, "params": [<item>...]}
//   item:  {"mimetype": <integer>, "del": <boolean>, "value": {<member>: <base64>...}}
//          mimetype 4 carries {"CRC", "LENGTH"} as plain texts under "data" instead.
// Member names and mimetypes are those of the request's records. A missing member reads
// as empty (0, false); an empty text counts as absent.
//
// The reply is outside input: every member's type is checked and sizes are capped; a
// reply with one member of the wrong type is refused as a whole, so nothing of it is
// applied.
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

// Working texts of one entry; each feeds one contact column.
enum CONTACT_TEXT : DWORD {
  CT_EMAIL,
  CT_GIVEN_NAME,
  CT_TITLE,
  CT_ORG,
  CT_LABEL,
  CT_DEPARTMENT,
  CT_URL,
  CT_NICKNAME,
  CT_NOTE,
  CT_NOTE2,
  CT_PHOTO_CRC,
  CT_PHOTO_LENGTH,
  CT_DATE,
  CT_POSTCODE,
  CT_REGION,
  CT_STREET,
  CT_CITY,
  CT_POBOX,
  CT_HOME,
  CT_MOBILE,
  CT_WORK,
  CT_FAX,
  // Items that found their place taken, and every instant-messaging item, as the styled
  // JSON text of an array of the reply's items.
  CT_MORE_EMAILS,
  CT_MORE_ORGS,
  CT_MORE_URLS,
  CT_MORE_ADDRESSES,
  CT_MORE_NUMBERS,
  CT_IM,
  CT_TEXT_COUNT,
};

enum class ContactReplyKind : DWORD { Delete = 0, Add = 1, Update = 2 };

struct CONTACT_REPLY_CHANGE {
  std::u16string displayName;
  ContactReplyKind kind = ContactReplyKind::Add;
  bool nameRemoved = false;  // a deletion that also removed the name
  std::u16string texts[CT_TEXT_COUNT];
};

struct CONTACT_REPLY {
  UINT version = 0;
  std::vector<CONTACT_REPLY_CHANGE> deletions, additions, updates;
  DWORD entries = 0;  // the entries of "params", skipped ones included
};

inline constexpr size_t kContactReplyMaxItems = 100000;  // per entry

// S_OK; E_FAIL for a reply that is not JSON, has not the envelope's shape, holds a member
// of the wrong type or over its cap (`reply` is then empty); E_OUTOFMEMORY.
HRESULT ParseContactReply(const void* bytes, size_t size, CONTACT_REPLY* reply);
