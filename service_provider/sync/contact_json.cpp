/*
 * Turns one contact's pending change into JSON records for the sync server. ContactChangeOf reads
 * the record's flag bits as a change kind, and ContactSentFlags marks that change as sent.
 * AppendContactRecords walks the database's current record through CContactWalk and appends one
 * object per field to params. Each object has mimetype, del, data and value members, and its texts
 * are UTF-8 encoded in Base64. An addition sends the present fields with del false. A deletion
 * sends every stored field, plus the stored extra records, with del true. A modification sends the
 * differing old values as deletions and then the new values as additions.
 */
#include "service_provider/sync/contact_json.h"

#include <json/json.h>

#include "common/db/field_text.h"
#include "common/text/text_compare.h"
#include "common/trace/trace.h"
#include "common/vocabulary/record_fields.h"
#include "platform/base/convert.h"
#include "common/text/base64.h"
#include "service_provider/sync/sync_servlet.h"

namespace {

constexpr DWORD kTraceMask = TRACE_LOGFILE | TRACE_DEBUGGER | TRACE_TIME;

enum : int {
  MIME_EMAIL = 1,
  MIME_IM = 2,
  MIME_POSTAL = 3,
  MIME_PHOTO = 4,
  MIME_PHONE = 5,
  MIME_NAME = 6,
  MIME_ORG = 7,
  MIME_SHORT_NAME = 8,
  MIME_URL = 10,
  MIME_DATE = 101,
  MIME_NOTE = 102,
};

// Protocol digits of the instant-messaging fields CONTACT_FIELD_IM_1 to CONTACT_FIELD_IM_5.
constexpr int kImProtocols[] = {4, 1, 3, 5, 2};

std::string Utf8Field(IDataBase* database, RECORD_FIELD field) {
  return platform::Utf16ToUtf8(FieldText(database, field));
}

// Texts go out as their UTF-8 bytes in Base64, so a non-ASCII name reaches the JSON as ASCII.
std::string B64(const std::u16string& text) {
  const std::string bytes = platform::Utf16ToUtf8(text);
  return Base64Encode(bytes.data(), bytes.size());
}

// Base64 of the single character '0' + digit, so only 0 to 9 give a digit character. For example,
// Digit(4) encodes the text "4". Every caller here passes 0 to 5.
std::string Digit(int digit) {
  const char c = char('0' + digit);
  return Base64Encode(&c, 1);
}

// True when the texts differ in more than letter case. Two empty texts do not differ, so a field
// that stays empty sends nothing.
bool Differ(const std::u16string& a, const std::u16string& b) { return CompareStringNoCase(a.c_str(), b.c_str()) != 0; }

// Every record starts with these four members, and callers fill the empty "value" object. "data"
// takes either a string or a JSON value.
Json::Value Record(int mimetype, bool del, Json::Value data) {
  Json::Value record(Json::objectValue);
  record["mimetype"] = mimetype;
  record["del"] = del;
  record["data"] = std::move(data);
  record["value"] = Json::Value(Json::objectValue);
  return record;
}

// A record whose "value" holds IS_PRIMARY and TYPE.
Json::Value TypedRecord(int mimetype, bool del, int type, const std::string& data) {
  Json::Value record = Record(mimetype, del, data);
  record["value"]["IS_PRIMARY"] = Digit(0);
  record["value"]["TYPE"] = Digit(type);
  return record;
}

// The walk of one contact: reads fields of the current record and appends records.
class CContactWalk {
 public:
  // params is not owned and must outlive the walk. Each read uses the database's current record,
  // so the record must not move during the walk.
  CContactWalk(IDataBase* database, Json::Value* params) : m_db(database), m_params(params) {}

  std::u16string F(RECORD_FIELD field) { return FieldText(m_db, field); }

  void Name(bool del, const std::string& text) {
    Json::Value record = Record(MIME_NAME, del, "");
    record["value"]["DISPLAY_NAME"] = text;
    record["value"]["GIVEN_NAME"] = text;
    Append(std::move(record));
  }
  void Email(bool del, const std::u16string& address) {
    Json::Value record = TypedRecord(MIME_EMAIL, del, 4, B64(address));
    record["value"]["DATA"] = B64(address);
    Append(std::move(record));
  }
  void Phone(bool del, const std::u16string& number, int type) {
    Json::Value record = TypedRecord(MIME_PHONE, del, type, B64(number));
    record["value"]["NUMBER"] = B64(number);
    Append(std::move(record));
  }
  void Url(bool del, const std::u16string& address) {
    Json::Value record = TypedRecord(MIME_URL, del, 1, B64(address));
    record["value"]["URL"] = B64(address);
    Append(std::move(record));
  }
  void Note(bool del, const std::u16string& note) {
    Json::Value record = Record(MIME_NOTE, del, B64(note));
    record["value"]["NOTE"] = B64(note);
    Append(std::move(record));
  }
  // Street, city, postcode, region; a deletion also sends the post box.
  void Postal(bool del, int type, RECORD_FIELD street, RECORD_FIELD city, RECORD_FIELD postcode, RECORD_FIELD region,
              RECORD_FIELD pobox) {
    // Members with a zero field id or an empty text are left out. With every field empty, the
    // record carries only IS_PRIMARY and TYPE.
    Json::Value record = TypedRecord(MIME_POSTAL, del, type, "");
    const std::pair<const char*, RECORD_FIELD> members[] = {
        {"STREET", street}, {"CITY", city}, {"POSTCODE", postcode}, {"REGION", region}, {"POBOX", pobox}};
    for (const auto& [name, field] : members) {
      if (!field) continue;
      const std::u16string text = F(field);
      if (!text.empty()) record["value"][name] = B64(text);
    }
    Append(std::move(record));
  }
  bool AnyOf(std::initializer_list<RECORD_FIELD> fields) {
    for (RECORD_FIELD field : fields) {
      if (!F(field).empty()) return true;
    }
    return false;
  }

  // A deletion's stored record texts: each element of the stored array is sent again as
  // a record of its own, with "del" set.
  void StoredRecords(RECORD_FIELD field) {
    const std::string text = Utf8Field(m_db, field);
    if (text.empty()) return;
    Json::Value stored;
    // Text that does not parse, or parses to something other than an array, is traced and adds
    // nothing. The walk's other records still go out.
    if (!ReadSyncJson(text.data(), text.size(), &stored) || !stored.isArray()) {
      TraceOutput(kTraceMask, TRACE_LEVEL_ALWAYS, u"CContactWalk::StoredRecords records of 0x%x unreadable\r\n",
                  DWORD(field));
      return;
    }
    for (Json::Value& element : stored) {
      // Elements that are not objects are skipped. Objects go out with the members they were
      // stored with; only "del" is overwritten.
      if (!element.isObject()) continue;
      element["del"] = true;
      Append(std::move(element));
    }
  }

  // Appending makes params a JSON array if it is null, and otherwise adds to the array it already
  // is.
  void Append(Json::Value record) { m_params->append(std::move(record)); }

 private:
  IDataBase* m_db;
  Json::Value* m_params;
};

// Old values of an organisation, or new ones: members only for what changed.
Json::Value ChangedOrganisation(bool del, const std::u16string& company, bool companyDiffers,
                                const std::u16string& title, bool titleDiffers) {
  Json::Value record = Record(MIME_ORG, del, "");
  // data keeps the last text set, so it holds the title when both company and title are set. For
  // example, if the company changed from "A" to "B" and the title did not, the old record has
  // COMPANY = B64("A") with the same data, and no TITLE.
  std::string data;
  if (companyDiffers) {
    record["value"]["IS_PRIMARY"] = Digit(0);
    record["value"]["TYPE"] = Digit(1);
    if (!company.empty()) record["value"]["COMPANY"] = data = B64(company);
  }
  if (titleDiffers && !title.empty()) record["value"]["TITLE"] = data = B64(title);
  record["data"] = data;
  return record;
}

void AppendAdded(CContactWalk& walk, const std::string& name) {
  walk.Name(false, name);
  if (auto email = walk.F(CONTACT_FIELD_EMAIL); !email.empty()) walk.Email(false, email);
  const std::u16string company = walk.F(CONTACT_FIELD_COMPANY), title = walk.F(CONTACT_FIELD_TITLE);
  if (!company.empty() || !title.empty()) {
    // The organisation's data is the title when there is one, else the company. Phone types are
    // mobile 2, work 3, home 1 and fax 4.
    Json::Value record = TypedRecord(MIME_ORG, false, 1, B64(title.empty() ? company : title));
    if (!company.empty()) record["value"]["COMPANY"] = B64(company);
    if (!title.empty()) record["value"]["TITLE"] = B64(title);
    walk.Append(std::move(record));
  }
  for (const auto& [field, type] :
       {std::pair{CONTACT_FIELD_MOBILE, 2}, {CONTACT_FIELD_WORK, 3}, {CONTACT_FIELD_HOME, 1}}) {
    if (auto number = walk.F(field); !number.empty()) walk.Phone(false, number, type);
  }
  if (auto url = walk.F(CONTACT_FIELD_URL); !url.empty()) walk.Url(false, url);
  if (auto fax = walk.F(CONTACT_FIELD_FAX); !fax.empty()) walk.Phone(false, fax, 4);
  // The home address goes out once, as type 1, without the post box.
  if (walk.AnyOf({CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                  CONTACT_FIELD_HOME_REGION}))
    walk.Postal(false, 1, CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                CONTACT_FIELD_HOME_REGION, {});
}

void AppendDeleted(CContactWalk& walk, const std::string& name) {
  walk.Name(true, name);
  if (auto email = walk.F(CONTACT_FIELD_EMAIL); !email.empty()) walk.Email(true, email);
  // Sends every non-empty field as a deletion. This covers more fields than an addition: label,
  // department, other numbers, notes, photo, date, IM addresses and the stored extra records.
  if (walk.AnyOf({CONTACT_FIELD_COMPANY, CONTACT_FIELD_TITLE, CONTACT_FIELD_LABEL, CONTACT_FIELD_DEPARTMENT})) {
    // The organisation is deleted twice, as type 1 and as type 0, with the same members.
    for (int type : {1, 0}) {
      Json::Value record = TypedRecord(MIME_ORG, true, type, "");
      const std::pair<const char*, RECORD_FIELD> members[] = {{"COMPANY", CONTACT_FIELD_COMPANY},
                                                              {"TITLE", CONTACT_FIELD_TITLE},
                                                              {"LABEL", CONTACT_FIELD_LABEL},
                                                              {"DEPARTMENT", CONTACT_FIELD_DEPARTMENT}};
      for (const auto& [member, field] : members) {
        if (auto text = walk.F(field); !text.empty()) record["value"][member] = B64(text);
      }
      walk.Append(std::move(record));
    }
  }
  for (const auto& [field, type] : {std::pair{CONTACT_FIELD_MOBILE, 2},
                                    {CONTACT_FIELD_WORK, 3},
                                    {CONTACT_FIELD_HOME, 1},
                                    {CONTACT_FIELD_OTHER, 2}}) {
    if (auto number = walk.F(field); !number.empty()) walk.Phone(true, number, type);
  }
  if (auto url = walk.F(CONTACT_FIELD_URL); !url.empty()) walk.Url(true, url);
  if (auto note = walk.F(CONTACT_FIELD_NOTE); !note.empty()) walk.Note(true, note);
  if (auto other = walk.F(CONTACT_FIELD_OTHER2); !other.empty()) walk.Phone(true, other, 2);
  if (auto fax = walk.F(CONTACT_FIELD_FAX); !fax.empty()) walk.Phone(true, fax, 4);
  if (walk.AnyOf({CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                  CONTACT_FIELD_HOME_REGION, CONTACT_FIELD_POBOX})) {
    // The address is deleted as type 1 and as type 2, each with the post box.
    for (int type : {1, 2})
      walk.Postal(true, type, CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                  CONTACT_FIELD_HOME_REGION, CONTACT_FIELD_POBOX);
  }
  // The photo record's data is an object of CRC and LENGTH as plain UTF-8, not Base64, and the
  // record has no value member.
  if (auto length = walk.F(CONTACT_FIELD_PHOTO_LENGTH); !length.empty()) {
    Json::Value data(Json::objectValue);
    data["CRC"] = platform::Utf16ToUtf8(walk.F(CONTACT_FIELD_PHOTO_CRC));
    data["LENGTH"] = platform::Utf16ToUtf8(length);
    Json::Value record(Json::objectValue);
    record["mimetype"] = MIME_PHOTO;
    record["del"] = true;
    record["data"] = std::move(data);
    walk.Append(std::move(record));
  }
  if (auto date = walk.F(CONTACT_FIELD_DATE); !date.empty()) {
    Json::Value record = TypedRecord(MIME_DATE, true, 3, "");
    record["value"]["START_DATE"] = B64(date);
    walk.Append(std::move(record));
  }
  // Walks the field ids from IM_1 to IM_5 as numbers, so it needs those ids to be consecutive. The
  // protocol digit comes from kImProtocols by offset: IM_1 gives 4 and IM_5 gives 2.
  for (DWORD field = CONTACT_FIELD_IM_1; field <= CONTACT_FIELD_IM_5; ++field) {
    const std::u16string address = walk.F(CONTACT_FIELD(field));
    if (address.empty()) continue;
    Json::Value record = TypedRecord(MIME_IM, true, 3, "");
    record["value"]["DATA"] = B64(address);
    record["value"]["PROTOCOL"] = Digit(kImProtocols[field - CONTACT_FIELD_IM_1]);
    walk.Append(std::move(record));
  }
  walk.StoredRecords(CONTACT_FIELD_MORE_IM);
  if (auto note = walk.F(CONTACT_FIELD_NOTE2); !note.empty()) walk.Note(true, note);
  if (auto shortName = walk.F(CONTACT_FIELD_SHORT_NAME); !shortName.empty()) {
    Json::Value record = Record(MIME_SHORT_NAME, true, B64(shortName));
    record["value"]["NAME"] = B64(shortName);
    walk.Append(std::move(record));
  }
  walk.StoredRecords(CONTACT_FIELD_MORE_ORGS);
  if (auto number = walk.F(CONTACT_FIELD_PHONE_MORE); !number.empty()) walk.Phone(true, number, 2);
  for (RECORD_FIELD field :
       {CONTACT_FIELD_MORE_NUMBERS, CONTACT_FIELD_MORE_EMAILS, CONTACT_FIELD_MORE_ADDRESSES, CONTACT_FIELD_MORE_URLS})
    walk.StoredRecords(field);
}

// Deletions of old values come first, then additions of new ones. A pair that differs only in
// letter case sends nothing. For example, mobile "123" to "456" sends a deletion of 123 and later
// an addition of 456, while "123" to "" sends only the deletion.
void AppendModified(CContactWalk& walk, const std::string& name) {
  // Old values.
  walk.Name(true, name);
  const std::u16string email = walk.F(CONTACT_FIELD_EMAIL), emailNew = walk.F(CONTACT_FIELD_EMAIL2);
  if (Differ(email, emailNew) && !email.empty()) walk.Email(true, email);
  const std::u16string company = walk.F(CONTACT_FIELD_COMPANY), companyNew = walk.F(CONTACT_FIELD_COMPANY_NEW);
  const std::u16string title = walk.F(CONTACT_FIELD_TITLE), titleNew = walk.F(CONTACT_FIELD_TITLE_NEW);
  // Both flags are kept, because the old and the new organisation records carry members only for
  // the parts that changed.
  const bool companyDiffers = Differ(company, companyNew), titleDiffers = Differ(title, titleNew);
  if (companyDiffers || titleDiffers)
    walk.Append(ChangedOrganisation(true, company, companyDiffers, title, titleDiffers));
  const struct {
    RECORD_FIELD field, newField;
    int type;
  } phones[] = {{CONTACT_FIELD_MOBILE, CONTACT_FIELD_MOBILE2, 2},
                {CONTACT_FIELD_WORK, CONTACT_FIELD_WORK2, 3},
                {CONTACT_FIELD_HOME, CONTACT_FIELD_HOME2, 1}};
  for (const auto& phone : phones) {
    const std::u16string number = walk.F(phone.field);
    if (Differ(number, walk.F(phone.newField)) && !number.empty()) walk.Phone(true, number, phone.type);
  }
  const std::u16string url = walk.F(CONTACT_FIELD_URL), urlNew = walk.F(CONTACT_FIELD_URL_NEW);
  if (Differ(url, urlNew) && !url.empty()) walk.Url(true, url);
  const std::u16string fax = walk.F(CONTACT_FIELD_FAX), faxNew = walk.F(CONTACT_FIELD_FAX2);
  if (Differ(fax, faxNew) && !fax.empty()) walk.Phone(true, fax, 4);
  if (walk.AnyOf({CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                  CONTACT_FIELD_HOME_REGION}))
    walk.Postal(true, 1, CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_HOME_POSTALCODE,
                CONTACT_FIELD_HOME_REGION, {});

  // New values.
  for (const auto& phone : phones) {
    const std::u16string number = walk.F(phone.newField);
    if (Differ(number, walk.F(phone.field)) && !number.empty()) walk.Phone(false, number, phone.type);
  }
  if (walk.AnyOf({CONTACT_FIELD_WORK_STREET, CONTACT_FIELD_WORK_LOCALITY, CONTACT_FIELD_WORK_POSTALCODE,
                  CONTACT_FIELD_WORK_REGION})) {
    walk.Postal(false, 1, CONTACT_FIELD_WORK_STREET, CONTACT_FIELD_WORK_LOCALITY, CONTACT_FIELD_WORK_POSTALCODE,
                CONTACT_FIELD_WORK_REGION, {});
  }
  if (Differ(emailNew, email) && !emailNew.empty()) walk.Email(false, emailNew);
  if (Differ(faxNew, fax) && !faxNew.empty()) walk.Phone(false, faxNew, 4);
  if (Differ(urlNew, url) && !urlNew.empty()) walk.Url(false, urlNew);
  const std::u16string nameNew = walk.F(CONTACT_FIELD_NAME_NEW);
  if (Differ(nameNew, walk.F(CONTACT_FIELD_NAME_GIVEN)) && !nameNew.empty()) walk.Name(false, B64(nameNew));
  if (companyDiffers || titleDiffers) {
    walk.Append(ChangedOrganisation(false, companyNew, companyDiffers, titleNew, titleDiffers));
  }
}

}  // namespace

// Added wins over modified, and modified over deleted. A sent flag counts like its pending flag,
// so the kind stays the same after ContactSentFlags. For example, DELETED | MODIFIED_SENT gives
// Modified.
ContactChange ContactChangeOf(INT flags) {
  if (flags & (CONTACT_FLAG_ADDED | CONTACT_FLAG_ADDED_SENT)) return ContactChange::Added;
  if (flags & (CONTACT_FLAG_MODIFIED | CONTACT_FLAG_MODIFIED_SENT)) return ContactChange::Modified;
  if (flags & (CONTACT_FLAG_DELETED | CONTACT_FLAG_DELETED_SENT)) return ContactChange::Deleted;
  return ContactChange::Unchanged;
}

// Replaces the pending flag with its sent flag and keeps the other bits. Marking an addition as
// sent also clears MODIFIED: ADDED | MODIFIED gives ADDED_SENT. Unchanged returns the flags as
// they were.
INT ContactSentFlags(INT flags, ContactChange change) {
  switch (change) {
    case ContactChange::Added:
      return (flags & ~(CONTACT_FLAG_ADDED | CONTACT_FLAG_MODIFIED)) | CONTACT_FLAG_ADDED_SENT;
    case ContactChange::Modified:
      return (flags & ~CONTACT_FLAG_MODIFIED) | CONTACT_FLAG_MODIFIED_SENT;
    case ContactChange::Deleted:
      return (flags & ~CONTACT_FLAG_DELETED) | CONTACT_FLAG_DELETED_SENT;
    case ContactChange::Unchanged:
      break;
  }
  return flags;
}

// The given name in Base64. It becomes both DISPLAY_NAME and GIVEN_NAME of the name record.
std::string ContactNameText(IDataBase* database) { return B64(FieldText(database, CONTACT_FIELD_NAME_GIVEN)); }

// Adds to whatever params already holds. The name is read once, before the walk, and Unchanged
// appends nothing.
void AppendContactRecords(IDataBase* database, ContactChange change, Json::Value* params) {
  CContactWalk walk(database, params);
  const std::string name = ContactNameText(database);
  switch (change) {
    case ContactChange::Added:
      AppendAdded(walk, name);
      break;
    case ContactChange::Deleted:
      AppendDeleted(walk, name);
      break;
    case ContactChange::Modified:
      AppendModified(walk, name);
      break;
    case ContactChange::Unchanged:
      break;
  }
}
