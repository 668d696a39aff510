// A contact as it travels between the contact dialogs, the contact view, the record
// commands and the document: entries {field id, text}. The add dialog's fifteen boxes feed
// one field each, chosen by the mode (1 a new contact, otherwise the edit fields); the show
// dialog's fifteen boxes read one field each.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "main_program/doc/vantyx_doc.h"

// One contact field: no text (bHasText false) is no value.
struct ContactEntry {
  RECORD_FIELD dwField;
  bool bHasText = false;
  std::u16string text;
};
using ContactEntries = std::vector<ContactEntry>;

// The fields of the contact record schema, in its order (CONTACT_FIELD_OTHER2 twice).
constexpr DWORD kContactEntryCount = 69;
extern const std::array<RECORD_FIELD, kContactEntryCount> kContactSchemaFields;

// The boxes of the add dialog, in the order of its table.
enum ContactBox : int {
  CONTACT_BOX_GIVEN,
  CONTACT_BOX_FAMILY,
  CONTACT_BOX_COMPANY,
  CONTACT_BOX_TITLE,
  CONTACT_BOX_EMAIL,
  CONTACT_BOX_URL,
  CONTACT_BOX_WORK,
  CONTACT_BOX_FAX,
  CONTACT_BOX_HOME,
  CONTACT_BOX_MOBILE,
  CONTACT_BOX_POSTAL_CODE,
  CONTACT_BOX_REGION,
  CONTACT_BOX_CITY,
  CONTACT_BOX_STREET,
  CONTACT_BOX_COUNTRY,
  CONTACT_BOX_COUNT
};

// One box of a contact dialog: its control id, its field in CONTACT_MODE_NEW, its field in
// the other modes (0 none).
struct ContactBoxField {
  int nControl;
  RECORD_FIELD dwField;
  RECORD_FIELD dwEditField;
};
extern const ContactBoxField kAddContactBoxes[CONTACT_BOX_COUNT];
// The show dialog's boxes (the edit field unused).
extern const ContactBoxField kShowContactBoxes[CONTACT_BOX_COUNT];

struct ContactDialogValues {
  std::array<std::u16string, CONTACT_BOX_COUNT> values;
};

enum : UINT {
  IDS_CONTACT_NAME_REQUIRED = 638,
  IDS_EDIT_CONTACT_CAPTION = 669,
  CONTACT_NAME_MAX = 20,
};

// The 69 entries from the add dialog's values in `mode`; a box's text goes into the
// entry of the field it feeds, when not empty.
ContactEntries BuildContactColumns(const ContactDialogValues& dialog, DWORD mode);
// The CONTACT_MODE_NEW values from entries; a later entry of a field wins, an entry without text
// empties its box.
void FillAddContactDialog(const ContactEntries& entries, ContactDialogValues* dialog);
void FillShowContactDialog(const ContactEntries& entries, ContactDialogValues* dialog);
// The add dialog's check on OK: 0 when it may close, else the message's string id.
UINT CheckContactName(const ContactDialogValues& dialog);

// The entries as the document takes them; they point into `entries`.
std::vector<ContactColumnEntry> ContactColumnsOf(const ContactEntries& entries);
