#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <functional>

#include "common/vocabulary/record_fields.h"
#include "main_program/views/contact_import.h"
#include "main_program/startup/main_strings.h"
#include "main_program/views/view_commands.h"
#include "platform/desktop/messages.h"
#include "tests/main_program/views/command_fakes.h"

namespace views_test {
namespace {

namespace desktop = platform::desktop;
using Texts = std::vector<std::u16string>;

struct Contact {
  std::u16string family{}, given{}, mobile{}, work{}, company{}, title{}, email{};
  bool marked = false;
};

// Column indexes of tab 0.
constexpr DWORD kName = 1, kMobile = 2, kWork = 3, kEmail = 5, kCompany = 6, kTitle = 7;

class ContactViewTest : public CommandTest {
 protected:
  void AddContacts(const std::vector<Contact>& contacts) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
    ASSERT_TRUE(db);
    for (const Contact& c : contacts) {
      DWORD record = 0;
      ASSERT_EQ(db->AppendRecord(&record), S_OK);
      ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::pair<RECORD_FIELD, const std::u16string*> fields[] = {
          {CONTACT_FIELD_NAME_FAMILY, &c.family}, {CONTACT_FIELD_NAME_GIVEN, &c.given},
          {CONTACT_FIELD_MOBILE, &c.mobile},      {CONTACT_FIELD_WORK, &c.work},
          {CONTACT_FIELD_COMPANY, &c.company},    {CONTACT_FIELD_TITLE, &c.title},
          {CONTACT_FIELD_EMAIL, &c.email}};
      for (const auto& [field, text] : fields) {
        if (!text->empty()) {
          ASSERT_EQ(db->SetFieldString(field, text->c_str(), DWORD(text->size())), S_OK);
        }
      }
      if (c.marked) {
        ASSERT_TRUE(SUCCEEDED(db->MarkRecord(record)));
      }
    }
    ASSERT_EQ(db->Flush(), S_OK);
  }
  Texts Cells(CVantyxContactView& view, DWORD tab, DWORD column) {
    EXPECT_EQ(view.ShowTab(tab, TRUE), S_OK);
    Texts texts;
    for (DWORD row = 0; row < view.ShownRows(tab); ++row) {
      DataViewCell cell;
      view.GetCell(tab, row, column, &cell);
      texts.push_back(cell.text);
    }
    return texts;
  }
  // The row of tab 0 whose mobile is `mobile`.
  LONG RowOf(CVantyxContactView& view, const std::u16string& mobile) {
    const Texts mobiles = Cells(view, 0, kMobile);
    const auto it = std::find(mobiles.begin(), mobiles.end(), mobile);
    return it == mobiles.end() ? -1 : LONG(it - mobiles.begin());
  }
  std::vector<std::string> Contacts() {
    return Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_MOBILE, CONTACT_FIELD_FLAGS, {});
  }
  // Runs the contact import of a file in the delivered contact format.
  void Import(CVantyxContactView& view, const std::string& file) {
    m_dialogs.import = {3, platform::Utf8ToUtf16(file), TRUE};
    view.ImportContacts();
  }
};

TEST_F(ContactViewTest, TheNameColumnJoinsFamilyAndGivenName) {
  AddContacts({{u"Zhang", u"San", u"1"}, {u"Zhang", u"", u"2"}, {u"", u"San", u"3"}, {u"", u"", u"4"},
               {u"王", u"小明", u"5"}});
  auto view = Make<CVantyxContactView>();
  const Texts mobiles = Cells(*view, 0, kMobile);
  const Texts names = Cells(*view, 0, kName);
  std::map<std::u16string, std::u16string> byMobile;
  for (size_t i = 0; i < names.size(); ++i) byMobile[mobiles[i]] = names[i];
  EXPECT_EQ(byMobile, (std::map<std::u16string, std::u16string>{
                          {u"1", u"Zhang San"}, {u"2", u"Zhang"}, {u"3", u"San"}, {u"4", u""}, {u"5", u"王小明"}}));
  DataViewCell icon;
  view->GetCell(0, 0, 0, &icon);
  EXPECT_EQ(icon.image, 0);
}

// The name column sorts in the order the host's collation gives (here a stand-in that
// orders Han names by a pinyin key and Latin letters ahead of them); without one, by the texts.
TEST_F(ContactViewTest, NamesSortByTheHostsCollation) {
  AddContacts({{u"Alice", u"", u"1"}, {u"张", u"伟", u"2"}, {u"李", u"娜", u"3"}, {u"王", u"芳", u"4"}});
  const std::map<char16_t, std::u16string> pinyin = {{u'张', u"zhang"}, {u'李', u"li"}, {u'王', u"wang"}};
  auto key = [&](std::u16string_view name) {
    if (name.empty()) return std::u16string();
    const auto it = pinyin.find(name[0]);
    return it == pinyin.end() ? u"0" + std::u16string(name) : u"1" + it->second;
  };
  std::atomic<int> calls{0};  // loaders sort the hidden tabs on their threads
  m_reloads.collation = [&](const SortName& a, const SortName& b) {
    ++calls;
    const std::u16string x = key(a.text), y = key(b.text);
    return x < y ? -1 : (x > y ? 1 : 0);
  };
  auto view = Make<CVantyxContactView>();
  view->OnSortItems({kName, true, 0});
  EXPECT_EQ(Cells(*view, 0, kName), (Texts{u"Alice", u"李娜", u"王芳", u"张伟"}));
  EXPECT_GT(calls.load(), 0);
  view->OnSortItems({kName, false, 0});
  EXPECT_EQ(Cells(*view, 0, kName), (Texts{u"张伟", u"王芳", u"李娜", u"Alice"}));
  view->OnSortItems({kMobile, true, 0});
  EXPECT_EQ(Cells(*view, 0, kMobile), (Texts{u"1", u"2", u"3", u"4"}));

  view.reset();  // its loaders are joined before the host changes
  m_reloads.collation = nullptr;
  view = Make<CVantyxContactView>();
  view->OnSortItems({kName, true, 0});
  EXPECT_EQ(Cells(*view, 0, kName), (Texts{u"Alice", u"张伟", u"李娜", u"王芳"}));
}

// A surname reading only where the contact's fields mark the name as a person's: a family name,
// a name alone of a contact with a title, or a name alone in the form of a person's whole name.
// A service's or an organisation's name (a name alone, with or without a company) is read as
// written.
TEST_F(ContactViewTest, OnlyPersonsNamesTakeSurnameReadings) {
  AddContacts({
      {u"", u"查号台", u"1"},
      {u"", u"乐视客服", u"2", u"", u"乐视"},
      {u"", u"单位总机", u"3", u"", u"某某公司"},
      {u"单", u"田芳", u"4"},
      {u"曾", u"小明", u"5"},
      {u"", u"乐嘉", u"6", u"", u"", u"主持人"},
      {u"查", u"良镛", u"7"},
      {u"", u"曾志伟", u"8"},
      {u"", u"乐天", u"9"},
  });
  m_reloads.collation = ReadingCollation();
  auto view = Make<CVantyxContactView>();
  // chá, dān, lè, shàn, yuè (twice, by the given name), zēng (twice), zhā.
  view->OnSortItems({kName, true, 0});
  const Texts ascending{u"1", u"3", u"2", u"4", u"6", u"9", u"5", u"8", u"7"};
  EXPECT_EQ(Cells(*view, 0, kMobile), ascending);
  view->OnSortItems({kName, false, 0});
  EXPECT_EQ(Cells(*view, 0, kMobile), Texts(ascending.rbegin(), ascending.rend()));
}

TEST_F(ContactViewTest, TabsHoldTheirColumnsAndTheBinOnlyMarkedContacts) {
  AddContacts({{u"a", u"", u"1"}, {u"b", u"", u"2", u"", u"", u"", u"", true}, {u"c", u"", u"3"}});
  auto view = Make<CVantyxContactView>();
  for (DWORD tab = 0; tab < 5; ++tab) {
    SCOPED_TRACE(tab);
    const DataViewColumn* columns = nullptr;
    RECORD_FIELD sort;
    EXPECT_EQ(view->GetColumns(tab, &columns, &sort), tab < 3 ? 8u : 7u);
    EXPECT_EQ(DWORD(sort), CONTACT_COLUMN_NAME);
    EXPECT_EQ(columns[1].dwField, CONTACT_COLUMN_NAME);
  }
  EXPECT_EQ(view->GetColumns(5, nullptr, nullptr), 0u);
  Texts bin = Cells(*view, 4, 3);
  EXPECT_EQ(bin, Texts{u"2"});
  for (DWORD tab = 0; tab < 4; ++tab) EXPECT_EQ(Cells(*view, tab, kName).size(), 2u) << tab;
  // By the whole name, the caption's field, descending at first; a header click reverses it.
  EXPECT_EQ(Cells(*view, 0, kName), (Texts{u"c", u"a"}));
  view->OnSortItems({kName, true, 0});
  EXPECT_EQ(Cells(*view, 0, kName), (Texts{u"a", u"c"}));
}

TEST_F(ContactViewTest, TheFindMaskChoosesTheFieldsTheFindTextMatches) {
  AddContacts({{u"Li", u"Lei", u"13800001111", u"010-1", u"Acme", u"Boss"},
               {u"Han", u"Meimei", u"13900002222", u"", u"Other", u"Acme"},
               {u"Acme", u"", u"13700003333", u"", u"", u"", u"", true}});
  auto view = Make<CVantyxContactView>();
  ASSERT_EQ(m_doc->SetFindText(u"acme"), S_OK);
  struct Case {
    DWORD mask;
    size_t shown;  // in tab 0
    size_t bin;
  } cases[] = {{CONTACT_FIND_ALL, 2, 1}, {1, 0, 1}, {16, 1, 0}, {64, 1, 0}, {2, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(view->OnMessage(desktop::WM_CONTACT_FIND_FIELDS, c.mask, 0), 1);
    EXPECT_EQ(view->FindFields(), c.mask);
    // Every tab is built again with the mask, not only the current one.
    EXPECT_NE(view->TabState(4), TAB_SHOWN);
    EXPECT_EQ(Cells(*view, 0, kMobile).size(), c.shown);
    EXPECT_EQ(Cells(*view, 4, 3).size(), c.bin);
    EXPECT_EQ(view->OnMessage(desktop::WM_DATA_VIEW_GET_TOTAL, 0, 0), 2);
  }
}

TEST_F(ContactViewTest, CopyAndPasteWorkOnTheirSevenColumnsOnly) {
  AddContacts({{u"Li", u"Lei", u"13800001111", u"", u"Acme", u"Boss", u"li@example.com"}});
  auto view = Make<CVantyxContactView>();
  struct Case {
    DWORD column;
    bool copy;
    bool paste;
  } cases[] = {{kName, false, false}, {kTitle, false, false}, {kMobile, true, false},
               {kWork, false, true},  {kEmail, true, false},  {kCompany, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    view->RememberCell(0, 0, LONG(c.column));
    EXPECT_EQ(view->IsCommandEnabled(ID_EDIT_COPY), c.copy);
    EXPECT_EQ(view->IsCommandEnabled(ID_EDIT_PASTE), c.paste);
  }
  view->RememberCell(0, 0, kMobile);
  std::u16string text;
  ASSERT_TRUE(view->CopyText(&text));
  EXPECT_EQ(text, u"13800001111");
  // A click beside the rows clears the cell.
  view->RememberCell(0, -1, -1);
  EXPECT_FALSE(view->IsCommandEnabled(ID_EDIT_COPY));
  EXPECT_FALSE(view->CopyText(&text));

  // Paste asks with the header and the text cut at its first NUL, holding no lock.
  view->RememberCell(0, 0, kWork);
  m_dialogs.clipboard = std::u16string(u"010-8888\0tail", 13);
  m_dialogs.answers = {DV_IDCANCEL};
  EXPECT_EQ(view->OnPaste(), S_FALSE);
  ASSERT_EQ(m_dialogs.messages.size(), 1u);
  EXPECT_EQ(m_dialogs.messages[0], u"确定'办公电话'粘贴添加'010-8888'吗?");
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"13800001111|-|-|-"}));
  EXPECT_EQ(view->OnPaste(), S_OK);
  EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
  EXPECT_EQ(m_commandPort->Held(), 0);
  EXPECT_EQ(Cells(*view, 0, kWork), Texts{u"010-8888"});
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"13800001111|-|4|-"}));
  EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
  EXPECT_FALSE(view->IsCommandEnabled(ID_EDIT_PASTE));
  // An empty clipboard pastes nothing and asks nothing.
  view->RememberCell(0, 0, kWork + 1);
  m_dialogs.clipboard = std::u16string(u"\0x", 2);
  m_dialogs.messages.clear();
  EXPECT_EQ(view->OnPaste(), S_FALSE);
  EXPECT_TRUE(m_dialogs.messages.empty());
}

// The cell is read again under the writing lock: one another writer filled since the
// paste was offered keeps its value.
TEST_F(ContactViewTest, PasteWritesNothingIntoACellFilledMeanwhile) {
  AddContacts({{u"Li", u"", u"13800001111"}});
  auto view = Make<CVantyxContactView>();
  view->ShowTab(0, TRUE);
  view->RememberCell(0, 0, kWork);
  m_dialogs.clipboard = u"010-1";
  SetInt(DOC_SOURCE_CONTACT, 0, CONTACT_FIELD_FLAGS, {});
  {
    CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
    ASSERT_EQ(db->MoveTo(DB_MOVE_BEGIN, 0), S_OK);
    ASSERT_EQ(db->SetFieldString(CONTACT_FIELD_WORK, u"020-2", 5), S_OK);
    ASSERT_EQ(db->Flush(), S_OK);
  }
  EXPECT_EQ(view->OnPaste(), S_FALSE);
  EXPECT_EQ(Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_WORK, CONTACT_FIELD_FLAGS, {}),
            (std::vector<std::string>{"020-2|-|0|-"}));
}

// The question runs the event loop: a reload meanwhile may show another contact in the
// remembered row. The text goes to the contact the question was about.
TEST_F(ContactViewTest, PasteGoesToTheContactItAskedAboutThoughTheRowMovedMeanwhile) {
  AddContacts({{u"b", u"", u"1"}});
  auto view = Make<CVantyxContactView>();
  view->ShowTab(0, TRUE);
  view->RememberCell(0, 0, kWork);
  m_dialogs.clipboard = u"010-1";
  m_dialogs.whileOpen = [&] {
    // Sorted first by its family name in either direction of the sort.
    AddContacts({{u"a", u"", u"2"}, {u"c", u"", u"3"}});
    view->ShowTab(0, TRUE);
    ASSERT_NE(RowOf(*view, u"1"), 0);
  };
  EXPECT_EQ(view->OnPaste(), S_OK);
  EXPECT_EQ(Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_WORK, CONTACT_FIELD_FLAGS, {}),
            (std::vector<std::string>{"010-1|-|4|-", "|-|-|-", "|-|-|-"}));
}

const char kHeader[] = "\xEF\xBB\xBF\"姓\",\"名\",\"移动电话\",\"工作电话\",\"公司\"";

TEST_F(ContactViewTest, TheImportSkipsLinesEqualToAContactFoundByAnyKeyColumn) {
  struct Case {
    const char* name;
    std::vector<Contact> stored;
    std::string file;
    std::vector<std::string> after;  // mobile|mark|flags|-
  } cases[] = {
      {"into an empty database, a line equal to one the import stored earlier is skipped", {},
       std::string(kHeader) + "\r\n\"张\",\"三\",\"1\",\"\",\"\"\r\n\"张\",\"三\",\"1\",\"\",\"\"\r\n",
       {"1|-|1|-"}},
      {"a line equal to a contact is skipped; the case of the text does not matter",
       {{u"Zhang", u"San", u"1", u"010", u"Acme"}},
       std::string(kHeader) + "\r\n\"ZHANG\",\"san\",\"1\",\"010\",\"acme\"\r\n", {"1|-|-|-"}},
      {"a line that differs from the contact of its first key but equals a later key's is skipped",
       {{u"Li", u"", u"1", u"010"}, {u"Wang", u"", u"1", u"020"}},
       std::string(kHeader) + "\r\n\"Wang\",\"\",\"1\",\"020\",\"\"\r\n", {"1|-|-|-", "1|-|-|-"}},
      {"a line that differs from every contact it finds is added",
       {{u"Li", u"", u"1", u"010"}},
       std::string(kHeader) + "\r\n\"Li\",\"\",\"1\",\"011\",\"\"\r\n", {"1|-|-|-", "1|-|1|-"}},
      {"a column mapped to no field makes every line differ",
       {{u"Li", u"", u"1"}},
       "\xEF\xBB\xBF\"姓\",\"移动电话\",\"别的\"\r\n\"Li\",\"1\",\"x\"\r\n", {"1|-|-|-", "1|-|1|-"}},
      {"a deleted contact is no duplicate",
       {{u"Li", u"", u"1", u"", u"", u"", u"", true}},
       std::string(kHeader) + "\r\n\"Li\",\"\",\"1\",\"\",\"\"\r\n", {"1|M|-|-", "1|-|1|-"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetData();
    AddContacts(c.stored);
    auto view = Make<CVantyxContactView>();
    Import(*view, WriteFile("contacts.csv", c.file));
    EXPECT_EQ(Contacts(), c.after);
    EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
  }
}

// The import's key store over contacts numbered as a large account's are ("联系人n", "名n",
// "139n"): each key finds the first contact that holds it, and no look-up walks a long chain
// (the pair sums of HashStringKey put these 60,000 keys into 3,593 buckets, 198 in one).
TEST_F(ContactViewTest, TheImportsKeyStoreFindsEachKeysFirstContactInShortChains) {
  constexpr int kCount = 20000;
  const auto text = [](const char16_t* prefix, int n) { return prefix + platform::Utf8ToUtf16(std::to_string(n)); };
  std::vector<Contact> contacts;
  for (int i = 0; i < kCount; ++i) contacts.push_back({text(u"联系人", i), text(u"名", i), text(u"139", i)});
  contacts.push_back({u"", u"", text(u"139", 7)});  // a number stored before keeps its first contact
  contacts.push_back({u"", u"", u"999", {}, {}, {}, {}, true});  // deleted: no key
  AddContacts(contacts);
  CStorageLockGuard lock(Storage(), StorageLockMode::kWrite);
  auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(TRUE, DOC_SOURCE_CONTACT));
  ASSERT_TRUE(db);
  CHashKeyStore* built = nullptr;
  ASSERT_EQ(BuildContactKeyStore(db.Get(), &built), S_OK);
  const auto store = ComPtr<CHashKeyStore>::Attach(built);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->GetCount(), DWORD(3 * kCount));
  EXPECT_LE(store->LongestChain(), 8u);
  const auto found = [&](const std::u16string& key) {
    auto k = ComPtr<CStringKey>::Attach(new CStringKey);
    EXPECT_EQ(k->SetData(key.c_str(), DWORD(key.size() * sizeof(WCHAR))), S_OK);
    void* value = nullptr;
    return store->LookUp(k.Get(), 0, &value, nullptr, nullptr) ? LONG(reinterpret_cast<uintptr_t>(value)) : -1;
  };
  for (int i = 0; i < kCount; i += 487) {
    EXPECT_EQ(found(text(u"联系人", i)), i);
    EXPECT_EQ(found(text(u"名", i)), i);
    EXPECT_EQ(found(text(u"139", i)), i);
  }
  EXPECT_EQ(found(text(u"139", 7)), 7);
  EXPECT_EQ(found(u"999"), -1);
  EXPECT_EQ(found(text(u"139", kCount)), -1);
  db.Reset();
  EXPECT_EQ(lock.Commit(), S_OK);
}

TEST_F(ContactViewTest, ImportingOneFileTwiceAddsNothingTheSecondTime) {
  AddContacts({{u"Li", u"", u"1"}});
  auto view = Make<CVantyxContactView>();
  const std::string file = WriteFile("c.csv", std::string(kHeader) +
                                                  "\r\n\"张\",\"三\",\"13800001111\",\"\",\"公司\"\r\n"
                                                  "\"\",\"四\",\"\",\"010-1\",\"\"\r\n");
  m_reloads.itemCountCalls = 0;
  Import(*view, file);
  // The list is filled again after the result box by the loader; the wait it may show
  // while the new rows are built (a loader quicker than the box leaves none) has ended.
  ASSERT_TRUE(FinishReload(m_reloads, *view));
  EXPECT_GT(m_reloads.itemCountCalls, 0);
  EXPECT_EQ(m_reloads.waits, 0);
  Import(*view, file);
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"1|-|-|-", "13800001111|-|1|-", "|-|1|-"}));
  EXPECT_EQ(m_dialogs.messages,
            (Texts{u"导入2条通讯录数据",
                   u"导入0条通讯录数据\r\n\r\n有2行没有导入：\r\n第2行：与已有记录重复\r\n第3行：与已有记录重复"}));
  EXPECT_EQ(m_dialogs.wizardKind, FORMAT_KIND_CONTACT);
  // Cancelled at the wizard: the synchronisation is scheduled all the same. The key store was
  // built under the busy sign, gone before the wizard.
  m_reloads.timers.clear();
  m_dialogs.wizardOk = false;
  const int begun = m_reloads.waitsBegun;
  view->ImportContacts();
  EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);
  EXPECT_EQ(m_reloads.waitsBegun, begun + 1);
  EXPECT_EQ(m_reloads.waits, 0);
}

TEST_F(ContactViewTest, NewEditAndShowGoThroughTheDialogs) {
  AddContacts({{u"Li", u"Lei", u"13800001111"}});
  auto view = Make<CVantyxContactView>();
  m_dialogs.editValues = [](ContactDialogValues* v) {
    v->values[CONTACT_BOX_GIVEN] = u"新朋友";
    v->values[CONTACT_BOX_MOBILE] = u"13900002222";
  };
  EXPECT_EQ(view->OnNew(), S_OK);
  EXPECT_EQ(m_dialogs.contactIn.size(), 0u);
  EXPECT_EQ(Contacts(), (std::vector<std::string>{"13800001111|-|-|-", "13900002222|-|1|-"}));
  EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 1u);

  // Edit: the record's fields go in, the edit fields come back.
  Select(*view, {0});
  m_dialogs.editValues = [](ContactDialogValues* v) { v->values[CONTACT_BOX_MOBILE] = u"13700003333"; };
  EXPECT_EQ(view->OnCommand(IDM_CONTACT_EDIT), true);
  EXPECT_TRUE(m_dialogs.contactEdit);
  ContactDialogValues shown;
  FillAddContactDialog(m_dialogs.contactIn, &shown);
  EXPECT_EQ(shown.values[CONTACT_BOX_GIVEN], u"Lei");
  EXPECT_EQ(shown.values[CONTACT_BOX_FAMILY], u"Li");
  EXPECT_EQ(Snapshot(DOC_SOURCE_CONTACT, CONTACT_FIELD_MOBILE2, CONTACT_FIELD_FLAGS, {})[0], "13700003333|-|4|-");

  // The edit's reload builds the list again; its rows name contacts once it is installed.
  ASSERT_TRUE(FinishReload(m_reloads, *view));
  Select(*view, {0});
  EXPECT_EQ(view->ShowContact(), S_OK);
  ContactDialogValues show;
  FillShowContactDialog(m_dialogs.shownContact, &show);
  EXPECT_EQ(show.values[CONTACT_BOX_MOBILE], u"13800001111");
  EXPECT_EQ(m_dialogs.locksAtDialogs, 0);

  // Cancel writes nothing and leaves the synchronisation stopped.
  m_reloads.timers.clear();
  m_dialogs.contactOk = false;
  EXPECT_EQ(view->OnNew(), S_FALSE);
  EXPECT_EQ(Contacts().size(), 2u);
  EXPECT_EQ(m_reloads.timers.count(DATA_VIEW_TIMER_SYNC), 0u);
}

TEST_F(ContactViewTest, CommandsFollowTheirEnablingRules) {
  AddContacts({{u"a", u"", u"1"}, {u"b", u"", u"2", u"", u"", u"", u"", true}});
  auto view = Make<CVantyxContactView>();
  EXPECT_TRUE(view->IsCommandEnabled(IDM_CONTACT_NEW));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_DELETE));
  Select(*view, {0});
  EXPECT_TRUE(view->IsCommandEnabled(IDM_DELETE));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_DELETE_PERMANENT));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_EMPTY_RECYCLE_BIN));
  // No restore of contacts.
  EXPECT_FALSE(view->IsCommandEnabled(IDM_UNDELETE));
  EXPECT_FALSE(view->IsCommandEnabled(IDM_UNDELETE_ALL));
  EXPECT_EQ(view->ContextMenuOf(0), UINT(IDR_POPUP_CONTACT));
  view->OnCommand(IDM_DELETE);
  EXPECT_EQ(m_dialogs.messages, Texts{LoadMainString(IDS_CONTACT_DELETE)});
  ASSERT_TRUE(ChooseTab(m_reloads, *view, 4));
  EXPECT_EQ(view->ContextMenuOf(4), UINT(IDR_POPUP_CONTACT_BIN));
  EXPECT_TRUE(view->IsCommandEnabled(IDM_EMPTY_RECYCLE_BIN));
  EXPECT_EQ(Cells(*view, 4, 3).size(), 2u);
  // The contact deleted here waits for the synchronisation; the other one goes.
  m_dialogs.messages.clear();
  view->OnCommand(IDM_EMPTY_RECYCLE_BIN);
  EXPECT_EQ(Contacts(), std::vector<std::string>{"1|M|2|-"});
  EXPECT_EQ(m_dialogs.messages, Texts{LoadMainString(685)});
}

}  // namespace
}  // namespace views_test

namespace views_test {
namespace {

// The contact commands with their k-th database call failing, for every k: no lock is
// left held or held across a dialog, and a change of the contacts is followed by a reload.
TEST_F(ContactViewTest, AFailingDatabaseCallLeavesTheLocksBalancedAndReloadsAfterAChange) {
  const std::string csv = WriteFile("c.csv", std::string(kHeader) + "\r\n\"张\",\"三\",\"1\",\"\",\"\"\r\n"
                                                                    "\"新\",\"人\",\"9\",\"\",\"\"\r\n");
  struct Command {
    const char* name;
    DWORD tab;
    std::function<void(CVantyxContactView&)> run;
  };
  const Command commands[] = {
      {"new", 0, [](CVantyxContactView& v) { v.OnNew(); }},
      {"edit", 0, [](CVantyxContactView& v) { v.OnCommand(IDM_CONTACT_EDIT); }},
      {"show", 0, [](CVantyxContactView& v) { v.ShowContact(); }},
      {"paste", 0, [](CVantyxContactView& v) { v.OnPaste(); }},
      {"delete", 0, [](CVantyxContactView& v) { v.OnCommand(IDM_DELETE); }},
      {"empty the bin", 4, [](CVantyxContactView& v) { v.OnCommand(IDM_EMPTY_RECYCLE_BIN); }},
      {"import", 0, [](CVantyxContactView& v) { v.ImportContacts(); }},
  };
  for (const Command& command : commands) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(command.name) + ", failing call " + std::to_string(k));
      ResetData();
      AddContacts({{u"张", u"三", u"1"}, {u"李", u"", u"2", u"", u"", u"", u"", true}});
      m_dialogs = FakeDialogs();
      m_dialogs.port = m_commandPort.get();
      m_dialogs.import = {3, platform::Utf8ToUtf16(csv), TRUE};
      m_dialogs.clipboard = u"010-1";
      m_dialogs.editValues = [](ContactDialogValues* v) { v->values[CONTACT_BOX_MOBILE] = u"7"; };
      auto view = Make<CVantyxContactView>(command.tab);
      view->ShowTab(command.tab, TRUE);
      m_reloads.selected[command.tab] = {0};
      view->RememberCell(0, 0, kWork);
      const std::vector<std::string> before = Contacts();
      const int reloads = m_reloads.itemCountCalls;
      m_commandPort->counter = FailCounter{0, k};
      command.run(*view);
      const int calls = m_commandPort->counter.calls;
      m_commandPort->counter = FailCounter{};
      EXPECT_EQ(m_commandPort->Held(), 0);
      EXPECT_EQ(m_dialogs.locksAtDialogs, 0);
      if (Contacts() != before) {
        EXPECT_TRUE(FinishReload(m_reloads, *view));
        EXPECT_GT(m_reloads.itemCountCalls, reloads);
      }
      view.reset();
      if (calls < k) break;
    }
  }
}

}  // namespace
}  // namespace views_test
