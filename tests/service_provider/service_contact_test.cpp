/*
 * Tests the contact body document: cutting a received body out of a larger buffer, filling an
 * upload template record by record, then saving it and loading it back. Each test builds a fresh
 * CServiceContact through NewBody and drives it through numeric property ids. The fixture helpers
 * copy out the strings the document allocates and free them. LoadFromBuffer accepts only the exact
 * declaration in kDeclaration, so every save-then-load round trip depends on SaveToStream writing
 * that declaration.
 */
#include "service_provider/base/service_contact.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/streams/stream_buffer.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

// The only declaration LoadFromBuffer treats as the start of a body. The lowercase utf-8 form is
// rejected in the first test.
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
// The template's declaration differs from kDeclaration only in case. LoadXML still takes it, and
// the saved output in the second test begins with kDeclaration instead.
constexpr const char16_t* kUploadTemplate =
    u"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><count></count><add></add><replace></replace><del></del></body>";

// Views the string's bytes without copying them, so the pointer is valid only while s lives.
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

class ServiceContact : public testing::Test {
 protected:
  // Attach takes over the new object's reference. A nothrow new can yield null.
  static ComPtr<CServiceContact> NewBody() {
    return ComPtr<CServiceContact>::Attach(new (std::nothrow) CServiceContact());
  }

  // Returns "(failed)" when GetStringAt fails, so a failed lookup shows up in the assertion
  // message. The document allocates the buffer, and it is freed here with delete[] even on
  // failure, when it stays null. capacity is used as the character count.
  static std::u16string StringAt(CServiceContact* body, DWORD id, LPCWSTR parent, LPCWSTR key) {
    LPWSTR buffer = nullptr;
    DWORD capacity = 0;
    std::u16string text = u"(failed)";
    if (SUCCEEDED(body->GetStringAt(id, parent, key, &buffer, &capacity))) text.assign(buffer, capacity);
    delete[] buffer;
    return text;
  }

  // Walks GetFirstItem and GetNextItem until one returns FALSE. Each call refills the same buffer
  // and capacity pair, so the buffer is freed only once, after the loop.
  static std::vector<std::u16string> Ids(CServiceContact* body, DWORD container) {
    std::vector<std::u16string> ids;
    LPWSTR buffer = nullptr;
    DWORD capacity = 0;
    for (BOOL more = body->GetFirstItem(container, nullptr, &buffer, &capacity); more;
         more = body->GetNextItem(&buffer, &capacity)) {
      ids.emplace_back(buffer, capacity);
    }
    delete[] buffer;
    return ids;
  }

  // Saves into a fresh memory stream and reads it back from offset 0. If the stream gives no
  // buffer, the result is an empty string.
  static std::string Saved(CServiceContact* body) {
    auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer());
    EXPECT_EQ(stream->InitData(0), S_OK);
    EXPECT_EQ(body->SaveToStream(stream.Get()), S_OK);
    const DWORD size = static_cast<DWORD>(stream->GetLength());
    const BYTE* data = stream->GetBuffer(0, size);
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
  }

  testing_support::TempRoot m_root;
};

// Two bytes come before the body and a protocol trailer follows it. The load therefore reports
// offset 2 and a length that stops at </body>, leaving the trailer out.
TEST_F(ServiceContact, ReceivedBodyIsFoundByTheExactDeclarationAndItsTrailer) {
  const std::string body = kDeclaration +
                           "<body><ver>1.2</ver><count>1</count><add><rec id=\"4\"><num>555</num>"
                           "<GUID>17</GUID></rec></add></body>";
  const std::string buffer = "xx" + body + "<protocol/>";
  auto doc = NewBody();
  DWORD offset = 0, length = 0;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), &offset, &length), S_OK);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(length, body.size());
  // Fields are read by record id under a section path. Container 0x20001 lists the same id "4".
  EXPECT_EQ(StringAt(doc.Get(), 0x20029, u"body/add", u"4"), u"555");
  EXPECT_EQ(StringAt(doc.Get(), 0x20013, u"body/add", u"4"), u"17");
  EXPECT_EQ(Ids(doc.Get(), 0x20001), std::vector<std::u16string>{u"4"});

  // The upload template's own declaration is not the one receivers look for.
  const std::string lower = R"(<?xml version="1.0" encoding="utf-8"?><body><count>0</count></body>)";
  EXPECT_EQ(doc->LoadFromBuffer(Bytes(lower), static_cast<DWORD>(lower.size()), nullptr, nullptr), E_FAIL);
  // Nor does a protocol trailer end a body.
  const std::string protocol = kDeclaration + "<protocol></protocol>";
  EXPECT_EQ(doc->LoadFromBuffer(Bytes(protocol), static_cast<DWORD>(protocol.size()), nullptr, nullptr), E_FAIL);

  // GetDocumentTrailer is asked after the two failed loads. It returns 1 with the trailer bytes
  // the loader searches for.
  const BYTE* bytes = nullptr;
  DWORD cb = 0;
  ASSERT_EQ(doc->GetDocumentTrailer(&bytes, &cb), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), cb), "</body>");
}

// AddItem creates a record in a section. SetStringAt fills one field of an existing record, and
// the expected text shows it creating nested elements for the replace record.
TEST_F(ServiceContact, RecordsAreAddedToSectionsAndFilledByField) {
  auto doc = NewBody();
  ASSERT_EQ(doc->LoadXML(kUploadTemplate), S_OK);
  ASSERT_EQ(doc->SetString(0x20025, nullptr, u"2"), S_OK);
  ASSERT_EQ(doc->AddItem(0x20001, nullptr, u"5"), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x20029, u"body/add", u"5", u"+8613800000000"), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x2002C, u"body/add", u"5", u"hello"), S_OK);
  ASSERT_EQ(doc->AddItem(0x20002, nullptr, u"6"), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x20003, u"body/replace", u"6", u"Given"), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x20021, u"body/replace", u"6", u"Town"), S_OK);
  ASSERT_EQ(doc->AddItem(0x20014, nullptr, u"7"), S_OK);
  // A null parent still finds record 7.
  ASSERT_EQ(doc->SetStringAt(0x20015, nullptr, u"7", u"99"), S_OK);
  // A member of a record that does not exist is not created.
  EXPECT_EQ(doc->SetStringAt(0x20029, u"body/add", u"8", u"x"), E_FAIL);

  // The expected text pins element order and nesting exactly. The declaration comes out as
  // kDeclaration although the template's was lowercase.
  const std::string saved = Saved(doc.Get());
  EXPECT_EQ(saved, kDeclaration +
                       "<body><count>2</count><add><rec id=\"5\"><num>+8613800000000</num><txt>hello</txt></rec></add>"
                       "<replace><rec id=\"6\"><NAME><NAME_GIVEN>Given</NAME_GIVEN></NAME><ADDR_ATTR_HOME>"
                       "<ADDR_LOCALITY>Town</ADDR_LOCALITY></ADDR_ATTR_HOME></rec></replace>"
                       "<del><rec id=\"7\"><GUID>99</GUID></rec></del></body>");

  // Loaded back from the bytes, as a receiver reads it.
  auto back = NewBody();
  ASSERT_EQ(back->LoadFromBuffer(Bytes(saved), static_cast<DWORD>(saved.size()), nullptr, nullptr), S_OK);
  EXPECT_EQ(StringAt(back.Get(), 0x20029, u"body/add", u"5"), u"+8613800000000");
  EXPECT_EQ(StringAt(back.Get(), 0x20003, u"body/replace", u"6"), u"Given");
  EXPECT_EQ(StringAt(back.Get(), 0x20015, nullptr, u"7"), u"99");
  EXPECT_EQ(Ids(back.Get(), 0x20014), std::vector<std::u16string>{u"7"});
  // A container with no records yields an empty list rather than a failure.
  EXPECT_TRUE(Ids(back.Get(), 0x20026).empty());
}

// A template without a declaration still saves with kDeclaration, which the LoadFromBuffer below
// needs in order to find the body.
TEST_F(ServiceContact, ContactRestoreTemplateWithoutDeclaration) {
  auto doc = NewBody();
  ASSERT_EQ(doc->LoadXML(u"<body><ver>BB50</ver><count></count><add></add></body>"), S_OK);
  // The ids come back in the order they were added.
  for (const char16_t* id : {u"1", u"2", u"3"}) ASSERT_EQ(doc->AddItem(0x20001, nullptr, id), S_OK);
  EXPECT_EQ(Ids(doc.Get(), 0x20001), (std::vector<std::u16string>{u"1", u"2", u"3"}));
  const std::string saved = Saved(doc.Get());
  auto back = NewBody();
  ASSERT_EQ(back->LoadFromBuffer(Bytes(saved), static_cast<DWORD>(saved.size()), nullptr, nullptr), S_OK);
  LPWSTR buffer = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(back->GetString(0x20000, nullptr, &buffer, &capacity), S_OK);
  EXPECT_EQ(std::u16string(buffer, capacity), u"BB50");
  delete[] buffer;
  EXPECT_EQ(Ids(back.Get(), 0x20001).size(), 3u);
}

}  // namespace
