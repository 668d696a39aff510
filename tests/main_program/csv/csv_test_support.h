// Shared pieces of the CSV tests: format files in a temporary root, a record table, and a
// callback that collects what the importer hands on.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "main_program/csv/csv_export.h"
#include "main_program/csv/csv_import.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/doc/local_database.h"
#include "platform/base/convert.h"
#include "tests/support/temp_root.h"

namespace csv_test {

using platform::ComPtr;

// The test tables' own columns, no record fields.
constexpr RECORD_FIELD kFieldA = RECORD_FIELD::Column(0x10);
constexpr RECORD_FIELD kFieldB = RECORD_FIELD::Column(0x11);

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::u16string Wide(const std::string& path) { return platform::Utf8ToUtf16(path); }

// UTF-16LE bytes of a text, spelled out here rather than by the engine.
inline std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes.push_back(char(c & 0xFF));
    bytes.push_back(char(c >> 8));
  }
  return bytes;
}

// Two text columns: "a" (field 0x10, header "名") and "b" (0x11, "B"), format id 7.
inline const char kTwoColumnFormat[] = R"(<setting>
  <fields>
    <field id="a" index="16" aliases="Alpha;First"/>
    <field id="b" index="17" aliases="Beta"/>
  </fields>
  <headers>
    <header id="7" name="two" separator=",">
      <field id="a" name="名"/>
      <field id="b" name="B"/>
    </header>
  </headers>
</setting>)";

inline ComPtr<CDataBaseBuffer> NewTable() {
  static constexpr DB_COLUMN_DESC kColumns[] = {{kFieldA, DB_TYPE_STRING, 0, 0, 0}, {kFieldB, DB_TYPE_STRING, 0, 0, 0}};
  auto table = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  table->InitColumns(2, kColumns);
  return table;
}

// Appends a record; a null text leaves that field unwritten.
inline void AddRow(IDataBase* table, const char16_t* a, const char16_t* b) {
  DWORD record = 0;
  table->AppendRecord(&record);
  table->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (a) table->SetFieldString(kFieldA, a, DWORD(std::u16string_view(a).size()));
  if (b) table->SetFieldString(kFieldB, b, DWORD(std::u16string_view(b).size()));
}

struct Collected {
  std::vector<std::vector<std::u16string>> rows;
  std::vector<INT> fields;  // the column map seen with the first record
  size_t accept = size_t(-1);  // records after this many are refused
  BOOL allowDuplicates = -1;
};

inline int Collect(CSVImportRecord* record, DWORD reserved, IDataBase*, void* context) {
  auto* collected = static_cast<Collected*>(context);
  EXPECT_EQ(reserved, 0u);
  std::vector<std::u16string> row;
  for (DWORD i = 0; i < record->cFields; ++i)
    row.emplace_back(record->pFields[i].pszText, record->pFields[i].cchText);
  if (collected->rows.empty()) {
    for (const CSVColumn& column : record->pImporter->Columns()) collected->fields.push_back(column.nField);
  }
  collected->allowDuplicates = record->bAllowDuplicates;
  collected->rows.push_back(std::move(row));
  return collected->rows.size() <= collected->accept ? 1 : 0;
}

// A proxy that counts the flushes reaching the table.
class FlushCounter : public CLocalDataBase {
 public:
  explicit FlushCounter(IDataBase* table) : CLocalDataBase(table) {}
  HRESULT Flush() override {
    ++flushes;
    return CLocalDataBase::Flush();
  }
  int flushes = 0;
};

// Writes and reads CSV files in a temporary root through the two-column format.
class CsvEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_format = m_root / "format.xml";
    WriteBytes(m_format, kTwoColumnFormat);
    m_file = m_root / "out.csv";
  }

  std::string Export(IDataBase* table, DWORD encoding, LONG formatId = 7, HRESULT expected = S_OK) {
    CCSVExport writer;
    EXPECT_EQ(writer.LoadFormat(Wide(m_format).c_str()), S_OK);
    EXPECT_EQ(writer.Export(table, Wide(m_file).c_str(), formatId, encoding), expected);
    return ReadBytes(m_file);
  }

  DWORD Import(Collected* collected, LONG formatId = 7, IDataBase* table = nullptr, CSVImportReport* report = nullptr) {
    ComPtr<CDataBaseBuffer> target = NewTable();
    CCSVImport reader;
    EXPECT_EQ(reader.LoadFormat(Wide(m_format).c_str()), S_OK);
    const DWORD count =
        reader.Import(table ? table : target.Get(), Wide(m_file).c_str(), formatId, TRUE, collected, &Collect);
    if (report) *report = reader.Report();
    return count;
  }

  testing_support::TempRoot m_root;
  std::string m_format;
  std::string m_file;
};

// The separator, a quote, CRLF, CJK, an empty and an absent value.
inline ComPtr<CDataBaseBuffer> MixedTable() {
  auto table = NewTable();
  AddRow(table.Get(), u"a,b", u"say \"hi\"");
  AddRow(table.Get(), u"l1\r\nl2", u"中文");
  AddRow(table.Get(), u"", nullptr);
  table->Flush();
  return table;
}

inline const std::vector<std::vector<std::u16string>> kMixedRows = {
    {u"a,b", u"say \"hi\""}, {u"l1\r\nl2", u"中文"}, {u"", u""}};

}  // namespace csv_test
