// CSV files as users have them (from spreadsheets and phones) through the delivered
// formats: quoting only where needed, the encodings without and with a mark, LF line ends,
// lines that cannot be read, times and kinds in words, columns the format does not know;
// and the words of the box that ends an import.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main_program/csv/csv_import.h"
#include "main_program/csv/import_result.h"
#include "platform/base/convert.h"
#include "platform/fs/module_path.h"
#include "tests/main_program/csv/csv_test_support.h"
#include "tests/support/temp_root.h"

using namespace csv_test;

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

// The fourteen column names of the contact format, in the order the files below write them; the
// first test expects the import to map them, column by column, to the field numbers it lists.
const std::vector<std::u16string> kContactHeader = {
    u"姓",       u"名",           u"移动电话",      u"移动电话2", u"工作电话", u"住宅电话", u"其他电话",
    u"工作传真", u"电子邮件地址", u"电子邮件2地址", u"职务",      u"公司",     u"网页",     u"附注"};

// Ten contacts of the format's fourteen columns; some values need quotes.
Rows TenContacts() {
  Rows rows;
  // Apart from the empty and the plain note, each note holds a comma, a quote or a CR LF, so
  // quoting where needed must wrap it; i = 2 gives 说"你好", which is written as "说""你好""".
  const std::u16string notes[] = {u"", u"北京, 海淀", u"说\"你好\"", u"第一行\r\n第二行", u"普通"};
  const std::u16string families[] = {u"张", u"李", u"王", u"赵", u"钱", u"孙", u"周", u"吴", u"郑", u"冯"};
  for (int i = 0; i < 10; ++i) {
    std::vector<std::u16string> row(kContactHeader.size());
    row[0] = families[i];
    // The given name's second unit is 甲 moved forward by i code units, so each of the ten names
    // differs.
    row[1] = u"小" + std::u16string(1, char16_t(u'甲' + i));
    // The mobile number ends in the digit i: i = 0 gives 13800138000, i = 9 gives 13800138009.
    row[2] = u"1380013800" + std::u16string(1, char16_t(u'0' + i));
    row[8] = i % 2 ? u"user" + std::u16string(1, char16_t(u'0' + i)) + u"@example.com" : u"";
    row[11] = i == 4 ? u"某某公司" : u"";
    // The notes repeat with period five, so i = 3 and i = 8 both get the two-line note.
    row[13] = notes[i % 5];
    rows.push_back(std::move(row));
  }
  return rows;
}

enum class Quoting { kWhereNeeded, kEvery };

// Under kWhereNeeded, a value without a comma, quote, CR or LF comes back bare. Any other value,
// and every value under kEvery, is wrapped in quotes with each inner quote doubled, so a"b becomes
// "a""b".
std::u16string Field(const std::u16string& value, Quoting quoting) {
  if (quoting == Quoting::kWhereNeeded && value.find_first_of(u",\"\r\n") == std::u16string::npos) return value;
  std::u16string quoted = u"\"";
  for (char16_t c : value) quoted += c == u'"' ? std::u16string(u"\"\"") : std::u16string(1, c);
  return quoted + u"\"";
}

// Writes the header line, then one line per row, ending every line with `end`, the last one
// included. The file therefore always ends with a line end.
std::u16string Text(const std::vector<std::u16string>& header, const Rows& rows, Quoting quoting,
                    const std::u16string& end) {
  std::u16string text;
  const auto line = [&](const std::vector<std::u16string>& fields) {
    // A comma goes only before the second and later fields.
    for (size_t i = 0; i < fields.size(); ++i) text += (i ? u"," : u"") + Field(fields[i], quoting);
    text += end;
  };
  line(header);
  for (const auto& row : rows) line(row);
  return text;
}

enum class Bytes { kGbk, kUtf8Mark, kUtf8, kUtf16Mark };

// GBK goes through code page 936 and fails the test if the text cannot be converted. The UTF-8
// mark is the three bytes EF BB BF, and the UTF-16 form is the FF FE mark followed by the bytes
// Utf16Bytes gives.
std::string Encode(const std::u16string& text, Bytes bytes) {
  std::string out;
  switch (bytes) {
    case Bytes::kGbk:
      EXPECT_TRUE(platform::WideToMultiByte(936, text, out));
      return out;
    case Bytes::kUtf8Mark:
      return "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text);
    case Bytes::kUtf8:
      return platform::Utf16ToUtf8(text);
    case Bytes::kUtf16Mark:
      return "\xFF\xFE" + Utf16Bytes(text);
  }
  return out;
}

class CsvUserFilesTest : public ::testing::Test {
 protected:
  // Every test writes its input to this one file inside its own temporary root.
  void SetUp() override { m_file = m_root / "user.csv"; }

  // Imports m_file through a delivered format, collecting the records.
  DWORD Import(const char* format, LONG formatId, Collected* collected, CSVImportReport* report = nullptr) {
    // The format file is looked up in the folder of the running executable, so the delivered XML
    // must sit beside the test binary.
    const std::string path = (std::filesystem::path(platform::GetExecutableFolder()) / format).string();
    auto table = NewTable();
    CCSVImport reader;
    EXPECT_EQ(reader.LoadFormat(Wide(path).c_str()), S_OK);
    // The count is the number of records imported; the header line is not counted. Each record
    // reaches `collected` through Collect.
    const DWORD count = reader.Import(table.Get(), Wide(m_file).c_str(), formatId, FALSE, collected, &Collect);
    // The report is copied only when the caller asks for it.
    if (report) *report = reader.Report();
    return count;
  }

  testing_support::TempRoot m_root;
  std::string m_file;
};

TEST_F(CsvUserFilesTest, TenContactsInEveryQuotingEncodingAndLineEnd) {
  const struct {
    const char* name;
    Quoting quoting;
    Bytes bytes;
    std::u16string end;
  } cases[] = {
      {"GBK quoted where needed, as spreadsheets write", Quoting::kWhereNeeded, Bytes::kGbk, u"\r\n"},
      {"UTF-8 with a mark quoted where needed", Quoting::kWhereNeeded, Bytes::kUtf8Mark, u"\r\n"},
      {"UTF-8 without a mark, every field quoted", Quoting::kEvery, Bytes::kUtf8, u"\r\n"},
      {"GBK, every field quoted", Quoting::kEvery, Bytes::kGbk, u"\r\n"},
      {"UTF-8 without a mark quoted where needed, LF", Quoting::kWhereNeeded, Bytes::kUtf8, u"\n"},
      {"UTF-16 with a mark quoted where needed, LF", Quoting::kWhereNeeded, Bytes::kUtf16Mark, u"\n"},
  };
  const Rows contacts = TenContacts();
  // Every case rewrites the same file and imports it with a fresh reader. Each must give back all
  // ten rows unchanged, including the empty fields and the note that spans two lines, with no
  // left-out lines and no unknown columns.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, Encode(Text(kContactHeader, contacts, c.quoting, c.end), c.bytes));
    Collected collected;
    CSVImportReport report;
    EXPECT_EQ(Import("ContactCsvFormat.xml", 3, &collected, &report), 10u);
    EXPECT_EQ(collected.rows, contacts);
    EXPECT_EQ(collected.fields,
              (std::vector<INT>{4104, 4105, 4101, 4102, 4097, 4099, 4103, 4119, 4110, 4118, 4106, 4109, 4111, 4112}));
    EXPECT_EQ(report.fileProblem, CSV_FILE_OK);
    EXPECT_EQ(report.cLeftOut, 0u);
    EXPECT_TRUE(report.unknownColumns.empty());
  }
}

// A file without a mark whose bytes are UTF-8 only up to a point is read in the code page
// from its start: its GBK names stay whole.
TEST_F(CsvUserFilesTest, AFileThatIsUtf8OnlyAtItsStartIsReadInTheCodePage) {
  // Twenty thousand ASCII lines push the only non-ASCII bytes far from the start. The GBK bytes of
  // 张伟 are not UTF-8, so a guess made from the first block alone would take the whole file as
  // UTF-8 and spoil the last row.
  std::u16string text = u"姓,名\r\n";
  for (int i = 0; i < 20000; ++i) text += u"Li,Lei\r\n";  // ASCII well past the first block
  text += u"张,伟\r\n";
  WriteBytes(m_file, Encode(text, Bytes::kGbk));
  Collected collected;
  // 20000 ASCII rows plus the 张伟 row make 20001; the header is not a record.
  EXPECT_EQ(Import("ContactCsvFormat.xml", 3, &collected), 20001u);
  ASSERT_EQ(collected.rows.size(), 20001u);
  EXPECT_EQ(collected.rows.back(), (std::vector<std::u16string>{u"张", u"伟"}));
}

// Seven contacts; line 3 holds a stray quote and line 5 is short (the header is line 1).
TEST_F(CsvUserFilesTest, LinesThatCannotBeReadAreLeftOutAndNamed) {
  const std::u16string text =
      u"姓,名,移动电话\r\n"
      u"张,伟,13800138000\r\n"
      u"王,\"芳\"x,13800138001\r\n"
      u"李,娜,13800138002\r\n"
      u"赵,13800138003\r\n"
      u"钱,进,13800138004\r\n"
      u"孙,丽,13800138005\r\n"
      u"周,杰,13800138006\r\n";
  WriteBytes(m_file, Encode(text, Bytes::kGbk));
  Collected collected;
  CSVImportReport report;
  EXPECT_EQ(Import("ContactCsvFormat.xml", 3, &collected, &report), 5u);
  ASSERT_EQ(collected.rows.size(), 5u);
  // The last row comes through whole, so reading goes on past the left-out lines.
  EXPECT_EQ(collected.rows[4], (std::vector<std::u16string>{u"周", u"杰", u"13800138006"}));
  EXPECT_EQ(report.cLeftOut, 2u);
  ASSERT_EQ(report.firstLeftOut.size(), 2u);
  EXPECT_EQ(report.firstLeftOut[0].nLine, 3u);
  EXPECT_EQ(report.firstLeftOut[0].problem, CSV_LINE_STRAY_QUOTE);
  EXPECT_EQ(report.firstLeftOut[1].nLine, 5u);
  EXPECT_EQ(report.firstLeftOut[1].problem, CSV_LINE_SHORT);
}

TEST_F(CsvUserFilesTest, ColumnsTheFormatDoesNotKnowAreNamed) {
  // 备注 is not a column of the format, and the trailing comma adds a column with no name; both map
  // to field 0.
  WriteBytes(m_file, Encode(u"姓,名,备注,移动电话,\r\n张,伟,同事,13800138000,\r\n", Bytes::kUtf8));
  Collected collected;
  CSVImportReport report;
  EXPECT_EQ(Import("ContactCsvFormat.xml", 3, &collected, &report), 1u);
  EXPECT_EQ(collected.fields, (std::vector<INT>{4104, 4105, 0, 4101, 0}));
  // A column without a name (after a trailing separator) is not named.
  EXPECT_EQ(report.unknownColumns, std::vector<std::u16string>{u"备注"});
}

// The text starts with the count line it is given. A blank line and each extra part follow: the
// left-out count with one line per named line, then an ellipsis when more were left out than named
// (7 against 5). A file problem's sentence comes before the unknown columns, which are joined by
// 、. The bad-bytes line names the report's encoding, and the separator sentence names the one
// found and the one the format needs. Unknown columns alone do not make a warning.
TEST(ImportResultTextTest, TheCountLineThenWhatWasLeftOut) {
  const struct {
    const char* name;
    CSVImportReport report;
    std::u16string text;
    bool warning;
  } cases[] = {
      {"everything read", {}, u"导入10条通讯录数据", false},
      {"two lines left out",
       {CSV_FILE_OK, 2, {{3, CSV_LINE_STRAY_QUOTE}, {5, CSV_LINE_SHORT}}, {}},
       u"导入10条通讯录数据\r\n\r\n有2行没有导入：\r\n第3行：引号的位置不对\r\n第5行：字段比标题行少",
       true},
      {"more left out than named",
       {CSV_FILE_OK,
        7,
        {{2, CSV_LINE_BAD_TIME},
         {3, CSV_LINE_BAD_KIND},
         {4, CSV_LINE_OPEN_QUOTE},
         {5, CSV_LINE_BAD_TIME},
         {6, CSV_LINE_BAD_TIME}},
        {}},
       u"导入10条通讯录数据\r\n\r\n有7行没有导入：\r\n第2行：时间无法识别\r\n第3行：类型无法识别\r\n"
       u"第4行：引号没有结束\r\n第5行：时间无法识别\r\n第6行：时间无法识别\r\n……",
       true},
      {"an unknown column",
       {CSV_FILE_OK, 0, {}, {u"备注", u"生日"}},
       u"导入10条通讯录数据\r\n\r\n这些列不属于该格式，没有导入：备注、生日",
       false},
      {"no known column",
       {CSV_FILE_NO_KNOWN_COLUMN, 0, {}, {u"x"}},
       u"导入10条通讯录数据\r\n\r\n标题行中没有该格式的列名。\r\n\r\n这些列不属于该格式，没有导入：x",
       true},
      {"duplicates, bad bytes, no time, a bad duration",
       {CSV_FILE_OK,
        4,
        {{2, CSV_LINE_DUPLICATE}, {4, CSV_LINE_BAD_BYTES}, {5, CSV_LINE_NO_TIME}, {9, CSV_LINE_BAD_DURATION}},
        {},
        CSV_ENCODING_UTF16},
       u"导入10条通讯录数据\r\n\r\n有4行没有导入：\r\n第2行：与已有记录重复\r\n第4行：有不是UTF-16编码的字节\r\n"
       u"第5行：没有时间\r\n第9行：通话时长无法识别",
       true},
      {"bad bytes of the code page, a zero",
       {CSV_FILE_OK, 2, {{3, CSV_LINE_BAD_BYTES}, {6, CSV_LINE_ZERO}}, {}, CSV_ENCODING_ANSI},
       u"导入10条通讯录数据\r\n\r\n有2行没有导入：\r\n第3行：有不是ANSI编码的字节\r\n第6行：有空字符",
       true},
      {"another separator",
       {CSV_FILE_OTHER_SEPARATOR, 0, {}, {}, CSV_ENCODING_UTF8, u";", u"|"},
       u"导入10条通讯录数据\r\n\r\n标题行的列是用分号分隔的，该格式的列要用“|”分隔。",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CSVImportResultText result = ImportResultText(u"导入10条通讯录数据", c.report);
    EXPECT_EQ(result.strText, c.text);
    EXPECT_EQ(result.bWarning, c.warning);
  }
}

}  // namespace
