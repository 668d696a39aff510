// The three kinds of record database an account has.
#pragma once

#include "common/vocabulary/record_fields.h"
#include "storage/service/record_schemas.h"

// A kind's database number n is named "%s-%d" from the type name and n, as sms-0.
inline constexpr const WCHAR* kDataBaseNameFormat = u"%s-%d";

struct ACCOUNT_KIND {
  const WCHAR* pszTypeName;
  const WCHAR* pszDirectoryName;
  RECORD_KIND kind;
  // Raised by the writers of this kind's records; every open account storage handles it.
  const WCHAR* pszChangeEvent;
  const RECORD_SCHEMA* pSchemas;
  DWORD cSchemas;
};

// The kinds in table order: SMS, contact, call log.
const ACCOUNT_KIND* GetAccountKinds(DWORD* count);
// The kind of an identifier, or null.
const ACCOUNT_KIND* FindAccountKind(DWORD kind);
// The kind whose change event is `eventName` (A-Z case folded), or null.
const ACCOUNT_KIND* FindAccountKindByEvent(const WCHAR* eventName);
