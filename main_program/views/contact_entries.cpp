#include "main_program/views/contact_entries.h"

namespace {

constexpr std::array<DWORD, kContactEntryCount> MakeSchema() {
  std::array<DWORD, kContactEntryCount> fields{};
  constexpr DWORD head[] = {0x1008, 0x1009, 0x1005, 0x1001, 0x1003, 0x100a, 0x100d, 0x100e, 0x1013,
                            0x1007, 0x1014, 0x1006, 0x1002, 0x1004, 0x1017, 0x1018, 0x1015, 0x1016,
                            0x1010, 0x100f, 0x100c, 0x100b, 0x101a, 0x1019, 0x101b, 0x101c, 0x101e,
                            0x101d, 0x1020, 0x101f, 0x1021, 0x1022, 0x1011, 0x1012};
  size_t n = 0;
  for (DWORD f : head) fields[n++] = f;
  for (DWORD f = 0x1024; f <= 0x103a; ++f) fields[n++] = f;
  fields[n++] = 0x1014;
  for (DWORD f = 0x103b; f <= 0x1045; ++f) fields[n++] = f;
  return fields;
}

void Fill(const ContactBoxField* boxes, const ContactEntries& entries, ContactDialogValues* dialog) {
  for (const ContactEntry& entry : entries)
    for (int box = 0; box < CONTACT_BOX_COUNT; ++box)
      if (boxes[box].dwField == entry.dwField) dialog->values[box] = entry.bHasText ? entry.text : std::u16string();
}

}  // namespace

const std::array<DWORD, kContactEntryCount> kContactSchemaFields = MakeSchema();
static_assert(MakeSchema()[68] == 0x1045 && MakeSchema()[57] == 0x1014);

const ContactBoxField kAddContactBoxes[CONTACT_BOX_COUNT] = {
    {1124, 0x1009, 0x1024}, {1126, 0x1008, 0},      {1127, 0x100d, 0x1026}, {1129, 0x100a, 0x1027},
    {1000, 0x100e, 0x1016}, {1131, 0x100f, 0x1025}, {1132, 0x1001, 0x1002}, {1134, 0x1017, 0x1018},
    {1133, 0x1003, 0x1004}, {1135, 0x1005, 0x1006}, {1136, 0x1022, 0x101c}, {1137, 0x1020, 0x101a},
    {1138, 0x101f, 0x1019}, {1139, 0x101d, 0x100b}, {1140, 0x1021, 0x101b},
};

// The show dialog's fax box reads the "other" number, not the fax.
const ContactBoxField kShowContactBoxes[CONTACT_BOX_COUNT] = {
    {1163, 0x1009, 0}, {1149, 0x1008, 0}, {1150, 0x100d, 0}, {1152, 0x100a, 0}, {1164, 0x100e, 0},
    {1153, 0x100f, 0}, {1154, 0x1001, 0}, {1156, 0x1007, 0}, {1155, 0x1003, 0}, {1157, 0x1005, 0},
    {1158, 0x1022, 0}, {1159, 0x1020, 0}, {1160, 0x101f, 0}, {1161, 0x101d, 0}, {1162, 0x1021, 0},
};

ContactEntries BuildContactColumns(const ContactDialogValues& dialog, DWORD mode) {
  ContactEntries entries(kContactEntryCount);
  for (DWORD i = 0; i < kContactEntryCount; ++i) {
    ContactEntry& entry = entries[i];
    entry.dwField = kContactSchemaFields[i];
    for (int box = 0; box < CONTACT_BOX_COUNT; ++box) {
      const DWORD field = mode == CONTACT_MODE_NEW ? kAddContactBoxes[box].dwField : kAddContactBoxes[box].dwEditField;
      if (field != entry.dwField || dialog.values[box].empty()) continue;
      entry.bHasText = true;
      entry.text = dialog.values[box];
      break;
    }
  }
  return entries;
}

void FillAddContactDialog(const ContactEntries& entries, ContactDialogValues* dialog) {
  if (dialog) Fill(kAddContactBoxes, entries, dialog);
}

void FillShowContactDialog(const ContactEntries& entries, ContactDialogValues* dialog) {
  if (dialog) Fill(kShowContactBoxes, entries, dialog);
}

UINT CheckContactName(const ContactDialogValues& dialog) {
  const std::u16string& family = dialog.values[CONTACT_BOX_FAMILY];
  const std::u16string& given = dialog.values[CONTACT_BOX_GIVEN];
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
