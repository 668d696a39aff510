/*
 * Tests the XML stream store through CTestSetting by loading documents from CStreamBuffer objects,
 * then checking what InitStream, the get and set calls, Save and GetXml return and which bytes end
 * up in the stream. Each table-driven test builds a new store and stream for every case, so no
 * case sees another case's document or changed flag. The stored bytes are built by hand with
 * Utf16Bytes or platform::Utf16ToUtf8, so each expectation fixes the exact encoding, mark and
 * terminator. The last test runs a copied helper program as a child process and checks both its
 * printed output and its log file.
 */
#include "common/settings/xml_stream_smart_store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "tests/common/settings/smart_store_test_document.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace smart_store_test;
using platform::ComPtr;

namespace {

// Encodes each UTF-16 code unit as two bytes, low byte first, with no byte order mark: u"A<" gives
// the four bytes 41 00 3C 00.
std::string Utf16Bytes(std::u16string_view text) {
  std::string bytes;
  for (char16_t c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  return bytes;
}

class XmlStreamSmartStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { m_store = ComPtr<CTestSetting>::Attach(new CTestSetting); }

  // InitData(0) starts an empty buffer that grows as the bytes are written; the position is left
  // after the last byte.
  static ComPtr<CStreamBuffer> MakeStream(const std::string& bytes) {
    auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
    EXPECT_EQ(stream->InitData(0), S_OK);
    EXPECT_EQ(stream->Write(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
    return stream;
  }
  // Reads the whole stream from the start, sized by GetLength, so the result also shows any bytes
  // left past a saved text; Seek returns 1 on success.
  static std::string Content(IBasicStream* stream) {
    std::string bytes(static_cast<size_t>(stream->GetLength()), '\0');
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_BEGIN), 1);
    EXPECT_EQ(stream->Read(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
    return bytes;
  }
  // A read that does not return S_OK marks the calling test as failed but does not stop it.
  std::u16string Email(CTestSetting* store) {
    OutString out;
    EXPECT_EQ(store->GetString(ID_EMAIL, nullptr, out.Buffer(), out.Capacity()), S_OK);
    return out.Text();
  }

  testing_support::TempRoot m_root;
  ComPtr<CTestSetting> m_store;
};

// The declaration names UTF-8, yet the UTF-16 cases below load it too, so the stored bytes and not
// the declaration decide how the text is read.
constexpr char16_t kDocument[] =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><setting><account><email>\u5f20\u4e09@example.cn</email>"
    u"</account></setting>";

TEST_F(XmlStreamSmartStoreTest, RoundTripsInTheEncodingItWasLoadedIn) {
  // A zero byte, 37 bytes of 0xCD and "<junk/>". For UTF-8 its leading zero ends the text; for
  // UTF-16 the extra zero placed before it pairs with that leading zero into a two-byte
  // terminator. The junk after the terminator must not reach the parser, or these cases would fail
  // to load.
  const std::string filler = std::string("\0", 1) + std::string(37, '\xCD') + "<junk/>";
  struct Case {
    const char* name;
    std::string loaded;  // mark and text as stored
    std::string mark;    // written back before the text
    bool utf8;
  };
  // UTF-8 documents get back the mark they came with, while UTF-16 documents are written without a
  // mark even when they were loaded with one.
  const Case cases[] = {
      {"UTF-16LE with its mark", "\xFF\xFE" + Utf16Bytes(kDocument), "", false},
      {"UTF-16LE without a mark", Utf16Bytes(kDocument), "", false},
      {"UTF-16LE with a terminator and filler", Utf16Bytes(kDocument) + std::string(1, '\0') + filler, "", false},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(kDocument), "\xEF\xBB\xBF", true},
      {"UTF-8 with its mark, a terminator and filler", "\xEF\xBB\xBF" + platform::Utf16ToUtf8(kDocument) + filler,
       "\xEF\xBB\xBF", true},
      {"UTF-8 without a mark", platform::Utf16ToUtf8(kDocument), "", true},
      {"UTF-8 without a mark, with a terminator and filler", platform::Utf16ToUtf8(kDocument) + filler, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = ComPtr<CTestSetting>::Attach(new CTestSetting);
    auto stream = MakeStream(c.loaded);
    ASSERT_EQ(store->InitStream(stream.Get()), S_OK);
    EXPECT_EQ(Email(store.Get()), u"\u5f20\u4e09@example.cn");

    ASSERT_EQ(store->SetString(ID_EMAIL, nullptr, u"\u674e\u56db@example.cn"), S_OK);
    ASSERT_EQ(store->Save(), S_OK);
    EXPECT_EQ(store->Modified(), 1u);  // saving to the stream keeps the flag

    std::u16string xml;
    ASSERT_EQ(store->GetXml(&xml), S_OK);
    // A saved text ends in one zero byte for UTF-8 or two for UTF-16. Because Content covers the
    // whole stream length, the filler stored after the old text must be gone after the save.
    const std::string text = c.utf8 ? platform::Utf16ToUtf8(xml) + std::string(1, '\0')
                                    : Utf16Bytes(xml) + std::string(2, '\0');
    EXPECT_EQ(Content(stream.Get()), c.mark + text);

    // A fresh store reloads the saved bytes from the same stream and must see the new address, so
    // the written encoding and terminator can be read again.
    auto reloaded = ComPtr<CTestSetting>::Attach(new CTestSetting);
    ASSERT_EQ(reloaded->InitStream(stream.Get()), S_OK);
    EXPECT_EQ(Email(reloaded.Get()), u"\u674e\u56db@example.cn");
  }
}

// IsChanged says whether this copy holds changes that were not read or written since:
// every successful change sets it, a save or a load clears it, reads and failures leave it.
TEST_F(XmlStreamSmartStoreTest, ChangedFlagFollowsChangesSinceTheLastLoadOrSave) {
  const std::u16string document =
      u"<setting><account><email>a@example.cn</email></account><tags><tag>x</tag></tags></setting>";
  struct Case {
    const char* name;
    std::function<void(CTestSetting*)> operation;
    bool changed;
  };
  const Case cases[] = {
      {"SetString", [](CTestSetting* s) { EXPECT_EQ(s->SetString(ID_EMAIL, nullptr, u"b"), S_OK); }, true},
      {"SetUInt", [](CTestSetting* s) { EXPECT_EQ(s->SetUInt(ID_PORT, nullptr, 7), S_OK); }, true},
      {"AddItem", [](CTestSetting* s) { EXPECT_EQ(s->AddItem(ID_TAGS, nullptr, u"y"), S_OK); }, true},
      {"RemoveItem", [](CTestSetting* s) { EXPECT_EQ(s->RemoveItem(ID_TAGS, nullptr, u"x"), 1); }, true},
      {"SetStringAt",
       [](CTestSetting* s) {
         // The add is saved first, so only SetStringAt can leave the flag set when the case is
         // checked.
         ASSERT_EQ(s->AddItem(ID_FOLDERS, nullptr, u"1"), S_OK);
         ASSERT_EQ(s->Save(), S_OK);
         EXPECT_EQ(s->SetStringAt(ID_FOLDER_NAME, nullptr, u"1", u"docs"), S_OK);
       },
       true},
      {"reads", [](CTestSetting* s) { EXPECT_EQ(s->HasValue(ID_EMAIL, nullptr), 1); }, false},
      {"a failed set", [](CTestSetting* s) { EXPECT_EQ(s->SetString(ID_UNKNOWN, nullptr, u"b"), E_FAIL); }, false},
      {"removing a missing item", [](CTestSetting* s) { EXPECT_EQ(s->RemoveItem(ID_TAGS, nullptr, u"z"), 0); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = ComPtr<CTestSetting>::Attach(new CTestSetting);
    auto stream = MakeStream(Utf16Bytes(document));
    ASSERT_EQ(store->InitStream(stream.Get()), S_OK);
    // A fresh load starts unchanged.
    EXPECT_FALSE(store->IsChanged());
    c.operation(store.Get());
    EXPECT_EQ(store->IsChanged(), c.changed);
    ASSERT_EQ(store->Save(), S_OK);
    EXPECT_FALSE(store->IsChanged());
    // The flag must not stay set after a change that is then dropped by reloading the stream.
    EXPECT_EQ(store->SetString(ID_EMAIL, nullptr, u"c"), S_OK);
    ASSERT_EQ(store->InitStream(stream.Get()), S_OK);
    EXPECT_FALSE(store->IsChanged());
  }
}

// A UTF-8 mark wins over encoding="UTF-16" in the declaration: the text is read as UTF-8 and saved
// with the same three-byte mark first.
TEST_F(XmlStreamSmartStoreTest, ADeclaredEncodingDoesNotOverrideTheMark) {
  const std::u16string text = u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><setting/>";
  auto stream = MakeStream("\xEF\xBB\xBF" + platform::Utf16ToUtf8(text));
  ASSERT_EQ(m_store->InitStream(stream.Get()), S_OK);
  ASSERT_EQ(m_store->SetString(ID_EMAIL, nullptr, u"x"), S_OK);
  ASSERT_EQ(m_store->Save(), S_OK);
  EXPECT_EQ(Content(stream.Get()).substr(0, 3), "\xEF\xBB\xBF");
}

// A stored text that does not parse is damage: the store drops whatever document it held
// and holds none, so nothing can be read from it or saved over the stream. A stream with
// no text (new, or only zero filler) gives an empty document that can be filled.
TEST_F(XmlStreamSmartStoreTest, WhatAStoredTextLoadsAs) {
  enum Outcome { kParsed, kNew, kDamaged };
  const std::u16string document = kDocument;
  const std::string utf16 = Utf16Bytes(document);
  const std::string utf8 = "\xEF\xBB\xBF" + platform::Utf16ToUtf8(document);
  const std::string zeros(64, '\0');
  struct Case {
    const char* name;
    std::string bytes;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a document", utf16, kParsed},
      {"a document with a terminator and zero filler", utf16 + zeros, kParsed},
      {"a UTF-8 document with zero filler", utf8 + zeros, kParsed},
      {"a document followed by blanks", Utf16Bytes(document + u"\r\n "), kParsed},
      {"cut mid-element", utf16.substr(0, utf16.size() / 2), kDamaged},
      {"cut mid-element, then zero filler", utf16.substr(0, utf16.size() / 2) + zeros, kDamaged},
      {"cut inside the declaration", utf16.substr(0, 20), kDamaged},
      {"cut after the declaration", Utf16Bytes(u"<?xml version=\"1.0\"?>"), kDamaged},
      {"cut before the last character", utf16.substr(0, utf16.size() - 2), kDamaged},
      {"a cut UTF-8 document", utf8.substr(0, utf8.size() - 5), kDamaged},
      {"text that is not XML", Utf16Bytes(u"ServiceStorage"), kDamaged},
      {"filler bytes", std::string(40, '\xCD'), kDamaged},
      {"text after the document element", Utf16Bytes(u"<setting/>junk"), kDamaged},
      {"two document elements", Utf16Bytes(u"<setting/><setting/>"), kDamaged},
      {"an empty stream", "", kNew},
      {"only zero filler", zeros, kNew},
      {"only blanks", Utf16Bytes(u" \r\n\t"), kNew},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = ComPtr<CTestSetting>::Attach(new CTestSetting);
    // Every case first loads a valid document, so each outcome also shows what becomes of a
    // document already held.
    ASSERT_EQ(store->InitStream(MakeStream(utf16).Get()), S_OK);  // a document held before
    auto stream = MakeStream(c.bytes);
    std::u16string xml;
    switch (c.outcome) {
      case kParsed:
        EXPECT_EQ(store->InitStream(stream.Get()), S_OK);
        EXPECT_EQ(Email(store.Get()), u"\u5f20\u4e09@example.cn");
        break;
      case kNew:
        // S_FALSE marks an empty document that starts with no values.
        EXPECT_EQ(store->InitStream(stream.Get()), S_FALSE);
        EXPECT_EQ(store->HasValue(ID_EMAIL, nullptr), 0);
        EXPECT_EQ(store->Save(), E_FAIL);  // nothing to write
        EXPECT_EQ(Content(stream.Get()), c.bytes);
        ASSERT_EQ(store->SetString(ID_EMAIL, nullptr, u"x"), S_OK);
        ASSERT_EQ(store->Save(), S_OK);
        // A new document is written as UTF-16 with no mark and no declaration, ended by two zero
        // bytes, and the stream holds exactly that text.
        EXPECT_EQ(Content(stream.Get()), Utf16Bytes(u"<setting><account><email>x</email></account></setting>") +
                                             std::string(2, '\0'));
        break;
      case kDamaged:
        // After a damaged load every use fails with E_UNEXPECTED or finds nothing, and the stream
        // keeps its bytes untouched.
        EXPECT_EQ(store->InitStream(stream.Get()), E_DOCUMENT_DAMAGED);
        EXPECT_EQ(store->GetXml(&xml), E_UNEXPECTED);
        EXPECT_EQ(store->HasValue(ID_EMAIL, nullptr), 0);
        EXPECT_EQ(store->SetString(ID_EMAIL, nullptr, u"x"), E_UNEXPECTED);
        EXPECT_EQ(store->Save(), E_UNEXPECTED);
        EXPECT_EQ(Content(stream.Get()), c.bytes);
        break;
    }
  }
}

TEST_F(XmlStreamSmartStoreTest, StreamsThatCannotBeUsed) {
  // With no stream loaded, Save has nothing to write to.
  EXPECT_EQ(m_store->InitStream(nullptr), E_INVALIDARG);
  EXPECT_EQ(m_store->Save(), E_UNEXPECTED);

  // The store holds its own reference to the stream.
  auto stream = MakeStream(Utf16Bytes(u"<setting/>"));
  ASSERT_EQ(m_store->InitStream(stream.Get()), S_OK);
  // Three references exist: `stream`, the store's own and the one just taken. Once the store is
  // released, only `stream` and the new one remain.
  EXPECT_EQ(stream->AddRef(), 3u);
  EXPECT_EQ(stream->Release(), 2u);
  m_store = nullptr;
  EXPECT_EQ(stream->AddRef(), 2u);
  EXPECT_EQ(stream->Release(), 1u);
}

// A stream that cannot be read whole fails, and the failure is traced into the log file
// of the program, which runs from the test's own folder.
TEST_F(XmlStreamSmartStoreTest, AnUnreadableStreamFailsAndIsTraced) {
  // The helper is copied into the test's temporary folder so that SmartStoreHelper.log is created
  // next to the copy, where the check below reads it.
  const std::string exe = m_root / "xml_stream_smart_store_helper";
  std::filesystem::copy_file(testing_support::ExecutableFolder() + "xml_stream_smart_store_helper", exe);
  testing_support::ChildProcess child = testing_support::ChildProcess::Start(exe);
  const std::vector<std::string> lines = child.ReadToEnd();
  const int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  // Exit status 0 means the helper's stream was built; the helper returns 1 only when InitData or
  // the write fails.
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The helper's stream reads one byte less than asked, so its 8 bytes never come back whole and
  // InitStream returns E_FAIL, printed as 80004005.
  const std::string traced = "CXMLStreamSmartStore::InitStream fail file size = 8 pSetting = 1 \r";
  // The traced text ends with its own line break.
  EXPECT_EQ(lines, (std::vector<std::string>{"DBG " + traced, "", "hr 80004005"}));

  // The log holds the same traced text and line break, as UTF-16 with low bytes first and no mark.
  const std::string bytes = testing_support::GetFile(m_root / "SmartStoreHelper.log");
  EXPECT_EQ(bytes, Utf16Bytes(platform::Utf8ToUtf16(traced + "\n")));
}

}  // namespace
