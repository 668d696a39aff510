/*
 * Exercises the list rows of the XML smart store: adding, reading, writing, walking and removing
 * items found by a key below a container path, with nested lists reached through a parent path.
 * The fixture loads an empty setting document. Its helpers read back the whole XML, add a named
 * folder, read a member by key, and collect every key by calling GetFirstItem and then
 * GetNextItem. CAppendSetting adds rows that append an item by its key's own path. It can also
 * respell every keyed list path, so the indexed store can be compared with that reference form
 * step by step.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/settings/xml_smart_store.h"
#include "platform/base/convert.h"
#include "platform/xml/xml_document.h"
#include "platform/xml/xpath_variables.h"
#include "tests/common/settings/smart_store_test_document.h"
#include "tests/support/temp_root.h"

using namespace smart_store_test;

namespace {

class XmlSmartStoreItemsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_store = platform::ComPtr<CTestSetting>::Attach(new CTestSetting);
    ASSERT_EQ(m_store->LoadXml(u"<setting/>"), S_OK);
  }

  // The whole document comes back as one string, so the checks below depend on the exact element
  // order, attribute order and escaping it produces.
  std::u16string Xml() {
    std::u16string xml;
    EXPECT_EQ(m_store->GetXml(&xml), S_OK);
    return xml;
  }
  // Adds the item and then writes its name attribute; an ASSERT that fails here returns from this
  // helper only, and the test goes on.
  void AddFolder(LPCWSTR id, LPCWSTR name) {
    ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, id), S_OK);
    ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, id, name), S_OK);
  }
  // A failed read leaves the OutString without an array, so the text comes back empty; want is the
  // answer the call must give.
  std::u16string StringAt(DWORD id, LPCWSTR key, HRESULT want = S_OK, LPCWSTR parent = nullptr) {
    OutString out;
    EXPECT_EQ(m_store->GetStringAt(id, parent, key, out.Buffer(), out.Capacity()), want);
    return out.Text();
  }
  // Walks the list as a caller would; when the first call answers 0 the list is empty or absent,
  // and no key is collected.
  std::vector<std::u16string> Keys(DWORD id, LPCWSTR parent = nullptr) {
    std::vector<std::u16string> keys;
    OutString out;
    if (!m_store->GetFirstItem(id, parent, out.Buffer(), out.Capacity())) return keys;
    keys.push_back(out.Text());
    while (m_store->GetNextItem(out.Buffer(), out.Capacity())) keys.push_back(out.Text());
    return keys;
  }

  testing_support::TempRoot m_root;
  platform::ComPtr<CTestSetting> m_store;
};

TEST_F(XmlSmartStoreItemsTest, AddingAKeyTwiceGivesTwoItems) {
  // AddItem does not look for an existing key, so adding 1 twice gives two folder elements; the
  // shared and folders containers are made by the first add.
  EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, u"1"), 0);
  ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, u"1"), S_OK);
  EXPECT_EQ(m_store->Modified(), 1u);
  EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, u"1"), 1);
  EXPECT_EQ(m_store->HasItem(ID_FOLDER_NAME, nullptr, u"1"), 0);  // the member node is not there yet
  ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, u"1"), S_OK);
  EXPECT_EQ(Xml(), u"<setting><shared><folders><folder id=\"1\"/><folder id=\"1\"/></folders></shared></setting>");
  EXPECT_EQ(Keys(ID_FOLDERS), (std::vector<std::u16string>{u"1", u"1"}));

  // A null key, an id missing from the key table and a parent path that selects nothing are each
  // refused.
  EXPECT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_store->AddItem(ID_UNKNOWN, nullptr, u"1"), E_FAIL);
  EXPECT_EQ(m_store->AddItem(ID_FOLDERS, u"setting/none", u"1"), E_FAIL);
  EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->HasItem(ID_UNKNOWN, nullptr, u"1"), 0);
}

TEST_F(XmlSmartStoreItemsTest, MembersAreReadAndWrittenBelowTheirItem) {
  AddFolder(u"docs", u"Documents");
  AddFolder(u"pics", u"Pictures");
  // Once the name attribute exists, HasItem on the member row finds it, unlike the check made just
  // after the first AddItem above.
  EXPECT_EQ(m_store->HasItem(ID_FOLDER_NAME, nullptr, u"pics"), 1);
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"docs"), u"Documents");
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"pics"), u"Pictures");
  ASSERT_EQ(m_store->SetIntAt(ID_FOLDER_SIZE, nullptr, u"pics", -12), S_OK);
  // 4000000000 is above the INT range and goes in as plain decimal text through the unsigned
  // setter.
  ASSERT_EQ(m_store->SetUIntAt(ID_FOLDER_SIZE, nullptr, u"docs", 4000000000u), S_OK);
  // A null text writes an empty attribute, name="" in the XML below.
  ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, u"docs", nullptr), S_OK);
  // A double is written to the attribute as its text, 0.5 here.
  ASSERT_EQ(m_store->SetDoubleAt(ID_FOLDER_NAME, nullptr, u"pics", 0.5), S_OK);
  EXPECT_EQ(Xml(),
            u"<setting><shared><folders>"
            u"<folder id=\"docs\" name=\"\"><size>4000000000</size></folder>"
            u"<folder id=\"pics\" name=\"0.5\"><size>-12</size></folder>"
            u"</folders></shared></setting>");
  // An element takes text and integers only.
  EXPECT_EQ(m_store->SetDoubleAt(ID_FOLDER_SIZE, nullptr, u"pics", 0.5), E_FAIL);

  // A missing item is never created.
  m_store->ClearModified();
  const std::u16string before = Xml();
  // No item none exists, so the write fails and leaves both the XML and the modified flag as they
  // were.
  EXPECT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, u"none", u"x"), E_FAIL);
  EXPECT_EQ(Xml(), before);
  EXPECT_EQ(m_store->Modified(), 0u);
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"none", E_FAIL), u"");

  EXPECT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, nullptr, u"x"), E_INVALIDARG);
  EXPECT_EQ(m_store->SetStringAt(ID_EMAIL, nullptr, u"docs", u"x"), E_FAIL);  // not a list row
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, nullptr, E_INVALIDARG), u"");
  platform::ScopedVariant raw;
  // A null VARIANT pointer is refused.
  EXPECT_EQ(m_store->GetValueAt(ID_FOLDER_NAME, nullptr, u"docs", nullptr), E_INVALIDARG);
  ASSERT_EQ(m_store->GetValueAt(ID_FOLDER_SIZE, nullptr, u"pics", raw.Get()), S_OK);
  EXPECT_EQ(raw->vt, VT_BSTR);  // the raw text, not converted
}

// Each row holds a text and what the signed, unsigned and double reads answer for it. Leading
// whitespace and a sign are taken, and reading stops at the first character that does not belong,
// so 12abc gives 12 and 1.5 gives 1 to the integer reads. 2147483648 is above the INT range but
// fits UINT, a minus sign fails the unsigned read, and 1e400 gives 1 to the integer reads but is
// out of range for a double.
TEST_F(XmlSmartStoreItemsTest, MemberNumbersConvertOrFail) {
  struct Case {
    const char16_t* text;
    HRESULT intHr;
    INT intValue;
    HRESULT uintHr;
    UINT uintValue;
    HRESULT doubleHr;
    double doubleValue;
  };
  const Case cases[] = {
      {u"42", S_OK, 42, S_OK, 42, S_OK, 42},
      {u" \t-7", S_OK, -7, E_FAIL, 0, S_OK, -7},
      {u"+8", S_OK, 8, S_OK, 8, S_OK, 8},
      {u"12abc", S_OK, 12, S_OK, 12, S_OK, 12},
      {u"1.5", S_OK, 1, S_OK, 1, S_OK, 1.5},
      {u"2147483648", E_FAIL, 0, S_OK, 2147483648u, S_OK, 2147483648.0},
      {u"4294967296", E_FAIL, 0, E_FAIL, 0, S_OK, 4294967296.0},
      {u"-2147483648", S_OK, -2147483647 - 1, E_FAIL, 0, S_OK, -2147483648.0},
      {u"abc", E_FAIL, 0, E_FAIL, 0, E_FAIL, 0},
      {u"", E_FAIL, 0, E_FAIL, 0, E_FAIL, 0},
      {u"-", E_FAIL, 0, E_FAIL, 0, E_FAIL, 0},
      {u"1e400", S_OK, 1, S_OK, 1, E_FAIL, 0},
  };
  ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, u"f"), S_OK);
  for (const Case& c : cases) {
    // Each char16_t is narrowed to a char, which is enough for the ASCII case texts shown in
    // failure messages.
    const std::string text(c.text, c.text + platform::WStrLen(c.text));
    // Every case overwrites the name attribute of the single item f, and all three reads then
    // parse that text.
    ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, u"f", c.text), S_OK);
    INT i = 0;
    UINT u = 0;
    double d = 0;
    EXPECT_EQ(m_store->GetIntAt(ID_FOLDER_NAME, nullptr, u"f", &i), c.intHr) << text;
    if (c.intHr == S_OK) {
      EXPECT_EQ(i, c.intValue) << text;
    }
    EXPECT_EQ(m_store->GetUIntAt(ID_FOLDER_NAME, nullptr, u"f", &u), c.uintHr) << text;
    if (c.uintHr == S_OK) {
      EXPECT_EQ(u, c.uintValue) << text;
    }
    EXPECT_EQ(m_store->GetDoubleAt(ID_FOLDER_NAME, nullptr, u"f", &d), c.doubleHr) << text;
    if (c.doubleHr == S_OK) {
      EXPECT_DOUBLE_EQ(d, c.doubleValue) << text;
    }
  }
}

TEST_F(XmlSmartStoreItemsTest, MemberTimesAnswerOneForADate) {
  ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, u"f"), S_OK);
  // The fields are year, month, day of week, day, hour, minute, second and milliseconds, so this
  // is 2013-02-05 06:07:08.
  const SYSTEMTIME written = {2013, 2, 0, 5, 6, 7, 8, 0};
  ASSERT_EQ(m_store->SetTimeAt(ID_FOLDER_NAME, nullptr, u"f", &written), S_OK);
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"f"), u"2013-02-05 06:07:08");
  SYSTEMTIME t = {};
  // The time reads answer 1 for a date and 0 otherwise, not an HRESULT.
  EXPECT_EQ(m_store->GetTimeAt(ID_FOLDER_NAME, nullptr, u"f", &t), 1);
  EXPECT_EQ(t.wMinute, 7);
  // A date without a time reads as midnight, so wHour is 0.
  ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, u"f", u"2013-2-5"), S_OK);
  EXPECT_EQ(m_store->GetTimeAt(ID_FOLDER_NAME, nullptr, u"f", &t), 1);
  EXPECT_EQ(t.wHour, 0);
  // Month 13 is not a date; a missing item or a null SYSTEMTIME pointer also answers 0.
  ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, u"f", u"2013-13-5"), S_OK);
  EXPECT_EQ(m_store->GetTimeAt(ID_FOLDER_NAME, nullptr, u"f", &t), 0);
  EXPECT_EQ(m_store->GetTimeAt(ID_FOLDER_NAME, nullptr, u"missing", &t), 0);
  EXPECT_EQ(m_store->GetTimeAt(ID_FOLDER_NAME, nullptr, u"f", nullptr), 0);
}

TEST_F(XmlSmartStoreItemsTest, ItemsAreWalkedInDocumentOrder) {
  // No folders container exists yet, so the walk answers 0 at once.
  EXPECT_EQ(Keys(ID_FOLDERS), std::vector<std::u16string>{});
  OutString out;
  // Without a GetFirstItem there is no walk for GetNextItem to go on with.
  EXPECT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 0);

  AddFolder(u"a", u"A");
  // One item: the first is there, there is no next.
  ASSERT_EQ(m_store->GetFirstItem(ID_FOLDERS, nullptr, out.Buffer(), out.Capacity()), 1);
  EXPECT_EQ(out.Text(), u"a");
  EXPECT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 0);

  AddFolder(u"b", u"B");
  AddFolder(u"c", u"C");
  EXPECT_EQ(Keys(ID_FOLDERS), (std::vector<std::u16string>{u"a", u"b", u"c"}));

  // A capacity alone reports the next key's length without moving on.
  ASSERT_EQ(m_store->GetFirstItem(ID_FOLDERS, nullptr, out.Buffer(), out.Capacity()), 1);
  DWORD length = 0;
  // With a null array and a capacity pointer, GetNextItem reports the next key's length, 1 for b,
  // and the call after it still hands out b.
  EXPECT_EQ(m_store->GetNextItem(nullptr, &length), 1);
  EXPECT_EQ(length, 1u);
  ASSERT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 1);
  EXPECT_EQ(out.Text(), u"b");
  // A call with neither pointer answers 0 and neither moves nor ends the walk, as the call handing
  // out c below shows.
  EXPECT_EQ(m_store->GetNextItem(nullptr, nullptr), 0);

  // A change between calls is seen by the next call.
  ASSERT_EQ(m_store->AddItem(ID_FOLDERS, nullptr, u"d"), S_OK);
  ASSERT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 1);
  EXPECT_EQ(out.Text(), u"c");
  ASSERT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 1);
  EXPECT_EQ(out.Text(), u"d");
  EXPECT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 0);

  // A failed start ends the walk that was going on.
  ASSERT_EQ(m_store->GetFirstItem(ID_FOLDERS, nullptr, out.Buffer(), out.Capacity()), 1);
  // phones has no container, so this GetFirstItem answers 0, and the folders walk started just
  // above cannot go on.
  EXPECT_EQ(m_store->GetFirstItem(ID_PHONES, nullptr, out.Buffer(), out.Capacity()), 0);
  EXPECT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 0);
  // Null pointers and an unknown id also answer 0.
  EXPECT_EQ(m_store->GetFirstItem(ID_FOLDERS, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->GetFirstItem(ID_UNKNOWN, nullptr, out.Buffer(), out.Capacity()), 0);
}

TEST_F(XmlSmartStoreItemsTest, ManyItemsAreWalkedOnceInOrderWithKeyedReadsBetween) {
  constexpr int kItems = 3000;
  // 3000 folders, each with id i, name "name i" and a size of 7 times i (i = 3 gives 21), then a
  // second folder with id 7 after them all.
  std::string xml = "<setting><shared><folders>";
  for (int i = 0; i < kItems; ++i) {
    const std::string n = std::to_string(i);
    xml += "<folder id=\"" + n + "\" name=\"name " + n + "\"><size>" + std::to_string(i * 7) + "</size></folder>";
  }
  // A second item of a key: the walk gives both, a keyed read the first.
  xml += "<folder id=\"7\" name=\"second 7\"/></folders></shared></setting>";
  ASSERT_EQ(m_store->LoadXml(platform::Utf8ToUtf16(xml).c_str()), S_OK);

  std::vector<std::u16string> keys, names, sizes;
  OutString key;
  // Between steps of the walk, each key is read twice by key and a missing key once, and none of
  // these reads moves the walk.
  for (BOOL more = m_store->GetFirstItem(ID_FOLDERS, nullptr, key.Buffer(), key.Capacity()); more;
       more = m_store->GetNextItem(key.Buffer(), key.Capacity())) {
    keys.push_back(key.Text());
    names.push_back(StringAt(ID_FOLDER_NAME, key.Text().c_str()));
    sizes.push_back(StringAt(ID_FOLDER_SIZE, key.Text().c_str()));
    StringAt(ID_FOLDER_NAME, u"none", E_FAIL);
  }
  // The repeated 7 makes 3001 keys in all.
  ASSERT_EQ(keys.size(), size_t(kItems + 1));
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(keys[i], platform::Utf8ToUtf16(std::to_string(i))) << i;
    ASSERT_EQ(names[i], platform::Utf8ToUtf16("name " + std::to_string(i))) << i;
    ASSERT_EQ(sizes[i], platform::Utf8ToUtf16(std::to_string(i * 7))) << i;
  }
  // The last key handed out is the second 7, yet a read by key 7 gives the first item's name: name
  // 7, not second 7.
  EXPECT_EQ(keys.back(), u"7");
  EXPECT_EQ(names.back(), u"name 7");
}

TEST_F(XmlSmartStoreItemsTest, ChangesDuringAWalkAreSeenByTheNextCall) {
  // Each walk has read "a" and "b", and each item has been read by key, before the change;
  // the walk then goes on at its third position in the list as it is after the change.
  const struct {
    const char* row;
    std::function<void(CTestSetting&)> change;
    std::vector<std::u16string> rest;
    const char16_t* gone;  // a key no longer read
    HRESULT cHr;           // reading the name of "c" after the change
    const char16_t* cName;
  } cases[] = {
      {"no change", [](CTestSetting&) {}, {u"c", u"d"}, nullptr, S_OK, u"c"},
      {"the current item removed", [](CTestSetting& s) { s.RemoveItem(ID_FOLDERS, nullptr, u"b"); }, {u"d"}, u"b",
       S_OK, u"c"},
      {"an earlier item removed", [](CTestSetting& s) { s.RemoveItem(ID_FOLDERS, nullptr, u"a"); }, {u"d"}, u"a",
       S_OK, u"c"},
      {"the next item removed", [](CTestSetting& s) { s.RemoveItem(ID_FOLDERS, nullptr, u"c"); }, {u"d"}, u"c",
       E_FAIL, u""},
      {"every item removed",
       [](CTestSetting& s) {
         for (const char16_t* k : {u"a", u"b", u"c", u"d"}) s.RemoveItem(ID_FOLDERS, nullptr, k);
       },
       {}, u"d", E_FAIL, u""},
      {"an item added", [](CTestSetting& s) { s.AddItem(ID_FOLDERS, nullptr, u"e"); }, {u"c", u"d", u"e"}, nullptr,
       S_OK, u"c"},
      {"a member written", [](CTestSetting& s) { s.SetStringAt(ID_FOLDER_NAME, nullptr, u"c", u"C2"); }, {u"c", u"d"},
       nullptr, S_OK, u"C2"},
      {"a key rewritten", [](CTestSetting& s) { s.SetStringAt(ID_FOLDER_ID, nullptr, u"c", u"c2"); }, {u"c2", u"d"},
       u"c", E_FAIL, u""},
      {"another document loaded",
       [](CTestSetting& s) {
         s.LoadXml(u"<setting><shared><folders><folder id=\"x\"/><folder id=\"y\"/><folder id=\"z\" name=\"Z\"/>"
                   u"</folders></shared></setting>");
       },
       {u"z"}, u"a", E_FAIL, u""},
      {"the document closed", [](CTestSetting& s) { s.Close(); }, {}, nullptr, E_UNEXPECTED, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Each case starts from a fresh document holding a, b, c and d, each named after its key, so
    // no change carries into the next case.
    ASSERT_EQ(m_store->LoadXml(u"<setting/>"), S_OK);
    for (const char16_t* k : {u"a", u"b", u"c", u"d"}) AddFolder(k, k);
    OutString out;
    ASSERT_EQ(m_store->GetFirstItem(ID_FOLDERS, nullptr, out.Buffer(), out.Capacity()), 1);
    ASSERT_EQ(m_store->GetNextItem(out.Buffer(), out.Capacity()), 1);
    ASSERT_EQ(out.Text(), u"b");
    // All four keys are read before the change, so anything built for keyed reads already exists
    // when the change is made.
    for (const char16_t* k : {u"a", u"b", u"c", u"d"}) EXPECT_EQ(StringAt(ID_FOLDER_NAME, k), k);

    c.change(*m_store);
    // A key that the change took away must fail, not answer from what was read before.
    if (c.gone) StringAt(ID_FOLDER_NAME, c.gone, E_FAIL);
    EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"c", c.cHr), c.cName);
    std::vector<std::u16string> rest;
    while (m_store->GetNextItem(out.Buffer(), out.Capacity())) rest.push_back(out.Text());
    EXPECT_EQ(rest, c.rest);
  }
}

TEST_F(XmlSmartStoreItemsTest, KeyedReadsAnswerAsTheListPathDoes) {
  // Read three times each, alternating, so that any table kept of a list is used.
  ASSERT_EQ(m_store->LoadXml(
                u"<setting><shared><folders>"
                u"<folder id=\"&#xFFFD;\" name=\"replacement\"/><folder id=\"&#xD800;\" name=\"bytes\"/>"
                u"<folder id=\"\xD83D\xDE00\" name=\"pair\"/><folder id=\"\" name=\"empty\"/>"
                u"<folder id=\"Case\" name=\"upper\"/>"
                u"</folders></shared>"
                u"<phones><phone><did>1</did><phone_number>one</phone_number></phone>"
                u"<phone><did>2</did><phone_number>two</phone_number></phone></phones>"
                u"<favorites><favorite id=\"1\"><folders><folder id=\"f\" name=\"in one\"/></folders></favorite>"
                u"<favorite id=\"2\"><folders><folder id=\"f\" name=\"in two\"/></folders></favorite></favorites>"
                u"</setting>"),
            S_OK);
  // Keyed reads compare keys exactly: case counts, an empty key matches an empty id, a key element
  // such as did works like a key attribute, and the parent path decides which favourite's folder f
  // is read.
  const struct {
    DWORD id;
    const char16_t* parent;
    const char16_t* key;
    HRESULT hr;
    const char16_t* text;
  } reads[] = {
      {ID_FOLDER_NAME, nullptr, u"\xFFFD", S_OK, u"replacement"},
      // A lone surrogate goes to UTF-8 as U+FFFD; the bytes the reference stood for match no key.
      {ID_FOLDER_NAME, nullptr, u"\xD800", S_OK, u"replacement"},
      {ID_FOLDER_NAME, nullptr, u"\xD83D\xDE00", S_OK, u"pair"},
      {ID_FOLDER_NAME, nullptr, u"", S_OK, u"empty"},
      {ID_FOLDER_NAME, nullptr, u"case", E_FAIL, u""},
      {ID_FOLDER_NAME, nullptr, u"Case", S_OK, u"upper"},
      {ID_PHONE_NUMBER, nullptr, u"2", S_OK, u"two"},
      {ID_PHONE_NUMBER, nullptr, u"3", E_FAIL, u""},
      {ID_FAVORITE_FOLDER_NAME, u"setting/favorites/favorite[@id=\"1\"]", u"f", S_OK, u"in one"},
      {ID_FAVORITE_FOLDER_NAME, u"setting/favorites/favorite[@id=\"2\"]", u"f", S_OK, u"in two"},
      {ID_FAVORITE_FOLDER_NAME, u"setting/favorites/favorite[@id=\"3\"]", u"f", E_FAIL, u""},
  };
  // Each round reads the whole table again, alternating rows, so the second and third reads of the
  // same list are checked too.
  for (int round = 0; round < 3; ++round) {
    for (const auto& r : reads) {
      EXPECT_EQ(StringAt(r.id, r.key, r.hr, r.parent), r.text) << round << " " << (&r - reads);
    }
  }
}

TEST_F(XmlSmartStoreItemsTest, RemovalComparesTheWholeKeyWithoutCase) {
  AddFolder(u"Docs", u"first");
  AddFolder(u"docs", u"second");
  AddFolder(u"Docs2", u"third");
  m_store->ClearModified();
  // The prefix Doc and the longer Docs22 match no whole key, so nothing is removed and the
  // modified flag stays clear.
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"Doc"), 0);
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"Docs22"), 0);
  EXPECT_EQ(m_store->Modified(), 0u);
  // DOCS matches both Docs and docs without case, but only the first match, Docs, is removed, and
  // the call answers 1.
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"DOCS"), 1);
  EXPECT_EQ(m_store->Modified(), 1u);
  EXPECT_EQ(Keys(ID_FOLDERS), (std::vector<std::u16string>{u"docs", u"Docs2"}));
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"docs"), u"second");
  // dOcS now matches docs, the one left; after that no docs remains, so the next removal answers
  // 0.
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"dOcS"), 1);
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"docs"), 0);
  EXPECT_EQ(Keys(ID_FOLDERS), (std::vector<std::u16string>{u"Docs2"}));
  // A null key and an unknown id remove nothing.
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, nullptr), 0);
  EXPECT_EQ(m_store->RemoveItem(ID_UNKNOWN, nullptr, u"Docs2"), 0);
}

TEST_F(XmlSmartStoreItemsTest, RemovalStopsAtAnItemWithoutItsKey) {
  ASSERT_EQ(m_store->LoadXml(u"<setting><shared><folders><folder id=\"a\"/><folder/><folder id=\"b\"/>"
                             u"</folders></shared></setting>"),
            S_OK);
  // The folder without an id stands between a and b, so b beyond it is not removed and the call
  // answers 0, while A before it is removed without case.
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"b"), 0);
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, u"A"), 1);
}

TEST_F(XmlSmartStoreItemsTest, ItemsThatAreTheirOwnKey) {
  // With the list path tag the element text is the key itself, so each AddItem appends a tag
  // holding the key.
  ASSERT_EQ(m_store->AddItem(ID_TAGS, nullptr, u"red"), S_OK);
  ASSERT_EQ(m_store->AddItem(ID_TAGS, nullptr, u"Blue"), S_OK);
  EXPECT_EQ(Xml(), u"<setting><tags><tag>red</tag><tag>Blue</tag></tags></setting>");
  // HasItem compares with case, so blue is not found, while RemoveItem compares without case, so
  // BLUE removes Blue.
  EXPECT_EQ(m_store->HasItem(ID_TAGS, nullptr, u"Blue"), 1);
  EXPECT_EQ(m_store->HasItem(ID_TAGS, nullptr, u"blue"), 0);
  EXPECT_EQ(m_store->RemoveItem(ID_TAGS, nullptr, u"BLUE"), 1);
  EXPECT_EQ(Keys(ID_TAGS), std::vector<std::u16string>{u"red"});

  // Keys kept as element text.
  ASSERT_EQ(m_store->AddItem(ID_PHONES, nullptr, u"860001"), S_OK);
  EXPECT_EQ(m_store->HasItem(ID_PHONES, nullptr, u"860001"), 1);
  ASSERT_EQ(m_store->SetStringAt(ID_PHONE_NUMBER, nullptr, u"860001", u"+86 10 1234"), S_OK);
  EXPECT_EQ(StringAt(ID_PHONE_NUMBER, u"860001"), u"+86 10 1234");
  EXPECT_EQ(Xml(),
            u"<setting><tags><tag>red</tag></tags><phones><phone><did>860001</did>"
            u"<phone_number>+86 10 1234</phone_number></phone></phones></setting>");
}

TEST_F(XmlSmartStoreItemsTest, AKeyWithQuotesSelectsOnlyItsOwnItem) {
  // The keys hold single and double quotes, a closing bracket, a pipe and slashes, all characters
  // with meaning inside an XPath predicate.
  const char16_t* const keys[] = {u"it's", u"say \"x\"", u"both '\"", u"\" or \"1\"=\"1", u"a\"]|//*[@id=\"b"};
  AddFolder(u"a", u"A");
  AddFolder(u"b", u"B");
  for (const char16_t* key : keys) {
    const std::string text(key, key + platform::WStrLen(key));
    // Before the quoted item is added, no call with its key may reach a or b: nothing is found,
    // read, written or removed.
    EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, key), 0) << text;
    EXPECT_EQ(m_store->HasItem(ID_FOLDER_NAME, nullptr, key), 0) << text;
    EXPECT_EQ(StringAt(ID_FOLDER_NAME, key, E_FAIL), u"") << text;
    EXPECT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, key, u"changed"), E_FAIL) << text;
    EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, key), 0) << text;

    AddFolder(key, u"quoted");
    EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, key), 1) << text;
    EXPECT_EQ(StringAt(ID_FOLDER_NAME, key), u"quoted") << text;
    ASSERT_EQ(m_store->SetStringAt(ID_FOLDER_NAME, nullptr, key, u"mine"), S_OK) << text;
    // Writing the quoted key's member leaves a and b with their own names.
    EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"a"), u"A") << text;
    EXPECT_EQ(StringAt(ID_FOLDER_NAME, u"b"), u"B") << text;

    // The path handed out selects the same item when it is given back as a parent.
    OutString path;
    // The item path is run in a separate document loaded from the current XML, and it must select
    // exactly one name attribute, the one just written.
    ASSERT_EQ(m_store->GetItemPath(ID_FOLDER_NAME, nullptr, key, path.Buffer(), path.Capacity()), S_OK);
    platform::XmlDocument check;
    std::u16string xml = Xml();
    ASSERT_EQ(check.LoadXml(xml), S_OK);
    platform::XmlNodeList found;
    ASSERT_EQ(check.SelectNodes(path.Text() + u"/@name", &found), S_OK) << text;
    ASSERT_EQ(found.Length(), 1u) << text;
    EXPECT_EQ(found.Item(0).Text(), u"mine");

    // Removing the quoted item leaves a and b, in order.
    EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, key), 1) << text;
    EXPECT_EQ(Keys(ID_FOLDERS), (std::vector<std::u16string>{u"a", u"b"})) << text;
  }
}

TEST_F(XmlSmartStoreItemsTest, ItemPathsNestLists) {
  OutString path;
  // Without a parent the path is not checked.
  ASSERT_EQ(m_store->GetItemPath(ID_FAVORITE_NAME, nullptr, u"7", path.Buffer(), path.Capacity()), S_OK);
  EXPECT_EQ(path.Text(), u"setting/favorites/favorite[@id=\"7\"]");
  // A null key leaves %s in the path, as written in the key table.
  ASSERT_EQ(m_store->GetItemPath(ID_FAVORITE_NAME, nullptr, nullptr, path.Buffer(), path.Capacity()), S_OK);
  EXPECT_EQ(path.Text(), u"setting/favorites/favorite[@id=\"%s\"]");
  // For the container row the answer is its own container path, with no key put in.
  ASSERT_EQ(m_store->GetItemPath(ID_FAVORITES, nullptr, u"7", path.Buffer(), path.Capacity()), S_OK);
  EXPECT_EQ(path.Text(), u"setting/favorites");
  // The email row has no list path, so there is no item path to give.
  EXPECT_EQ(m_store->GetItemPath(ID_EMAIL, nullptr, u"7", path.Buffer(), path.Capacity()), E_FAIL);
  // Without an array and a capacity there is nowhere to put the path.
  EXPECT_EQ(m_store->GetItemPath(ID_FAVORITE_NAME, nullptr, u"7", nullptr, nullptr), E_INVALIDARG);
  // With a parent it must exist.
  EXPECT_EQ(m_store->GetItemPath(ID_FAVORITE_FOLDER_NAME, u"setting/favorites/favorite[@id=\"7\"]", u"x",
                                 path.Buffer(), path.Capacity()),
            E_FAIL);

  ASSERT_EQ(m_store->AddItem(ID_FAVORITES, nullptr, u"7"), S_OK);
  ASSERT_EQ(m_store->SetStringAt(ID_FAVORITE_NAME, nullptr, u"7", u"Work"), S_OK);
  OutString favorite;
  ASSERT_EQ(m_store->GetItemPath(ID_FAVORITE_NAME, nullptr, u"7", favorite.Buffer(), favorite.Capacity()), S_OK);
  const std::u16string parent = favorite.Text();
  // The favourite's item path serves as the parent: the nested row's relative path folders is
  // taken below it, so the folders container is made inside favourite 7.
  ASSERT_EQ(m_store->AddItem(ID_FAVORITE_FOLDERS, parent.c_str(), u"f1"), S_OK);
  ASSERT_EQ(m_store->AddItem(ID_FAVORITE_FOLDERS, parent.c_str(), u"f2"), S_OK);
  ASSERT_EQ(m_store->SetStringAt(ID_FAVORITE_FOLDER_NAME, parent.c_str(), u"f2", u"Second"), S_OK);
  EXPECT_EQ(Keys(ID_FAVORITE_FOLDERS, parent.c_str()), (std::vector<std::u16string>{u"f1", u"f2"}));
  EXPECT_EQ(StringAt(ID_FAVORITE_FOLDER_NAME, u"f2", S_OK, parent.c_str()), u"Second");
  ASSERT_EQ(m_store->GetItemPath(ID_FAVORITE_FOLDER_NAME, parent.c_str(), u"f2", path.Buffer(), path.Capacity()),
            S_OK);
  EXPECT_EQ(path.Text(), parent + u"/folders/folder[@id=\"f2\"]");
  EXPECT_EQ(Xml(),
            u"<setting><favorites><favorite id=\"7\" name=\"Work\"><folders><folder id=\"f1\"/>"
            u"<folder id=\"f2\" name=\"Second\"/></folders></favorite></favorites></setting>");
  // The nested removal matches F1 to f1 without case, as at the top level.
  EXPECT_EQ(m_store->RemoveItem(ID_FAVORITE_FOLDERS, parent.c_str(), u"F1"), 1);
  EXPECT_EQ(Keys(ID_FAVORITE_FOLDERS, parent.c_str()), std::vector<std::u16string>{u"f2"});
}

TEST_F(XmlSmartStoreItemsTest, LongKeysAndPathsAreNotCut) {
  const std::u16string key(1000, u'k');
  AddFolder(key.c_str(), u"long");
  EXPECT_EQ(m_store->HasItem(ID_FOLDERS, nullptr, key.c_str()), 1);
  EXPECT_EQ(StringAt(ID_FOLDER_NAME, key.c_str()), u"long");
  OutString path;
  ASSERT_EQ(m_store->GetItemPath(ID_FOLDER_NAME, nullptr, key.c_str(), path.Buffer(), path.Capacity()), S_OK);
  // The path with an empty key is 37 characters long, so with the key it must be 1037, every
  // character of the key kept.
  EXPECT_EQ(path.Text().size(), std::u16string(u"setting/shared/folders/folder[@id=\"\"]").size() + key.size());
  // The long item path in turn serves as the parent for the nested folders list.
  ASSERT_EQ(m_store->AddItem(ID_FAVORITE_FOLDERS, path.Text().c_str(), key.c_str()), S_OK);
  EXPECT_EQ(Keys(ID_FAVORITE_FOLDERS, path.Text().c_str()), std::vector<std::u16string>{key});
  EXPECT_EQ(m_store->RemoveItem(ID_FOLDERS, nullptr, key.c_str()), 1);
}

// The test rows and rows that append a folder by its key's own path, from the document or
// from a `shared` element, one that writes the text of a `shared` element's folders, and
// a folder's member element `note`.
// The reference form writes each list path's key predicate spaced out ("[@id = ...]"): it
// selects the same items, but the store's index never takes it, so every keyed read and
// write runs the path.
enum : DWORD {
  ID_FOLDER_APPEND = 0x20030,
  ID_SHARED_FOLDER_APPEND = 0x20031,
  ID_SHARED_APPEND = 0x20032,
  ID_SHARED_FOLDERS_TEXT = 0x20033,
  ID_FOLDER_NOTE = 0x20034,
};

class CAppendSetting : public CTestSetting {
 public:
  // Copies the test rows and adds the five rows above; with byPath set, the keyed list paths are
  // then respelled into the spaced form.
  explicit CAppendSetting(bool byPath) {
    m_rows.assign(std::begin(kKeys), std::end(kKeys));
    m_rows.push_back({ID_FOLDER_APPEND, nullptr, u"setting/shared/folders/folder/@id", 0, VT_BSTR});
    m_rows.push_back({ID_SHARED_FOLDER_APPEND, nullptr, u"folders/folder/@id", 0, VT_BSTR});
    m_rows.push_back({ID_SHARED_APPEND, nullptr, u"setting/shared/@k", 0, VT_BSTR});
    m_rows.push_back({ID_SHARED_FOLDERS_TEXT, u"setting/shared[@k=\"%s\"]", u"folders", 0, VT_BSTR});
    m_rows.push_back({ID_FOLDER_NOTE, u"setting/shared/folders/folder[@id=\"%s\"]", u"note", 0, VT_BSTR});
    if (!byPath) return;
    // Reserving first keeps m_paths from reallocating while it grows, so the c_str pointers
    // already stored in earlier rows stay valid.
    m_paths.reserve(m_rows.size());
    for (SMART_STORE_KEY& row : m_rows) {
      if (!row.pwszListPath) continue;
      std::u16string path = row.pwszListPath;
      // Container rows, and rows without this key predicate, are left as they are;
      // folder[@id="%s"] becomes folder[@id = "%s"].
      const size_t equals = path.find(u"=\"%s\"]");
      if (equals == std::u16string::npos) continue;
      // Only the equals sign is replaced, by " = ", so the quoted %s after it is kept.
      path.replace(equals, 1, u" = ");
      row.pwszListPath = m_paths.emplace_back(std::move(path)).c_str();
    }
  }
  // The table handed out points into m_rows, so m_rows must not change after construction.
  DWORD GetKeyTable(const SMART_STORE_KEY** rows) override {
    *rows = m_rows.data();
    return static_cast<DWORD>(m_rows.size());
  }
  // Gives direct access to the document, so that a change can be made without any call on the
  // store.
  platform::XmlDocument& Document() { return m_doc; }

 private:
  std::vector<SMART_STORE_KEY> m_rows;
  std::vector<std::u16string> m_paths;
};

TEST(XmlSmartStoreItemIndex, KeyedReadsAndWritesFollowChangesAsTheListPathDoes) {
  // Each step runs on the store and on its reference form; after each, both hold the same
  // XML and answer every keyed read alike.
  using Step = std::function<void(CAppendSetting&)>;
  auto setName = [](CAppendSetting& s, LPCWSTR key, LPCWSTR name) {
    ASSERT_EQ(s.SetStringAt(ID_FOLDER_NAME, nullptr, key, name), S_OK);
  };
  const struct {
    const char* row;
    Step change;
  } steps[] = {
      {"nothing yet", [](CAppendSetting&) {}},
      {"the container made with the first item",
       [&](CAppendSetting& s) {
         ASSERT_EQ(s.AddItem(ID_FOLDERS, nullptr, u"a"), S_OK);
         setName(s, u"a", u"a1");
         ASSERT_EQ(s.AddItem(ID_FOLDERS, nullptr, u"b"), S_OK);
         setName(s, u"b", u"b1");
       }},
      {"an item appended by its key's path",
       [&](CAppendSetting& s) {
         ASSERT_EQ(s.AppendValue(ID_FOLDER_APPEND, nullptr, u"c"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_NOTE, nullptr, u"c", u"c1"), S_OK);
       }},
      {"a key repeated: the first item is written",
       [&](CAppendSetting& s) {
         // Appending key a again makes a second folder a; the member writes that follow go to the
         // first a, which already has a name.
         ASSERT_EQ(s.AppendValue(ID_FOLDER_APPEND, nullptr, u"a"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"a", u"10"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_NOTE, nullptr, u"a", u"a2"), S_OK);
       }},
      {"an item appended from another context",
       [&](CAppendSetting& s) {
         // With setting/shared as the parent, the relative key path folders/folder/@id appends
         // below it, and the top-level member rows then find d there.
         ASSERT_EQ(s.AppendValue(ID_SHARED_FOLDER_APPEND, u"setting/shared", u"d"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"d", u"4"), S_OK);
       }},
      {"a member's text replaced",
       [](CAppendSetting& s) { ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"a", u"11"), S_OK); }},
      {"a later container with its items appended",
       [&](CAppendSetting& s) {
         // ID_SHARED_APPEND appends a second shared element with k="2", which the next call
         // addresses as setting/shared[2].
         ASSERT_EQ(s.AppendValue(ID_SHARED_APPEND, nullptr, u"2"), S_OK);
         ASSERT_EQ(s.AppendValue(ID_SHARED_FOLDER_APPEND, u"setting/shared[2]", u"x"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"x", u"late"), S_OK);
       }},
      {"an item appended ahead of a later one of its key",
       [&](CAppendSetting& s) {
         // This x goes into the first shared's folders, ahead in document order of the x in
         // shared[2], so keyed reads and writes of x must now reach the new one.
         ASSERT_EQ(s.AddItem(ID_FOLDERS, nullptr, u"x"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"x", u"early"), S_OK);
       }},
      {"the first of a repeated key removed",
       [](CAppendSetting& s) { ASSERT_EQ(s.RemoveItem(ID_FOLDERS, nullptr, u"a"), 1); }},
      {"a key rewritten to a later item's",
       [](CAppendSetting& s) { ASSERT_EQ(s.SetStringAt(ID_FOLDER_ID, nullptr, u"b", u"c"), S_OK); }},
      {"an item appended through another handle on the document",
       [](CAppendSetting& s) {
         platform::XmlNode folders, folder;
         ASSERT_EQ(s.Document().SelectSingleNode(u"setting/shared[2]/folders", &folders), S_OK);
         ASSERT_EQ(folders.AppendElement(u"folder", &folder), S_OK);
         ASSERT_EQ(folder.SetAttribute(u"id", u"y"), S_OK);
         ASSERT_EQ(folder.SetAttribute(u"name", u"y1"), S_OK);
       }},
      {"a container's items replaced by its text",
       [](CAppendSetting& s) { ASSERT_EQ(s.SetStringAt(ID_SHARED_FOLDERS_TEXT, nullptr, u"1", u"none"), S_OK); }},
      {"an item appended to the emptied container, ahead of a later one of its key",
       [&](CAppendSetting& s) {
         // y goes into the emptied first container, ahead of the y added through Document() in
         // shared[2].
         ASSERT_EQ(s.AppendValue(ID_SHARED_FOLDER_APPEND, u"setting/shared[1]", u"y"), S_OK);
         ASSERT_EQ(s.SetStringAt(ID_FOLDER_SIZE, nullptr, u"y", u"early"), S_OK);
       }},
      {"another document loaded",
       [](CAppendSetting& s) {
         ASSERT_EQ(s.LoadXml(u"<setting><shared><folders><folder id=\"a\" name=\"new\"/></folders></shared></setting>"),
                   S_OK);
       }},
  };
  // The store keeps the key predicates as written, while the reference uses the spaced form.
  auto store = platform::ComPtr<CAppendSetting>::Attach(new CAppendSetting(false));
  auto reference = platform::ComPtr<CAppendSetting>::Attach(new CAppendSetting(true));
  // Both start with one shared element keyed 1 and no folders container yet.
  for (CAppendSetting* s : {store.Get(), reference.Get()})
    ASSERT_EQ(s->LoadXml(u"<setting><shared k=\"1\"/></setting>"), S_OK);
  for (const auto& step : steps) {
    SCOPED_TRACE(step.row);
    step.change(*store);
    step.change(*reference);
    std::u16string xml, referenceXml;
    ASSERT_EQ(store->GetXml(&xml), S_OK);
    ASSERT_EQ(reference->GetXml(&referenceXml), S_OK);
    ASSERT_EQ(xml, referenceXml);
    // Three rounds, so that a table made of a list after the change is used too.
    for (int round = 0; round < 3; ++round) {
      // none is a key that no step adds, so it must fail alike in both.
      for (const char16_t* key : {u"a", u"b", u"c", u"d", u"x", u"y", u"none"}) {
        for (const DWORD id : {DWORD(ID_FOLDER_NAME), DWORD(ID_FOLDER_SIZE), DWORD(ID_FOLDER_NOTE)}) {
          OutString got, want;
          const HRESULT hr = store->GetStringAt(id, nullptr, key, got.Buffer(), got.Capacity());
          EXPECT_EQ(hr, reference->GetStringAt(id, nullptr, key, want.Buffer(), want.Capacity()));
          EXPECT_EQ(got.Text(), want.Text()) << round << " " << platform::Utf16ToUtf8(key) << " " << id;
        }
      }
    }
  }
}

TEST(XmlSmartStoreItemIndex, RepeatedKeysWriteTheFirstItem) {
  // The shape of an offer built by appending each file and setting its members by key.
  auto store = platform::ComPtr<CAppendSetting>::Attach(new CAppendSetting(false));
  ASSERT_EQ(store->LoadXml(u"<setting><shared><folders/></shared></setting>"), S_OK);
  const struct {
    const char16_t *id, *note, *size;
  } files[] = {{u"1", u"a", u"5"}, {u"2", u"b", u"6"}, {u"1", u"c", u"7"}, {u"3", u"d", u"8"}, {u"2", u"e", u"9"}};
  // Files 1, 2, 1, 3, 2 are appended in turn and their members written by key, so a repeated key's
  // members go to its first item: the first 1 ends with note c and size 7 from the third file, and
  // the second 1 and second 2 stay empty.
  for (const auto& f : files) {
    ASSERT_EQ(store->AppendValue(ID_FOLDER_APPEND, nullptr, f.id), S_OK);
    ASSERT_EQ(store->SetStringAt(ID_FOLDER_NOTE, nullptr, f.id, f.note), S_OK);
    ASSERT_EQ(store->SetStringAt(ID_FOLDER_SIZE, nullptr, f.id, f.size), S_OK);
  }
  std::u16string xml;
  ASSERT_EQ(store->GetXml(&xml), S_OK);
  EXPECT_EQ(
      xml,
      u"<setting><shared><folders>"
      u"<folder id=\"1\"><note>c</note><size>7</size></folder><folder id=\"2\"><note>e</note><size>9</size></folder>"
      u"<folder id=\"1\"/><folder id=\"3\"><note>d</note><size>8</size></folder><folder id=\"2\"/>"
      u"</folders></shared></setting>");
}

}  // namespace

TEST_F(XmlSmartStoreItemsTest, AppendValueAlwaysAddsALastElement) {
  // An attribute path appends its element and sets the attribute; an element path appends
  // the element with the text; missing parents are made once.
  ASSERT_EQ(m_store->AppendValue(ID_DOWNLOAD, nullptr, u"/a"), S_OK);
  // Each call appends a download element of its own rather than setting the path of the existing
  // one.
  ASSERT_EQ(m_store->AppendValue(ID_DOWNLOAD, nullptr, u"/b"), S_OK);
  ASSERT_EQ(m_store->AppendValue(ID_EMAIL, nullptr, u"x@y"), S_OK);
  // The text is escaped when written, so <&> appears as &lt;&amp;&gt;.
  ASSERT_EQ(m_store->AppendValue(ID_EMAIL, nullptr, u"<&>"), S_OK);
  EXPECT_EQ(Xml(),
            u"<setting><shared><download path=\"/a\"/><download path=\"/b\"/></shared>"
            u"<account><email>x@y</email><email>&lt;&amp;&gt;</email></account></setting>");
  EXPECT_TRUE(m_store->IsChanged());
  // A null text gives E_INVALIDARG, and an id missing from the key table gives E_FAIL.
  EXPECT_EQ(m_store->AppendValue(ID_EMAIL, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_store->AppendValue(ID_UNKNOWN, nullptr, u"x"), E_FAIL);

  OutString path;
  // GetStringAtPath hands out the member row's item path with k in place of %s.
  EXPECT_EQ(m_store->GetStringAtPath(ID_FOLDER_NAME, nullptr, u"k", path.Buffer(), path.Capacity()), S_OK);
  EXPECT_EQ(path.Text(), u"setting/shared/folders/folder[@id=\"k\"]");
}
