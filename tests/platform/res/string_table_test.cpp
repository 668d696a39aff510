/*
 * Checks the built-in string table kStringEntries through FindString and LoadResourceString: exact
 * texts for chosen table and id pairs, null or empty answers for absent ids and tables, and the
 * order that lookup relies on. The last test formats every text containing '%' with sample values,
 * using the same kind of formatter its callers use, and fails for any such entry that has no row.
 */
#include "platform/res/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <utility>

#include "platform/base/format.h"

namespace {

// A table name and id with the text FindString must return, compared unit for unit.
struct StringCase {
  const char* table;
  UINT id;
  const char16_t* text;
};

TEST(StringTable, AnswersTheExactTexts) {
  const StringCase cases[] = {
      {"orbeam", 582, u"短信收藏夹"},
      {"orbeam", 683, u"你确认永久删除所选择的短信？"},
      {"orbeam", 564, u" - 时间过滤: 开始：%s  结束: %s"},
      {"service_host", 139, u"Software\\Vantyx\\岚屿坊\\Login"},
      {"service_host", 135, u"email=%1&passwd=%2&&macs=%3"},
  };
  for (const StringCase& c : cases) {
    LPCWSTR text = platform::FindString(c.table, c.id);
    // ASSERT stops on null before a u16string is built from the pointer.
    ASSERT_NE(text, nullptr) << c.table << " " << c.id;
    EXPECT_EQ(std::u16string(text), c.text) << c.table << " " << c.id;
  }
}

// The header template keeps its trailing carriage return as a real character and holds no
// backslash, so no escape is left as two characters; %4 stands between header lines.
TEST(StringTable, KeepsControlCharactersOfTheTemplate) {
  std::u16string header = platform::LoadResourceString("service_host", 131);
  ASSERT_FALSE(header.empty());
  EXPECT_EQ(header.back(), u'\r');
  EXPECT_EQ(header.find(u'\\'), std::u16string::npos);
  EXPECT_NE(header.find(u"Host: %1%4Content-Length: %3%4"), std::u16string::npos);
}

TEST(StringTable, MissingIdsAndTablesAnswerNothing) {
  EXPECT_EQ(platform::FindString("orbeam", 1), nullptr);
  EXPECT_EQ(platform::FindString("no_such_table", 582), nullptr);
  // A null table name answers null like an unknown one; LoadResourceString answers an empty string
  // for a missing id.
  EXPECT_EQ(platform::FindString(nullptr, 582), nullptr);
  EXPECT_TRUE(platform::LoadResourceString("orbeam", 99999).empty());
}

TEST(StringTable, EntriesAreSortedForLookup) {
  // Order is strcmp on table, then strictly rising id, so a repeated pair also fails.
  for (size_t i = 1; i < platform::kStringEntryCount; ++i) {
    const platform::StringEntry& a = platform::kStringEntries[i - 1];
    const platform::StringEntry& b = platform::kStringEntries[i];
    int c = std::strcmp(a.table, b.table);
    EXPECT_TRUE(c < 0 || (c == 0 && a.id < b.id)) << b.table << " " << b.id;
  }
}

// Every text with a '%' is formatted the way its callers format it, once, with sample
// values: nothing is read as a conversion that is not one, and no character is lost.
// A new formatted text needs a row here.
TEST(StringTable, EveryFormattedTextFormatsWhole) {
  using platform::Format;
  using platform::FormatMessage;
  using Formatter = std::function<std::u16string(const std::u16string&)>;
  // message applies FormatMessage with numbered arguments and printf applies Format; both copy the
  // sample values and return a Formatter that is run on the raw text later.
  const auto message = [](auto... values) {
    return Formatter([=](const std::u16string& text) { return FormatMessage(text, values...); });
  };
  const auto printf = [](auto... values) {
    return Formatter([=](const std::u16string& text) { return Format(text, values...); });
  };
  // Expected output of the header template with host h, path /p, length 96 and "\n" as separator;
  // it ends with the template's own "\r".
  const std::u16string kHttpHeader =
      u"Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, "
      u"application/x-shockwave-flash, */*\nReferer: http://h/p\nAccept-Language: zh-cn,en-us;q=0.5\nContent-Type: "
      u"application/x-www-form-urlencoded\nProxy-Connection: Keep-Alive\nUser-Agent: Mozilla/4.0 (compatible; MSIE "
      u"5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)\nHost: h\nContent-Length: 96\nPragma: no-cache\n\r";
  // Arguments in order: %1 host, %2 path, %3 length, %4 separator, as in "Host:
  // %1%4Content-Length: %3%4".
  const auto header = message(u"h", u"/p", 96, u"\n");
  const struct Row {
    const char* table;
    UINT id;
    Formatter format;
    std::u16string want;
  } rows[] = {
      {"orbeam", 473, printf(1, 2, 3), u"01:02:03"},
      {"orbeam", 482, header, kHttpHeader},
      {"service_host", 131, header, kHttpHeader},
      {"orbeam", 486, message(u"a", u"b", u"c", u"d", u"e", u"f", u"g", u"h"),
       u"email=a&passwd=b&confirmPasswd=c&name=d&computerName=e&macs=f&sn=g&language=h"},
      {"orbeam", 489, message(u"x"), u"新用户注册失败 - x!"},
      {"parcelwing", 489, message(u"x"), u"新用户注册失败 - x!"},
      {"orbeam", 494, message(u"a", u"b", u"c"), u"email=a&passwd=b&&macs=c"},
      {"orbeam", 495, message(u"a", u"b", u"c", u"d"), u"email=a&passwd=b&&macs=c&name=d"},
      {"orbeam", 498, message(u"x"), u"添加用户电脑失败 - x ！"},
      {"parcelwing", 498, message(u"x"), u"添加用户电脑失败 - x ！"},
      {"orbeam", 502, message(u"x"), u"登录失败 - x ！"},
      {"parcelwing", 502, message(u"x"), u"登录失败 - x ！"},
      {"orbeam", 513, message(u"a", u"b", u"c"), u"email=a&passwd=b&did=c"},
      {"orbeam", 517, message(u"a", u"b", u"c"), u"email=a&passwd=b&&macs=c"},
      {"orbeam", 519, message(u"x"), u"同步电脑设置失败 - x！"},
      {"orbeam", 531, message(u"a", u"b", u"c", u"d", u"e", u"f"), u"email=a&passwd=b&name=c&computerName=d&macs=e&sn=f"},
      {"orbeam", 650, message(u"a", u"b", u"c", u"d", u"e", u"f"), u"email=a&passwd=b&name=c&computerName=d&macs=e&sn=f"},
      {"service_host", 135, message(u"a", u"b", u"c"), u"email=a&passwd=b&&macs=c"},
      {"orbeam", 544, printf(u"短信", u"全部", u"时间"), u"短信 - 显示方式:全部 - 排序依据:时间"},
      {"orbeam", 546, printf(u"10086"), u"电话: 10086"},
      {"orbeam", 547, printf(u"张三"), u"姓名: 张三"},
      {"orbeam", 548, printf(u"接收"), u"类型: 接收"},
      {"orbeam", 549, printf(u"2026-12-13"), u"时间: 2026-12-13"},
      {"orbeam", 562, printf(u"q"), u" - 查询:q"},
      {"orbeam", 564, printf(u"a", u"b"), u" - 时间过滤: 开始：a  结束: b"},
      {"orbeam", 574, printf(1, 2, 3), u"Vantyx 版本: 1.2  Build: 3"},
      {"orbeam", 575, printf(u"CSV(*.csv)|*.csv|"), u"CSV(*.csv)|*.csv|所有文件(*.*)|*.*||"},
      {"orbeam", 576, message(u"CSV", u"*.csv"), u"CSV(*.csv)|*.csv|"},
      {"orbeam", 577, message(12, u"短信"), u"导入12条短信数据"},
      {"orbeam", 584, printf(u"f"), u"收藏夹操作失败 - 收藏夹\"f\"已经存在!"},
      {"orbeam", 588, printf(u"f"), u"是否删除\"f\"收藏夹？"},
      {"orbeam", 590, printf(u"短信", 1, 2), u"短信(1/2)"},
      {"orbeam", 591, printf(u"短信", 2), u"短信(2)"},
      {"orbeam", 600, printf(u"{code}", u"/tmp/a b.msi"),
       u"msiexec.exe /x {code} /passive\r\nmsiexec.exe /i \"/tmp/a b.msi\""},
      {"orbeam", 625, printf(u"短信"), u"选择短信文件"},
      {"orbeam", 626, printf(u"短信"), u"选择短信格式"},
      {"orbeam", 627, printf(u"短信"), u"选择短信文件"},
      {"orbeam", 628, printf(u"短信"), u"选择短信格式"},
      {"orbeam", 662, printf(u"a", u"b"), u"确定'a'粘贴添加'b'吗?"},
      {"orbeam", 663, printf(1, 2, 3), u"新增通讯录：1,通话：2,短信：3"},
      {"orbeam", 664, printf(4), u"本地处理通讯录：4"},
      {"orbeam", 665, printf(2026, 1, 2, 3, 4, 5), u"上次同步：2026-01-02 03:04:05"},
      {"orbeam", 674, printf(2026, 1), u"202601"},
      {"orbeam", 440, printf(7), u"7 秒"},
  };
  // Table and id pairs that have a row, gathered for the check below.
  std::set<std::pair<std::string, UINT>> covered;
  for (const Row& row : rows) {
    const LPCWSTR text = platform::FindString(row.table, row.id);
    ASSERT_NE(text, nullptr) << row.table << " " << row.id;
    // The whole output is compared, so a stray conversion or a dropped character fails; the row
    // for id 674 turns 2026 and 1 into "202601", so the month comes out as two digits.
    EXPECT_EQ(row.format(text), row.want) << row.table << " " << row.id;
    covered.emplace(row.table, row.id);
  }
  for (size_t i = 0; i < platform::kStringEntryCount; ++i) {
    const platform::StringEntry& entry = platform::kStringEntries[i];
    // Texts without '%' need no row.
    if (std::u16string_view(entry.text).find(u'%') == std::u16string_view::npos) continue;
    EXPECT_TRUE(covered.count({entry.table, entry.id})) << "formatted text without a row: " << entry.table << " "
                                                        << entry.id;
  }
}

}  // namespace
