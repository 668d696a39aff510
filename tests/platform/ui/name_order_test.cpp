// Names in the order a Chinese reader expects, pinned by a table: pinyin, Latin names among
// them by their letters, surnames by their surname readings, then the given names.
#include "platform/ui/name_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/base/convert.h"

using platform::ui::NameOrder;

namespace {

bool HasPinyinOrder() {
  NameOrder order;
  return order.Compare(u"李", u"王") < 0 && order.Compare(u"王", u"张") < 0;
}

std::string Names(const std::vector<std::u16string>& names) {
  std::string text;
  for (const std::u16string& name : names) text += platform::Utf16ToUtf8(name) + " ";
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
  EXPECT_LT(order.Compare(u"张", u"赵"), 0);
  EXPECT_LT(order.Compare(u"阿", u"爱"), 0);
  EXPECT_LT(order.Compare(u"爱", u"白"), 0);
  EXPECT_EQ(order.Compare(u"alice", u"ALICE"), 0);
}

TEST(NameOrderTest, ATableOfNamesSortsAsAChineseReaderExpects) {
  if (!HasPinyinOrder()) GTEST_SKIP() << "Qt's collation gives no pinyin order here (built without ICU)";
  // Expected order. Within one letter the Chinese names come first; a surname is read as a
  // surname (the reading in the comment), compound ones whole.
  const std::vector<std::u16string> expected = {
      u"阿里", u"爱华", u"Alice",  // a
      u"白云", u"Bob",             // b
      u"曹操", u"陈红",            // c
      u"盖聂",                     // gě
      u"李娜",                     // l
      u"缪杰",                     // miào
      u"万俟卨",                   // mò qí
      u"区志强",                   // ōu
      u"朴树",                     // piáo
      u"覃海",                     // qín
      u"仇英",                     // qiú
      u"单田芳",                   // shàn
      u"王芳",                     // w
      u"解晓东",                   // xiè
      u"尉迟恭",                   // yù chí
      u"乐嘉",                     // yuè
      u"曾小明",                   // zēng
      u"查良镛",                   // zhā
      u"翟欣",                     // zhái
      u"张三", u"张伟",            // zhāng, then the given names
      u"赵敏", u"zed",  u"Zoe",    // z
  };

  std::vector<std::u16string> names = expected;
  std::mt19937 random(118);
  NameOrder order;
  for (int round = 0; round < 3; ++round) {
    std::shuffle(names.begin(), names.end(), random);
    std::stable_sort(names.begin(), names.end(),
                     [&](const std::u16string& a, const std::u16string& b) { return order.Compare(a, b) < 0; });
    EXPECT_EQ(names, expected) << Names(names);
  }
  // The comparison the lists take orders them the same, from the keys it keeps.
  const auto collation = platform::ui::ProgramNameCollation();
  std::shuffle(names.begin(), names.end(), random);
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::u16string& a, const std::u16string& b) { return collation(a, b) < 0; });
  EXPECT_EQ(names, expected) << Names(names);
}

// A surname is read as one only where a name starts; 曾 elsewhere keeps its usual reading, and
// a surname and the stand-in of its reading compare alike (the lists then order by the texts).
TEST(NameOrderTest, SurnameReadingsApplyAtTheStartOnly) {
  if (!HasPinyinOrder()) GTEST_SKIP() << "Qt's collation gives no pinyin order here (built without ICU)";
  NameOrder order;
  EXPECT_EQ(order.Compare(u"曾", u"增"), 0);
  EXPECT_GT(order.Compare(u"曾", u"陈"), 0);      // zēng, not céng before chén
  EXPECT_LT(order.Compare(u"王曾", u"王陈"), 0);  // céng in a given name
  EXPECT_EQ(order.Key(u"单于丹"), order.Key(u"蝉于丹"));
  EXPECT_EQ(order.Key(u"单丹"), order.Key(u"善丹"));
  EXPECT_EQ(order.Key(u"Bob"), u"Bob");
}

}  // namespace
