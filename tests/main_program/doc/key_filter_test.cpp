/*
 * Tests the contact find filter CContactKeyFilter over a small in-memory contacts table, the base
 * CKeyFilter, and the number stores a large account uses. The fixture writes kContacts into a
 * table, skipping null fields so those records lack the field, and initializes the filter on it;
 * Initialize indexes each phone number in the +86 form, mapped to the first record holding it.
 * SetFilterKey sorts typed text into a mode and a normalized find text, which Match then compares
 * with keys; ContactOf and FindText wrap LookUp and GetFilterKey for the case tables.
 */
#include "main_program/doc/key_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "common/vocabulary/record_fields.h"
#include "main_program/doc/database_buffer.h"
#include "main_program/doc/doc_contacts.h"
#include "platform/base/convert.h"

namespace {

using platform::ComPtr;

// Builds a string key around the text, for LookUp, SetFilterKey and Match.
ComPtr<IKey> Key(const char16_t* text) { return ComPtr<IKey>::Attach(new CStringKey(text)); }

// Contacts: record 0 Zhang San, 1 Li Si, 2 Wang Wu (a second contact with Zhang's home
// number, which keeps Zhang's entry), 3 no numbers. Each record lists its mobile, work and
// home numbers; a null one is a field the record does not have.
struct ContactNumbers {
  const char16_t* mobile;
  const char16_t* work;
  const char16_t* home;
};
// The numbers are written in several forms, with and without the 86 digits and a plus sign, so the
// filter must bring them to one form before indexing; every number of record 2 comes down to
// record 0's home number.
constexpr ContactNumbers kContacts[] = {
    {u"13812345678", u"+8601088886666", u"862155554444"},
    {u"+8613900001111", u"", nullptr},
    {u"862155554444", nullptr, u"2155554444"},
    {nullptr, nullptr, nullptr},
};

class ContactKeyFilter : public testing::Test {
 protected:
  void SetUp() override {
    const DB_COLUMN_DESC columns[] = {
        {CONTACT_FIELD_MOBILE, DB_TYPE_STRING, 0, 0, 0},
        {CONTACT_FIELD_WORK, DB_TYPE_STRING, 0, 0, 0},
        {CONTACT_FIELD_HOME, DB_TYPE_STRING, 0, 0, 0},
    };
    m_contacts = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
    ASSERT_EQ(m_contacts->InitColumns(3, columns), S_OK);
    for (const ContactNumbers& contact : kContacts) {
      DWORD record = 0;
      ASSERT_EQ(m_contacts->AppendRecord(&record), S_OK);
      ASSERT_EQ(m_contacts->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
      const std::pair<RECORD_FIELD, const char16_t*> fields[] = {{CONTACT_FIELD_MOBILE, contact.mobile},
                                                                 {CONTACT_FIELD_WORK, contact.work},
                                                                 {CONTACT_FIELD_HOME, contact.home}};
      for (const auto& [id, text] : fields) {
        // A null entry writes nothing, so the record lacks that field, unlike the empty string
        // stored as record 1's work number.
        if (!text) continue;
        ASSERT_EQ(m_contacts->SetFieldString(id, text, DWORD(std::char_traits<char16_t>::length(text))), S_OK);
      }
    }
    m_contacts->Flush();
    m_filter = ComPtr<CContactKeyFilter>::Attach(new CContactKeyFilter);
    ASSERT_EQ(m_filter->Initialize(m_contacts.Get()), S_OK);
  }

  // Returns the record number LookUp stores for the number, or -1 when it is not found; the stored
  // value is 4 bytes wide.
  LONG ContactOf(const char16_t* number) {
    uintptr_t value = 0xFFFF;
    DWORD size = 0;
    if (!m_filter->LookUp(Key(number).Get(), 0, &value, &size)) return -1;
    EXPECT_EQ(size, 4u);
    return LONG(value);
  }

  std::u16string FindText() {
    ComPtr<IKey> key = ComPtr<IKey>::Attach(m_filter->GetFilterKey());
    if (!key) return u"(none)";
    // The key's size is in bytes, so halving it gives the count of UTF-16 units.
    return std::u16string(static_cast<const char16_t*>(key->GetData()), key->GetSize() / 2);
  }

  ComPtr<CDataBaseBuffer> m_contacts;
  ComPtr<CContactKeyFilter> m_filter;
};

// Only the +86 form is indexed, so the bare mobile number is not found; record 2's numbers all
// come down to the same +86 number as record 0's home, and the first holder keeps it.
TEST_F(ContactKeyFilter, IndexesNumbersInThePlus86Form) {
  EXPECT_EQ(ContactOf(u"+8613812345678"), 0);
  EXPECT_EQ(ContactOf(u"+8601088886666"), 0);
  EXPECT_EQ(ContactOf(u"+862155554444"), 0);  // record 2's numbers came later
  EXPECT_EQ(ContactOf(u"+8613900001111"), 1);
  EXPECT_EQ(ContactOf(u"+862155554444"), 0);
  EXPECT_EQ(ContactOf(u"13812345678"), -1);
  EXPECT_EQ(ContactOf(u"+86"), -1);  // the empty work number is not indexed
}

// Digits with a leading + or 86 give phone mode with that prefix stripped; letters alone give
// letter mode in lower case; blanks inside, a hyphen or non-Latin text give other mode,
// lower-cased where there are letters. Leading blanks keep phone mode but stop the prefix from
// being taken.
TEST_F(ContactKeyFilter, SetFilterKeyTable) {
  struct {
    const char16_t* typed;
    int mode;
    const char16_t* find;
  } cases[] = {
      {u"+86 13812345678", KEY_FILTER_OTHER, u"+86 13812345678"},  // the blank breaks the number
      {u"+8613812345678", KEY_FILTER_PHONE, u"13812345678"},
      {u"8613812345678", KEY_FILTER_PHONE, u"13812345678"},
      {u"  +13812345678", KEY_FILTER_PHONE, u"  +13812345678"},  // blanks first: no prefix is taken
      {u"Zhang", KEY_FILTER_LETTERS, u"zhang"},
      {u"Zhang San", KEY_FILTER_OTHER, u"zhang san"},
      {u"\u5f20\u4e09", KEY_FILTER_OTHER, u"\u5f20\u4e09"},
      {u"138-1234", KEY_FILTER_OTHER, u"138-1234"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(m_filter->SetFilterKey(Key(c.typed).Get(), 0), S_OK) << platform::Utf16ToUtf8(c.typed);
    EXPECT_EQ(m_filter->GetMode(), c.mode) << platform::Utf16ToUtf8(c.typed);
    EXPECT_TRUE(m_filter->IsActive());
    EXPECT_EQ(FindText(), c.find) << platform::Utf16ToUtf8(c.typed);
  }
  ASSERT_EQ(m_filter->SetFilterKey(Key(u"").Get(), 0), S_OK);  // empty: cleared
  EXPECT_FALSE(m_filter->IsActive());
  EXPECT_EQ(m_filter->GetMode(), KEY_FILTER_NONE);
  EXPECT_EQ(FindText(), u"(none)");

  // A null key is invalid, a non-string key fails, and a filter not yet initialized refuses any
  // key; Initialize itself rejects a null table.
  EXPECT_EQ(m_filter->SetFilterKey(nullptr, 0), E_INVALIDARG);
  auto number = ComPtr<IKey>::Attach(new CDWORDKey(5));
  EXPECT_EQ(m_filter->SetFilterKey(number.Get(), 0), E_FAIL);
  auto fresh = ComPtr<CContactKeyFilter>::Attach(new CContactKeyFilter);
  EXPECT_EQ(fresh->SetFilterKey(Key(u"a").Get(), 0), E_UNEXPECTED);
  EXPECT_EQ(fresh->Initialize(nullptr), E_INVALIDARG);
}

// Match returns 0 for a match; a letter find ignores case and matches anywhere in the key. A typed
// number in +86 form that belongs to a contact is matched through the index built by Initialize.
TEST_F(ContactKeyFilter, MatchTable) {
  struct {
    const char16_t* find;
    const char16_t* key;
    int match;  // 0 matches
  } cases[] = {
      {u"zhang", u"Zhang San", 0},
      {u"zhang", u"zha", 1},
      {u"zhang", u"ZHANG", 0},
      {u"zhang", u"zhanG", 0},
      {u"zhang", u"wang", 1},
      {u"zhang", u"Li Zhangs", 0},
      // A contact's number as stored finds all that contact's numbers.
      {u"+8613812345678", u"+8601088886666", 0},
      {u"+8613812345678", u"+862155554444", 0},
      {u"+8613812345678", u"+8613900001111", 1},
      // Without the prefix only containment counts.
      {u"13812345678", u"+8601088886666", 1},
      {u"13812345678", u"+8613812345678", 0},
      {u"1381234", u"13812345678", 0},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(m_filter->SetFilterKey(Key(c.find).Get(), 0), S_OK);
    EXPECT_EQ(m_filter->Match(Key(c.key).Get()) == 0 ? 0 : 1, c.match)
        << platform::Utf16ToUtf8(c.find) << " / " << platform::Utf16ToUtf8(c.key);
  }
  auto number = ComPtr<IKey>::Attach(new CDWORDKey(5));
  // Non-string and null keys never match, and after Clear nothing matches, unlike the base class,
  // whose Match returns 0 for anything.
  EXPECT_NE(m_filter->Match(number.Get()), 0);
  EXPECT_NE(m_filter->Match(nullptr), 0);
  m_filter->Clear();
  EXPECT_NE(m_filter->Match(Key(u"anything").Get()), 0);
}

// The base filter does no filtering: setting and clearing report E_NOTIMPL, it has no key and mode
// 0, LookUp finds nothing, and Match passes every key, null included. QueryInterface for
// IKeyFilter succeeds and adds a reference, released here, while IKey is refused.
TEST(KeyFilter, TheBaseLetsEverythingThrough) {
  auto filter = ComPtr<CKeyFilter>::Attach(new CKeyFilter);
  EXPECT_EQ(filter->SetFilterKey(nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(filter->Clear(), E_NOTIMPL);
  EXPECT_EQ(filter->GetFilterKey(), nullptr);
  EXPECT_FALSE(filter->IsActive());
  EXPECT_EQ(filter->GetMode(), 0);
  EXPECT_FALSE(filter->LookUp(nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(filter->Match(nullptr), 0);
  IKeyFilter* asFilter = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IKeyFilter, reinterpret_cast<void**>(&asFilter)), S_OK);
  asFilter->Release();
  void* other = nullptr;
  EXPECT_EQ(filter->QueryInterface(IID_IKey, &other), E_NOINTERFACE);
}

// The find filter's number store and the document's number index over contacts numbered as
// a large account's are (mobile "139" and work "010" with eight digits, one more contact
// repeating contact 7's mobile): each number finds the first contact that holds it, and no
// look-up walks a long chain (under the pair sums of HashStringKey, 112 numbers in one).
TEST(ContactNumberTables, EachNumberFindsItsFirstContactInShortChains) {
  constexpr int kCount = 20000;
  // %08d pads n to eight digits, so a three-digit prefix gives 11 characters, well within the
  // 16-byte buffer with its terminator.
  const auto number = [](const char* prefix, int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%s%08d", prefix, n);
    return platform::Utf8ToUtf16(digits);
  };
  const DB_COLUMN_DESC columns[] = {{CONTACT_FIELD_MOBILE, DB_TYPE_STRING, 0, 0, 0},
                                    {CONTACT_FIELD_WORK, DB_TYPE_STRING, 0, 0, 0}};
  auto contacts = ComPtr<CDataBaseBuffer>::Attach(new CDataBaseBuffer);
  ASSERT_EQ(contacts->InitColumns(2, columns), S_OK);
  const auto add = [&](const std::u16string& mobile, const std::u16string& work) {
    DWORD record = 0;
    ASSERT_EQ(contacts->AppendRecord(&record), S_OK);
    ASSERT_EQ(contacts->MoveTo(DB_MOVE_BEGIN, LONG(record)), S_OK);
    ASSERT_EQ(contacts->SetFieldString(CONTACT_FIELD_MOBILE, mobile.c_str(), DWORD(mobile.size())), S_OK);
    // An empty work number is not written at all, so that record has no work field.
    if (!work.empty()) ASSERT_EQ(contacts->SetFieldString(CONTACT_FIELD_WORK, work.c_str(), DWORD(work.size())), S_OK);
  };
  for (int i = 0; i < kCount; ++i) add(number("139", i), number("010", i));
  // Record 20000 repeats record 7's mobile and has no work number.
  add(number("139", 7), u"");
  contacts->Flush();

  auto filter = ComPtr<CContactKeyFilter>::Attach(new CContactKeyFilter);
  ASSERT_EQ(filter->Initialize(contacts.Get()), S_OK);
  // The index is sized from the record count before any number goes in, and IndexInto then adds
  // each record's numbers in turn.
  const ComPtr<CHashKeyStore> index = CDocContacts::NewIndex(contacts->GetRecordCount());
  ASSERT_TRUE(index);
  for (DWORD record = 0; record < contacts->GetRecordCount(); ++record)
    ASSERT_EQ(CDocContacts::IndexInto(index.Get(), contacts.Get(), record), S_OK);
  // Two numbers for each of the 20000 records; the repeated mobile adds no entry, so the count
  // stays 40000.
  EXPECT_EQ(index->GetCount(), DWORD(2 * kCount));

  struct Table {
    const char* name;
    DWORD longestChain;
    std::function<LONG(const std::u16string&)> contactOf;
  };
  const Table tables[] = {
      {"find filter", filter->LongestChain(),
       [&](const std::u16string& text) {
         uintptr_t value = 0;
         DWORD size = 0;
         return filter->LookUp(Key(text.c_str()).Get(), 0, &value, &size) ? LONG(value) : -1;
       }},
      {"number index", index->LongestChain(),
       [&](const std::u16string& text) {
         void* value = nullptr;
         // The index keeps the record number in its pointer-sized value, hence the cast back to an
         // integer.
         return index->LookUp(Key(text.c_str()).Get(), 0, &value, nullptr, nullptr)
                    ? LONG(reinterpret_cast<uintptr_t>(value))
                    : -1;
       }},
  };
  for (const Table& table : tables) {
    SCOPED_TRACE(table.name);
    EXPECT_LE(table.longestChain, 8u);
    // Steps of 487 sample 42 records across the whole range, starting at record 0.
    for (int i = 0; i < kCount; i += 487) {
      EXPECT_EQ(table.contactOf(u"+86" + number("139", i)), i);
      EXPECT_EQ(table.contactOf(u"+86" + number("010", i)), i);
    }
    EXPECT_EQ(table.contactOf(u"+86" + number("139", 7)), 7);  // the repeat keeps the first contact
    // Number 20000 was never added, so both stores miss it.
    EXPECT_EQ(table.contactOf(u"+86" + number("139", kCount)), -1);
  }
}

}  // namespace
