// The document: the helper library's tables, and numbers and contacts looked up.
#include <gtest/gtest.h>

#include "common/vocabulary/record_fields.h"
#include "platform/base/convert.h"
#include "tests/main_program/doc/vantyx_doc_fixture.h"

namespace {

using namespace vantyx_doc_testing;

// The helper's logs are tables of their own: their columns are no record fields.
constexpr RECORD_FIELD Column(DWORD id) { return RECORD_FIELD::Column(id); }

TEST_F(HelperLibraryTest, TablesTakeOnlyTheNewIdsAndBoundedTexts) {
  CVantyxDoc doc(&m_sink, kAccount, m_fakeFolder);
  m_setCount(2);
  IDataBase* processes = doc.GetDataSource(DOC_SOURCE_PROCESS_LOG);
  ASSERT_TRUE(processes);
  ASSERT_EQ(processes->GetRecordCount(), 2u);
  EXPECT_EQ(Int(processes, 0, Column(0x3000)), 100);
  EXPECT_EQ(Text(processes, 0, Column(0x3005)), std::u16string(256, u'x'));
  EXPECT_EQ(Text(processes, 0, Column(0x3001)), u"path100");
  EXPECT_EQ(Text(processes, 1, Column(0x3005)), u"name101");

  m_setCount(3);
  EXPECT_TRUE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));
  ASSERT_EQ(doc.RefreshData(DOC_SOURCE_PROCESS_LOG), S_OK);
  ASSERT_EQ(processes->GetRecordCount(), 3u);
  EXPECT_EQ(Int(processes, 0, Column(0x3000)), 100);
  EXPECT_EQ(Int(processes, 2, Column(0x3000)), 102);
  EXPECT_FALSE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));

  IDataBase* actions = doc.GetDataSource(DOC_SOURCE_ACTION_LOG);
  ASSERT_TRUE(actions);
  ASSERT_EQ(actions->GetRecordCount(), 3u);
  EXPECT_EQ(Int(actions, 1, Column(0x2000)), 101);
  EXPECT_EQ(Int(actions, 1, Column(0x2001)), 103);
  EXPECT_EQ(Int(actions, 1, Column(0x2003)), 102);
  EXPECT_EQ(Text(actions, 1, Column(0x2002)), u"action101");
  EXPECT_EQ(Text(actions, 1, Column(0x2004)), u"2013-06-09 08:05:03");
  EXPECT_EQ(Text(actions, 1, Column(0x2005)), u"2014-01-02 03:04:05");

  // A library that claims more ids than the array holds is not believed.
  m_setCount(4);
  m_setOverreport(1);
  EXPECT_EQ(doc.BuildActionLog(), E_FAIL);
  EXPECT_EQ(actions->GetRecordCount(), 3u);
  m_setOverreport(0);

  // The id count is bounded.
  m_setCount(5000);
  ASSERT_EQ(doc.RefreshData(DOC_SOURCE_PROCESS_LOG), S_OK);
  EXPECT_EQ(processes->GetRecordCount(), 4096u);
  EXPECT_FALSE(doc.IsDataChanged(DOC_SOURCE_PROCESS_LOG));
}

TEST_F(VantyxDocTest, NumbersAreLookedUpInThePlus86FormAndTheFirstContactKeepsANumber) {
  AddContact(u"\u5f20", u"\u4e09", u"13800000001");
  AddContact(u"\u674e", u"\u56db", u"+8613800000001");
  AddContact(u"\u738b", u"\u4e94", u"13900000002");
  AddSms(u"13800000001", u"a", 0);
  AddSms(u"8613800000001", u"b", 0);
  AddSms(u"+8613800000001", u"c", 0);
  AddSms(u"13900000002", u"d", 0);
  AddSms(u"13700000003", u"\u5f20 wrote", 0);
  ASSERT_EQ(m_doc->BindStorage(), S_OK);

  CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  ASSERT_TRUE(contacts);
  struct NameCase {
    std::u16string number;
    std::u16string name;
  };
  for (const NameCase& c : {NameCase{u"+8613800000001", u"\u5f20\u4e09"}, NameCase{u"13800000001", u""},
                            NameCase{u"+8613900000002", u"\u738b\u4e94"}}) {
    WCHAR* name = nullptr;
    DWORD length = 0;
    EXPECT_EQ(m_doc->GetContactDisplayName(contacts.Get(), c.number.c_str(), DWORD(c.number.size()), &name, &length),
              S_OK);
    EXPECT_EQ(name ? std::u16string(name) : u"", c.name);
    if (name) {
      EXPECT_EQ(length, c.name.size() + 2);
    }
    delete[] name;
  }

  struct FindCase {
    const char16_t* find;
    std::vector<int> hidden;  // per SMS record
  };
  const FindCase finds[] = {
      {u"\u5f20", {0, 0, 0, 1, 0}},   // the name of the "+86" form, and a text
      {u"138", {0, 0, 0, 1, 1}},      // number mode: numbers only
      {u"\u738b\u4e94", {1, 1, 1, 0, 1}},
  };
  auto sms = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
  ASSERT_TRUE(sms);
  for (const FindCase& f : finds) {
    SCOPED_TRACE(platform::Utf16ToUtf8(f.find));
    ASSERT_EQ(m_doc->SetFindText(f.find), S_OK);
    RecordFilter filter;
    ASSERT_EQ(m_doc->InitRecordFilter(&filter, DOC_SOURCE_SMS), S_OK);
    std::vector<int> hidden;
    for (DWORD i = 0; i < sms->GetRecordCount(); ++i) {
      ASSERT_EQ(sms->MoveTo(DB_MOVE_BEGIN, LONG(i)), S_OK);
      hidden.push_back(m_doc->FilterRecord(sms.Get(), &filter) != 0);
    }
    m_doc->FreeRecordFilter(&filter);
    EXPECT_EQ(hidden, f.hidden);
  }
}

TEST_F(VantyxDocTest, ASavedContactIsLookedUpAtOnceAndEmptyFieldsStayUnwritten) {
  AddContact(u"\u8d75", u"", u"13600000006");
  EXPECT_EQ(m_sink.Take(), (Calls{"refresh 0", "views 2"}));
  CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  ASSERT_TRUE(contacts);
  ASSERT_EQ(contacts->GetRecordCount(), 1u);
  ASSERT_EQ(contacts->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
  EXPECT_FALSE(contacts->HasField(CONTACT_FIELD_NAME_GIVEN));
  INT flags = 0;
  ASSERT_EQ(contacts->GetInt(CONTACT_FIELD_FLAGS, &flags), S_OK);
  EXPECT_EQ(flags, 1);
  WCHAR* name = nullptr;
  DWORD length = 0;
  EXPECT_EQ(m_doc->GetContactDisplayName(contacts.Get(), u"+8613600000006", 14, &name, &length), S_OK);
  EXPECT_EQ(name ? std::u16string(name) : u"", u"\u8d75");
  delete[] name;
  const ContactColumnEntry none[] = {{CONTACT_FIELD_NAME_FAMILY, nullptr}};
  EXPECT_EQ(m_doc->SaveContactRecord(nullptr, 0, none, 1, 1), E_INVALIDARG);
  EXPECT_EQ(m_doc->SaveContactRecord(contacts.Get(), 0, nullptr, 0, 1), E_INVALIDARG);
}

// One form of a name for every list and pane: no space between parts in Chinese (or another
// script written without spaces), a space between Latin ones and between mixed ones.
TEST(ContactDisplayNameTest, JoinsFamilyAndGivenNameOneWayEverywhere) {
  const struct {
    std::u16string_view family, given, shown;
  } rows[] = {
      {u"赵", u"敏", u"赵敏"},
      {u"欧阳", u"娜娜", u"欧阳娜娜"},
      {u"Smith", u"John", u"Smith John"},
      {u"王", u"Peter", u"王 Peter"},
      {u"Li", u"娜", u"Li 娜"},
      {u"佐藤", u"はな", u"佐藤はな"},
      {u"김", u"민준", u"김민준"},
      {u"\U00020000", u"\U00020001", u"\U00020000\U00020001"},  // ideographs past the first plane
      {u"赵", u"", u"赵"},
      {u"", u"敏", u"敏"},
      {u"", u"", u""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ContactDisplayName(row.family, row.given), row.shown);
  }
}

// Whose name is a person's, so that its first characters may be read as a surname: where the
// fields say so (a family name, a title) or a name alone has a person's shape. Services,
// organisations and places are read as written.
TEST(ContactSurnamePartTest, OnlyAPersonsNameHoldsASurname) {
  const struct {
    std::u16string_view family, given;
    bool titled;
    size_t surname;
  } rows[] = {
      {u"单", u"田芳", false, 1},    {u"欧阳", u"娜娜", false, 2}, {u"查", u"话费", false, 1},
      {u"", u"单田芳", false, 3},    {u"", u"查良镛", false, 3},   {u"", u"区建国", false, 3},
      {u"", u"曾志伟", false, 3},    {u"", u"乐天", false, 2},     {u"", u"解晓东", false, 3},
      {u"", u"查号台", false, 0},    {u"", u"乐视客服", false, 0}, {u"", u"单位总机", false, 0},
      {u"", u"单位", false, 0},      {u"", u"区政府", false, 0},   {u"", u"解放碑", false, 0},
      {u"", u"查话费", false, 0},    {u"", u"长城宽带", false, 0}, {u"", u"长城", false, 0},
      {u"", u"重庆银行", false, 0},  {u"", u"区委", false, 0},     {u"", u"查询", false, 0},
      {u"", u"单位", true, 2},       {u"", u"Peter", false, 0},    {u"", u"李", false, 0},
      {u"", u"移动营业厅", false, 0}, {u"", u"", false, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(std::u16string(row.family) + u"|" + std::u16string(row.given)));
    EXPECT_EQ(ContactSurnamePart(row.family, row.given, row.titled), row.surname);
  }
}

}  // namespace
