/*
 * Tests for an XML-backed settings store: each test gets a fresh store from SetUp, loads a
 * document from text or a file, then reads and writes typed values by row identifier. The tests
 * cover type conversion, date parsing, one child per language, optional parent paths and the
 * string buffer convention. They also check the store's interface and reference counting, and that
 * Close saves a changed document to its file. Files live under a per-fixture temporary root.
 */
#include "common/settings/xml_smart_store.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/common/settings/smart_store_test_document.h"
#include "platform/base/convert.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace smart_store_test;

namespace {

class XmlSmartStoreTest : public ::testing::Test {
 protected:
  // Attach adopts the object's first reference without adding one, which is why AddRef later
  // reports 2 rather than 3.
  void SetUp() override { m_store = platform::ComPtr<CTestSetting>::Attach(new CTestSetting); }

  // ASSERT_EQ inside a helper only returns from the helper, so a failed load is reported but the
  // calling test keeps running.
  void Load(const char16_t* text) { ASSERT_EQ(m_store->LoadXml(text), S_OK); }
  std::u16string Xml() {
    std::u16string xml;
    EXPECT_EQ(m_store->GetXml(&xml), S_OK);
    return xml;
  }
  // want lets a test expect a failing read and still compare the text that comes back, which is
  // empty in the failing cases shown. The identifier is printed in hex on mismatch.
  std::u16string GetString(DWORD id, LPCWSTR parent = nullptr, HRESULT want = S_OK) {
    OutString out;
    EXPECT_EQ(m_store->GetString(id, parent, out.Buffer(), out.Capacity()), want) << std::hex << id;
    return out.Text();
  }

  // Tests build file paths with m_root / "name", so each test writes only under this root.
  testing_support::TempRoot m_root;
  platform::ComPtr<CTestSetting> m_store;
};

TEST_F(XmlSmartStoreTest, EachTypeIsWrittenAndReadBack) {
  Load(u"<setting><account><ratio>2.5</ratio><scale>-0.25</scale></account></setting>");
  ASSERT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"a@b.cn"), S_OK);
  ASSERT_EQ(m_store->SetUInt(ID_PORT, nullptr, 4000000000u), S_OK);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit in int, so its negation
  // would not be an int.
  ASSERT_EQ(m_store->SetInt(ID_OFFSET, nullptr, -2147483647 - 1), S_OK);
  ASSERT_EQ(m_store->SetInt(ID_COUNT, nullptr, 7), S_OK);
  // SYSTEMTIME order is year, month, day of week, day, hour, minute, second, milliseconds. The
  // text below, 2013-08-22 09:05:03, therefore drops the day of week 4 and the 123 milliseconds.
  const SYSTEMTIME when = {2013, 8, 4, 22, 9, 5, 3, 123};
  ASSERT_EQ(m_store->SetTime(ID_SMS_TIME, nullptr, &when), S_OK);
  // The value is still 1 after five successful sets, so it marks that something changed rather
  // than counting the changes.
  EXPECT_EQ(m_store->Modified(), 1u);

  // count goes into an attribute on account, while new elements follow the loaded ratio and scale
  // in the order they were set. The time row lives under a separate synchronize element that the
  // set created.
  EXPECT_EQ(Xml(),
            u"<setting><account count=\"7\"><ratio>2.5</ratio><scale>-0.25</scale><email>a@b.cn</email>"
            u"<port>4000000000</port><offset>-2147483648</offset></account>"
            u"<synchronize><sms_time>2013-08-22 09:05:03</sms_time></synchronize></setting>");

  EXPECT_EQ(GetString(ID_EMAIL), u"a@b.cn");
  UINT port = 0;
  EXPECT_EQ(m_store->GetUInt(ID_PORT, nullptr, &port), S_OK);
  EXPECT_EQ(port, 4000000000u);
  INT offset = 0;
  EXPECT_EQ(m_store->GetInt(ID_OFFSET, nullptr, &offset), S_OK);
  EXPECT_EQ(offset, -2147483647 - 1);
  INT count = 0;
  EXPECT_EQ(m_store->GetInt(ID_COUNT, nullptr, &count), S_OK);
  EXPECT_EQ(count, 7);
  double ratio = 0;
  EXPECT_EQ(m_store->GetDouble(ID_RATIO, nullptr, &ratio), S_OK);
  EXPECT_EQ(ratio, 2.5);
  platform::ScopedVariant scale;
  // The scale row is declared as float, so its loaded text comes back as VT_R4 even though ratio,
  // with the same kind of text, reads as a double.
  EXPECT_EQ(m_store->GetValue(ID_SCALE, nullptr, scale.Get()), S_OK);
  EXPECT_EQ(scale->vt, VT_R4);
  EXPECT_EQ(scale->fltVal, -0.25f);
  SYSTEMTIME read = {};
  EXPECT_EQ(m_store->GetTime(ID_SMS_TIME, nullptr, &read), S_OK);
  EXPECT_EQ(read.wYear, 2013);
  EXPECT_EQ(read.wDay, 22);
  EXPECT_EQ(read.wSecond, 3);
}

// Getters follow the row's declared type, not whether the stored text would parse. "5" in the port
// row fails GetInt, and a float row fails GetDouble.
TEST_F(XmlSmartStoreTest, EachGetterRequiresItsOwnType) {
  Load(u"<setting><account><email>x</email><port>5</port><offset>-5</offset><ratio>1.5</ratio>"
       u"<scale>1.5</scale></account></setting>");
  INT i;
  UINT u;
  double d;
  SYSTEMTIME t;
  OutString s;
  struct Case {
    const char* what;
    HRESULT got;
    HRESULT want;
  };
  // Braced initializer lists are evaluated left to right, so every call runs in order before any
  // result is checked. The out variables are never read.
  const Case cases[] = {
      {"GetInt of an unsigned row", m_store->GetInt(ID_PORT, nullptr, &i), E_FAIL},
      {"GetUInt of an unsigned row", m_store->GetUInt(ID_PORT, nullptr, &u), S_OK},
      {"GetUInt of a signed row", m_store->GetUInt(ID_OFFSET, nullptr, &u), E_FAIL},
      {"GetInt of a text row", m_store->GetInt(ID_EMAIL, nullptr, &i), E_FAIL},
      {"GetString of a signed row", m_store->GetString(ID_OFFSET, nullptr, s.Buffer(), s.Capacity()), E_FAIL},
      {"GetDouble of a float row", m_store->GetDouble(ID_SCALE, nullptr, &d), E_FAIL},
      {"GetDouble of a double row", m_store->GetDouble(ID_RATIO, nullptr, &d), S_OK},
      {"GetTime of a signed row", m_store->GetTime(ID_OFFSET, nullptr, &t), E_FAIL},
      {"GetTime of a text that is no date", m_store->GetTime(ID_EMAIL, nullptr, &t), E_FAIL},
      {"GetInt of an unknown identifier", m_store->GetInt(ID_UNKNOWN, nullptr, &i), E_FAIL},
      {"GetString of a list row", m_store->GetString(ID_FOLDERS, nullptr, s.Buffer(), s.Capacity()), E_FAIL},
      {"GetInt of a missing node", m_store->GetInt(ID_COUNT, nullptr, &i), E_FAIL},
      {"GetInt with a null out", m_store->GetInt(ID_OFFSET, nullptr, nullptr), E_INVALIDARG},
      {"GetString with neither buffer nor capacity", m_store->GetString(ID_EMAIL, nullptr, nullptr, nullptr),
       E_INVALIDARG},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Each text is stored with SetString and read back with GetValue, which converts it to the row's
// type.
TEST_F(XmlSmartStoreTest, TextsConvertToTheRowTypeOrFail) {
  struct Case {
    DWORD id;
    const char16_t* text;
    HRESULT want;
    // A double holds every expected UINT and INT value exactly, including 4294967295 and
    // -2147483648.
    double value;
  };
  // The cases show the rules. Leading spaces are allowed, but trailing text and a leading tab are
  // not. An unsigned row refuses any sign, and one past the type's limit fails. A double stops at
  // a second point ("1.2.3" gives 1.2) and takes no exponent. A float row fails on a value beyond
  // float's range.
  const Case cases[] = {
      {ID_PORT, u"42", S_OK, 42},
      {ID_PORT, u"  42", S_OK, 42},
      {ID_PORT, u"007", S_OK, 7},
      {ID_PORT, u"4294967295", S_OK, 4294967295.0},
      {ID_PORT, u"4294967296", E_FAIL, 0},
      {ID_PORT, u"99999999999999999999999", E_FAIL, 0},
      {ID_PORT, u"-1", E_FAIL, 0},
      {ID_PORT, u"-0", E_FAIL, 0},  // the number itself would fit: the sign alone refuses it
      {ID_PORT, u"+1", E_FAIL, 0},
      {ID_PORT, u"42 ", E_FAIL, 0},
      {ID_PORT, u"4x", E_FAIL, 0},
      {ID_PORT, u"  ", E_FAIL, 0},
      {ID_PORT, u"", E_FAIL, 0},
      {ID_OFFSET, u"-5", S_OK, -5},
      {ID_OFFSET, u"  -5", S_OK, -5},
      {ID_OFFSET, u"2147483647", S_OK, 2147483647},
      {ID_OFFSET, u"-2147483648", S_OK, -2147483648.0},
      {ID_OFFSET, u"2147483648", E_FAIL, 0},
      {ID_OFFSET, u"-2147483649", E_FAIL, 0},
      {ID_OFFSET, u"-", E_FAIL, 0},
      {ID_OFFSET, u"5-", E_FAIL, 0},
      {ID_OFFSET, u"\t5", E_FAIL, 0},
      {ID_RATIO, u"2.5", S_OK, 2.5},
      {ID_RATIO, u" -0.5", S_OK, -0.5},
      {ID_RATIO, u".5", S_OK, 0.5},
      {ID_RATIO, u"1.2.3", S_OK, 1.2},
      {ID_RATIO, u".", E_FAIL, 0},
      {ID_RATIO, u"-", E_FAIL, 0},
      {ID_RATIO, u"1e5", E_FAIL, 0},
      {ID_RATIO, u"", E_FAIL, 0},
      {ID_SCALE, u"0.25", S_OK, 0.25},
      {ID_SCALE, u"1000000000000000000000000000000000000000000", E_FAIL, 0},
  };
  for (const Case& c : cases) {
    // Reloading before each case starts from an empty document, so each set creates the row's path
    // afresh.
    Load(u"<setting/>");
    ASSERT_EQ(m_store->SetString(c.id, nullptr, c.text), S_OK);
    platform::ScopedVariant value;
    const HRESULT hr = m_store->GetValue(c.id, nullptr, value.Get());
    // Narrowing each code unit to char is only for failure messages; every case text is ASCII.
    const std::string text(c.text, c.text + platform::WStrLen(c.text));
    ASSERT_EQ(hr, c.want) << std::hex << c.id << " '" << text << "'";
    if (FAILED(hr)) {
      // A failed conversion returns E_FAIL and leaves the variant empty.
      EXPECT_EQ(value->vt, VT_EMPTY);
      continue;
    }
    switch (value->vt) {
      case VT_UINT: EXPECT_EQ(value->uintVal, c.value) << text; break;
      case VT_INT: EXPECT_EQ(value->intVal, c.value) << text; break;
      case VT_R8: EXPECT_DOUBLE_EQ(value->dblVal, c.value) << text; break;
      case VT_R4: EXPECT_FLOAT_EQ(value->fltVal, static_cast<float>(c.value)) << text; break;
      default: ADD_FAILURE() << "type " << value->vt;
    }
  }

  // A row type that is not converted gives an empty value.
  Load(u"<setting><account><other>abc</other></account></setting>");
  platform::ScopedVariant value;
  // An unconverted row type differs from a failed conversion: it reports S_OK with an empty value.
  EXPECT_EQ(m_store->GetValue(ID_OTHER_TYPE, nullptr, value.Get()), S_OK);
  EXPECT_EQ(value->vt, VT_EMPTY);
}

TEST_F(XmlSmartStoreTest, DateTextsAndTheirTimes) {
  struct Case {
    const char16_t* text;
    bool date;
    WORD year, month, day, hour, minute, second;
  };
  // Month must be 1 to 12 and day 1 to 31, while the time part is optional. An out-of-range hour
  // or minute is kept as parsed, but the later fields stay zero, as in 25:30:40 giving hour 25,
  // minute 0. A year or hour above 65535 does not fit a WORD and fails.
  const Case cases[] = {
      {u"2013-2-5", true, 2013, 2, 5, 0, 0, 0},
      {u"2013-02-05 10:20:30", true, 2013, 2, 5, 10, 20, 30},
      {u"2013-2-5 10:20", true, 2013, 2, 5, 10, 20, 0},
      {u"2013-2-5 10", true, 2013, 2, 5, 10, 0, 0},
      {u"2013-2-5 25:30:40", true, 2013, 2, 5, 25, 0, 0},
      {u"2013-2-5 10:61:30", true, 2013, 2, 5, 10, 61, 0},
      {u"2013-12-31 23:59:59", true, 2013, 12, 31, 23, 59, 59},
      {u"1-1-1", true, 1, 1, 1, 0, 0, 0},
      {u"2013-13-5", false, 0, 0, 0, 0, 0, 0},
      {u"2013-0-5", false, 0, 0, 0, 0, 0, 0},
      {u"2013-2-32", false, 0, 0, 0, 0, 0, 0},
      {u"2013-2-0", false, 0, 0, 0, 0, 0, 0},
      {u"2013-2", false, 0, 0, 0, 0, 0, 0},
      {u"2013", false, 0, 0, 0, 0, 0, 0},
      {u"", false, 0, 0, 0, 0, 0, 0},
      {u"abc-2-5", false, 0, 0, 0, 0, 0, 0},
      {u"70000-1-1", false, 0, 0, 0, 0, 0, 0},
      {u"2013-2-5 x", false, 0, 0, 0, 0, 0, 0},
      {u"2013-2-5 99999", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    Load(u"<setting/>");
    ASSERT_EQ(m_store->SetString(ID_SMS_TIME, nullptr, c.text), S_OK);
    // Seeding every field with a nonzero value shows that GetTime zeroes time fields it did not
    // parse. It also leaves day of week and milliseconds untouched.
    SYSTEMTIME t = {1, 1, 6, 1, 1, 1, 1, 999};
    const SYSTEMTIME before = t;
    const HRESULT hr = m_store->GetTime(ID_SMS_TIME, nullptr, &t);
    const std::string text(c.text, c.text + platform::WStrLen(c.text));
    ASSERT_EQ(hr, c.date ? S_OK : E_FAIL) << text;
    if (!c.date) continue;
    EXPECT_EQ(t.wYear, c.year) << text;
    EXPECT_EQ(t.wMonth, c.month) << text;
    EXPECT_EQ(t.wDay, c.day) << text;
    EXPECT_EQ(t.wHour, c.hour) << text;
    EXPECT_EQ(t.wMinute, c.minute) << text;
    EXPECT_EQ(t.wSecond, c.second) << text;
    EXPECT_EQ(t.wDayOfWeek, before.wDayOfWeek) << text;
    EXPECT_EQ(t.wMilliseconds, before.wMilliseconds) << text;
  }

  // The year is written without padding (987), while the other fields get two digits; day of week
  // and milliseconds are not written.
  const SYSTEMTIME written = {987, 1, 0, 2, 3, 4, 5, 0};
  ASSERT_EQ(m_store->SetTime(ID_SMS_TIME, nullptr, &written), S_OK);
  EXPECT_EQ(GetString(ID_SMS_TIME), u"987-01-02 03:04:05");
  EXPECT_EQ(m_store->SetTime(ID_SMS_TIME, nullptr, nullptr), E_INVALIDARG);
}

// A language row keeps one child element per language, and the current language picks which child
// is read or written.
TEST_F(XmlSmartStoreTest, LanguageRowsUseOneChildPerLanguage) {
  Load(u"<setting/>");
  ASSERT_EQ(m_store->SetString(ID_TITLE, nullptr, u"chinese"), S_OK);
  ASSERT_EQ(m_store->SetLanguage(0x409), S_OK);
  // After switching language there is no child for it yet, so the read fails until the set below
  // creates that child.
  EXPECT_EQ(GetString(ID_TITLE, nullptr, E_FAIL), u"");
  ASSERT_EQ(m_store->SetString(ID_TITLE, nullptr, u"english"), S_OK);
  EXPECT_EQ(Xml(), u"<setting><title><chs>chinese</chs><wwe>english</wwe></title></setting>");
  EXPECT_EQ(GetString(ID_TITLE), u"english");
  ASSERT_EQ(m_store->SetLanguage(2052), S_OK);
  EXPECT_EQ(GetString(ID_TITLE), u"chinese");

  // A language row takes only text. A zero language is an invalid argument, and an unsupported one
  // fails without changing the current language, as the read below shows.
  EXPECT_EQ(m_store->SetInt(ID_TITLE, nullptr, 5), E_FAIL);
  EXPECT_EQ(m_store->SetLanguage(0), E_INVALIDARG);
  EXPECT_EQ(m_store->SetLanguage(0x10804), E_FAIL);
  EXPECT_EQ(GetString(ID_TITLE), u"chinese");
}

TEST_F(XmlSmartStoreTest, SettingOnAnEmptyDocumentCreatesThePath) {
  // An unclosed document gives S_FALSE and no XML text. Unlike a store that was never loaded, a
  // later set still succeeds and builds the whole document.
  EXPECT_EQ(m_store->LoadXml(u"<setting>"), S_FALSE);
  EXPECT_EQ(Xml(), u"");
  EXPECT_EQ(m_store->HasValue(ID_DOWNLOAD, nullptr), 0);
  ASSERT_EQ(m_store->SetString(ID_DOWNLOAD, nullptr, u"/home/x"), S_OK);
  // The download row is stored in a path attribute, so the set creates both elements and the
  // attribute.
  EXPECT_EQ(Xml(), u"<setting><shared><download path=\"/home/x\"/></shared></setting>");
  EXPECT_EQ(m_store->HasValue(ID_DOWNLOAD, nullptr), 1);
  EXPECT_EQ(m_store->HasValue(ID_FOLDERS, nullptr), 0);
  EXPECT_EQ(m_store->HasValue(ID_UNKNOWN, nullptr), 0);
  EXPECT_EQ(GetString(ID_DOWNLOAD), u"/home/x");
}

// A failed set can leave behind the elements it created on the way, yet the store is not marked
// modified.
TEST_F(XmlSmartStoreTest, FailedSetsKeepWhatWasCreated) {
  Load(u"<setting/>");
  // An element takes text and integers only.
  EXPECT_EQ(m_store->SetDouble(ID_RATIO, nullptr, 1.5), E_FAIL);
  EXPECT_EQ(Xml(), u"<setting><account><ratio/></account></setting>");
  EXPECT_EQ(m_store->Modified(), 0u);
  // An attribute takes any value as text.
  ASSERT_EQ(m_store->SetDouble(ID_COUNT, nullptr, 1.5), S_OK);
  EXPECT_EQ(m_store->Modified(), 1u);
  // A path cannot leave the document element.
  Load(u"<other/>");
  EXPECT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"x"), E_FAIL);
  EXPECT_EQ(Xml(), u"<other/>");

  EXPECT_EQ(m_store->SetString(ID_EMAIL, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_store->SetValue(ID_EMAIL, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(m_store->SetString(ID_UNKNOWN, nullptr, u"x"), E_FAIL);
  EXPECT_EQ(m_store->SetString(ID_FOLDER_NAME, nullptr, u"x"), E_FAIL);
}

TEST_F(XmlSmartStoreTest, WithoutADocumentNothingIsThere) {
  OutString s;
  // Before any successful load, reads, writes and GetXml report E_UNEXPECTED, and HasValue reports
  // 0.
  EXPECT_EQ(m_store->GetString(ID_EMAIL, nullptr, s.Buffer(), s.Capacity()), E_UNEXPECTED);
  EXPECT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"x"), E_UNEXPECTED);
  EXPECT_EQ(m_store->HasValue(ID_EMAIL, nullptr), 0);
  std::u16string xml;
  EXPECT_EQ(m_store->GetXml(&xml), E_UNEXPECTED);
  EXPECT_EQ(m_store->LoadXml(nullptr), E_INVALIDARG);
}

// The parent path names the element that holds the row's path. "root" finds the setting child
// directly under root, not the one nested deeper. A missing or malformed parent fails the same
// way.
TEST_F(XmlSmartStoreTest, AParentPathIsTheContext) {
  Load(u"<root><a><setting><account><email>inner</email></account></setting></a>"
       u"<setting><account><email>outer</email></account></setting></root>");
  EXPECT_EQ(GetString(ID_EMAIL, u"root"), u"outer");
  EXPECT_EQ(GetString(ID_EMAIL, u"root/a"), u"inner");
  EXPECT_EQ(GetString(ID_EMAIL, u"root/missing", E_FAIL), u"");
  EXPECT_EQ(GetString(ID_EMAIL, u"root[", E_FAIL), u"");
  EXPECT_EQ(m_store->HasValue(ID_EMAIL, u"root/a"), 1);
  EXPECT_EQ(m_store->HasValue(ID_EMAIL, u"root/missing"), 0);
  // A set with a parent path writes under that context only, leaving the outer setting untouched.
  ASSERT_EQ(m_store->SetString(ID_PORT, u"root/a", u"1"), S_OK);
  EXPECT_EQ(Xml(), u"<root><a><setting><account><email>inner</email><port>1</port></account></setting></a>"
                   u"<setting><account><email>outer</email></account></setting></root>");
}

TEST_F(XmlSmartStoreTest, TextsAreHandedOutByTheStringConvention) {
  Load(u"<setting><account><email>hello</email></account></setting>");
  DWORD capacity = 0;
  // With no buffer, the call only reports the text length through capacity: 5 for "hello", without
  // a terminator.
  ASSERT_EQ(m_store->GetString(ID_EMAIL, nullptr, nullptr, &capacity), S_OK);
  EXPECT_EQ(capacity, 5u);

  // A buffer that is too small is replaced; one that is large enough is kept.
  LPWSTR small = new WCHAR[5];
  capacity = 5;
  ASSERT_EQ(m_store->GetString(ID_EMAIL, nullptr, &small, &capacity), S_OK);
  EXPECT_EQ(std::u16string(small), u"hello");
  EXPECT_EQ(capacity, 5u);
  delete[] small;

  LPWSTR large = new WCHAR[64];
  LPWSTR const kept = large;
  // A large enough buffer is reused in place, and capacity is overwritten with the text length,
  // not the buffer size.
  capacity = 64;
  ASSERT_EQ(m_store->GetString(ID_EMAIL, nullptr, &large, &capacity), S_OK);
  EXPECT_EQ(large, kept);
  EXPECT_EQ(std::u16string(large), u"hello");
  EXPECT_EQ(capacity, 5u);
  delete[] large;

  LPWSTR none = nullptr;
  // With neither a buffer nor a capacity, the call allocates one that the caller frees with
  // delete[].
  ASSERT_EQ(m_store->GetString(ID_EMAIL, nullptr, &none, nullptr), S_OK);
  EXPECT_EQ(std::u16string(none), u"hello");
  delete[] none;
}

TEST_F(XmlSmartStoreTest, AnswersItsInterfacesAndCountsReferences) {
  void* out = nullptr;
  ASSERT_EQ(m_store->QueryInterface(IID_ISmartStore, &out), S_OK);
  // The interface pointer is the object itself seen as ISmartStore. Each successful query adds a
  // reference, which is released right away.
  EXPECT_EQ(out, static_cast<ISmartStore*>(m_store.Get()));
  static_cast<ISmartStore*>(out)->Release();
  ASSERT_EQ(m_store->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(m_store->QueryInterface(platform::MakeGuid("{77A89065-88B5-496B-93FD-32035073433F}"), &out),
            E_NOINTERFACE);
  // An unknown interface also clears the out pointer.
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(m_store->QueryInterface(IID_ISmartStore, nullptr), E_INVALIDARG);
  // After the releases only the fixture's reference remains, so the count goes 1 to 2 and back.
  EXPECT_EQ(m_store->AddRef(), 2u);
  EXPECT_EQ(m_store->Release(), 1u);
}

TEST_F(XmlSmartStoreTest, CloseSavesAChangedDocumentToItsFile) {
  const std::string path = m_root / "setting.xml";
  Load(u"<setting/>");
  m_store->SetFilePath(std::u16string(path.begin(), path.end()));
  ASSERT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"x"), S_OK);
  // Close writes the changed document as plain XML bytes with no mark or declaration. It then
  // clears the modified flag and drops the document, so the value is gone afterwards.
  ASSERT_EQ(m_store->Close(), S_OK);
  EXPECT_EQ(m_store->Modified(), 0u);
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
            "<setting><account><email>x</email></account></setting>");
  EXPECT_EQ(m_store->HasValue(ID_EMAIL, nullptr), 0);
}

TEST_F(XmlSmartStoreTest, LoadFileReadsEachEncodingAndKeepsThePathForSaving) {
  const std::string doc = "<setting><account><email>\xE9\x82\xAE</email></account></setting>";
  // Builds UTF-16 little-endian text after an FF FE mark by writing each code unit low byte first.
  // The document includes a non-ASCII character.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : platform::Utf8ToUtf16(doc)) {
    utf16 += char(c & 0xFF);
    utf16 += char(c >> 8);
  }
  struct {
    const char* name;
    std::string bytes;
    HRESULT result;
  } cases[] = {
      {"utf16 mark", utf16, S_OK},
      {"utf8 mark", "\xEF\xBB\xBF" + doc, S_OK},
      {"utf8 unmarked", doc, S_OK},
      {"malformed", "<setting><account>", E_FAIL},
      {"empty", "", E_FAIL},
  };
  for (const auto& c : cases) {
    const std::string path = m_root / "f.xml";
    testing_support::PutFile(path, c.bytes);
    // A fresh store per case means no document or file path carries over from the previous case.
    m_store = platform::ComPtr<CTestSetting>::Attach(new CTestSetting);
    EXPECT_EQ(m_store->LoadFile(platform::Utf8ToUtf16(path).c_str()), c.result) << c.name;
    if (c.result != S_OK) {
      m_store->Close();
      // A failed load keeps no file path, so Close writes nothing and the file still holds its
      // original bytes.
      EXPECT_EQ(testing_support::GetFile(path), c.bytes) << c.name;  // no path kept, nothing written
      continue;
    }
    EXPECT_EQ(GetString(ID_EMAIL), u"\u90AE") << c.name;
    // Setting a value and closing saves to the path kept by LoadFile. Reloading that file then
    // shows the new value whatever encoding the file had at first.
    ASSERT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"b"), S_OK);
    ASSERT_EQ(m_store->Close(), S_OK);
    m_store = platform::ComPtr<CTestSetting>::Attach(new CTestSetting);
    ASSERT_EQ(m_store->LoadFile(platform::Utf8ToUtf16(path).c_str()), S_OK) << c.name;
    EXPECT_EQ(GetString(ID_EMAIL), u"b") << c.name;
  }
  // A file that does not exist fails like a malformed one, while a null path is an invalid
  // argument.
  EXPECT_EQ(m_store->LoadFile(platform::Utf8ToUtf16(m_root / "missing.xml").c_str()), E_FAIL);
  EXPECT_EQ(m_store->LoadFile(nullptr), E_INVALIDARG);
}

}  // namespace
