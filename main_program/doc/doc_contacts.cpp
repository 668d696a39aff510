/*
 * Keeps a hash index from each contact phone number to the record that first holds it, and looks
 * contact names up through that index. Display names and surname spans are built from family and
 * given names. BuildIndex clears the index in use and indexes every record again. IndexRecord
 * moves to the record and creates an index sized from the record count when none is in use;
 * IndexInto then normalises each number field and inserts it unless it is already there. Index and
 * SetIndex read and swap the shared pointer under m_indexLock, so a lookup keeps its own reference
 * while a rebuild replaces the index. SaveRecord writes the fields, indexes the record and
 * notifies the sink.
 */
#include "main_program/doc/doc_contacts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "account/phone_text.h"
#include "common/keys/hash_table_size.h"
#include "platform/base/wstr.h"

using platform::ComPtr;

namespace {

// Phone-number fields of a contact, in the order they are indexed.
constexpr RECORD_FIELD kContactNumberFields[] = {CONTACT_FIELD_MOBILE, CONTACT_FIELD_MOBILE2, CONTACT_FIELD_WORK,
                                                 CONTACT_FIELD_WORK2,  CONTACT_FIELD_HOME,    CONTACT_FIELD_HOME2,
                                                 CONTACT_FIELD_OTHER,  CONTACT_FIELD_OTHER2};

// The fields a CONTACT_MODE_NEW save writes; any other mode uses kOtherContactFields, and a pair
// whose field is not in the mode's list is skipped.
constexpr RECORD_FIELD kNewContactFields[] = {CONTACT_FIELD_WORK,
                                              CONTACT_FIELD_HOME,
                                              CONTACT_FIELD_MOBILE,
                                              CONTACT_FIELD_OTHER,
                                              CONTACT_FIELD_NAME_FAMILY,
                                              CONTACT_FIELD_NAME_GIVEN,
                                              CONTACT_FIELD_TITLE,
                                              CONTACT_FIELD_COMPANY,
                                              CONTACT_FIELD_EMAIL,
                                              CONTACT_FIELD_URL,
                                              CONTACT_FIELD_EMAIL2,
                                              CONTACT_FIELD_FAX,
                                              CONTACT_FIELD_HOME_STREET,
                                              CONTACT_FIELD_HOME_LOCALITY,
                                              CONTACT_FIELD_HOME_REGION,
                                              CONTACT_FIELD_HOME_COUNTRY,
                                              CONTACT_FIELD_HOME_POSTALCODE,
                                              CONTACT_FIELD_NAME_NEW,
                                              CONTACT_FIELD_URL_NEW,
                                              CONTACT_FIELD_COMPANY_NEW,
                                              CONTACT_FIELD_TITLE_NEW};
constexpr RECORD_FIELD kOtherContactFields[] = {
    CONTACT_FIELD_WORK2,           CONTACT_FIELD_HOME2,    CONTACT_FIELD_MOBILE2,       CONTACT_FIELD_WORK_STREET,
    CONTACT_FIELD_EMAIL2,          CONTACT_FIELD_FAX2,     CONTACT_FIELD_WORK_LOCALITY, CONTACT_FIELD_WORK_REGION,
    CONTACT_FIELD_WORK_POSTALCODE, CONTACT_FIELD_NAME_NEW, CONTACT_FIELD_URL_NEW,       CONTACT_FIELD_COMPANY_NEW,
    CONTACT_FIELD_TITLE_NEW};

// Clears a caller's buffer to an empty string; a null buffer is left as it is.
void Empty(WCHAR* buffer) {
  if (buffer) buffer[0] = 0;
}

// Han, kana and Hangul: scripts whose names are written without a space between their parts.
bool WrittenWithoutSpaces(char32_t c) {
  return (c >= 0x2e80 && c <= 0x9fff) || (c >= 0xac00 && c <= 0xd7af) || (c >= 0xf900 && c <= 0xfaff) ||
         (c >= 0x20000 && c <= 0x3ffff);
}

char32_t FirstCodePoint(std::u16string_view text) {
  // A leading surrogate pair becomes one code point, e.g. 0xD840 0xDC00 gives 0x10000 + (0x40 <<
  // 10) + 0 = 0x20000; a lone unit comes back as it is, and empty text gives 0, which no range in
  // WrittenWithoutSpaces takes.
  if (text.size() >= 2 && text[0] >= 0xd800 && text[0] <= 0xdbff && text[1] >= 0xdc00 && text[1] <= 0xdfff)
    return 0x10000 + ((char32_t(text[0]) - 0xd800) << 10) + (text[1] - 0xdc00);
  return text.empty() ? 0 : text[0];
}

char32_t LastCodePoint(std::u16string_view text) {
  const size_t n = text.size();
  // Tests the last two units first, so a trailing pair is decoded whole and its low half is not
  // returned alone.
  if (n >= 2 && text[n - 2] >= 0xd800 && text[n - 2] <= 0xdbff && text[n - 1] >= 0xdc00 && text[n - 1] <= 0xdfff)
    return FirstCodePoint(text.substr(n - 2));
  return n == 0 ? 0 : text[n - 1];
}

}  // namespace

std::u16string ContactDisplayName(std::u16string_view family, std::u16string_view given) {
  std::u16string name(family);
  const bool joined = WrittenWithoutSpaces(LastCodePoint(family)) && WrittenWithoutSpaces(FirstCodePoint(given));
  // With either part empty, no space is added whatever joined says; "Smith" and "John" give "Smith
  // John", while Han characters on both sides meet without one.
  if (!family.empty() && !given.empty() && !joined) name += u' ';
  name += given;
  return name;
}

namespace {

// Characters that end the names of services, lines, offices, places and fees rather than
// people's.
constexpr std::u16string_view kServiceEndings =
    u"台机服线站局司行店院所厅部处室馆社队中心组科府委办位碑费城楼场校园桥路街村市县省";

// Words that begin the names of organisations and places with a character that is also a
// surname (单 shàn, 区 ōu, 解 xiè, 查 zhā, 长, 重): such a name is read as written.
constexpr std::u16string_view kOrdinaryWords[] = {u"单位", u"单元", u"区政", u"区委", u"解放", u"查询", u"查话",
                                                  u"查号", u"长城", u"长江", u"长途", u"重庆", u"厦门"};

// Two or three Chinese characters that neither begin with an ordinary word nor end as a
// service's or a place's name.
bool LooksLikeAPersonsWholeName(std::u16string_view name) {
  // Sizes are UTF-16 units, and the range test below admits only units from 0x4E00 to 0x9FFF, so
  // each accepted unit is one character.
  if (name.size() < 2 || name.size() > 3) return false;
  const bool ideographs =
      std::all_of(name.begin(), name.end(), [](char16_t c) { return c >= u'\u4E00' && c <= u'\u9FFF'; });
  const bool ordinary = std::any_of(std::begin(kOrdinaryWords), std::end(kOrdinaryWords),
                                    [&](std::u16string_view word) { return name.starts_with(word); });
  // All three tests must pass; e.g. 查话费 begins with the ordinary word 查话 and also ends in 费, so it
  // is read as written.
  return ideographs && !ordinary && kServiceEndings.find(name.back()) == std::u16string_view::npos;
}

}  // namespace

size_t ContactSurnamePart(std::u16string_view family, std::u16string_view given, bool titled) {
  // A non-empty family name always counts whole; only without one do the title or the given name's
  // form choose between all of it and none.
  if (!family.empty()) return family.size();
  return titled || LooksLikeAPersonsWholeName(given) ? given.size() : 0;
}

ComPtr<CStringKey> CDocContacts::MakeKey(const WCHAR* text, DWORD length) {
  auto key = ComPtr<CStringKey>::Attach(new (std::nothrow) CStringKey);
  // A key whose SetData fails is dropped, so callers get null both when allocation fails and when
  // setting the data fails.
  if (key && FAILED(key->SetData(text, length * sizeof(WCHAR)))) key.Reset();
  return key;
}

LONG CDocContacts::ReadInto(IDataBaseReadOnly* database, RECORD_FIELD field, WCHAR** buffer, DWORD* capacity) {
  // The capacity goes in and the field's length comes back; the stored capacity figure only grows,
  // so a reused buffer is never recorded as smaller.
  DWORD length = *capacity;
  if (FAILED(database->GetFieldString(field, buffer, &length))) return -1;
  *capacity = std::max(*capacity, length);
  return LONG(length);
}

HRESULT CDocContacts::Rebuild(platform::CriticalSection& viewsLock) {
  viewsLock.AssertHeld();
  return BuildIndex();
}

HRESULT CDocContacts::BuildIndex() {
  auto contacts = ComPtr<CLocalDataBase>::Attach(m_storage.OpenLocalDataBase(FALSE, DOC_SOURCE_CONTACT));
  if (!contacts) return E_UNEXPECTED;
  // Clearing first makes IndexRecord below build a fresh index sized from this count; a failing
  // record stops the loop with the records before it already indexed.
  SetIndex(nullptr);
  const DWORD count = contacts->GetRecordCount();
  for (DWORD record = 0; record < count; ++record) {
    HRESULT hr = IndexRecord(contacts.Get(), record);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

ComPtr<CHashKeyStore> CDocContacts::NewIndex(DWORD count) {
  auto index = ComPtr<CHashKeyStore>::Attach(new (std::nothrow) CHashKeyStore);
  // In memory only, each number once: the mixed hash, since the pair sums crowd numbers
  // into a few thousand buckets.
  if (index && FAILED(index->InitData(HashStringKeyMixed, LONG(NextPrime(count * 8)), 1, 2, nullptr, nullptr)))
    index.Reset();
  return index;
}

HRESULT CDocContacts::IndexRecord(IDataBaseReadOnly* contacts, DWORD record) {
  if (!contacts) return E_INVALIDARG;
  HRESULT hr = contacts->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  // Index returns its own reference, so this index stays alive here even if SetIndex swaps in
  // another meanwhile.
  ComPtr<CHashKeyStore> index = Index();
  if (!index) {
    index = NewIndex(contacts->GetRecordCount());
    if (!index) return E_OUTOFMEMORY;
    SetIndex(index);
  }
  return IndexInto(index.Get(), contacts, record);
}

HRESULT CDocContacts::IndexInto(CHashKeyStore* index, IDataBaseReadOnly* contacts, DWORD record) {
  if (!index || !contacts) return E_INVALIDARG;
  HRESULT hr = contacts->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  // Marked records stay out of the index, so their numbers find no contact or a later one with the
  // same number.
  if (contacts->IsRecordMarked()) return S_OK;
  for (RECORD_FIELD field : kContactNumberFields) {
    WCHAR* text = nullptr;
    DWORD length = 0;
    hr = contacts->GetFieldString(field, &text, &length);
    // The field text is owned from here, so it is freed on every path, failed reads included.
    std::unique_ptr<WCHAR[]> owned(text);
    if (FAILED(hr) || length == 0) continue;
    // Zero-filled, so the copied number ends in a terminator; it holds kNumberCapacity units, or
    // the number's length plus four when that is larger.
    std::unique_ptr<WCHAR[]> number(new (std::nothrow) WCHAR[std::max(kNumberCapacity, length + 4)]());
    if (!number) return E_OUTOFMEMORY;
    std::memcpy(number.get(), text, length * sizeof(WCHAR));
    length = NormalizePhoneNumber(length, number.get(), kNumberCapacity, TRUE);
    ComPtr<CStringKey> key = MakeKey(number.get(), length);
    if (!key) return E_OUTOFMEMORY;
    // A number already indexed keeps its earlier record: the first contact with a number wins.
    if (index->LookUp(key.Get(), 0, nullptr, nullptr, nullptr)) continue;
    // The record index itself is stored as the value pointer; LookupName turns it back through
    // uintptr_t and moves to it as an absolute position.
    if (!index->Insert(key.Get(), reinterpret_cast<const void*>(uintptr_t(record)), sizeof(DWORD))) return E_FAIL;
  }
  return S_OK;
}

ComPtr<CHashKeyStore> CDocContacts::Index() {
  std::lock_guard<std::mutex> guard(m_indexLock);
  return m_pContactIndex;
}

ComPtr<CHashKeyStore> CDocContacts::SetIndex(ComPtr<CHashKeyStore> index) {
  std::lock_guard<std::mutex> guard(m_indexLock);
  // Swap leaves the old pointer in the parameter, which is returned, so it is released by the
  // caller after m_indexLock is let go.
  m_pContactIndex.Swap(index);
  return index;
}

BOOL CDocContacts::LookupName(const WCHAR* number, DWORD length, IDataBaseReadOnly* contacts, WCHAR** family,
                              DWORD* familyCapacity, WCHAR** given, DWORD* givenCapacity) {
  const ComPtr<CHashKeyStore> index = Index();
  // A missing index or argument returns FALSE without writing to the buffers, not even the
  // emptying below.
  if (!index || !number || !contacts || !family || !familyCapacity || !given || !givenCapacity) return FALSE;
  ComPtr<CStringKey> key = MakeKey(number, length);
  void* value = nullptr;
  if (!key || !index->LookUp(key.Get(), 0, &value, nullptr, nullptr) ||
      FAILED(contacts->MoveTo(DB_MOVE_BEGIN, LONG(uintptr_t(value))))) {
    Empty(*family);
    Empty(*given);
    return FALSE;
  }
  const bool gotFamily = ReadInto(contacts, CONTACT_FIELD_NAME_FAMILY, family, familyCapacity) >= 0;
  if (!gotFamily) Empty(*family);
  const bool gotGiven = ReadInto(contacts, CONTACT_FIELD_NAME_GIVEN, given, givenCapacity) >= 0;
  if (!gotGiven) Empty(*given);
  // Each part is read apart and emptied when it does not read; the lookup counts as found when
  // either part read.
  return gotFamily || gotGiven ? TRUE : FALSE;
}

HRESULT CDocContacts::GetDisplayName(IDataBaseReadOnly* contacts, const WCHAR* number, DWORD length, WCHAR** text,
                                     DWORD* textLength) {
  // Every outcome is S_OK, including no contact and no memory, and leaves *text unchanged unless a
  // name is made, so callers tell found from not found by *text.
  if (!text || !textLength) return S_OK;
  WCHAR* family = nullptr;
  WCHAR* given = nullptr;
  DWORD familyCapacity = 0, givenCapacity = 0;
  const BOOL found = LookupName(number, length, contacts, &family, &familyCapacity, &given, &givenCapacity);
  // LookupName's buffers come from GetFieldString; owning them here frees them whichever way the
  // call ends.
  std::unique_ptr<WCHAR[]> ownedFamily(family), ownedGiven(given);
  if (!found) return S_OK;
  const std::u16string joined = ContactDisplayName(family ? std::u16string_view(family) : std::u16string_view(),
                                                   given ? std::u16string_view(given) : std::u16string_view());
  if (joined.empty()) return S_OK;
  // textLength reports the name's length plus two, e.g. "Smith John" is 10 characters and reports
  // 12.
  WCHAR* name = new (std::nothrow) WCHAR[joined.size() + 2];
  if (!name) return S_OK;
  std::memcpy(name, joined.data(), joined.size() * sizeof(WCHAR));
  name[joined.size()] = 0;
  *text = name;
  *textLength = DWORD(joined.size() + 2);
  return S_OK;
}

HRESULT CDocContacts::SaveRecord(IDataBase* contacts, DWORD record, const ContactColumnEntry* pairs, DWORD count,
                                 DWORD mode) {
  if (!contacts || !pairs) return E_INVALIDARG;
  HRESULT hr = S_OK;
  if (mode == CONTACT_MODE_NEW) {
    // A new contact is appended, and record is overwritten with the new index, so the record
    // argument counts only in other modes.
    hr = contacts->AppendRecord(&record);
    if (FAILED(hr)) return hr;
  }
  hr = contacts->MoveTo(DB_MOVE_BEGIN, LONG(record));
  if (FAILED(hr)) return hr;
  const RECORD_FIELD* begin =
      mode == CONTACT_MODE_NEW ? std::begin(kNewContactFields) : std::begin(kOtherContactFields);
  const RECORD_FIELD* end = mode == CONTACT_MODE_NEW ? std::end(kNewContactFields) : std::end(kOtherContactFields);
  bool written = false;
  for (DWORD i = 0; i < count; ++i) {
    if (std::find(begin, end, pairs[i].dwField) == end) continue;
    const WCHAR* text = pairs[i].pszText;
    // A non-empty text sets the field; a null or empty one removes the field if it exists.
    if (text && text[0]) {
      hr = contacts->SetFieldString(pairs[i].dwField, text, DWORD(platform::WStrLen(text)));
      if (FAILED(hr)) return hr;
      written = true;
    } else if (contacts->HasField(pairs[i].dwField)) {
      contacts->RemoveField(pairs[i].dwField);
    }
  }
  INT flags = 0;
  if (contacts->HasField(CONTACT_FIELD_FLAGS)) {
    hr = contacts->GetInt(CONTACT_FIELD_FLAGS, &flags);
    if (FAILED(hr)) return hr;
  }
  // The mode is ORed into the stored flags, so a contact created new and later edited carries 1 |
  // 4 = 5.
  hr = contacts->SetInt(CONTACT_FIELD_FLAGS, flags | INT(mode));
  if (FAILED(hr)) return hr;
  // Indexing runs before the flush and the sink calls; if it fails, neither happens, though the
  // fields are already written.
  const HRESULT indexed = IndexRecord(contacts, record);
  if (FAILED(indexed)) return indexed;
  // Flush runs only when some text was set; removals and the flag write alone do not flush here.
  if (written) contacts->Flush();
  if (m_pSink) {
    m_pSink->PostRefresh(0);
    m_pSink->UpdateAllViews(DOC_HINT_CONTACT);
  }
  return indexed;
}
