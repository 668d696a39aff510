/*
 * Maps between the contact dialogs' fifteen boxes and the contact record's 69 schema entries.
 * MakeSchema builds the fixed schema order at compile time. BuildContactColumns reads the add
 * dialog's boxes into entries, using the box table's new or edit fields. Fill copies entries back
 * into either dialog through that dialog's box table, and ContactColumnsOf turns entries into the
 * document's column form; CheckContactName is the add dialog's only value check.
 */
#include "main_program/views/contact_entries.h"

#include "common/vocabulary/record_fields.h"

namespace {

constexpr std::array<RECORD_FIELD, kContactEntryCount> MakeSchema() {
  std::array<RECORD_FIELD, kContactEntryCount> fields{};
  // The 34 fixed fields take indices 0 to 33; the two enum ranges and the second
  // CONTACT_FIELD_OTHER2 fill 34 to 68, which fits only while the first range holds 23 fields and
  // the second 11.
  constexpr RECORD_FIELD head[] = {CONTACT_FIELD_NAME_FAMILY,  CONTACT_FIELD_NAME_GIVEN,
                                   CONTACT_FIELD_MOBILE,       CONTACT_FIELD_WORK,
                                   CONTACT_FIELD_HOME,         CONTACT_FIELD_TITLE,
                                   CONTACT_FIELD_COMPANY,      CONTACT_FIELD_EMAIL,
                                   CONTACT_FIELD_ID,           CONTACT_FIELD_OTHER,
                                   CONTACT_FIELD_OTHER2,       CONTACT_FIELD_MOBILE2,
                                   CONTACT_FIELD_WORK2,        CONTACT_FIELD_HOME2,
                                   CONTACT_FIELD_FAX,          CONTACT_FIELD_FAX2,
                                   CONTACT_FIELD_PAGER,        CONTACT_FIELD_EMAIL2,
                                   CONTACT_FIELD_NOTE,         CONTACT_FIELD_URL,
                                   CONTACT_FIELD_WORK_EXTRA,   CONTACT_FIELD_WORK_STREET,
                                   CONTACT_FIELD_WORK_REGION,  CONTACT_FIELD_WORK_LOCALITY,
                                   CONTACT_FIELD_WORK_COUNTRY, CONTACT_FIELD_WORK_POSTALCODE,
                                   CONTACT_FIELD_HOME_EXTRA,   CONTACT_FIELD_HOME_STREET,
                                   CONTACT_FIELD_HOME_REGION,  CONTACT_FIELD_HOME_LOCALITY,
                                   CONTACT_FIELD_HOME_COUNTRY, CONTACT_FIELD_HOME_POSTALCODE,
                                   CONTACT_FIELD_GUID,         CONTACT_FIELD_FLAGS};
  size_t n = 0;
  for (RECORD_FIELD f : head) fields[n++] = f;
  // Both loops rely on the field ids between the named bounds being consecutive.
  for (DWORD f = CONTACT_FIELD_NAME_NEW; f <= CONTACT_FIELD_PHONE_MORE; ++f) fields[n++] = CONTACT_FIELD(f);
  fields[n++] = CONTACT_FIELD_OTHER2;
  for (DWORD f = CONTACT_FIELD_MORE_NUMBERS; f <= CONTACT_FIELD_MORE_URLS; ++f) fields[n++] = CONTACT_FIELD(f);
  return fields;
}

void Fill(const ContactBoxField* boxes, const ContactEntries& entries, ContactDialogValues* dialog) {
  for (const ContactEntry& entry : entries)
    for (int box = 0; box < CONTACT_BOX_COUNT; ++box)
      if (boxes[box].dwField == entry.dwField) dialog->values[box] = entry.bHasText ? entry.text : std::u16string();
}

}  // namespace

const std::array<RECORD_FIELD, kContactEntryCount> kContactSchemaFields = MakeSchema();
// Pins the second CONTACT_FIELD_OTHER2 at index 57 and the last range's end at 68, so a change in
// either range's size stops the build here instead of shifting the schema.
static_assert(MakeSchema()[68] == CONTACT_FIELD_MORE_URLS && MakeSchema()[57] == CONTACT_FIELD_OTHER2);

// The rows follow the ContactBox order, which CheckContactName and dialog.values rely on; the
// family row has no edit field.
const ContactBoxField kAddContactBoxes[CONTACT_BOX_COUNT] = {
    {1124, CONTACT_FIELD_NAME_GIVEN, CONTACT_FIELD_NAME_NEW},
    {1126, CONTACT_FIELD_NAME_FAMILY, {}},
    {1127, CONTACT_FIELD_COMPANY, CONTACT_FIELD_COMPANY_NEW},
    {1129, CONTACT_FIELD_TITLE, CONTACT_FIELD_TITLE_NEW},
    {1000, CONTACT_FIELD_EMAIL, CONTACT_FIELD_EMAIL2},
    {1131, CONTACT_FIELD_URL, CONTACT_FIELD_URL_NEW},
    {1132, CONTACT_FIELD_WORK, CONTACT_FIELD_WORK2},
    {1134, CONTACT_FIELD_FAX, CONTACT_FIELD_FAX2},
    {1133, CONTACT_FIELD_HOME, CONTACT_FIELD_HOME2},
    {1135, CONTACT_FIELD_MOBILE, CONTACT_FIELD_MOBILE2},
    {1136, CONTACT_FIELD_HOME_POSTALCODE, CONTACT_FIELD_WORK_POSTALCODE},
    {1137, CONTACT_FIELD_HOME_REGION, CONTACT_FIELD_WORK_REGION},
    {1138, CONTACT_FIELD_HOME_LOCALITY, CONTACT_FIELD_WORK_LOCALITY},
    {1139, CONTACT_FIELD_HOME_STREET, CONTACT_FIELD_WORK_STREET},
    {1140, CONTACT_FIELD_HOME_COUNTRY, CONTACT_FIELD_WORK_COUNTRY},
};

// The show dialog's fax box reads the "other" number, not the fax.
const ContactBoxField kShowContactBoxes[CONTACT_BOX_COUNT] = {
    {1163, CONTACT_FIELD_NAME_GIVEN, {}},
    {1149, CONTACT_FIELD_NAME_FAMILY, {}},
    {1150, CONTACT_FIELD_COMPANY, {}},
    {1152, CONTACT_FIELD_TITLE, {}},
    {1164, CONTACT_FIELD_EMAIL, {}},
    {1153, CONTACT_FIELD_URL, {}},
    {1154, CONTACT_FIELD_WORK, {}},
    {1156, CONTACT_FIELD_OTHER, {}},
    {1155, CONTACT_FIELD_HOME, {}},
    {1157, CONTACT_FIELD_MOBILE, {}},
    {1158, CONTACT_FIELD_HOME_POSTALCODE, {}},
    {1159, CONTACT_FIELD_HOME_REGION, {}},
    {1160, CONTACT_FIELD_HOME_LOCALITY, {}},
    {1161, CONTACT_FIELD_HOME_STREET, {}},
    {1162, CONTACT_FIELD_HOME_COUNTRY, {}},
};

ContactEntries BuildContactColumns(const ContactDialogValues& dialog, DWORD mode) {
  // All 69 entries exist even when every box is empty; an entry with no matching non-empty box
  // keeps bHasText false.
  ContactEntries entries(kContactEntryCount);
  for (DWORD i = 0; i < kContactEntryCount; ++i) {
    ContactEntry& entry = entries[i];
    entry.dwField = kContactSchemaFields[i];
    for (int box = 0; box < CONTACT_BOX_COUNT; ++box) {
      // Example: in any mode other than CONTACT_MODE_NEW, the work box feeds CONTACT_FIELD_WORK2
      // instead of CONTACT_FIELD_WORK.
      const RECORD_FIELD field =
          mode == CONTACT_MODE_NEW ? kAddContactBoxes[box].dwField : kAddContactBoxes[box].dwEditField;
      // The first box in table order with this field and some text wins, and an empty box lets a
      // later box of the same field fill the entry. A field listed twice in the schema gets the
      // same text in both entries.
      if (field != entry.dwField || dialog.values[box].empty()) continue;
      entry.bHasText = true;
      entry.text = dialog.values[box];
      break;
    }
  }
  return entries;
}

void FillAddContactDialog(const ContactEntries& entries, ContactDialogValues* dialog) {
  // A null dialog is ignored; the add table's new-mode fields are used whatever mode the dialog
  // was opened in.
  if (dialog) Fill(kAddContactBoxes, entries, dialog);
}

void FillShowContactDialog(const ContactEntries& entries, ContactDialogValues* dialog) {
  if (dialog) Fill(kShowContactBoxes, entries, dialog);
}

UINT CheckContactName(const ContactDialogValues& dialog) {
  const std::u16string& family = dialog.values[CONTACT_BOX_FAMILY];
  const std::u16string& given = dialog.values[CONTACT_BOX_GIVEN];
  // Lengths are counted in UTF-16 units: a 21-unit family name fails even when a given name is
  // present, and two empty names fail too; both cases give the same message.
  if ((family.empty() && given.empty()) || family.size() > CONTACT_NAME_MAX || given.size() > CONTACT_NAME_MAX)
    return IDS_CONTACT_NAME_REQUIRED;
  return 0;
}

std::vector<ContactColumnEntry> ContactColumnsOf(const ContactEntries& entries) {
  std::vector<ContactColumnEntry> columns;
  columns.reserve(entries.size());
  for (const ContactEntry& entry : entries)
    columns.push_back({entry.dwField, entry.bHasText ? entry.text.c_str() : nullptr});
  return columns;
}
