// The records that storage_process_helper's "import" writes, shared with the tests that
// read them back: SMS about the size of a phone's message (a number, a time, ~70
// characters) and contacts of a phone's usual fields.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/vocabulary/record_fields.h"
#include "platform/base/types.h"

namespace storage_process {

constexpr INT64 kImportTime = 1700000000000;  // SMS record 0's time, ms since 1970; one second apart

// The SMS text is in the form of the "sms" command's texts with a width of 50 (so "tags"
// reads it whole).
inline std::vector<std::pair<RECORD_FIELD, std::string>> ImportTexts(RECORD_KIND kind, int i, const std::string& tag) {
  const std::string n = std::to_string(i);
  const std::string number = "+86139" + std::to_string(10000000 + i % 90000000);
  if (kind == RECORD_KIND_SMS)
    return {{SMS_FIELD_NUMBER, number},
            {SMS_FIELD_TEXT, "message " + n + " w50 t" + tag + " " + std::string(50, char('a' + i % 26))}};
  return {{CONTACT_FIELD_NAME_FAMILY, "Family" + std::to_string(i % 500)},
          {CONTACT_FIELD_NAME_GIVEN, "Given " + tag + " " + n},
          {CONTACT_FIELD_MOBILE, number},
          {CONTACT_FIELD_HOME, "010-" + std::to_string(60000000 + i % 30000000)},
          {CONTACT_FIELD_EMAIL, "given" + n + "@mail.example"},
          {CONTACT_FIELD_COMPANY, "Company " + std::to_string(i % 1000)},
          {CONTACT_FIELD_NOTE, "note " + n + " " + std::string(30, char('a' + i % 26))}};
}

}  // namespace storage_process
