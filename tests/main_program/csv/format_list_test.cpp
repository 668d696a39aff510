// The format list, the format page's model, the file filter, the document's list and the
// format files delivered beside the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main_program/csv/csv_import.h"
#include "main_program/csv/format_page_model.h"
#include "main_program/doc/import_export_format_list.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/fs/module_path.h"
#include "tests/main_program/csv/csv_test_support.h"
#include "tests/main_program/startup/startup_fixture.h"
#include "tests/support/temp_root.h"

using namespace csv_test;

namespace {

// The profile section and entry in which the page model keeps the id of the last chosen format.
const std::u16string kSection = u"CChoiceFormatDialog";
const std::u16string kEntry = u"LastSelected";

// Wraps the format elements in a <formats> root, writes them to list.xml under the temporary root
// and expects the load to succeed.
ComPtr<CImportExportFormatList> LoadList(const testing_support::TempRoot& root, const std::string& formats) {
  const std::string path = root / "list.xml";
  WriteBytes(path, "<formats>" + formats + "</formats>");
  auto list = ComPtr<CImportExportFormatList>::Attach(new CImportExportFormatList);
  EXPECT_EQ(list->LoadFile(Wide(path).c_str()), S_OK);
  return list;
}

// Two sms formats (ids 1 and 4), one contact format (id 3) and one of kind "SMS". The first page
// test expects that last one never among the sms rows.
const char kThreeKinds[] =
    R"(<format id="1" name="短信A" description="dA" kind="sms" extents="csv"/>)"
    R"(<format id="3" name="联系人" description="dC" kind="contact"/>)"
    R"(<format id="4" name="短信B" description="dB" kind="sms"/>)"
    R"(<format id="5" name="SMS upper" description="dU" kind="SMS"/>)";

class FormatPageTest : public ::testing::Test {
 protected:
  testing_support::TempRoot m_root;
  startup_test::MemoryProfile m_profile;
};

// The profile is cleared before each case. A remembered id of the page's kind is selected;
// otherwise the first row is selected and its id is written back. With no rows nothing is selected
// and the remembered value stays as it was.
TEST_F(FormatPageTest, ListsTheKindAndSelectsTheRememberedFormat) {
  const struct {
    const char* name;
    DWORD kind;
    const char16_t* remembered;  // null: none
    std::vector<std::u16string> rows;
    LONG row;
    LONG id;
    std::u16string description;
    std::u16string rememberedAfter;
  } cases[] = {
      {"remembered of this kind", FORMAT_KIND_SMS, u"4", {u"短信A", u"短信B"}, 1, 4, u"dB", u"4"},
      {"nothing remembered", FORMAT_KIND_SMS, nullptr, {u"短信A", u"短信B"}, 0, 1, u"dA", u"1"},
      {"remembered of another kind", FORMAT_KIND_SMS, u"3", {u"短信A", u"短信B"}, 0, 1, u"dA", u"1"},
      {"contact", FORMAT_KIND_CONTACT, u"4", {u"联系人"}, 0, 3, u"dC", u"3"},
      {"no format of the kind", FORMAT_KIND_CALL_LOG, u"4", {}, -1, -1, u"", u"4"},
      {"an unknown kind number", 9, u"4", {}, -1, -1, u"", u"4"},
  };
  auto list = LoadList(m_root, kThreeKinds);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_profile.strings.clear();
    if (c.remembered) m_profile.WriteString(kSection, kEntry, c.remembered);
    CFormatPageModel page(m_profile);
    page.SetKind(c.kind);
    page.Fill(list.Get());
    EXPECT_EQ(page.Rows(), c.rows);
    EXPECT_EQ(page.SelectedRow(), c.row);
    EXPECT_EQ(page.SelectedFormatNumber(), c.id);
    EXPECT_EQ(page.Description(), c.description);
    EXPECT_TRUE(page.Complete());
    EXPECT_EQ(m_profile.GetString(kSection, kEntry, u""), c.rememberedAfter);
  }
}

TEST_F(FormatPageTest, AFormatWithoutKindOrNameEndsTheList) {
  // A format without a kind, or without a name, stops the list: only A is read, so the remembered
  // 4 is absent and nothing is selected. The page is then not complete, and the profile keeps 4.
  for (const char* broken : {R"(<format id="2" name="x"/>)", R"(<format id="2" kind="sms"/>)"}) {
    SCOPED_TRACE(broken);
    auto list = LoadList(m_root, std::string(R"(<format id="1" name="A" description="dA" kind="sms"/>)") + broken +
                                     R"(<format id="4" name="B" description="dB" kind="sms"/>)");
    m_profile.strings.clear();
    m_profile.WriteString(kSection, kEntry, u"4");
    CFormatPageModel page(m_profile);
    page.SetKind(FORMAT_KIND_SMS);
    page.Fill(list.Get());
    EXPECT_EQ(page.Rows(), std::vector<std::u16string>{u"A"});
    EXPECT_EQ(page.SelectedRow(), -1);
    EXPECT_EQ(page.SelectedFormatNumber(), -1);
    EXPECT_EQ(page.Description(), u"");
    EXPECT_FALSE(page.Complete());
    EXPECT_EQ(m_profile.GetString(kSection, kEntry, u""), u"4");
  }
}

TEST_F(FormatPageTest, AClickTakesTheFirstRowOfItsNameAndBesideTheRowsKeepsTheChoice) {
  // Ids 7 and -9 share the name 同名. Clicking row 2 selects row 0 with id 7, so a click resolves to
  // the first row of its name. Clicks at -1 and at 3, outside the rows, keep the last choice.
  auto list = LoadList(m_root, R"(<format id="7" name="同名" description="first" kind="calllog"/>)"
                               R"(<format id="8" name="其他" description="other" kind="calllog"/>)"
                               R"(<format id="-9" name="同名" description="second" kind="calllog"/>)");
  CFormatPageModel page(m_profile);
  page.SetKind(FORMAT_KIND_CALL_LOG);
  page.Fill(list.Get());
  ASSERT_EQ(page.Rows().size(), 3u);
  page.Click(1);
  EXPECT_EQ(page.SelectedFormatNumber(), 8);
  EXPECT_EQ(page.Description(), u"other");
  EXPECT_EQ(m_profile.GetString(kSection, kEntry, u""), u"8");
  page.Click(2);
  EXPECT_EQ(page.SelectedRow(), 0);
  EXPECT_EQ(page.SelectedFormatNumber(), 7);
  EXPECT_EQ(page.Description(), u"first");
  page.Click(-1);
  page.Click(3);
  EXPECT_EQ(page.SelectedFormatNumber(), 7);
  EXPECT_EQ(m_profile.GetString(kSection, kEntry, u""), u"7");
}

TEST_F(FormatPageTest, WithoutAListThePageIsEmpty) {
  CFormatPageModel page(m_profile);
  page.SetKind(FORMAT_KIND_SMS);
  // Without a list the page has no rows, a click does nothing and the profile is never written.
  page.Fill(nullptr);
  page.Click(0);
  EXPECT_TRUE(page.Rows().empty());
  EXPECT_EQ(page.SelectedFormatNumber(), -1);
  EXPECT_TRUE(m_profile.strings.empty());
}

// The filter is the name, the patterns in parentheses, the patterns, then the all-files pair,
// ending in ||. Empty items between semicolons are dropped, and the extension is the first item
// left. Percent sequences pass through as written.
TEST(FormatListTest, FileFilters) {
  const struct {
    const char16_t* extents;
    std::u16string filter;
    std::u16string extension;
  } cases[] = {
      {u"csv", u"短信(*.csv)|*.csv|所有文件(*.*)|*.*||", u"csv"},
      {u"csv;txt", u"短信(*.csv;*.txt)|*.csv;*.txt|所有文件(*.*)|*.*||", u"csv"},
      {u";txt;;csv;", u"短信(*.txt;*.csv)|*.txt;*.csv|所有文件(*.*)|*.*||", u"txt"},
      {u"%s%1", u"短信(*.%s%1)|*.%s%1|所有文件(*.*)|*.*||", u"%s%1"},
  };
  for (const auto& c : cases) {
    std::u16string filter, extension;
    ASSERT_TRUE(BuildFileFilter(c.extents, u"短信", &filter, &extension));
    EXPECT_EQ(filter, c.filter);
    EXPECT_EQ(extension, c.extension);
  }
  std::u16string filter;
  // A null extents or a null name gives false.
  EXPECT_FALSE(BuildFileFilter(nullptr, u"x", &filter, nullptr));
  EXPECT_FALSE(BuildFileFilter(u"csv", nullptr, &filter, nullptr));
}

TEST(FormatListTest, FormatIdsAsNumbers) {
  // Ids are read as signed decimal numbers; a null id gives -1.
  EXPECT_EQ(FormatIdNumber(u"12"), 12);
  EXPECT_EQ(FormatIdNumber(u"-3"), -3);
  EXPECT_EQ(FormatIdNumber(nullptr), -1);
}

TEST(FormatListTest, AFormatFileIsABaseNameInTheProgramFolder) {
  testing_support::TempRoot root;
  // Only the last path component of the file attribute is kept and joined to the folder:
  // "../../etc/passwd" gives /p/passwd, and "sub\x.xml" gives /p/x.xml, so a backslash also
  // separates. "..", a name ending in a separator and a missing attribute are refused.
  auto list = LoadList(root, R"(<format id="1" file="../../etc/passwd"/><format id="2" file="sub\x.xml"/>)"
                             R"(<format id="3" file=".."/><format id="4" file="a/"/><format id="5"/>)"
                             R"(<format id="6" file="Plain.xml"/>)");
  const struct {
    const char16_t* key;
    const char16_t* path;  // null: refused
  } cases[] = {{u"1", u"/p/passwd"}, {u"2", u"/p/x.xml"}, {u"3", nullptr},
               {u"4", nullptr},      {u"5", nullptr},       {u"6", u"/p/Plain.xml"}};
  for (const auto& c : cases) {
    std::u16string path;
    EXPECT_EQ(list->GetFormatFilePath(c.key, u"/p", &path), c.path != nullptr) << platform::Utf16ToUtf8(c.key);
    if (c.path) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(FormatListTest, TheDocumentLoadsTheListOnceAndRetriesWhileItIsMissing) {
  testing_support::TempRoot root;
  const std::string folder = root / "program";
  std::filesystem::create_directory(folder);
  CVantyxDoc doc(nullptr, u"someone@example.cn", folder);
  // While the list file is missing, each call returns null and tries again. Once it exists, the
  // list is loaded and the same pointer comes back on every later call.
  EXPECT_EQ(doc.GetImportExportFormatList(), nullptr);
  EXPECT_EQ(doc.GetImportExportFormatList(), nullptr);
  WriteBytes(folder + "/ImportExportFormatList.xml", std::string("<formats>") + kThreeKinds + "</formats>");
  CImportExportFormatList* list = doc.GetImportExportFormatList();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(doc.GetImportExportFormatList(), list);
  std::u16string name;
  EXPECT_TRUE(list->GetFormatText(FORMAT_NAME, u"3", &name));
  EXPECT_EQ(name, u"联系人");
  // The program folder is given back with a trailing separator.
  EXPECT_EQ(doc.ProgramFolder(), Wide(folder + "/"));
}

// Every delivered format of every kind names a format file beside the program whose
// header of that id maps each of its columns, by name and by the first alias.
TEST(FormatListTest, TheDeliveredFormatsLoadAndMapEveryColumn) {
  testing_support::TempRoot root;
  CVantyxDoc doc(nullptr, u"someone@example.cn");
  CImportExportFormatList* list = doc.GetImportExportFormatList();
  ASSERT_NE(list, nullptr);
  startup_test::MemoryProfile profile;
  // For each kind the delivered list holds exactly one format. The writer exports that format's
  // header alone (no table), and the reader must map each exported column to the writer's nonzero
  // field.
  for (DWORD kind : {FORMAT_KIND_SMS, FORMAT_KIND_CALL_LOG, FORMAT_KIND_CONTACT}) {
    SCOPED_TRACE(kind);
    CFormatPageModel page(profile);
    page.SetKind(kind);
    page.Fill(list);
    ASSERT_EQ(page.Rows().size(), 1u);
    std::u16string path;
    ASSERT_TRUE(list->GetFormatFilePath(page.SelectedFormatId(), doc.ProgramFolder(), &path));
    CCSVImport reader;
    ASSERT_EQ(reader.LoadFormat(path.c_str()), S_OK);
    ASSERT_FALSE(reader.Fields().empty());
    CCSVExport writer;
    ASSERT_EQ(writer.LoadFormat(path.c_str()), S_OK);
    const std::string out = root / "header.csv";
    ASSERT_EQ(writer.Export(nullptr, Wide(out).c_str(), page.SelectedFormatNumber(), CSV_ENCODING_UTF8), S_OK);
    ASSERT_EQ(writer.Columns().size(), reader.Fields().size());
    // A second header: each field's first alias in quotes, joined by commas, written as UTF-8 with
    // a mark.
    std::u16string aliases = u"\"" + reader.Fields()[0].aliases.at(0) + u"\"";
    for (size_t i = 1; i < reader.Fields().size(); ++i) aliases += u",\"" + reader.Fields()[i].aliases.at(0) + u"\"";
    // Both the exported header and the alias header are imported in turn, and each must map every
    // column the same way.
    for (const std::string& header : {ReadBytes(out), "\xEF\xBB\xBF" + platform::Utf16ToUtf8(aliases) + "\r\n"}) {
      WriteBytes(out, header);
      Collected collected;
      auto table = NewTable();
      reader.Import(table.Get(), Wide(out).c_str(), page.SelectedFormatNumber(), FALSE, &collected, &Collect);
      std::vector<INT> expected;
      for (const CSVColumn& column : writer.Columns()) expected.push_back(column.nField);
      EXPECT_EQ(reader.Columns().size(), expected.size());
      for (size_t i = 0; i < expected.size() && i < reader.Columns().size(); ++i) {
        EXPECT_NE(expected[i], 0);
        EXPECT_EQ(reader.Columns()[i].nField, expected[i]);
      }
    }
  }
}

}  // namespace
