/*
 * Tests CServiceProtocolV2, a protocol document that is cut out of a receive buffer, read and
 * written through numeric property ids, and saved back to a stream. LoadFromBuffer looks for the
 * exact kDeclaration and the following </protocol> trailer. It reports the found document's offset
 * and length, so a caller can step through a buffer holding several documents. While the document
 * is incomplete it returns E_FAIL and leaves the previously loaded document in place. Commands and
 * notifications are addressed by their name as a literal key. The fixture helpers copy out the
 * strings the document allocates and free them with delete[].
 */
#include "service_provider/base/service_protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "tests/support/temp_root.h"

namespace {

using platform::ComPtr;

// The exact declaration bytes, 38 characters long. The save tests compare against them with
// compare(0, 38, ...).
const std::string kDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// Builds a complete document holding one LOGIN command. The email is pasted in without escaping,
// so callers pass plain text.
std::string LoginDocument(const std::string& email) {
  return kDeclaration +
         R"(<protocol version="2.0" uuid="u-1"><header><sender><type>PC</type></sender></header>)"
         R"(<commands><command name="LOGIN" uuid="c-1"><params>)"
         R"(<param name="EMAIL" value=")" + email + R"("/><param name="PASSWORD" value="pw"/>)"
         R"(</params></command></commands></protocol>)";
}

// A notification with a return code, a message and a file entry. The property-table test reads
// these through the notification rows.
std::string NotificationDocument() {
  return kDeclaration +
         R"(<protocol version="2.0"><notifications>)"
         R"(<notification_command name="ALIVE" uuid="n-1" version="3"><return>7</return>)"
         R"(<message>fine</message><file name="a.txt" length="12"/></notification_command>)"
         R"(</notifications></protocol>)";
}

// Views the string's bytes without copying them, so the pointer is valid only while s lives.
const BYTE* Bytes(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }

class ServiceProtocol : public testing::Test {
 protected:
  ComPtr<CServiceProtocolV2> NewDocument() {
    return ComPtr<CServiceProtocolV2>::Attach(new (std::nothrow) CServiceProtocolV2());
  }

  // Reads a value keyed by command or notification name. An empty result stands for either a
  // failure or a null buffer, so callers that must tell these apart pass result.
  std::u16string StringAt(CServiceProtocol* doc, DWORD id, LPCWSTR key, HRESULT* result = nullptr) {
    LPWSTR buffer = nullptr;
    DWORD capacity = 0;
    HRESULT hr = doc->GetStringAt(id, nullptr, key, &buffer, &capacity);
    if (result) *result = hr;
    std::u16string text = SUCCEEDED(hr) && buffer ? std::u16string(buffer, capacity) : u"";
    delete[] buffer;
    return text;
  }

  // Reads an unkeyed value; any failure gives an empty string.
  std::u16string String(CServiceProtocol* doc, DWORD id) {
    LPWSTR buffer = nullptr;
    DWORD capacity = 0;
    std::u16string text;
    if (SUCCEEDED(doc->GetString(id, nullptr, &buffer, &capacity)) && buffer) text.assign(buffer, capacity);
    delete[] buffer;
    return text;
  }

  // Writes the document into a new memory stream and returns its bytes.
  std::string Saved(CServiceProtocol* doc, HRESULT* result = nullptr) {
    auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer());
    EXPECT_EQ(stream->InitData(0), S_OK);
    HRESULT hr = doc->SaveToStream(stream.Get());
    if (result) *result = hr;
    // SaveToStream must leave the stream where the document starts, which here is 0. That is why
    // the Read below returns the whole document.
    EXPECT_EQ(stream->GetPosition(), 0u);
    // The string is sized from the stream length, so a save that wrote nothing gives an empty
    // string and skips the Read.
    std::string bytes(static_cast<size_t>(stream->GetLength()), '\0');
    if (!bytes.empty()) {
      EXPECT_EQ(stream->Read(bytes.data(), static_cast<DWORD>(bytes.size())), bytes.size());
    }
    return bytes;
  }

  testing_support::TempRoot m_root;
};

// The junk is one control byte plus four letters, which gives offset 5. The second declaration and
// the incomplete document after it are not counted in length.
TEST_F(ServiceProtocol, FindsTheDocumentAfterJunkAndBeforeTheNextOne) {
  const std::string first = LoginDocument("a@example.org");
  const std::string buffer = "\x01junk" + first + kDeclaration + "<protocol><comm";
  auto doc = NewDocument();
  // Starting at 99 shows that both out-values are overwritten.
  DWORD offset = 99, length = 99;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), &offset, &length), S_OK);
  EXPECT_EQ(offset, 5u);
  EXPECT_EQ(length, first.size());
  EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"a@example.org");
  // Out-parameters are optional.
  EXPECT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), nullptr, nullptr), S_OK);
}

// Loads the first document, then restarts the search at offset + length. The second offset of 2
// covers the CRLF between the documents, and the second document ends exactly at the end of the
// buffer.
TEST_F(ServiceProtocol, SeveralDocumentsInOneBufferAreTakenInTurn) {
  const std::string buffer = LoginDocument("one@example.org") + "\r\n" + LoginDocument("two@example.org");
  auto doc = NewDocument();
  DWORD offset = 0, length = 0;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), &offset, &length), S_OK);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"one@example.org");

  const DWORD next = offset + length;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer) + next, static_cast<DWORD>(buffer.size() - next), &offset, &length),
            S_OK);
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(next + offset + length, buffer.size());
  EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"two@example.org");
}

// Each cut leaves the prefix without its closing trailer. The load then returns E_FAIL and leaves
// offset, length and the loaded document untouched, and appending the rest completes it. The
// earlier document is reloaded at the end of each round so that the next check has it to compare
// against.
TEST_F(ServiceProtocol, DocumentSplitAcrossTwoReceivesLoadsOnceComplete) {
  auto doc = NewDocument();
  const std::string earlier = LoginDocument("earlier@example.org");
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(earlier), static_cast<DWORD>(earlier.size()), nullptr, nullptr), S_OK);

  const std::string whole = LoginDocument("split@example.org");
  // Cut 10 falls inside the declaration, 38 falls just after it, and size - 1 leaves out only the
  // final '>'.
  for (size_t cut : {size_t(10), size_t(38), whole.size() / 2, whole.size() - 1}) {
    std::string received = whole.substr(0, cut);
    DWORD offset = 77, length = 77;
    EXPECT_EQ(doc->LoadFromBuffer(Bytes(received), static_cast<DWORD>(received.size()), &offset, &length), E_FAIL)
        << cut;
    EXPECT_EQ(offset, 77u);
    EXPECT_EQ(length, 77u);
    // The document loaded before stays.
    EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"earlier@example.org");
    received += whole.substr(cut);
    ASSERT_EQ(doc->LoadFromBuffer(Bytes(received), static_cast<DWORD>(received.size()), &offset, &length), S_OK);
    EXPECT_EQ(length, whole.size());
    EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"split@example.org");
    ASSERT_EQ(doc->LoadFromBuffer(Bytes(earlier), static_cast<DWORD>(earlier.size()), nullptr, nullptr), S_OK);
  }
}

// A trailer that appears before any declaration is skipped. Offset 11 is the length of
// "</protocol>".
TEST_F(ServiceProtocol, TrailerBeforeAnyHeaderIsSkipped) {
  const std::string document = LoginDocument("late@example.org");
  const std::string buffer = "</protocol>" + document;
  auto doc = NewDocument();
  DWORD offset = 0, length = 0;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), &offset, &length), S_OK);
  EXPECT_EQ(offset, 11u);
  EXPECT_EQ(length, document.size());
  EXPECT_EQ(StringAt(doc.Get(), 0x10022, u"LOGIN"), u"late@example.org");
}

// A document with both declaration and trailer that still fails to parse returns S_FALSE and
// reports its span, so the caller can step past it. The document stays empty until the next one
// loads.
TEST_F(ServiceProtocol, MalformedDocumentIsConsumedAndTheNextOneFollows) {
  const std::string broken = kDeclaration + "<protocol><commands><command name=\"X\"></protocol>";
  const std::string good = LoginDocument("after@example.org");
  const std::string buffer = broken + good;
  auto doc = NewDocument();
  DWORD offset = 0, length = 0;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer), static_cast<DWORD>(buffer.size()), &offset, &length), S_FALSE);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, broken.size());
  EXPECT_EQ(String(doc.Get(), 0x10008), u"");  // an empty document

  const DWORD next = offset + length;
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(buffer) + next, static_cast<DWORD>(buffer.size() - next), &offset, &length),
            S_OK);
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(String(doc.Get(), 0x10008), u"LOGIN");
}

// Differences in case, quote style or spacing, and a missing declaration, all give E_FAIL, as does
// a declaration with no trailer. A null buffer or a zero size gives E_INVALIDARG instead.
TEST_F(ServiceProtocol, OnlyTheExactDeclarationIsRecognised) {
  const std::string body = R"(<protocol version="2.0"></protocol>)";
  const std::string variants[] = {
      R"(<?xml version="1.0" encoding="utf-8"?>)" + body,
      R"(<?xml version='1.0' encoding='UTF-8'?>)" + body,
      R"(<?xml version="1.0"  encoding="UTF-8"?>)" + body,
      body,
  };
  auto doc = NewDocument();
  for (const auto& text : variants) {
    EXPECT_EQ(doc->LoadFromBuffer(Bytes(text), static_cast<DWORD>(text.size()), nullptr, nullptr), E_FAIL) << text;
  }
  const std::string headerOnly = kDeclaration + "<protocol>";
  EXPECT_EQ(doc->LoadFromBuffer(Bytes(headerOnly), static_cast<DWORD>(headerOnly.size()), nullptr, nullptr), E_FAIL);
  EXPECT_EQ(doc->LoadFromBuffer(nullptr, 10, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(doc->LoadFromBuffer(Bytes(headerOnly), 0, nullptr, nullptr), E_INVALIDARG);
}

// Keyed rows look up the command or notification by its name. An unknown name, a missing parameter
// and an id with no row all give E_FAIL.
TEST_F(ServiceProtocol, PropertyTableAddressesCommandsAndNotifications) {
  auto doc = NewDocument();
  const std::string login = LoginDocument("me@example.org");
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(login), static_cast<DWORD>(login.size()), nullptr, nullptr), S_OK);
  EXPECT_EQ(String(doc.Get(), 0x10000), u"2.0");
  EXPECT_EQ(String(doc.Get(), 0x10001), u"u-1");
  EXPECT_EQ(String(doc.Get(), 0x10002), u"PC");
  EXPECT_EQ(String(doc.Get(), 0x10008), u"LOGIN");
  EXPECT_EQ(StringAt(doc.Get(), 0x1000A, u"LOGIN"), u"c-1");
  EXPECT_EQ(StringAt(doc.Get(), 0x10023, u"LOGIN"), u"pw");
  HRESULT hr = S_OK;
  StringAt(doc.Get(), 0x10022, u"ALIVE", &hr);
  EXPECT_EQ(hr, E_FAIL);  // no such command
  StringAt(doc.Get(), 0x10024, u"LOGIN", &hr);
  EXPECT_EQ(hr, E_FAIL);  // no such parameter
  StringAt(doc.Get(), 0x1003A, u"LOGIN", &hr);
  EXPECT_EQ(hr, E_FAIL);  // no such row

  // Loading a second document replaces the first one. The notification rows read the attributes
  // and children of notification_command, and GetUIntAt turns the return text "7" into 7.
  const std::string note = NotificationDocument();
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(note), static_cast<DWORD>(note.size()), nullptr, nullptr), S_OK);
  EXPECT_EQ(String(doc.Get(), 0x1000B), u"ALIVE");
  EXPECT_EQ(StringAt(doc.Get(), 0x1000E, u"ALIVE"), u"3");
  EXPECT_EQ(StringAt(doc.Get(), 0x1000D, u"ALIVE"), u"n-1");
  EXPECT_EQ(StringAt(doc.Get(), 0x10010, u"ALIVE"), u"fine");
  EXPECT_EQ(StringAt(doc.Get(), 0x10011, u"ALIVE"), u"a.txt");
  EXPECT_EQ(StringAt(doc.Get(), 0x10012, u"ALIVE"), u"12");
  UINT code = 0;
  EXPECT_EQ(doc->GetUIntAt(0x1000F, nullptr, u"ALIVE", &code), S_OK);
  EXPECT_EQ(code, 7u);
}

// Keys that look like path syntax or quoting tricks are compared as literal names. None of them
// matches LOGIN, none reports an item, and none lets SetStringAt write, so the password is still
// pw at the end.
TEST_F(ServiceProtocol, KeysNeverChangeWhatAPathSelects) {
  auto doc = NewDocument();
  const std::string login = LoginDocument("me@example.org");
  ASSERT_EQ(doc->LoadFromBuffer(Bytes(login), static_cast<DWORD>(login.size()), nullptr, nullptr), S_OK);
  const LPCWSTR keys[] = {
      u"X\"] | //param[@name=\"PASSWORD",
      u"LOGIN\" or \"1\"=\"1",
      u"' or '1'='1",
      u"*",
  };
  for (LPCWSTR key : keys) {
    HRESULT hr = S_OK;
    EXPECT_EQ(StringAt(doc.Get(), 0x10022, key, &hr), u"");
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_EQ(doc->HasItem(0x10009, nullptr, key), 0);
    EXPECT_EQ(doc->SetStringAt(0x10023, nullptr, key, u"changed"), E_FAIL);
  }
  EXPECT_EQ(StringAt(doc.Get(), 0x10023, u"LOGIN"), u"pw");
}

// The templates have a lowercase declaration, no declaration, or a short one followed by a
// comment. In every case the saved bytes start with kDeclaration, hold no second "<?xml", and end
// with the trailer, so the save loads back whole at offset 0.
TEST_F(ServiceProtocol, SaveToStreamWritesTheExactDeclarationAndRewinds) {
  const char16_t* templates[] = {
      u"<?xml version=\"1.0\" encoding=\"utf-8\"?><protocol version=\"2.0\"><commands><command name=\"ALIVE\"/>"
      u"</commands></protocol>",
      u"<protocol version=\"2.0\"><commands><command name=\"ALIVE\"/></commands></protocol>",
      u"<?xml version=\"1.0\"?><!-- kept --><protocol version=\"2.0\"><commands><command name=\"ALIVE\"/>"
      u"</commands></protocol>",
  };
  for (const char16_t* text : templates) {
    auto doc = NewDocument();
    ASSERT_EQ(doc->LoadXML(text), S_OK);
    HRESULT hr = E_FAIL;
    const std::string bytes = Saved(doc.Get(), &hr);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(bytes.compare(0, 38, kDeclaration), 0) << bytes;
    EXPECT_EQ(bytes.find("<?xml", 1), std::string::npos) << bytes;
    EXPECT_EQ(bytes.substr(bytes.size() - 11), "</protocol>");

    auto back = NewDocument();
    DWORD offset = 9, length = 0;
    ASSERT_EQ(back->LoadFromBuffer(Bytes(bytes), static_cast<DWORD>(bytes.size()), &offset, &length), S_OK);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(String(back.Get(), 0x10008), u"ALIVE");
  }
}

// Fills a template with non-ASCII text, the markup characters & and <, and an unsigned number. All
// of them must survive the save and the reload, and the number reads back as the text "4096".
TEST_F(ServiceProtocol, TemplateFilledSavedAndLoadedBack) {
  auto doc = NewDocument();
  ASSERT_EQ(doc->LoadXML(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><protocol version=\"2.0\"><header/>"
                         u"<commands><command name=\"LOGIN\"><params><param name=\"EMAIL\" value=\"\"/>"
                         u"<param name=\"SIZE\" value=\"\"/></params></command></commands></protocol>"),
            S_OK);
  ASSERT_EQ(doc->SetString(0x10004, nullptr, u"\u5C9A\u5C7F PC"), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x10022, nullptr, u"LOGIN", u"\u00e9l\u00e8ve@example.org & <co>"), S_OK);
  ASSERT_EQ(doc->SetUIntAt(0x10031, nullptr, u"LOGIN", 4096), S_OK);
  ASSERT_EQ(doc->SetStringAt(0x1000A, nullptr, u"LOGIN", u"c-9"), S_OK);

  // Written at a position other than 0: the stream is left at the document's start.
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer());
  ASSERT_EQ(stream->InitData(0), S_OK);
  ASSERT_EQ(stream->Write("prefix", 6), 6u);
  ASSERT_EQ(doc->SaveToStream(stream.Get()), S_OK);
  EXPECT_EQ(stream->GetPosition(), 6u);
  const DWORD size = static_cast<DWORD>(stream->GetLength() - 6);
  // Reads from offset 6 to skip the prefix written before the document.
  const BYTE* written = stream->GetBuffer(6, size);
  ASSERT_NE(written, nullptr);
  const std::string bytes(reinterpret_cast<const char*>(written), size);
  EXPECT_NE(bytes.find("\xE5\xB2\x9A"), std::string::npos);  // UTF-8, no byte-order mark
  EXPECT_EQ(bytes.compare(0, 38, kDeclaration), 0);

  auto back = NewDocument();
  ASSERT_EQ(back->LoadFromBuffer(written, size, nullptr, nullptr), S_OK);
  EXPECT_EQ(String(back.Get(), 0x10004), u"\u5C9A\u5C7F PC");
  EXPECT_EQ(StringAt(back.Get(), 0x10022, u"LOGIN"), u"\u00e9l\u00e8ve@example.org & <co>");
  EXPECT_EQ(StringAt(back.Get(), 0x1000A, u"LOGIN"), u"c-9");
  EXPECT_EQ(StringAt(back.Get(), 0x10031, u"LOGIN"), u"4096");
}

// Characters XML 1.0 cannot hold must be saved as U+FFFD: C0 controls other than tab, LF and CR,
// U+FFFE, U+FFFF and a lone surrogate. Tab and LF pass through unchanged.
TEST_F(ServiceProtocol, CharactersXmlCannotCarryGoOutAsReplacementCharacters) {
  // In an attribute (the EMAIL param) and in an element's text (the sender's name).
  const struct {
    const char16_t* value;
    const char16_t* sent;
  } cases[] = {
      {u"bell\x01 unit\x1F", u"bell\xFFFD unit\xFFFD"},
      {u"not\xFFFE\xFFFF chars", u"not\xFFFD\xFFFD chars"},
      {u"lone \xD800", u"lone \xFFFD"},
      {u"tab\tline\n", u"tab\tline\n"},
  };
  for (const auto& c : cases) {
    // The UTF-8 form is used only to label failure messages.
    const std::string row = platform::Utf16ToUtf8(c.value);
    auto doc = NewDocument();
    ASSERT_EQ(doc->LoadXML(platform::Utf8ToUtf16(LoginDocument("")).c_str()), S_OK);
    ASSERT_EQ(doc->SetStringAt(0x10022, nullptr, u"LOGIN", c.value), S_OK) << row;
    ASSERT_EQ(doc->SetString(0x10004, nullptr, c.value), S_OK) << row;
    const std::string bytes = Saved(doc.Get());
    // No raw control byte may appear in the output apart from tab, LF and CR.
    for (unsigned char b : bytes) EXPECT_TRUE(b >= 0x20 || b == '\t' || b == '\n' || b == '\r') << row;
    // The only references left are those of tab, LF and CR in the attribute.
    for (size_t at = bytes.find("&#"); at != std::string::npos; at = bytes.find("&#", at + 1)) {
      // Takes the text from "&#" through the next ';'.
      const std::string reference = bytes.substr(at, bytes.find(';', at) + 1 - at);
      EXPECT_TRUE(reference == "&#09;" || reference == "&#10;" || reference == "&#13;") << row << " " << reference;
    }
    // EF BF BE and EF BF BF are the UTF-8 encodings of U+FFFE and U+FFFF.
    EXPECT_EQ(bytes.find("\xEF\xBF\xBE"), std::string::npos) << row;
    EXPECT_EQ(bytes.find("\xEF\xBF\xBF"), std::string::npos) << row;

    auto back = NewDocument();
    ASSERT_EQ(back->LoadFromBuffer(Bytes(bytes), static_cast<DWORD>(bytes.size()), nullptr, nullptr), S_OK) << row;
    EXPECT_EQ(StringAt(back.Get(), 0x10022, u"LOGIN"), c.sent) << row;
    EXPECT_EQ(String(back.Get(), 0x10004), c.sent) << row;
  }
}

// A null stream gives E_INVALIDARG, and a document that was never loaded fails. XML that does not
// parse makes LoadXML return S_FALSE and the save return E_FAIL, with nothing written. A stream
// that was never initialised also makes the save fail.
TEST_F(ServiceProtocol, SaveToStreamFailures) {
  auto doc = NewDocument();
  EXPECT_EQ(doc->SaveToStream(nullptr), E_INVALIDARG);
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer());
  ASSERT_EQ(stream->InitData(0), S_OK);
  EXPECT_TRUE(FAILED(doc->SaveToStream(stream.Get())));  // no document
  ASSERT_EQ(doc->LoadXML(u"<protocol>"), S_FALSE);  // does not parse: an empty document
  EXPECT_EQ(doc->SaveToStream(stream.Get()), E_FAIL);
  EXPECT_EQ(stream->GetLength(), 0u);

  ASSERT_EQ(doc->LoadXML(u"<protocol/>"), S_OK);
  auto inert = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer());  // never initialised: refuses writes
  EXPECT_EQ(doc->SaveToStream(inert.Get()), E_FAIL);
}

// QueryInterface answers only for IServiceProtocol and IUnknown. It clears the out pointer when it
// refuses and rejects a null one.
TEST_F(ServiceProtocol, AnswersOnlyForItsOwnInterface) {
  auto doc = NewDocument();
  IServiceProtocol* protocol = doc.Get();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(protocol->QueryInterface(IID_ISmartStore, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(protocol->QueryInterface(IID_IServiceProtocol, nullptr), E_INVALIDARG);

  ASSERT_EQ(protocol->QueryInterface(IID_IServiceProtocol, &out), S_OK);
  auto same = ComPtr<IServiceProtocol>::Attach(static_cast<IServiceProtocol*>(out));
  EXPECT_EQ(same.Get(), protocol);
  ASSERT_EQ(protocol->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // The counts follow from Attach taking over the creation reference. That gives 1, plus 2
  // queries, minus 1 release, which is 2, so AddRef returns 3 and Release returns 2.
  EXPECT_EQ(protocol->AddRef(), 3u);
  EXPECT_EQ(protocol->Release(), 2u);

  // The operations of the setting document are reached through the protocol interface.
  const std::string login = LoginDocument("slot@example.org");
  ASSERT_EQ(same->LoadFromBuffer(Bytes(login), static_cast<DWORD>(login.size()), nullptr, nullptr), S_OK);
  LPWSTR buffer = nullptr;
  DWORD capacity = 0;
  ASSERT_EQ(same->GetStringAt(0x10022, nullptr, u"LOGIN", &buffer, &capacity), S_OK);
  EXPECT_EQ(std::u16string(buffer, capacity), u"slot@example.org");
  delete[] buffer;
  EXPECT_EQ(same->SetLanguage(0), E_INVALIDARG);
  EXPECT_EQ(same->SetLanguage(2052), S_OK);
  EXPECT_EQ(same->Reserved1(), 0);
  EXPECT_EQ(same->Reserved2(), 0);

  const BYTE* bytes = nullptr;
  DWORD length = 0;
  // GetDocumentHeader returns 0 when the length pointer is null. Otherwise it returns 1 with the
  // declaration bytes.
  EXPECT_EQ(doc->GetDocumentHeader(&bytes, nullptr), 0);
  ASSERT_EQ(doc->GetDocumentHeader(&bytes, &length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), kDeclaration);
  ASSERT_EQ(doc->GetDocumentTrailer(&bytes, &length), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "</protocol>");
}

}  // namespace
