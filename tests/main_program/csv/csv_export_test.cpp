// The CSV export: numbers as the column format words them, failures that keep the old file,
// and long files read back.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "common/db/database_layout.h"
#include "main_program/csv/column_format.h"
#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/csv/csv_text.h"
#include "main_program/csv/write_behind.h"
#include "platform/fs/background_data_sync.h"
#include "tests/main_program/csv/csv_test_support.h"
#include "tests/support/sync_fault_io.h"
#include "tests/support/temp_root.h"

using namespace csv_test;

namespace {

// Every type of field is written as FormatColumnValue words it.
TEST_F(CsvEngineTest, NumbersAreWrittenAsTheColumnFormatGivesThem) {
  static constexpr DB_COLUMN_DESC kColumns[] = {{kFieldA, DB_TYPE_INT64, 8, 0, 0}, {kFieldB, DB_TYPE_UINT, 4, 0, 0}};
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  ASSERT_EQ(table->InitColumns(2, kColumns), S_OK);
  const INT64 times[] = {1376000000000LL, -5, 0};
  for (INT64 t : times) {
    DWORD record = 0;
    table->AppendRecord(&record);
    table->MoveTo(DB_MOVE_BEGIN, LONG(record));
    table->SetInt64(kFieldA, t);
    if (t) table->SetUInt(kFieldB, 4294967295u);
  }
  table->Flush();
  std::string expected = "\"\xC3\xFB\",\"B\"\r\n";
  for (DWORD r = 0; r < 3; ++r) {
    table->MoveTo(DB_MOVE_BEGIN, LONG(r));
    for (RECORD_FIELD field : {kFieldA, kFieldB}) {
      WCHAR* text = nullptr;
      DWORD length = 0;
      const bool present = SUCCEEDED(FormatColumnValue(table.Get(), field, &text, &length));
      expected += '"';
      if (present) expected += platform::Utf16ToUtf8(std::u16string_view(text, length));
      expected += '"';
      expected += field == kFieldA ? "," : "\r\n";
      delete[] text;
    }
  }
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_ANSI), expected);
  EXPECT_NE(expected.find("\"1376000000000\",\"-1\""), std::string::npos);
  EXPECT_NE(expected.find("\"-5\","), std::string::npos);
}

// Integers of every width at the edges of the digit groups the export writes them in, and
// at the ends of their types, as FormatColumnValue words them.
TEST_F(CsvEngineTest, IntegersAtEveryDigitCountAreWrittenAsTheColumnFormatGivesThem) {
  static constexpr DB_COLUMN_DESC kColumns[] = {{kFieldA, DB_TYPE_INT64, 8, 0, 0}, {kFieldB, DB_TYPE_UINT64, 8, 0, 0}};
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  ASSERT_EQ(table->InitColumns(2, kColumns), S_OK);
  std::vector<UINT64> values = {0, 9, 10, 9999, 10000, 99999999, 100000000, 1376000000000u, 10000000000000000u,
                                0x7FFFFFFFFFFFFFFFu, 0x8000000000000000u, ~UINT64(0)};
  for (UINT64 power = 1; power <= 1000000000000000000u; power *= 10) values.push_back(power - 1);
  for (UINT64 value : values) {
    DWORD record = 0;
    table->AppendRecord(&record);
    table->MoveTo(DB_MOVE_BEGIN, LONG(record));
    table->SetInt64(kFieldA, INT64(value));
    table->SetUInt64(kFieldB, value);
  }
  table->Flush();
  std::string expected = "\"\xC3\xFB\",\"B\"\r\n";
  for (DWORD r = 0; r < values.size(); ++r) {
    table->MoveTo(DB_MOVE_BEGIN, LONG(r));
    for (RECORD_FIELD field : {kFieldA, kFieldB}) {
      WCHAR* text = nullptr;
      DWORD length = 0;
      ASSERT_EQ(FormatColumnValue(table.Get(), field, &text, &length), S_OK);
      expected += '"' + platform::Utf16ToUtf8(std::u16string_view(text, length)) + '"';
      expected += field == kFieldA ? "," : "\r\n";
      delete[] text;
    }
  }
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_ANSI), expected);
  EXPECT_NE(expected.find("\"-9223372036854775808\",\"9223372036854775808\""), std::string::npos);
  EXPECT_NE(expected.find("\"-1\",\"18446744073709551615\""), std::string::npos);
}

}  // namespace

namespace {

// A database that cannot make record `failAt` or any later one current.
class FailingMove : public CLocalDataBase {
 public:
  FailingMove(IDataBase* table, LONG failAt) : CLocalDataBase(table), m_failAt(failAt) {}
  HRESULT MoveTo(DWORD origin, LONG position) override {
    return position >= m_failAt ? E_UNEXPECTED : CLocalDataBase::MoveTo(origin, position);
  }

 private:
  LONG m_failAt;
};

// The process's file size limit for the life of the object, with SIGXFSZ ignored, so that
// a write past it comes up short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_previous);
    m_handler = signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{bytes, m_previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_previous);
    signal(SIGXFSZ, m_handler);
  }

 private:
  rlimit m_previous{};
  sighandler_t m_handler;
};

// A failure after the new file has taken several buffers leaves the old file as it was
// and nothing beside it: within the bytes written at once and past them, where the
// file's writes go on in a thread of their own.
TEST_F(CsvEngineTest, AFailedExportLeavesTheOldFileWholeAndNoPartial) {
  auto table = NewTable();
  const std::u16string text(1500, u'中');
  // In UTF-16, 4 MiB more than what is written at once.
  const size_t rows = (csv::WriteBehind::kDirectBytes + (size_t(4) << 20)) / (2 * text.size());
  for (size_t i = 0; i < rows; ++i) AddRow(table.Get(), text.c_str(), u"x");
  table->Flush();
  // Past the bytes written at once: the database fails while the thread writes.
  auto failing = ComPtr<FailingMove>::Attach(new FailingMove(table.Get(), LONG(rows - rows / 20)));
  const struct {
    const char* name;
    IDataBase* database;
    rlim_t fileLimit;
    HRESULT result;
  } cases[] = {
      {"a record that cannot be made current", failing.Get(), RLIM_INFINITY, E_UNEXPECTED},
      {"a short write", table.Get(), rlim_t(1) << 20, E_FAIL},
      {"a short write past the bytes written at once", table.Get(), rlim_t(csv::WriteBehind::kDirectBytes) + (1 << 20),
       E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, "old");
    CCSVExport writer;
    ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
    {
      FileSizeLimit limit(c.fileLimit);
      EXPECT_EQ(writer.Export(c.database, Wide(m_file).c_str(), 7, CSV_ENCODING_UTF16), c.result);
    }
    EXPECT_EQ(ReadBytes(m_file), "old");
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_root.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"format.xml", "out.csv"}));
  }
}

// The file's data goes to the disk while it is written; whatever fails on the way there
// (a start of the disk's write, a sync while writing, a full disk at one, the last sync)
// fails the export and leaves the old file whole and nothing beside it.
TEST_F(CsvEngineTest, AnExportIsReportedOnlyOnceItsFileIsDurable) {
  using Fail = testing_support::SyncFaultIo::Fail;
  auto table = NewTable();
  const std::u16string text(1500, u'中');
  // In UTF-16, 1 MiB past the first sync while writing.
  const size_t rows = (platform::BackgroundDataSync::kStep + (size_t(1) << 20)) / (2 * text.size());
  for (size_t i = 0; i < rows; ++i) AddRow(table.Get(), text.c_str(), u"x");
  table->Flush();
  const struct {
    const char* name;
    Fail fail;
    int error;
    HRESULT result;
  } cases[] = {
      {"nothing fails", Fail::Nothing, 0, S_OK},
      {"a failed write-out start", Fail::WriteOutStart, EIO, E_FAIL},
      {"a failed sync while writing", Fail::DataSync, EIO, E_FAIL},
      {"a full disk at a sync while writing", Fail::DataSync, ENOSPC, E_FAIL},
      {"a used-up quota at the last sync", Fail::FullSync, EDQUOT, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(m_file, "old");
    testing_support::SyncFaultIo io(c.fail, c.error);
    CCSVExport writer;
    ASSERT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
    EXPECT_EQ(writer.Export(table.Get(), Wide(m_file).c_str(), 7, CSV_ENCODING_UTF16), c.result);
    if (c.fail != Fail::WriteOutStart) {
      EXPECT_GT(io.DataSyncs(), 0u);
    }
    if (c.result == S_OK) {
      EXPECT_GT(ReadBytes(m_file).size(), platform::BackgroundDataSync::kStep);
    } else {
      EXPECT_EQ(ReadBytes(m_file), "old");
    }
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(m_root.Path())) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"format.xml", "out.csv"}));
  }
}

// Every field handed on ends with a zero: one whose doubled quotes were undone, one that
// lost its apostrophe, and an unquoted one that ends the file, in each encoding. An odd
// byte left over after UTF-16 is a character cut: its line is left out.
TEST_F(CsvEngineTest, FieldsHandedOnEndWithAZero) {
  using Rows = std::vector<std::vector<std::u16string>>;
  const std::u16string text = u"\"名\",\"B\"\r\n\"a\"\"b\",\"c\"\r\n\"'=d\",e";
  std::string ansi;
  ASSERT_TRUE(platform::WideToMultiByte(platform::CP_ACP, text, ansi));
  const Rows both = {{u"a\"b", u"c"}, {u"=d", u"e"}};
  const struct {
    std::string bytes;
    Rows rows;
  } files[] = {
      {ansi, both},
      {"\xEF\xBB\xBF" + platform::Utf16ToUtf8(text), both},
      {"\xFF\xFE" + Utf16Bytes(text), both},
      {"\xFF\xFE" + Utf16Bytes(text) + "x", {both[0]}},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.bytes.size());
    WriteBytes(m_file, file.bytes);
    Collected collected;
    CCSVImport reader;
    ASSERT_EQ(reader.LoadFormat(Wide(m_format).c_str()), S_OK);
    auto table = NewTable();
    const auto check = [](CSVImportRecord* record, DWORD reserved, IDataBase* database, void* context) {
      for (DWORD i = 0; i < record->cFields; ++i) EXPECT_EQ(record->pFields[i].pszText[record->pFields[i].cchText], 0);
      return Collect(record, reserved, database, context);
    };
    EXPECT_EQ(reader.Import(table.Get(), Wide(m_file).c_str(), 7, TRUE, &collected, check), file.rows.size());
    EXPECT_EQ(collected.rows, file.rows);
    EXPECT_EQ(reader.Report().cLeftOut, both.size() - file.rows.size());
  }
}

}  // namespace

namespace {

// Every type of field, and a field the table does not have, is written as FormatColumnValue
// words it: with all bits of 0xC0 bytes (negative where signed), with none set, and left
// without a value.
TEST_F(CsvEngineTest, EveryTypeIsWrittenAsTheColumnFormatGivesIt) {
  std::vector<DB_COLUMN_DESC> columns;
  std::string fields, header;
  for (BYTE type = 0; type < DB_TYPE_COUNT; ++type) {
    const int width = type == DB_TYPE_FIXED_BINARY ? 6 : type == DB_TYPE_FIXED_STRING ? 8 : DBTypeWidth(type);
    columns.push_back({WORD(0x20 + type), type, WORD(width), 0, 0});
    // Built in steps: one concatenation of temporaries trips a false restrict warning.
    std::string key = "t";
    key += std::to_string(type);
    fields += "<field id=\"" + key + "\" index=\"";
    fields += std::to_string(0x20 + type) + "\" aliases=\"\"/>";
    header += "<field id=\"" + key + "\" name=\"" + key + "\"/>";
  }
  fields += "<field id=\"missing\" index=\"153\" aliases=\"\"/>";
  header += "<field id=\"missing\" name=\"missing\"/>";
  WriteBytes(m_format, "<setting><fields>" + fields + "</fields><headers><header id=\"7\" name=\"all\" " +
                           "separator=\",\">" + header + "</header></headers></setting>");
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  ASSERT_EQ(table->InitColumns(DWORD(columns.size()), columns.data()), S_OK);
  for (const int fill : {0xC0, 0x00, -1}) {
    DWORD record = 0;
    ASSERT_EQ(table->AppendRecord(&record), S_OK);
    ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    for (const DB_COLUMN_DESC& column : columns) {
      if (fill < 0) continue;
      const std::string bytes(column.wWidth ? column.wWidth : 16, char(fill));
      ASSERT_EQ(table->SetFieldData(DBColumnField(column), bytes.data(), DWORD(bytes.size())), S_OK)
          << int(column.bType);
    }
  }
  table->Flush();

  std::u16string expected;
  for (size_t i = 0; i <= columns.size(); ++i) {
    std::string name = "missing";
    if (i < columns.size()) name = std::string("t").append(std::to_string(i));
    expected += (i ? u",\"" : u"\"") + platform::Utf8ToUtf16(name) + u"\"";
  }
  expected += u"\r\n";
  for (DWORD r = 0; r < 3; ++r) {
    ASSERT_EQ(table->MoveTo(DB_MOVE_BEGIN, LONG(r)), S_OK);
    for (size_t i = 0; i <= columns.size(); ++i) {
      WCHAR* text = nullptr;
      DWORD length = 0;
      const RECORD_FIELD field = RECORD_FIELD::Column(i < columns.size() ? columns[i].wId : 153);
      const bool present = SUCCEEDED(FormatColumnValue(table.Get(), field, &text, &length));
      // None of the texts holds a quote or needs the guard.
      expected += (i ? u",\"" : u"\"") + (present ? std::u16string(text, length) : u"") + u"\"";
      delete[] text;
    }
    expected += u"\r\n";
  }
  EXPECT_EQ(Export(table.Get(), CSV_ENCODING_UTF16), "\xFF\xFE" + Utf16Bytes(expected));
  EXPECT_NE(expected.find(u"\"-1061109568\",\"-1061109568\",\"3233857728\""), std::u16string::npos);  // types 3 to 5
}

// A proxy whose texts cannot be handed out in place, as the storage's tables answer.
class NoTextsInPlace : public CLocalDataBase {
 public:
  explicit NoTextsInPlace(IDataBase* table) : CLocalDataBase(table) {}
  HRESULT GetFieldText(RECORD_FIELD, const WCHAR**, DWORD*) override { return E_NOTIMPL; }
};

// Texts copied into the export's one buffer (growing, shrinking, empty, missing) are
// written as the same texts read in place.
TEST_F(CsvEngineTest, CopiedTextsAreWrittenAsTextsReadInPlace) {
  auto table = NewTable();
  const std::u16string longer(300, u'x');
  const char16_t* const texts[][2] = {{u"ab", u"a much longer text, quoted"}, {u"", nullptr},
                                      {longer.c_str(), u"c"},          {nullptr, u""},
                                      {u"\u4E2D", longer.c_str()},      {u"d", u"e\r\nf"}};
  for (const auto& row : texts) AddRow(table.Get(), row[0], row[1]);
  table->Flush();
  auto proxy = ComPtr<NoTextsInPlace>::Attach(new NoTextsInPlace(table.Get()));
  for (DWORD encoding : {CSV_ENCODING_UTF8, CSV_ENCODING_UTF16}) {
    SCOPED_TRACE(encoding);
    const std::string inPlace = Export(table.Get(), encoding);
    ASSERT_GT(inPlace.size(), 2 * longer.size());
    EXPECT_EQ(Export(proxy.Get(), encoding), inPlace);
  }
}

// Files several blocks long read back record for record in every encoding: long values
// full of quotes, line breaks in quotes, and CJK text that the blocks cut anywhere.
TEST_F(CsvEngineTest, LongFilesReadBackRecordForRecord) {
  auto table = NewTable();
  std::vector<std::vector<std::u16string>> rows;
  for (int i = 0; i < 3000; ++i) {
    std::u16string a = u"\u4E2D\u6587 " + platform::Utf8ToUtf16(std::to_string(i));
    std::u16string b = i % 7 ? u"say \"hi\"\r\nbye" : std::u16string(2000 + i, u'"');
    if (i % 11 == 0) a += std::u16string(3000, u'\u6587');
    AddRow(table.Get(), a.c_str(), b.c_str());
    rows.push_back({a, b});
  }
  table->Flush();
  for (DWORD encoding : {CSV_ENCODING_ANSI, CSV_ENCODING_UTF8, CSV_ENCODING_UTF16}) {
    SCOPED_TRACE(encoding);
    ASSERT_GT(Export(table.Get(), encoding).size(), 8 * csv::FileTextDecoder::kBlockBytes);
    Collected collected;
    EXPECT_EQ(Import(&collected), DWORD(rows.size()));
    EXPECT_TRUE(collected.rows == rows);
  }
}

}  // namespace
