/*
 * Checks that CLocalSmartStore passes every read and write on to the store given to Attach, and
 * hands texts back as that store would. The fixture loads fixed XML into a CTestSetting and
 * attaches it. The tests then compare the forwarding store's answers with the document's own over
 * a range of array capacities the caller brings. Before any Attach, every call answers at once
 * with 0 or E_UNEXPECTED. CCountingStore counts GetString calls and can hand back an array of its
 * own, to show how such arrays are treated.
 */
#include "common/settings/local_smart_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/common/settings/smart_store_test_document.h"

using namespace smart_store_test;

namespace {

platform::ComPtr<CLocalSmartStore> NewLocal() {
  return platform::ComPtr<CLocalSmartStore>::Attach(new CLocalSmartStore);
}

class LocalSmartStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_document = platform::ComPtr<CTestSetting>::Attach(new CTestSetting);
    // The document holds one of each row shape the reads need: text, unsigned, signed and double
    // elements, an empty download path attribute, and two folders, the second with an empty name.
    ASSERT_EQ(m_document->LoadXml(u"<setting><account><email>a@b.cn</email><port>7</port><offset>-3</offset>"
                                  u"<ratio>2.5</ratio></account><shared><download path=\"\"/><folders>"
                                  u"<folder id=\"1\" name=\"Docs\"/><folder id=\"22\" name=\"\"/></folders>"
                                  u"</shared></setting>"),
              S_OK);
    m_local = NewLocal();
    // The tests read and write through m_local, which passes calls on to m_document; the same
    // calls made on m_document directly give the answers to match.
    ASSERT_EQ(m_local->Attach(m_document.Get()), S_OK);
  }

  platform::ComPtr<CTestSetting> m_document;
  platform::ComPtr<CLocalSmartStore> m_local;
};

// Every text read answers like the document itself, whatever array the caller brings.
TEST_F(LocalSmartStoreTest, TextReadsAnswerLikeTheDocument) {
  struct Row {
    const char* name;
    std::function<HRESULT(ISmartStore*, LPWSTR*, DWORD*)> read;
  };
  // The rows cover a text element, an empty attribute, a node that is absent, an id outside the
  // key table, an item member found by key, an empty member, an absent item and an item path.
  const std::vector<Row> rows = {
      {"email", [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetString(ID_EMAIL, nullptr, b, c); }},
      {"empty attribute", [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetString(ID_DOWNLOAD, nullptr, b, c); }},
      {"missing", [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetString(ID_PHONES, nullptr, b, c); }},
      {"unknown id", [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetString(ID_UNKNOWN, nullptr, b, c); }},
      {"item field",
       [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetStringAt(ID_FOLDER_NAME, nullptr, u"1", b, c); }},
      {"empty item field",
       [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetStringAt(ID_FOLDER_NAME, nullptr, u"22", b, c); }},
      {"missing item",
       [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetStringAt(ID_FOLDER_NAME, nullptr, u"9", b, c); }},
      {"item path",
       [](ISmartStore* s, LPWSTR* b, DWORD* c) { return s->GetItemPath(ID_FOLDER_NAME, nullptr, u"1", b, c); }},
  };
  // Capacities the caller brings: no array, too small, exactly the text, room to spare.
  for (const Row& row : rows) {
    for (DWORD start : {0u, 1u, 3u, 6u, 40u}) {
      SCOPED_TRACE(std::string(row.name) + " capacity " + std::to_string(start));
      OutString direct, forwarded;
      // A start of 0 means the caller brings no array; otherwise both sides get arrays of the same
      // size, so the forwarded answer can be set against the direct one.
      if (start) {
        *direct.Buffer() = new WCHAR[start];
        *forwarded.Buffer() = new WCHAR[start];
        *direct.Capacity() = *forwarded.Capacity() = start;
      }
      const HRESULT want = row.read(m_document.Get(), direct.Buffer(), direct.Capacity());
      // Kept before the forwarded call, to tell afterwards whether the caller's array came back as
      // it was.
      const LPWSTR brought = *forwarded.Buffer();
      EXPECT_EQ(row.read(m_local.Get(), forwarded.Buffer(), forwarded.Capacity()), want);
      if (SUCCEEDED(want)) {
        EXPECT_EQ(forwarded.Text(), direct.Text());
        EXPECT_EQ(*forwarded.Capacity(), *direct.Capacity());
        // Only a capacity above the reported one leaves room for the terminator; for the six
        // characters of the email, a start of 40 must keep the array and a start of 6 need not.
        if (start > *direct.Capacity()) {
          EXPECT_EQ(*forwarded.Buffer(), brought) << "a large enough array is kept";
        }
      }
      // Preset to 99 so that a length-only call has to write the length for the check to pass.
      DWORD length = 99;
      const HRESULT lengthOnly = row.read(m_local.Get(), nullptr, &length);
      EXPECT_EQ(lengthOnly, want);
      if (SUCCEEDED(want)) {
        EXPECT_EQ(length, *direct.Capacity());
      }
    }
  }
}

// Ten characters plus a terminator need eleven slots, so an array of ten is replaced, while nine
// plus a terminator fit and the same array stays; the capacity reported for ten characters is 10.
TEST_F(LocalSmartStoreTest, TextOfTenCharactersReplacesAnArrayOfTen) {
  ASSERT_EQ(m_document->SetString(ID_EMAIL, nullptr, u"0123456789"), S_OK);
  OutString out;
  *out.Buffer() = new WCHAR[10];
  *out.Capacity() = 10;
  const LPWSTR brought = *out.Buffer();
  ASSERT_EQ(m_local->GetString(ID_EMAIL, nullptr, out.Buffer(), out.Capacity()), S_OK);
  EXPECT_NE(*out.Buffer(), brought);
  EXPECT_EQ(out.Text(), u"0123456789");
  EXPECT_EQ(*out.Capacity(), 10u);

  ASSERT_EQ(m_document->SetString(ID_EMAIL, nullptr, u"012345678"), S_OK);
  const LPWSTR kept = *out.Buffer();
  *out.Capacity() = 10;
  ASSERT_EQ(m_local->GetString(ID_EMAIL, nullptr, out.Buffer(), out.Capacity()), S_OK);
  EXPECT_EQ(*out.Buffer(), kept);
  EXPECT_EQ(out.Text(), u"012345678");
}

TEST_F(LocalSmartStoreTest, EmptyTextIntoArrayOfCapacityZeroWritesNothing) {
  // Capacity 0 tells the store that the array has no room, so even an empty text leaves array[0]
  // as 'x' and the pointer as it was.
  WCHAR array[1] = {u'x'};
  LPWSTR buffer = array;
  DWORD capacity = 0;
  EXPECT_EQ(m_local->GetString(ID_DOWNLOAD, nullptr, &buffer, &capacity), S_OK);
  EXPECT_EQ(buffer, array);
  EXPECT_EQ(array[0], u'x');
  EXPECT_EQ(capacity, 0u);
}

TEST_F(LocalSmartStoreTest, WritesAndItemsReachTheDocument) {
  EXPECT_EQ(m_local->SetString(ID_EMAIL, nullptr, u"c@d.cn"), S_OK);
  // A null text is refused before anything is written.
  EXPECT_EQ(m_local->SetString(ID_EMAIL, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_local->SetUInt(ID_PORT, nullptr, 9), S_OK);
  EXPECT_EQ(m_local->SetInt(ID_OFFSET, nullptr, -4), S_OK);
  EXPECT_EQ(m_local->AddItem(ID_FOLDERS, nullptr, u"5"), S_OK);
  EXPECT_EQ(m_local->SetStringAt(ID_FOLDER_NAME, nullptr, u"5", u"Music"), S_OK);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UINT;
  v.uintVal = 11;
  // Both calls write 11, so the forwarded answer must equal the document's own and the port read
  // below is 11.
  EXPECT_EQ(m_local->SetValue(ID_PORT, nullptr, &v), m_document->SetValue(ID_PORT, nullptr, &v));

  OutString email;
  ASSERT_EQ(m_document->GetString(ID_EMAIL, nullptr, email.Buffer(), email.Capacity()), S_OK);
  EXPECT_EQ(email.Text(), u"c@d.cn");
  UINT port = 0;
  EXPECT_EQ(m_local->GetUInt(ID_PORT, nullptr, &port), S_OK);
  EXPECT_EQ(port, 11u);
  INT offset = 0;
  EXPECT_EQ(m_local->GetInt(ID_OFFSET, nullptr, &offset), S_OK);
  EXPECT_EQ(offset, -4);
  double ratio = 0;
  EXPECT_EQ(m_local->GetDouble(ID_RATIO, nullptr, &ratio), S_OK);
  EXPECT_EQ(ratio, 2.5);
  EXPECT_TRUE(m_local->HasValue(ID_EMAIL, nullptr));
  EXPECT_FALSE(m_local->HasValue(ID_PHONES, nullptr));
  EXPECT_TRUE(m_local->HasItem(ID_FOLDERS, nullptr, u"5"));

  // The enumeration hands out every item once, each in an array of this module.
  std::vector<std::u16string> keys;
  OutString key;
  // Each step passes the same out array back, so every call may replace it; the keys come in
  // document order, with the added folder last.
  for (BOOL more = m_local->GetFirstItem(ID_FOLDERS, nullptr, key.Buffer(), key.Capacity()); more;
       more = m_local->GetNextItem(key.Buffer(), key.Capacity()))
    keys.push_back(key.Text());
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"1", u"22", u"5"}));

  // A removal answers the count it took out, so the second call for 22 answers 0; a container
  // absent from the document starts no walk.
  EXPECT_EQ(m_local->RemoveItem(ID_FOLDERS, nullptr, u"22"), 1);
  EXPECT_EQ(m_local->RemoveItem(ID_FOLDERS, nullptr, u"22"), 0);
  EXPECT_EQ(m_local->GetFirstItem(ID_PHONES, nullptr, key.Buffer(), key.Capacity()), 0);
}

TEST(LocalSmartStore, WithoutStoreEveryOperationAnswersAtOnce) {
  auto local = NewLocal();
  OutString out;
  VARIANT v;
  VariantInit(&v);
  INT i = 0;
  UINT u = 0;
  double d = 0;
  SYSTEMTIME t = {};
  // Before any Attach, the calls that answer a count or a flag give 0, and the calls that answer
  // an HRESULT give E_UNEXPECTED, as checked in order below.
  EXPECT_EQ(local->HasValue(ID_EMAIL, nullptr), 0);
  EXPECT_EQ(local->HasItem(ID_FOLDERS, nullptr, u"1"), 0);
  EXPECT_EQ(local->GetFirstItem(ID_FOLDERS, nullptr, out.Buffer(), out.Capacity()), 0);
  EXPECT_EQ(local->GetNextItem(out.Buffer(), out.Capacity()), 0);
  EXPECT_EQ(local->RemoveItem(ID_FOLDERS, nullptr, u"1"), 0);
  EXPECT_EQ(local->GetTimeAt(ID_FOLDER_NAME, nullptr, u"1", &t), 0);
  const std::vector<HRESULT> unexpected = {
      local->SetLanguage(2052),
      local->GetValue(ID_EMAIL, nullptr, &v),
      local->GetString(ID_EMAIL, nullptr, out.Buffer(), out.Capacity()),
      local->GetDouble(ID_RATIO, nullptr, &d),
      local->GetInt(ID_OFFSET, nullptr, &i),
      local->GetUInt(ID_PORT, nullptr, &u),
      local->GetTime(ID_SMS_TIME, nullptr, &t),
      local->SetValue(ID_EMAIL, nullptr, &v),
      local->SetString(ID_EMAIL, nullptr, u"x"),
      local->SetDouble(ID_RATIO, nullptr, 1),
      local->SetInt(ID_OFFSET, nullptr, 1),
      local->SetUInt(ID_PORT, nullptr, 1),
      local->SetTime(ID_SMS_TIME, nullptr, &t),
      local->AddItem(ID_FOLDERS, nullptr, u"1"),
      local->GetItemPath(ID_FOLDER_NAME, nullptr, u"1", out.Buffer(), out.Capacity()),
      local->GetValueAt(ID_FOLDER_NAME, nullptr, u"1", &v),
      local->GetStringAt(ID_FOLDER_NAME, nullptr, u"1", out.Buffer(), out.Capacity()),
      local->GetDoubleAt(ID_FOLDER_NAME, nullptr, u"1", &d),
      local->GetIntAt(ID_FOLDER_NAME, nullptr, u"1", &i),
      local->GetUIntAt(ID_FOLDER_NAME, nullptr, u"1", &u),
      local->SetValueAt(ID_FOLDER_NAME, nullptr, u"1", &v),
      local->SetStringAt(ID_FOLDER_NAME, nullptr, u"1", u"x"),
      local->SetDoubleAt(ID_FOLDER_NAME, nullptr, u"1", 1),
      local->SetIntAt(ID_FOLDER_NAME, nullptr, u"1", 1),
      local->SetUIntAt(ID_FOLDER_NAME, nullptr, u"1", 1),
      local->SetTimeAt(ID_FOLDER_NAME, nullptr, u"1", &t),
      local->Save(),
  };
  // The index in the message names which call in the list above failed.
  for (size_t n = 0; n < unexpected.size(); ++n) EXPECT_EQ(unexpected[n], E_UNEXPECTED) << "operation " << n;
  // No call handed out an array, so the out text is still empty.
  EXPECT_EQ(out.Text(), u"");
}

// A store that counts its calls and can misbehave the way a foreign module might.
class CCountingStore : public CTestSetting {
 public:
  HRESULT GetString(DWORD id, LPCWSTR parent, LPWSTR* buffer, DWORD* capacity) override {
    ++calls;
    // When asked, the store frees the caller's array and hands back one of its own, holding "x"
    // with capacity 1, instead of reading the document.
    if (buffer && replaceArray) {
      // A replacing store allocates before it frees, so the new array is another one.
      WCHAR* fresh = new WCHAR[8]{u'x', 0};
      delete[] *buffer;
      *buffer = fresh;
      *capacity = 1;
      return S_OK;
    }
    return CTestSetting::GetString(id, parent, buffer, capacity);
  }
  int calls = 0;
  bool replaceArray = false;
};

TEST(LocalSmartStore, ArgumentsAndForeignArraysAreChecked) {
  auto store = platform::ComPtr<CCountingStore>::Attach(new CCountingStore);
  ASSERT_EQ(store->LoadXml(u"<setting><account><email>a@b.cn</email></account></setting>"), S_OK);
  auto local = NewLocal();
  // Attach refuses null both before and after a store is held; the held store stays attached, as
  // the reads below show.
  EXPECT_EQ(local->Attach(nullptr), E_INVALIDARG);
  ASSERT_EQ(local->Attach(store.Get()), S_OK);
  EXPECT_EQ(local->Attach(nullptr), E_INVALIDARG);

  // With neither an array nor a capacity, the call is refused before it reaches the store, so the
  // call count stays 0.
  EXPECT_EQ(local->GetString(ID_EMAIL, nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(store->calls, 0);

  // A null array with a capacity gets an array of its own rather than the store's.
  OutString out;
  *out.Capacity() = 50;
  EXPECT_EQ(local->GetString(ID_EMAIL, nullptr, out.Buffer(), out.Capacity()), S_OK);
  EXPECT_EQ(out.Text(), u"a@b.cn");

  // When the store swaps in an array of its own, the forwarding store answers E_FAIL.
  store->replaceArray = true;
  OutString replaced;
  EXPECT_EQ(local->GetString(ID_EMAIL, nullptr, replaced.Buffer(), replaced.Capacity()), E_FAIL);

  // The attached store lives as long as the forwarding store holds it.
  CCountingStore* raw = store.Get();
  // Dropping the test's reference leaves only the forwarding store's; reading raw afterwards
  // relies on that reference keeping the object alive.
  store = nullptr;
  EXPECT_TRUE(local->HasValue(ID_EMAIL, nullptr));
  EXPECT_GT(raw->calls, 0);
}

}  // namespace
