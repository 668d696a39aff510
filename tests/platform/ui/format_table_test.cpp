/*
 * These tests cover FormatTable, which is built from format definitions, a list of controls with
 * their format ids, and a string look-up. Records hold the table's own definitions first, then the
 * two defaults. A control resolves to the first matching definition by id, so an own definition
 * wins over a default with the same id. Font face, height and weight come from string ids. A
 * missing or non-numeric string leaves the field unset instead of zero.
 */
#include "platform/ui/format_table.h"

#include <gtest/gtest.h>

#include <map>

using namespace platform::ui;

namespace {

// The program's format strings, as its string table holds them.
std::u16string Lookup(UINT id) {
  // The look-up returns an empty string for unknown ids. Id 902 holds text that is not a number.
  static const std::map<UINT, std::u16string> strings = {
      {554, u"14"}, {555, u"12"}, {556, u"700"}, {557, u"700"}, {900, u"宋体"}, {901, u"18"}, {902, u"x1"}};
  auto it = strings.find(id);
  // Unknown ids return an empty string, which leaves the matching font field unset.
  return it == strings.end() ? std::u16string() : it->second;
}

constexpr FormatDefinition kPageFormats[] = {
    {7, kFormatFont, 900, 901, 0, 0, 0, 0},
    {1, kFormatBrush, 0, 0, 0, 0, 0x0000FF, 0},  // collides with default 1
    {8, kFormatFont, 0, 902, 0, 0, 0, 0},        // height text not a number
};
// Control 1002 is listed twice, first with format 1 and then with format 0. Control 1003 uses
// format 0, which the page does not define.
constexpr FormatCtrl kCtrls[] = {{7, 1001}, {1, 1002}, {0, 1003}, {8, 1004}, {0, 1002}};

TEST(FormatTableTest, BaseTableEndsWithExactlyTheTwoDefaults) {
  const FormatCtrl ctrls[] = {{0, 10}, {1, 11}};
  // The default definitions alone give exactly two records.
  FormatTable table(GetDefaultFormats(), ctrls, Lookup);
  ASSERT_EQ(table.Records().size(), 2u);

  const FormatRecord& title = table.Records()[0];
  EXPECT_EQ(title.id, 0u);
  EXPECT_TRUE(title.hasFont);
  EXPECT_TRUE(title.font.face.empty());
  // With the empty look-up at 924, these values are unset, so the 14, 12 and 700 here come from
  // the look-up table.
  EXPECT_EQ(title.font.height, 14);
  EXPECT_EQ(title.font.weight, 700);
  EXPECT_FALSE(title.hasBrush);
  EXPECT_TRUE(title.hasBackMode);
  EXPECT_EQ(title.backMode, kBackModeTransparent);

  const FormatRecord& header = table.Records()[1];
  EXPECT_EQ(header.id, 1u);
  EXPECT_EQ(header.font.height, 12);
  EXPECT_EQ(header.font.weight, 700);
  EXPECT_TRUE(header.hasBrush);
  EXPECT_EQ(header.brushColor, 0xE4E4E4u);
  EXPECT_EQ(header.backMode, kBackModeTransparent);

  EXPECT_EQ(table.FindFormatObjects(11), &table.Records()[1]);
  EXPECT_EQ(table.FindFormat(10), &GetDefaultFormats()[0]);
}

TEST(FormatTableTest, OwnFormatsComeFirstAndWinACollidingId) {
  FormatTable table(kPageFormats, kCtrls, Lookup);
  // The three own definitions come first and the two defaults follow, so id 1 appears twice in the
  // records.
  ASSERT_EQ(table.Records().size(), 5u);
  const DWORD ids[] = {7, 1, 8, 0, 1};
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(table.Records()[i].id, ids[i]) << i;

  // Control 1002 is listed with format 1 first: the page's own definition answers.
  EXPECT_EQ(table.FindFormat(1002), &kPageFormats[1]);
  const FormatRecord* record = table.FindFormatObjects(1002);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->brushColor, 0x0000FFu);
  EXPECT_FALSE(record->hasFont);

  // A control with a default format the page does not define gets the default.
  EXPECT_EQ(table.FindFormat(1003), &GetDefaultFormats()[0]);
}

TEST(FormatTableTest, FontFieldsResolveOrKeepThePageFont) {
  FormatTable table(kPageFormats, kCtrls, Lookup);
  const FormatRecord* own = table.FindFormatObjects(1001);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->font.face, u"宋体");
  EXPECT_EQ(own->font.height, 18);
  // The definition gives no weight or back mode, so those stay unset instead of taking a default.
  EXPECT_FALSE(own->font.weight.has_value());
  EXPECT_FALSE(own->hasBackMode);

  const FormatRecord* bad = table.FindFormatObjects(1004);
  ASSERT_NE(bad, nullptr);
  // The height text "x1" does not parse, so the height is unset rather than 0.
  EXPECT_FALSE(bad->font.height.has_value());
}

TEST(FormatTableTest, UnlistedControlsHaveNoFormat) {
  FormatTable table(kPageFormats, kCtrls, Lookup);
  // An unlisted control gives -1 as its format id.
  EXPECT_EQ(table.FindFormatId(4242), -1);
  EXPECT_EQ(table.FindFormat(4242), nullptr);
  EXPECT_EQ(table.FindFormatObjects(4242), nullptr);

  // A listed control whose format nobody defines.
  const FormatCtrl orphan[] = {{99, 5}};
  FormatTable other(kPageFormats, orphan, Lookup);
  // The control's format id is returned even though no definition has it, so both other look-ups
  // give null.
  EXPECT_EQ(other.FindFormatId(5), 99);
  EXPECT_EQ(other.FindFormat(5), nullptr);
  EXPECT_EQ(other.FindFormatObjects(5), nullptr);
}

TEST(FormatTableTest, MissingStringsKeepThePageFont) {
  // With no controls and an empty string for every id, the two default records are still built.
  FormatTable table(GetDefaultFormats(), {}, [](UINT) { return std::u16string(); });
  ASSERT_EQ(table.Records().size(), 2u);
  EXPECT_FALSE(table.Records()[0].font.height.has_value());
  EXPECT_FALSE(table.Records()[0].font.weight.has_value());
}

}  // namespace
