// The CSV engine: encodings, formula guard, replacing files, headers and record lines.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/db/database_layout.h"
#include "main_program/csv/column_format.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/csv/csv_text.h"
#include "tests/main_program/csv/csv_test_support.h"
#include "tests/support/temp_root.h"

using namespace csv_test;

namespace {
// Each case exports the same table in one encoding and compares the whole file byte for byte. It
// then imports that file back and expects the original three rows, with the columns mapped to
// kFieldA and kFieldB. The UTF-16 case spells its whole text as characters, while the other two
// splice the shared ASCII part between their own header and last-cell bytes.
TEST_F(CsvEngineTest, EachEncodingWritesItsGoldenBytesAndReadsThemBack) {
  // This is the ASCII stretch common to ANSI and UTF-8: a cell holding a comma, a cell with
  // doubled quotes, and a cell with CR LF inside its quotes. It stops just before the non-ASCII
  // cell, which differs by encoding.
  const std::string body8 = "\"a,b\",\"say \"\"hi\"\"\"\r\n\"l1\r\nl2\",";
  const struct {
    DWORD encoding;
    std::string bytes;
  } cases[] = {
      {CSV_ENCODING_ANSI, "\"\xC3\xFB\",\"B\"\r\n" + body8 + "\"\xD6\xD0\xCE\xC4\"\r\n\"\",\"\"\r\n"},
      {CSV_ENCODING_UTF8,
       "\xEF\xBB\xBF\"\xE5\x90\x8D\",\"B\"\r\n" + body8 + "\"\xE4\xB8\xAD\xE6\x96\x87\"\r\n\"\",\"\"\r\n"},
      {CSV_ENCODING_UTF16,
       "\xFF\xFE" + Utf16Bytes(u"\"名\",\"B\"\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n\"l1\r\nl2\",\"中文\"\r\n\"\",\"\"\r\n")},
  };
  auto table = MixedTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    // An empty record is written as two empty quoted fields, never as a blank line, so it reads
    // back as a row and not as a skipped line.
    EXPECT_EQ(Export(table.Get(), c.encoding), c.bytes);
    Collected collected;
    // The import reads the file the export just wrote. It returns the number of records taken:
    // three here, the empty one included.
    EXPECT_EQ(Import(&collected), 3u);
    EXPECT_EQ(collected.rows, kMixedRows);
    EXPECT_EQ(collected.fields, (std::vector<INT>{INT(kFieldA), INT(kFieldB)}));
  }
}

// A character that the ANSI encoding cannot hold becomes a single '?'. The rest of the cell keeps
// its bytes and the export still succeeds.
TEST_F(CsvEngineTest, AnsiWritesAQuestionMarkForACharacterOutsideGbk) {
  auto table = NewTable();
  AddRow(table.Get(), u"ก中", u"x");
  table->Flush();
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_ANSI), "\"\xC3\xFB\",\"B\"\r\n\"?\xD6\xD0\",\"x\"\r\n");
}

// An empty table and a null table both produce the byte order mark followed by the header line,
// with no record lines.
TEST_F(CsvEngineTest, NoRecordsOrNoDatabaseWriteTheHeaderLineAlone) {
  auto empty = NewTable();
  EXPECT_EQ(Export(empty.Get(), CSV_ENCODING_UTF8), "\xEF\xBB\xBF\"\xE5\x90\x8D\",\"B\"\r\n");
  EXPECT_EQ(Export(nullptr, CSV_ENCODING_UTF8), "\xEF\xBB\xBF\"\xE5\x90\x8D\",\"B\"\r\n");
}

// The cases fix where the guard applies. A leading '=', '@' or tab, a lone '-', or a '-' not
// followed by a plain number gets a quote in front. Numbers and phone-like values starting with
// '+', '-' or '(' stay unguarded. A leading quote is doubled only when what follows would itself
// be guarded, so "'abc" stays as it is. The import must then strip exactly what was added.
TEST_F(CsvEngineTest, FormulaGuardRoundTrips) {
  const struct {
    const char16_t* value;
    const char16_t* written;
  } cases[] = {
      {u"=1+1", u"'=1+1"},
      {u"+86 138 0013 8000", u"+86 138 0013 8000"},
      {u"-5", u"-5"},
      {u"+8613812345678", u"+8613812345678"},
      {u"(010) 6552-1234", u"(010) 6552-1234"},
      {u"@x", u"'@x"},
      {u"-", u"'-"},
      {u"-1+cmd", u"'-1+cmd"},
      {u"\tx", u"'\tx"},
      {u"'=x", u"''=x"},
      {u"'abc", u"'abc"},
      {u"a=b", u"a=b"},
  };
  for (const auto& c : cases) {
    // The value is converted to UTF-8 only to label a failing case.
    SCOPED_TRACE(platform::Utf16ToUtf8(c.value));
    auto table = NewTable();
    AddRow(table.Get(), c.value, u"");
    table->Flush();
    // UTF-16 lets the expected bytes be built from the same char16_t strings the cases use.
    const std::string bytes = Export(table.Get(), CSV_ENCODING_UTF16);
    EXPECT_EQ(bytes, "\xFF\xFE" + Utf16Bytes(u"\"名\",\"B\"\r\n\"" + std::u16string(c.written) + u"\",\"\"\r\n"));
    Collected collected;
    EXPECT_EQ(Import(&collected), 1u);
    ASSERT_EQ(collected.rows.size(), 1u);
    // Reading back must undo the guard exactly, returning the value as it was stored.
    EXPECT_EQ(collected.rows[0][0], c.value);
  }
}

// Every export below fails, and the closing check that the file still holds "keep" shows that none
// of them opened or truncated the target.
TEST_F(CsvEngineTest, ExportFailuresLeaveAnExistingFileAlone) {
  auto table = MixedTable();
  WriteBytes(m_file, "keep");
  CCSVExport writer;
  // The arguments are the table, the target path, format id 7 and an encoding value. Without
  // LoadFormat the writer has no headers and fails.
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_file).c_str(), 7, 0), E_FAIL);  // no format loaded
  ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
  EXPECT_EQ(writer.Export(table.Get(), nullptr, 7, 0), E_INVALIDARG);
  // An encoding value the writer does not accept is refused as an argument error, like the null
  // path.
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_file).c_str(), 7, 3), E_INVALIDARG);

  // This format parses but lists no header at all, so no header can be chosen for id 7.
  WriteBytes(m_format, "<setting><fields/><headers/></setting>");
  ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_file).c_str(), 7, 0), E_FAIL);  // no header
  // A header without a separator attribute is found but cannot be written.
  WriteBytes(m_format, "<setting><headers><header id=\"7\"><field id=\"a\" name=\"A\"/></header></headers></setting>");
  ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
  EXPECT_TRUE(FAILED(writer.Export(table.Get(), Wide(m_file).c_str(), 7, 0)));  // no separator
  EXPECT_EQ(ReadBytes(m_file), "keep");
  // Loading a format file that does not exist fails, rather than leaving an empty format loaded.
  EXPECT_EQ(writer.LoadFormat(Wide(m_root / "missing.xml").c_str()), E_FAIL);
}

// The target path is a symbolic link to another file. The export refuses it, and the file the link
// points to keeps its content, so the writer does not follow the link.
TEST_F(CsvEngineTest, APlantedLinkFailsTheExport) {
  const std::string target = m_root / "target.txt";
  WriteBytes(target, "precious");
  ASSERT_EQ(symlink(target.c_str(), m_file.c_str()), 0);
  CCSVExport writer;
  ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
  auto table = MixedTable();
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_file).c_str(), 7, CSV_ENCODING_UTF8), E_FAIL);
  EXPECT_EQ(ReadBytes(target), "precious");
}

// The old file is longer than the new export. The byte compare below proves no tail of 'x'
// survives, so the file is replaced whole rather than overwritten in place.
TEST_F(CsvEngineTest, AnExportReplacesAnOldFileWholeKeepingItsPermissions) {
  WriteBytes(m_file, std::string(200, 'x'));  // longer than the new export
  ASSERT_EQ(chmod(m_file.c_str(), 0600), 0);
  auto table = MixedTable();
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_ANSI),
            "\"\xC3\xFB\",\"B\"\r\n\"a,b\",\"say \"\"hi\"\"\"\r\n\"l1\r\nl2\",\"\xD6\xD0\xCE\xC4\"\r\n\"\",\"\"\r\n");
  struct stat st;
  ASSERT_EQ(stat(m_file.c_str(), &st), 0);
  // The replaced file keeps the 0600 mode of the file it replaced.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(m_root.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // Only the format and the output remain in the folder, so no temporary file is left behind after
  // a successful replace.
  EXPECT_EQ(names, (std::vector<std::string>{"format.xml", "out.csv"}));  // nothing left beside it

  CCSVExport writer;
  ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
  // A path whose parent folder is missing, and a path that is itself a folder, both fail with
  // E_FAIL.
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_root / "missing/out.csv").c_str(), 7, CSV_ENCODING_UTF8), E_FAIL);
  EXPECT_EQ(writer.Export(table.Get(), Wide(m_root.Path()).c_str(), 7, CSV_ENCODING_UTF8), E_FAIL);  // a folder
}

// The header names a field "gone" that is not in the field list. Its column is exported as nothing
// after the comma, with no quotes. On import it maps to no field and is reported as unknown, while
// its records are still taken and not left out.
TEST_F(CsvEngineTest, AColumnWithoutAFieldIsEmptyAndUnquotedAndNamedOnImport) {
  WriteBytes(m_format, R"(<setting><fields><field id="a" index="16" aliases=""/></fields>
    <headers><header id="7" separator=","><field id="a" name="A"/><field id="gone" name="G"/></header></headers></setting>)");
  auto table = MixedTable();
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_UTF8),
            "\xEF\xBB\xBF\"A\",\"G\"\r\n\"a,b\",\r\n\"l1\r\nl2\",\r\n\"\",\r\n");
  Collected collected;
  CSVImportReport report;
  EXPECT_EQ(Import(&collected, 7, nullptr, &report), 3u);
  EXPECT_EQ(collected.rows, (std::vector<std::vector<std::u16string>>{{u"a,b", u""}, {u"l1\r\nl2", u""}, {u"", u""}}));
  EXPECT_EQ(report.unknownColumns, std::vector<std::u16string>{u"G"});
  EXPECT_EQ(report.cLeftOut, 0u);
}

// Header choice and column mapping, seen through the column map of an import.
TEST_F(CsvEngineTest, HeaderChoiceAndColumnMapping) {
  // The field key "TXT" differs in case from the header's "txt" and still links them. Header 9
  // gives the same name to both of its columns.
  WriteBytes(m_format, R"(<setting>
    <fields>
      <field id="num" index="1" aliases="Number;Phone"/>
      <field id="TXT" index="3" aliases="Body"/>
    </fields>
    <headers>
      <header id="5" separator=";"><field id="num" name="号码"/><field id="txt" name="内容"/></header>
      <header id="9" separator=","><field id="num" name="N"/><field id="txt" name="N"/></header>
    </headers>
  </setting>)");
  const struct {
    const char* name;
    LONG formatId;
    std::u16string separator;
    std::u16string header;
    std::vector<INT> fields;
  } cases[] = {
      {"chosen by id; field key in another case", 5, u";", u"\"号码\";\"内容\"", {1, 3}},
      {"no match takes the first header", 42, u";", u"\"号码\";\"内容\"", {1, 3}},
      {"the last column of a repeated name wins", 9, u",", u"\"N\",\"Body\"", {3, 3}},
      {"an alias in another case", 5, u";", u"\"PHONE\";\"body\"", {1, 3}},
      {"an unmatched name maps to 0", 5, u";", u"\"号码\";\"Zzz\"", {1, 0}},
      {"a negative id maps by alias alone", -1, u",", u"\"number\",\"号码\"", {1, 0}},
      {"names are matched with case", 9, u",", u"\"n\",\"N\"", {0, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string body;
    // The body is one record with a quoted "v" per column, joined by the case's separator, so a
    // wrong separator choice would break the field count.
    for (size_t i = 0; i < c.fields.size(); ++i) body += (i ? c.separator : u"") + u"\"v\"";
    WriteBytes(m_file, "\xFF\xFE" + Utf16Bytes(c.header + u"\r\n" + body + u"\r\n"));
    Collected collected;
    EXPECT_EQ(Import(&collected, c.formatId), 1u);
    EXPECT_EQ(collected.fields, c.fields);
    ASSERT_EQ(collected.rows.size(), 1u);
    EXPECT_EQ(collected.rows[0], std::vector<std::u16string>(c.fields.size(), u"v"));
  }
}

// The format lists fields but no header. The import still maps "ALPHA" to 16 through the alias,
// ignoring case, and maps "x" to 0. The export is expected to fail with E_FAIL because no header
// exists to write.
TEST_F(CsvEngineTest, WithoutAHeaderTheExportFailsAndTheImportMapsByAlias) {
  WriteBytes(m_format, R"(<setting><fields><field id="a" index="16" aliases="Alpha"/></fields></setting>)");
  auto table = MixedTable();
  WriteBytes(m_file, "\"ALPHA\",\"x\"\r\n\"1\",\"2\"\r\n");
  Collected collected;
  EXPECT_EQ(Import(&collected), 1u);
  EXPECT_EQ(collected.fields, (std::vector<INT>{16, 0}));
  Export(table.Get(), CSV_ENCODING_ANSI, 7, E_FAIL);
}

// Each header line leaves the import with no rows. fileProblem tells why, and unknownColumns lists
// the names that matched nothing.
TEST_F(CsvEngineTest, HeaderLinesThatImportNothing) {
  const struct {
    const char* name;
    std::string bytes;
    CSVFileProblem problem;
    std::vector<std::u16string> unknown;
  } cases[] = {
      {"no name maps", "\"x\",y\r\n\"1\",\"2\"\r\n", CSV_FILE_NO_KNOWN_COLUMN, {u"x", u"y"}},
      {"a quoted name holding the separator is one name",
       "\"Al,pha\"\r\n\"1\"\r\n",
       CSV_FILE_NO_KNOWN_COLUMN,
       {u"Al,pha"}},
      {"a stray quote", "\"名\"x,\"B\"\r\n\"1\",\"2\"\r\n", CSV_FILE_NO_HEADER, {}},
      {"a quote never closed", "\"名,B\r\n1,2\r\n", CSV_FILE_NO_HEADER, {}},
      {"an empty first line", "\r\n\"Alpha\"\r\n\"1\"\r\n", CSV_FILE_NO_KNOWN_COLUMN, {}},
      {"an empty file", "", CSV_FILE_EMPTY, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, c.bytes);
    Collected collected;
    CSVImportReport report;
    EXPECT_EQ(Import(&collected, 7, nullptr, &report), 0u);
    EXPECT_TRUE(collected.rows.empty());
    EXPECT_EQ(report.fileProblem, c.problem);
    EXPECT_EQ(report.unknownColumns, c.unknown);
  }
}

// Header names as spreadsheets write them: quoted or not, blanks around them, doubled
// quotes inside, a name of nothing.
TEST_F(CsvEngineTest, HeaderNamesQuotedOrNot) {
  // The file has no mark, and the unquoted bytes in the first case map to field 16 just as quoted
  // ones do. Blanks around names are trimmed, quoted or not. An empty name and "Al\"pha" (after
  // undoing the doubled quote) match nothing and map to 0.
  const struct {
    const char* name;
    std::string header;
    std::vector<INT> fields;
  } cases[] = {
      {"unquoted", "\xC3\xFB,B", {16, 17}},          {"blanks around", " \xC3\xFB , \"B\" ", {16, 17}},
      {"an empty name", "\"\",B", {0, 17}},          {"doubled quotes are one", "\"Al\"\"pha\",B", {0, 17}},
      {"an alias unquoted", "alpha,beta", {16, 17}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, c.header + "\r\n1,2\r\n");
    Collected collected;
    CSVImportReport report;
    EXPECT_EQ(Import(&collected, 7, nullptr, &report), 1u);
    EXPECT_EQ(collected.fields, c.fields);
    EXPECT_EQ(collected.rows, (std::vector<std::vector<std::u16string>>{{u"1", u"2"}}));
  }
}

// Each file is too short to hold a header, or holds only a byte order mark plus at most one byte.
// None of them yields a record.
TEST_F(CsvEngineTest, TinyAndMarkOnlyFilesImportNothing) {
  const std::string cases[] = {"", "\"", "ab", "\xFF\xFE", "\xEF\xBB\xBF", "\xFF\xFE\x22"};
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(bytes.size());
    WriteBytes(m_file, bytes);
    Collected collected;
    EXPECT_EQ(Import(&collected), 0u);
  }
  std::remove(m_file.c_str());
  Collected collected;
  CSVImportReport report;
  // A file that does not exist is reported as unreadable, as distinct from an empty one.
  EXPECT_EQ(Import(&collected, 7, nullptr, &report), 0u);  // missing file
  EXPECT_EQ(report.fileProblem, CSV_FILE_UNREADABLE);
}

// A record holding bytes that are not UTF-8, or a zero character, is left out and named,
// whichever way it is parsed (also when its quotes are out of place too), and the records
// after it are read. A U+FFFD that UTF-8 spells in a file without bad bytes is text like
// any other. Zeros in a header line are dropped from its names: UTF-16 without a mark,
// read as bytes, maps its columns and then leaves out every line.
TEST_F(CsvEngineTest, RecordsWithBadBytesOrZerosAreLeftOutAndNamed) {
  std::string bytes = "\xEF\xBB\xBF\"名\",\"B\"\r\n\"a\xFF\",\"b\"\r\n\"c\",\"d\"\r\n";
  bytes += "\xFF\"x,y\r\n\"z\"\r\n";
  bytes += std::string("\"e\0\",\"f\"\r\ng\0\",h\r\n\"i\",\"j\"\r\n", 26);
  WriteBytes(m_file, bytes);
  Collected collected;
  CSVImportReport report;
  EXPECT_EQ(Import(&collected, 7, nullptr, &report), 2u);
  EXPECT_EQ(collected.rows, (std::vector<std::vector<std::u16string>>{{u"c", u"d"}, {u"i", u"j"}}));
  EXPECT_EQ(report.dwEncoding, DWORD(CSV_ENCODING_UTF8));
  const std::vector<std::pair<DWORD, CSVLineProblem>> named = {
      {2, CSV_LINE_BAD_BYTES}, {4, CSV_LINE_BAD_BYTES}, {5, CSV_LINE_SHORT}, {6, CSV_LINE_ZERO}, {7, CSV_LINE_ZERO}};
  ASSERT_EQ(report.firstLeftOut.size(), named.size());
  for (size_t i = 0; i < named.size(); ++i) {
    EXPECT_EQ(report.firstLeftOut[i].nLine, named[i].first);
    EXPECT_EQ(report.firstLeftOut[i].problem, named[i].second);
  }

  // This file has no mark and only valid UTF-8, so the bytes spelling U+FFFD arrive as that
  // character rather than as a bad-byte record.
  WriteBytes(m_file, "\"名\",\"B\"\r\n\"\xEF\xBF\xBD\",x\r\n");
  Collected spelled;
  EXPECT_EQ(Import(&spelled, 7, nullptr, &report), 1u);
  EXPECT_EQ(spelled.rows, (std::vector<std::vector<std::u16string>>{{u"\uFFFD", u"x"}}));

  // ASCII in UTF-16 without a mark reads as bytes with a zero after each one. The header names
  // still map once their zeros are dropped, but every record then carries zeros.
  WriteBytes(m_file, Utf16Bytes(u"Alpha,Beta\r\nx,y\r\n"));
  Collected wide;
  EXPECT_EQ(Import(&wide, 7, nullptr, &report), 0u);
  EXPECT_EQ(report.fileProblem, CSV_FILE_OK);
  EXPECT_TRUE(report.unknownColumns.empty());
  ASSERT_GT(report.cLeftOut, 0u);
  for (const CSVLeftOutLine& line : report.firstLeftOut) EXPECT_EQ(line.problem, CSV_LINE_ZERO);
}

TEST_F(CsvEngineTest, RecordLinesParseAsTheHeaderSays) {
  using Rows = std::vector<std::vector<std::u16string>>;
  const struct {
    const char* name;
    std::u16string body;
    Rows rows;
    std::vector<CSVLeftOutLine> leftOut;
  } cases[] = {
      {"blank lines are skipped, leading blanks trimmed",
       u"\r\n  \"1\",\"2\"\r\n\r\n\t\"3\",\"4\"  \r\n",
       {{u"1", u"2"}, {u"3", u"4"}},
       {}},
      {"fields after the last column are not taken",
       u"\"1\",\"2\",\"3\"\r\n1,2,3,\r\n",
       {{u"1", u"2"}, {u"1", u"2"}},
       {}},
      {"text after a closing quote is a stray quote",
       u"\"1\",\"2\",\"3\"x\r\n\"5\",\"6\"\r\n",
       {{u"5", u"6"}},
       {{2, CSV_LINE_STRAY_QUOTE}}},
      {"blanks around quoted fields",
       u"\"1\",\"2\"\r\n\"3\", \"4\" \r\n\"5\",\"6\"\r\n",
       {{u"1", u"2"}, {u"3", u"4"}, {u"5", u"6"}},
       {}},
      {"unquoted fields lose their blanks", u"a b , c\n\t1,\n", {{u"a b", u"c"}, {u"1", u""}}, {}},
      {"fewer fields than columns are left out",
       u"\"1\"\r\n\"3\",\"4\"\r\n\"x\ny\"\r\n5,6\r\n",
       {{u"3", u"4"}, {u"5", u"6"}},
       {{2, CSV_LINE_SHORT}, {4, CSV_LINE_SHORT}}},
      {"a quote inside an unquoted field", u"1,2\"3\n4,5\n", {{u"4", u"5"}}, {{2, CSV_LINE_STRAY_QUOTE}}},
      {"a quote out of place takes no line after its own",
       u"\"1\",\"2\r\n\"3\",\"4\"\r\n",
       {{u"3", u"4"}},
       {{2, CSV_LINE_STRAY_QUOTE}}},
      {"a quote never closed", u"1,2\n3,\"4\n5,6\n", {{u"1", u"2"}, {u"5", u"6"}}, {{3, CSV_LINE_OPEN_QUOTE}}},
      {"a CR alone ends a record", u"\"1\",\"2\"\r\"3\",\"4\"", {{u"1", u"2"}, {u"3", u"4"}}, {}},
      {"doubled quotes and a line break inside",
       u"\"a\"\"b\",\"c\r\nd\"\n,x\"\n",
       {{u"a\"b", u"c\r\nd"}},
       {{4, CSV_LINE_STRAY_QUOTE}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, "\xFF\xFE" + Utf16Bytes(u"\"名\",\"B\"\r\n" + c.body));
    Collected collected;
    CSVImportReport report;
    EXPECT_EQ(Import(&collected, 7, nullptr, &report), c.rows.size());
    EXPECT_EQ(collected.rows, c.rows);
    ASSERT_EQ(report.firstLeftOut.size(), c.leftOut.size());
    EXPECT_EQ(report.cLeftOut, c.leftOut.size());
    for (size_t i = 0; i < c.leftOut.size(); ++i) {
      EXPECT_EQ(report.firstLeftOut[i].nLine, c.leftOut[i].nLine) << i;
      EXPECT_EQ(report.firstLeftOut[i].problem, c.leftOut[i].problem) << i;
    }
  }
}

namespace {

// The expected outcome of ModelRecords: accepted rows cut to two fields, and the line numbers of
// left-out records in reading order.
struct ModelResult {
  std::vector<std::vector<std::u16string>> rows;
  std::vector<DWORD> leftOut;  // the lines
};

// A CR LF counts once, and a lone CR or LF counts once each. For example, "a\r\nb\rc\n" counts 3.
size_t ModelLineEnds(std::u16string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n' || (text[i] == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))) ++count;
  }
  return count;
}

// Only spaces and tabs are trimmed; line breaks stay.
std::u16string_view ModelTrim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// The fields of a record by RFC 4180 with blanks allowed around quoted fields; false for
// a stray quote or a quote never closed.
bool ModelFields(std::u16string_view line, std::vector<std::u16string>* fields) {
  fields->clear();
  size_t pos = 0;
  for (;;) {
    size_t at = pos;
    while (at < line.size() && (line[at] == u' ' || line[at] == u'\t')) ++at;
    std::u16string value;
    if (at < line.size() && line[at] == u'"') {
      for (++at;; ++at) {
        // Reaching the end of the line inside quotes means the quote was never closed.
        if (at >= line.size()) return false;
        if (line[at] != u'"') {
          value += line[at];
        } else if (at + 1 < line.size() && line[at + 1] == u'"') {
          value += u'"';
          ++at;
        } else {
          break;
        }
      }
      // Blanks after the closing quote are allowed. Anything other than the end of the line or a
      // comma after them is stray text, so "\"3\"x" fails.
      for (++at; at < line.size() && (line[at] == u' ' || line[at] == u'\t');) ++at;
      // The model strips the formula guard just as the engine is expected to, so values like "'=1"
      // from the random units compare equal.
      fields->emplace_back(csv::DropFormulaGuard(value));
      if (at == line.size()) return true;
      if (line[at] != u',') return false;
      pos = at + 1;
    } else {
      size_t end = pos;
      while (end < line.size() && line[end] != u',') {
        // An unquoted field may hold no quote or line break. Only a comma ends it, and it is
        // trimmed.
        if (line[end] == u'"' || line[end] == u'\r' || line[end] == u'\n') return false;
        ++end;
      }
      fields->emplace_back(csv::DropFormulaGuard(ModelTrim(line.substr(pos, end - pos))));
      // A line ending in a comma gets a final empty field: "1," gives {"1", ""}.
      if (end == line.size()) return true;
      pos = end + 1;
    }
  }
}

// The records of a file's body (after its header line) as the record rules read them: a
// record ends at the first CR, LF or CR LF outside quotes (quotes counted from its start)
// and is skipped when it holds only blanks; one that cannot be read is left out, and the
// reading goes on at the line after the one it starts on; one with fewer than two fields
// is left out whole.
ModelResult ModelRecords(std::u16string_view body) {
  ModelResult result;
  DWORD line = 2;
  for (size_t start = 0; start < body.size();) {
    size_t end = start;
    for (bool quoted = false; end < body.size(); ++end) {
      // Each quote flips the state, so a doubled quote flips twice and leaves quoting unchanged.
      if (body[end] == u'"') quoted = !quoted;
      else if (!quoted && (body[end] == u'\r' || body[end] == u'\n')) break;
    }
    const std::u16string_view record = body.substr(start, end - start);
    const DWORD recordLine = line;
    // The next record starts one line further for each break inside this record, plus one for its
    // own end.
    line += DWORD(1 + ModelLineEnds(record));
    // A CR LF ending is skipped as one step; a lone CR or LF, or the end of the body, as one unit.
    const size_t next = end + (body.substr(end, 2) == u"\r\n" ? 2 : 1);
    const std::u16string_view trimmed = ModelTrim(record);
    std::vector<std::u16string> fields;
    if (trimmed.empty()) {
      start = next;
    } else if (!ModelFields(trimmed, &fields)) {
      result.leftOut.push_back(recordLine);
      const size_t first = record.find_first_of(u"\r\n");
      if (first == std::u16string_view::npos) {
        start = next;
      } else {
        start += first + (record.substr(first, 2) == u"\r\n" ? 2 : 1);
        line = recordLine + 1;
      }
    } else {
      // Fewer than two fields leaves the record out whole; more than two are cut to two, matching
      // the two header columns.
      if (fields.size() < 2) {
        result.leftOut.push_back(recordLine);
      } else {
        fields.resize(2);
        result.rows.push_back(std::move(fields));
      }
      start = next;
    }
  }
  return result;
}

}  // namespace

// Random bodies of well-formed records, quoted or, where nothing needs quotes, now and
// then not, with, now and then, a flaw (a blank line, blanks around a field, a field that
// runs on, text after a closing quote, a lone CR or LF, an extra field), long enough that
// records cross the blocks the file is read in, read as the record rules say in UTF-16
// and UTF-8.
TEST_F(CsvEngineTest, RandomBodiesReadAsTheRecordRulesSay) {
  // The units mix quotes, commas and line breaks with a character outside the BMP (two UTF-16
  // units) and the guard triggers "'" and "=1".
  const std::u16string units[] = {u"a", u"名", u"\"", u",", u"\r", u"\n", u" ", u"'", u"=1", u"\U0001F600"};
  const std::u16string ends[] = {u"\r\n", u"\n", u"\r"};
  const std::u16string flaws[] = {u"\r\n", u"  ", u"\"", u"x", u" \"", u"y", u"\r", u"\n", u",\"z\""};
  // The fixed seed makes every round repeat exactly, so a failure can be replayed.
  std::mt19937 random(59);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::u16string body;
    // Over 100000 units, long enough that records cross the blocks the import reads.
    while (body.size() < 100000) {
      for (int field = 0; field < 2; ++field) {
        if (field == 1) body += u',';
        // About one field in fifty is 2000 units long, so a single field can span block
        // boundaries.
        const size_t length = random() % 50 == 0 ? 2000 : random() % 12;
        std::u16string value;
        for (size_t k = 0; k < length; ++k) value += units[random() % std::size(units)];
        // A value goes unquoted in about one case in four, and only when it holds no quote, comma,
        // CR or LF.
        if (random() % 4 == 0 && value.find_first_of(u"\",\r\n") == std::u16string::npos) {
          body += value;
        } else {
          body += u'"';
          for (char16_t c : value) body += c == u'"' ? std::u16string(u"\"\"") : std::u16string(1, c);
          body += u'"';
        }
        // A flaw follows about one field in four hundred, and the model decides how it reads.
        if (random() % 400 == 0) body += flaws[random() % std::size(flaws)];
      }
      body += ends[random() % std::size(ends)];
    }
    // The model runs once per round on the body. UTF-8 carries the same characters and line
    // breaks, so one expectation serves both encodings.
    const ModelResult model = ModelRecords(body);
    for (DWORD encoding : {CSV_ENCODING_UTF16, CSV_ENCODING_UTF8}) {
      SCOPED_TRACE(encoding);
      const std::u16string text = u"\"名\",\"B\"\r\n" + body;
      WriteBytes(m_file, encoding == CSV_ENCODING_UTF16 ? "\xFF\xFE" + Utf16Bytes(text)
                                                        : "\xEF\xBB\xBF" + platform::Utf16ToUtf8(text));
      Collected collected;
      CSVImportReport report;
      EXPECT_EQ(Import(&collected, 7, nullptr, &report), model.rows.size());
      EXPECT_EQ(collected.rows, model.rows);
      EXPECT_EQ(report.cLeftOut, model.leftOut.size());
      std::vector<DWORD> lines;
      for (const CSVLeftOutLine& l : report.firstLeftOut) lines.push_back(l.nLine);
      // The report names only the first kNamedLines left-out lines, while cLeftOut counts all of
      // them.
      const size_t named = std::min(model.leftOut.size(), CSVImportReport::kNamedLines);
      EXPECT_EQ(lines, std::vector<DWORD>(model.leftOut.begin(), model.leftOut.begin() + named));
    }
  }
}

// All five records are sound and reach the callback. The collector accepts the first two and
// refuses the rest. The import returns only the accepted count, and the counting wrapper shows the
// table is flushed once at the end, not once per record.
TEST_F(CsvEngineTest, RefusedRecordsAreNotCountedAndTheAcceptedOnesFlushedOnce) {
  WriteBytes(m_file, "\"名\",\"B\"\r\n\"1\",\"2\"\r\n\"3\",\"4\"\r\n\"5\",\"6\"\r\n\"7\",x\r\n\"9\",\"10\"\r\n");
  auto table = NewTable();
  auto counter = ComPtr<FlushCounter>::Attach(new FlushCounter(table.Get()));
  Collected collected;
  collected.accept = 2;  // the third record and those after it are refused
  EXPECT_EQ(Import(&collected, 7, counter.Get()), 2u);
  EXPECT_EQ(collected.rows.size(), 5u);
  EXPECT_EQ(counter->flushes, 1);
  EXPECT_EQ(collected.allowDuplicates, TRUE);

  // Nothing accepted: no flush.
  collected = Collected();
  collected.accept = 0;
  EXPECT_EQ(Import(&collected, 7, counter.Get()), 0u);
  EXPECT_EQ(counter->flushes, 1);
}

TEST_F(CsvEngineTest, AFileOverTheLimitIsRefused) {
  WriteBytes(m_file, "\"名\",\"B\"\r\n\"1\",\"2\"\r\n");
  const auto size = ReadBytes(m_file).size();
  auto table = NewTable();
  // The limit is inclusive: a file one byte over it is refused, while a file exactly at it is
  // read.
  for (uint64_t limit : {uint64_t(size - 1), uint64_t(size)}) {
    CCSVImport reader;
    ASSERT_EQ(reader.LoadFormat(Wide(m_format).c_str()), S_OK);
    reader.SetMaxFileBytes(limit);
    Collected collected;
    EXPECT_EQ(reader.Import(table.Get(), Wide(m_file).c_str(), 7, FALSE, &collected, &Collect),
              limit == size ? 1u : 0u);
  }
}

// A field list counts only if every field has both index and aliases. One field missing either
// drops the whole list. Empty entries in "x;;y" are skipped, and without headers the separator
// falls back to a comma.
TEST_F(CsvEngineTest, TheFieldListNeedsEveryIndexAndAliases) {
  const struct {
    const char* fields;
    size_t count;
  } cases[] = {
      {R"(<field id="a" index="16" aliases="x;;y"/><field id="b" index="17" aliases=""/>)", 2},
      {R"(<field id="a" index="16" aliases="x"/><field id="b" index="17"/>)", 0},
      {R"(<field id="a" aliases="x"/><field id="b" index="17" aliases="y"/>)", 0},
  };
  for (const auto& c : cases) {
    WriteBytes(m_format, std::string("<setting><fields>") + c.fields + "</fields></setting>");
    CCSVImport reader;
    ASSERT_EQ(reader.LoadFormat(Wide(m_format).c_str()), S_OK);
    EXPECT_EQ(reader.Fields().size(), c.count);
    EXPECT_EQ(reader.Separator(), u",");
    if (c.count == 2) {
      EXPECT_EQ(reader.Fields()[0].aliases, (std::vector<std::u16string>{u"x", u"y"}));
      EXPECT_TRUE(reader.Fields()[1].aliases.empty());
    }
  }
}

// ReadRecordLine splits at CR, LF or CR LF outside quotes and returns false once the text is used
// up. A final line break opens no extra empty line, while a CR followed by a CR LF gives an empty
// one. An unclosed quote takes the rest of the text as one line.
TEST(CsvLineReaderTest, RecordLines) {
  const struct {
    const char* name;
    std::u16string text;
    std::vector<std::u16string> lines;
  } cases[] = {
      {"CR", u"a\rb", {u"a", u"b"}},
      {"LF", u"a\nb\n", {u"a", u"b"}},
      {"CRLF", u"a\r\nb\r\n", {u"a", u"b"}},
      {"CR then another character", u"a\rx\r\r\n", {u"a", u"x", u""}},
      {"quotes across lines", u"\"a\r\nb\"\r\nc", {u"\"a\r\nb\"", u"c"}},
      {"a closed quote ends quoting", u"\"a\"\"\r\"\nb", {u"\"a\"\"\r\"", u"b"}},
      {"unterminated quote", u"\"a\r\nb\nc", {u"\"a\r\nb\nc"}},
      {"blank lines", u"a\r\n\r\n\nb", {u"a", u"", u"", u"b"}},
      {"nothing", u"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::u16string> lines;
    size_t pos = 0;
    std::u16string_view line;
    while (csv::ReadRecordLine(c.text, &pos, &line)) lines.emplace_back(line);
    EXPECT_EQ(lines, c.lines);
  }
}

// Header lines are split at every break, even inside quotes. The same text read as records would
// give one quoted line followed by "c".
TEST(CsvLineReaderTest, HeaderLinesIgnoreQuotes) {
  const std::u16string text = u"\"a\r\nb\"\rc";
  std::vector<std::u16string> lines;
  size_t pos = 0;
  std::u16string_view line;
  while (csv::ReadTextLine(text, &pos, &line)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"\"a", u"b\"", u"c"}));
}

}  // namespace

namespace {

// CountLineEnds must agree with the model on random mixes. The quotes in the units show that
// quoting plays no part in the count.
TEST(CsvLineReaderTest, LineEndsCountAsAUnitByUnitCount) {
  const std::u16string units[] = {u"a", u"\r", u"\n", u"\r\n", u"名", u"\""};
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    std::u16string text;
    const size_t length = random() % 300;
    for (size_t k = 0; k < length; ++k) text += units[random() % std::size(units)];
    EXPECT_EQ(csv::CountLineEnds(text), ModelLineEnds(text)) << round;
  }
}

}  // namespace
