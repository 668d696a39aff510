// Names in the order a Chinese reader expects, pinned by a table: pinyin, Latin names among
// them by their letters, a person's surname by its surname reading, then the given name; a
// name not known to be a person's by its ordinary reading.
#include "platform/ui/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/base/convert.h"

using platform::ui::NameOrder;
using platform::ui::SortName;

namespace {

bool HasPinyinOrder() {
  NameOrder order;
  return order.Compare({u"李"}, {u"王"}) < 0 && order.Compare({u"王"}, {u"张"}) < 0;
}

// A name of the table: its text and how many of its first characters may hold a surname (a
// family name's length; 0 for a service's or an organisation's name).
struct Row {
  std::u16string text;
  size_t surname;
  bool operator==(const Row&) const = default;
};

std::string Names(const std::vector<Row>& names) {
  std::string text;
  for (const Row& name : names) text += platform::Utf16ToUtf8(name.text) + " ";
  return text;
}

TEST(NameOrderTest, HanCharactersFileUnderTheLetterOfTheirReading) {
  if (!HasPinyinOrder()) GTEST_SKIP() << "Qt's collation gives no pinyin order here (built without ICU)";
  NameOrder order;
  const struct {
    char16_t c;
    char16_t letter;
  } rows[] = {{u'阿', u'a'}, {u'爱', u'a'}, {u'八', u'b'}, {u'白', u'b'}, {u'曹', u'c'}, {u'欧', u'o'}, {u'张', u'z'},
              {u'赵', u'z'}, {u'做', u'z'}, {u'王', u'w'}, {u'夕', u'x'}, {u'A', 0},     {u'1', 0},     {u' ', 0}};
  for (const auto& row : rows)
    EXPECT_EQ(order.LetterOf(row.c), row.letter) << platform::Utf16ToUtf8(std::u16string(1, row.c));
  EXPECT_LT(order.Compare({u"张"}, {u"赵"}), 0);
  EXPECT_LT(order.Compare({u"阿"}, {u"爱"}), 0);
  EXPECT_LT(order.Compare({u"爱"}, {u"白"}), 0);
  EXPECT_EQ(order.Compare({u"alice"}, {u"ALICE"}), 0);
}

TEST(NameOrderTest, ATableOfNamesSortsAsAChineseReaderExpects) {
  if (!HasPinyinOrder()) GTEST_SKIP() << "Qt's collation gives no pinyin order here (built without ICU)";
  // Expected order. Within one letter the Chinese names come first; a person's surname is read
  // as a surname (the reading in the comment), compound ones whole; the names of a service or
  // an organisation, which take no surname reading, by their ordinary reading (查 chá, 乐 lè,
  // 单 dān), next to the people whose surnames they begin with.
  const std::vector<Row> expected = {
      {u"阿里", 1}, {u"爱华", 1}, {u"Alice", 5},  // a
      {u"白云", 1}, {u"Bob", 3},                  // b
      {u"曹操", 1},                               // cáo
      {u"查号台", 0},                             // chá, a service
      {u"长城宽带", 0},                           // cháng, an organisation
      {u"陈红", 1},                               // chén
      {u"重庆银行", 0},                           // chóng
      {u"单位总机", 0},                           // dān, an organisation's switchboard
      {u"盖聂", 1},                               // gě
      {u"解放碑", 0},                             // jiě, a place
      {u"乐视客服", 0},                           // lè, a service
      {u"李娜", 1},                               // l
      {u"缪杰", 1},                               // miào
      {u"万俟卨", 2},                             // mò qí
      {u"区志强", 1},                             // ōu
      {u"朴树", 1},                               // piáo
      {u"覃海", 1},                               // qín
      {u"仇英", 1},                               // qiú
      {u"单田芳", 1},                             // shàn
      {u"王芳", 1},                               // w
      {u"厦门航空", 0},                           // xià
      {u"解晓东", 1},                             // xiè
      {u"尉迟恭", 2},                             // yù chí
      {u"乐嘉", 1},                               // yuè
      {u"曾小明", 3},                             // zēng (a whole name known to be a person's)
      {u"查良镛", 1},                             // zhā
      {u"翟欣", 1},                               // zhái
      {u"张三", 1}, {u"张伟", 1},                 // zhāng, then the given names
      {u"赵敏", 1}, {u"zed", 0},  {u"Zoe", 0},    // z
  };

  std::vector<Row> names = expected;
  std::mt19937 random(118);
  NameOrder order;
  for (int round = 0; round < 3; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    std::stable_sort(names.begin(), names.end(), [&](const Row& a, const Row& b) {
      return order.Compare({a.text, a.surname}, {b.text, b.surname}) < 0;
    });
    EXPECT_EQ(names, expected) << Names(names);
  }
  // The comparison the lists take orders them the same, from the keys it keeps.
  const auto collation = platform::ui::ProgramNameCollation();
  std::shuffle(names.begin(), names.end(), random);
  std::stable_sort(names.begin(), names.end(), [&](const Row& a, const Row& b) {
    return collation({a.text, a.surname}, {b.text, b.surname}) < 0;
  });
  EXPECT_EQ(names, expected) << Names(names);
}

// A surname is read as one only where a name starts and within its surname part; 曾 elsewhere
// keeps its usual reading, and a surname and the stand-in of its reading compare alike (the
// lists then order by the texts). The lists keep one key for each text and surname part.
TEST(NameOrderTest, SurnameReadingsApplyWithinTheSurnamePartOnly) {
  if (!HasPinyinOrder()) GTEST_SKIP() << "Qt's collation gives no pinyin order here (built without ICU)";
  NameOrder order;
  EXPECT_EQ(order.Compare({u"曾", 1}, {u"增"}), 0);
  EXPECT_GT(order.Compare({u"曾", 1}, {u"陈"}), 0);          // zēng, not céng before chén
  EXPECT_LT(order.Compare({u"曾"}, {u"陈"}), 0);             // céng: no surname part
  EXPECT_LT(order.Compare({u"王曾", 1}, {u"王陈", 1}), 0);  // céng in a given name
  const struct {
    SortName name;
    std::u16string_view readAs;
  } rows[] = {
      {{u"单于丹", 3}, u"蝉于丹"},  // a compound surname, whole
      {{u"单于丹", 2}, u"蝉于丹"},
      {{u"单于丹", 1}, u"善于丹"},  // the family name 单, the given name 于丹
      {{u"单于丹", 0}, u"单于丹"},
      {{u"单丹", 2}, u"善丹"},
      {{u"查号台", 0}, u"查号台"},
      {{u"长孙无忌", 2}, u"掌孙无忌"},
      {{u"Bob", 3}, u"Bob"},
  };
  const auto collation = platform::ui::ProgramNameCollation();
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(std::u16string(row.name.text)) + " " + std::to_string(row.name.surname));
    EXPECT_EQ(order.Key(row.name), order.Key({row.readAs}));
    EXPECT_EQ(collation(row.name, {row.readAs}), 0);
    // The same text with another surname part is another key.
    if (row.name.text != row.readAs) {
      EXPECT_NE(collation(row.name, {row.name.text}), 0);
    }
  }
  EXPECT_EQ(order.Key({u"Bob", 3}), u"Bob");
  // Where no surname reading applies, a start the collation reads otherwise takes the ordinary
  // reading: 长 is cháng, in an organisation's name and as a surname alike.
  const struct {
    SortName name;
    std::u16string_view readAs;
  } ordinary[] = {
      {{u"长城宽带", 0}, u"常城宽带"}, {{u"长江", 1}, u"常江"},     {{u"长孙无忌", 0}, u"常孙无忌"},
      {{u"重庆银行", 0}, u"虫庆银行"}, {{u"厦门航空", 0}, u"夏门航空"}, {{u"王长", 1}, u"王长"},
  };
  for (const auto& row : ordinary) {
    SCOPED_TRACE(platform::Utf16ToUtf8(std::u16string(row.name.text)) + " " + std::to_string(row.name.surname));
    EXPECT_EQ(order.Key(row.name), order.Key({row.readAs}));
  }
}

}  // namespace
