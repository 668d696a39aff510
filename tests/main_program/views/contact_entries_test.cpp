/*
 * Checks the contact entry helpers against fixed expectations: the order and counts of the contact
 * schema's field list, how BuildContactColumns maps each dialog box to a field depending on the
 * mode, how the add and show dialogs are filled from entries, and which name lengths
 * CheckContactName accepts. Each test builds its own inputs; the two helpers hold no state.
 */
#include "main_program/views/contact_entries.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/vocabulary/record_fields.h"

namespace {

// Gives every box a distinct text, "v" plus a letter counted from 'a' (box 0 "va", box 1 "vb"), so
// a value found in an entry tells which box it came from.
ContactDialogValues AllBoxes() {
  ContactDialogValues dialog;
  for (int box = 0; box < CONTACT_BOX_COUNT; ++box) dialog.values[box] = u"v" + std::u16string(1, char16_t(u'a' + box));
  return dialog;
}

// Returns the first entry with the field, or nullptr; later duplicates of that field are not seen.
const ContactEntry* Find(const ContactEntries& entries, RECORD_FIELD field) {
  const auto it = std::find_if(entries.begin(), entries.end(), [&](const ContactEntry& e) { return e.dwField == field; });
  return it == entries.end() ? nullptr : &*it;
}

TEST(ContactEntriesTest, TheSchemaHasSixtyNineFieldsWithOneRepeated) {
  std::set<DWORD> distinct(kContactSchemaFields.begin(), kContactSchemaFields.end());
  EXPECT_EQ(distinct.size(), 68u);
  // With 68 distinct values and 0x1014 counted twice, the list holds at least 69 entries.
  EXPECT_EQ(std::count(kContactSchemaFields.begin(), kContactSchemaFields.end(), 0x1014u), 2);
  EXPECT_EQ(kContactSchemaFields.front(), 0x1008u);
  EXPECT_EQ(kContactSchemaFields[34], 0x1024u);
  EXPECT_EQ(kContactSchemaFields.back(), 0x1045u);
}

// Each box feeds the field of its mode; the family name feeds nothing outside mode 1.
TEST(ContactEntriesTest, TheBuildFillsTheFieldsOfItsMode) {
  const ContactDialogValues dialog = AllBoxes();
  // Mode 1 reads each box's dwField and mode 4 its dwEditField; a zero field means the box feeds
  // nothing in that mode.
  for (DWORD mode : {1u, 4u}) {
    SCOPED_TRACE(mode);
    const ContactEntries entries = BuildContactColumns(dialog, mode);
    ASSERT_EQ(entries.size(), kContactEntryCount);
    for (DWORD i = 0; i < kContactEntryCount; ++i) EXPECT_EQ(entries[i].dwField, kContactSchemaFields[i]);
    int withText = 0;
    for (const ContactEntry& e : entries) withText += e.bHasText;
    // The one entry fewer in mode 4 matches the family name alone losing its field, checked after
    // the box loop.
    EXPECT_EQ(withText, mode == 1 ? 15 : 14);
    for (int box = 0; box < CONTACT_BOX_COUNT; ++box) {
      const RECORD_FIELD field = mode == 1 ? kAddContactBoxes[box].dwField : kAddContactBoxes[box].dwEditField;
      if (!field) continue;
      const ContactEntry* entry = Find(entries, field);
      ASSERT_NE(entry, nullptr);
      EXPECT_EQ(entry->text, dialog.values[box]);
    }
    EXPECT_EQ(Find(entries, CONTACT_FIELD_NAME_FAMILY)->bHasText, mode == 1);
  }
  // An empty box gives an entry without text.
  ContactDialogValues one;
  one.values[CONTACT_BOX_MOBILE] = u"138";
  const ContactEntries entries = BuildContactColumns(one, 1);
  EXPECT_TRUE(Find(entries, CONTACT_FIELD_MOBILE)->bHasText);
  EXPECT_FALSE(Find(entries, CONTACT_FIELD_NAME_GIVEN)->bHasText);
}

// A later entry of a field overwrites an earlier one, even without text, so the mobile gets
// "second" and the given name ends empty, replacing "stale"; fields no box reads are skipped.
TEST(ContactEntriesTest, FillingTakesTheLastEntryOfAFieldAndIgnoresOthers) {
  const ContactEntries entries = {{CONTACT_FIELD_MOBILE, true, u"first"}, {CONTACT_FIELD_NAME_NEW, true, u"edit field"},
                                  {CONTACT_FIELD_MOBILE, true, u"second"}, {CONTACT_FIELD_NAME_GIVEN, true, u"given"},
                                  {CONTACT_FIELD_NAME_GIVEN, false, u""},      {CONTACT_FIELD_OTHER, true, u"other"}};
  ContactDialogValues add;
  add.values[CONTACT_BOX_GIVEN] = u"stale";
  FillAddContactDialog(entries, &add);
  EXPECT_EQ(add.values[CONTACT_BOX_MOBILE], u"second");
  EXPECT_EQ(add.values[CONTACT_BOX_GIVEN], u"");
  EXPECT_EQ(add.values[CONTACT_BOX_FAX], u"");  // the add dialog's fax is CONTACT_FIELD_FAX
  ContactDialogValues show;
  FillShowContactDialog(entries, &show);
  EXPECT_EQ(show.values[CONTACT_BOX_FAX], u"other");  // the show dialog's is CONTACT_FIELD_OTHER
  EXPECT_EQ(show.values[CONTACT_BOX_MOBILE], u"second");
}

TEST(ContactEntriesTest, TheNameMustBeGivenAndAtMostTwentyCharacters) {
  struct Case {
    std::u16string family, given;
    UINT result;
  } cases[] = {{u"", u"", 638},
               {u"", std::u16string(20, u'名'), 0},
               {u"", std::u16string(21, u'名'), 638},
               {std::u16string(21, u'x'), u"a", 638},
               {u"张", u"", 0}};
  // Failing cases return 638 and passing ones 0; the streamed given-name size tells which case
  // failed.
  for (const Case& c : cases) {
    ContactDialogValues dialog;
    dialog.values[CONTACT_BOX_FAMILY] = c.family;
    dialog.values[CONTACT_BOX_GIVEN] = c.given;
    EXPECT_EQ(CheckContactName(dialog), c.result) << c.given.size();
  }
}

}  // namespace
