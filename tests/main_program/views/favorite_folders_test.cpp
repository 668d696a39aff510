/*
 * Tests the SMS favourite folders that a CFavoriteFolders over the document keeps, through the
 * three dialog models built on it: naming (create or rename), choosing a folder to add to, and
 * managing the folder tree. An in-memory profile stands behind the add list's default folder and a
 * scripted prompt answers every message box, so each test checks the entries shown, the prompts
 * raised and what the storage holds afterwards. The last test rebuilds the document from its files
 * to check that a deletion persists.
 */
#include "main_program/views/favorite_folders.h"

#include <gtest/gtest.h>

#include <map>

#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "tests/main_program/views/view_fixture.h"

namespace views_test {
namespace {

// String settings live in a map keyed "section/entry"; every other setting call stores nothing and
// returns its fallback, true or false.
class Profile final : public platform::desktop::IProfile {
 public:
  std::u16string GetString(std::u16string_view section, std::u16string_view entry,
                           std::u16string_view fallback) override {
    auto it = values.find(std::u16string(section) + u"/" + std::u16string(entry));
    return it == values.end() ? std::u16string(fallback) : it->second;
  }
  bool WriteString(std::u16string_view section, std::u16string_view entry, std::u16string_view value) override {
    values[std::u16string(section) + u"/" + std::u16string(entry)] = value;
    return true;
  }
  UINT GetInt(std::u16string_view, std::u16string_view, UINT fallback) override { return fallback; }
  bool WriteInt(std::u16string_view, std::u16string_view, UINT) override { return true; }
  bool DeleteValue(std::u16string_view, std::u16string_view) override { return true; }
  bool HasSection(std::u16string_view) override { return false; }
  bool GetValue(std::u16string_view, std::u16string_view, DWORD*, std::vector<BYTE>*) override { return false; }
  std::map<std::u16string, std::u16string> values;
};

// Records each message and its type and returns answer, which starts as yes.
class Prompt final : public IMessagePrompt {
 public:
  int MessageBox(const std::u16string& text, UINT type) override {
    messages.push_back(text);
    types.push_back(type);
    return answer;
  }
  std::vector<std::u16string> messages;
  std::vector<UINT> types;
  int answer = PROMPT_IDYES;
};

using Names = std::vector<std::u16string>;

class FavoriteFoldersTest : public ViewTest {
 protected:
  CFavoriteFolders& Folders() {
    // Made on first use, so a test can reset it and get a fresh one over a rebuilt document.
    if (!m_folders) m_folders = std::make_unique<CFavoriteFolders>(*m_doc, u"sms", 582);
    return *m_folders;
  }
  Names Current() {
    Names names;
    EXPECT_TRUE(Folders().GetFolders(&names));
    return names;
  }
  // Creates folders through the create dialog's OK.
  void Create(const Names& names) {
    for (const std::u16string& name : names) {
      // Each name goes through a fresh dialog with no old name set, which makes the OK a create.
      CFolderNameModel create(Folders(), m_prompt);
      bool focus = false;
      ASSERT_TRUE(create.OnOK(name, &focus));
    }
  }
  // Gives -1 both for a record whose folder field reads -1 and when the field cannot be read.
  LONG FolderOfRecord(DWORD record) {
    CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
    auto db = ComPtr<CLocalDataBase>::Attach(m_doc->OpenLocalDataBase(FALSE, DOC_SOURCE_SMS));
    EXPECT_EQ(db->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    LONG folder = -1;
    return SUCCEEDED(db->GetLong(SMS_FIELD_FOLDER, &folder)) ? folder : -1;
  }

  Profile m_profile;
  Prompt m_prompt;
  std::unique_ptr<CFavoriteFolders> m_folders;
};

TEST_F(FavoriteFoldersTest, WithoutFoldersTheAddListHoldsTheRootAlone) {
  CAddFavoriteModel add(Folders(), m_profile);
  add.InitFavoriteFolders();
  EXPECT_EQ(add.Entries(), Names{u"短信收藏夹"});
  EXPECT_EQ(add.Selected(), 0);
  add.OnOK(add.Entries()[0]);
  std::u16string name = u"untouched";
  // OK on the root entry leaves no folder selected, and the out argument keeps its old value.
  EXPECT_FALSE(add.GetSelectedFolderName(&name));
  EXPECT_EQ(name, u"untouched");
  // The root entry names folder 0.
  CStorageLockGuard lock(Storage(), StorageLockMode::kRead);
  // The root entry names folder 0.
  EXPECT_EQ(m_doc->FindFavoriteFolder(u"sms", nullptr), 0);
}

TEST_F(FavoriteFoldersTest, TheAddListPutsFoldersFirstAndSelectsTheDefaultFolder) {
  Create({u"工作", u"家人"});
  struct Case {
    const char16_t* stored;  // null: none
    int selected;
  } cases[] = {{nullptr, 2}, {u"家人", 1}, {u"工作", 0}, {u"已删除", 0}, {u"家", 0}};
  for (const Case& c : cases) {
    m_profile.values.clear();
    if (c.stored) m_profile.values[u"Favorites/DefaultFolder"] = c.stored;
    CAddFavoriteModel add(Folders(), m_profile);
    add.InitFavoriteFolders();
    EXPECT_EQ(add.Entries(), (Names{u"工作", u"家人", u"短信收藏夹"}));
    EXPECT_EQ(add.Selected(), c.selected) << (c.stored ? platform::Utf16ToUtf8(c.stored) : "none");
  }
  CAddFavoriteModel add(Folders(), m_profile);
  add.InitFavoriteFolders();
  add.OnOK(u"家人");
  std::u16string name;
  EXPECT_TRUE(add.GetSelectedFolderName(&name));
  EXPECT_EQ(name, u"家人");
  // OK on a folder also stores it in the profile as the default for the next add list.
  EXPECT_EQ(m_profile.values[u"Favorites/DefaultFolder"], u"家人");
}

TEST_F(FavoriteFoldersTest, ANameDifferingOnlyInCaseIsRefused) {
  Create({u"Work"});
  struct Case {
    const char16_t* oldName;  // null: create
    const char16_t* name;
    bool closes;
    bool refused;  // with string 584
    Names after;
  } cases[] = {
      {nullptr, u"work", false, true, {u"Work"}},
      {nullptr, u"", false, false, {u"Work"}},
      {u"Work", u"WORK", false, true, {u"Work"}},
      {u"Work", u"Work", false, false, {u"Work"}},
      {u"Work", u"", false, false, {u"Work"}},
      {u"Work", u"Job", true, false, {u"Job"}},
      {nullptr, u"Home", true, false, {u"Job", u"Home"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    m_prompt.messages.clear();
    CFolderNameModel dialog(Folders(), m_prompt);
    if (c.oldName) dialog.SetFolderName(c.oldName);
    bool focus = false;
    EXPECT_EQ(dialog.OnOK(c.name, &focus), c.closes);
    EXPECT_EQ(focus, c.refused);
    if (c.refused) {
      EXPECT_EQ(m_prompt.messages, Names{platform::Format(LoadMainString(584), c.name)});
      EXPECT_EQ(m_prompt.types[0], UINT(PROMPT_ICON_ERROR));
    } else {
      EXPECT_TRUE(m_prompt.messages.empty());
    }
    EXPECT_EQ(Current(), c.after);
  }
}

TEST_F(FavoriteFoldersTest, DeletingAFolderTakesItsRecordsOutOfTheFavouritesForGood) {
  Create({u"工作", u"家人"});
  // Records 0, 1 and 2 are filed in folders 1, 2 and 0.
  Add(std::vector<Sms>{{u"100", u"R", u"a", 1000, 1}, {u"101", u"R", u"b", 2000, 2}, {u"102", u"R", u"c", 3000, 0}});
  CManageFavoriteModel manage(Folders(), m_prompt);
  EXPECT_EQ(manage.InitFavoriteTree(), (Names{u"工作", u"家人"}));
  // The root is no folder; No keeps the folder.
  EXPECT_FALSE(manage.OnDelete(u"短信收藏夹"));
  EXPECT_TRUE(m_prompt.messages.empty());
  m_prompt.answer = PROMPT_IDNO;
  EXPECT_FALSE(manage.OnDelete(u"工作"));
  EXPECT_EQ(m_prompt.messages, Names{u"是否删除\"工作\"收藏夹？"});
  EXPECT_EQ(m_prompt.types[0], UINT(PROMPT_YESNO | PROMPT_ICON_ERROR));
  EXPECT_FALSE(manage.FolderDeleted());
  m_prompt.answer = PROMPT_IDYES;
  EXPECT_TRUE(manage.OnDelete(u"工作"));
  EXPECT_TRUE(manage.FolderDeleted());
  EXPECT_EQ(manage.InitFavoriteTree(), Names{u"家人"});

  // Bound again from the files: the folder and the record's folder field stay gone.
  m_folders.reset();
  m_port.reset();
  m_doc.reset();
  CallServiceStorageUninitialize();
  m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, m_root / "helper/");
  ASSERT_EQ(m_doc->BindStorage(), S_OK);
  EXPECT_EQ(Current(), Names{u"家人"});
  // Record 0's folder field, 1 before the delete, reads -1, while records in the other folders
  // keep theirs.
  EXPECT_EQ(FolderOfRecord(0), -1);
  EXPECT_EQ(FolderOfRecord(1), 2);
  EXPECT_EQ(FolderOfRecord(2), 0);
}

}  // namespace
}  // namespace views_test
