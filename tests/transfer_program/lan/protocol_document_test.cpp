// The command-channel documents: their templates, their byte form on the wire and how a
// receiver cuts one out of what arrived.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/unknown.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/protocol_text.h"

using platform::ComPtr;

namespace {

// Tests of the command-channel documents, checked byte for byte. Template builds a document from a
// template id. Saved shows its serialized form. Sent shows what
// CLanDeviceManager::SendProtocolDocument writes on a socket. Text reads one field back. The tests
// compare these against whole expected strings. On the receiving side, the same bytes are written
// into a stream with bytes before and after them, and ParseProtocolDocument must cut out exactly
// one document and leave the stream position just past it.
ComPtr<IServiceProtocol> Template(UINT id) {
  ComPtr<IServiceProtocol> document;
  EXPECT_EQ(CLanDeviceManager::CreateProtocolDocument(document.Put(), id), S_OK);
  return document;
}

// Each call makes a separate stream, so one helper's bytes never mix with another's; InitData must
// succeed before the stream is written.
ComPtr<CStreamBuffer> NewStream() {
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(stream->InitData(4096), S_OK);
  return stream;
}

std::string Saved(IServiceProtocol* document) {
  auto stream = NewStream();
  EXPECT_EQ(document->SaveToStream(stream.Get()), S_OK);
  // SaveToStream is expected to leave the position back at 0, which is what lets the Read below
  // return every saved byte from the first one.
  EXPECT_EQ(stream->GetPosition(), 0u);
  std::string bytes(stream->GetLength(), '\0');
  stream->Read(bytes.data(), static_cast<DWORD>(bytes.size()));
  return bytes;
}

// What SendProtocolDocument puts on a socket, read from the other end of a socket pair.
std::string Sent(IServiceProtocol* document) {
  int pair[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto stream = NewStream();
  EXPECT_EQ(document->SaveToStream(stream.Get()), S_OK);
  // SendProtocolDocument is given the saved stream and reports 0 once it has written to the
  // socket.
  EXPECT_EQ(CLanDeviceManager::SendProtocolDocument(stream.Get(), pair[0], 0), 0);
  ::close(pair[0]);
  // The sending end is closed first, so read returns 0 once everything sent has been drained, and
  // that ends the loop.
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(pair[1], buffer, sizeof(buffer))) > 0) bytes.append(buffer, static_cast<size_t>(n));
  ::close(pair[1]);
  return bytes;
}

std::u16string Text(IServiceProtocol* document, DWORD id, LPCWSTR key = nullptr) {
  OutText text;
  const HRESULT hr = key ? document->GetStringAt(id, nullptr, key, &text.pszText, &text.cchText)
                         : document->GetString(id, nullptr, &text.pszText, &text.cchText);
  return SUCCEEDED(hr) ? text.Str() : u"<none>";
}

ComPtr<IServiceProtocol> OneFileRequest() {
  auto request = Template(IDS_PROTOCOL_REQUEST);
  EXPECT_EQ(request->SetString(PROTOCOL_DEVICE_NAME, nullptr, u"PC-1"), S_OK);
  EXPECT_EQ(CLanDeviceManager::AppendOfferedFile(request.Get(), u"1", u"a.txt", (4ull << 30) + 1000), S_OK);
  return request;
}

}  // namespace

// On the wire, the declaration gains an encoding and a blank before "?>" and ends in CRLF. Each
// later element sits on its own LF-ended line, and the last line has no line end.
TEST(ProtocolDocument, RequestOfOneFileGoesOutAsElevenLines) {
  auto request = OneFileRequest();
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<protocol version=\"2.0\">\n"
      "<command name=\"REQUEST\" DeveiceName=\"PC-1\">\n"
      "<Files note=\"\">\n"
      "<file id=\"1\">\n"
      "<NAME>a.txt</NAME>\n"
      "<SIZE>1000</SIZE>\n"
      "</file>\n"
      "</Files>\n"
      "</command>\n"
      "</protocol>";
  EXPECT_EQ(Sent(request.Get()), expected);
}

// The saved form differs from the sent one: a plain declaration, the body on one line, and CRLF
// after both the declaration and the root.
TEST(ProtocolDocument, SerializedFormHasTheDeclarationAndTwoLineEnds) {
  auto refuse = Template(IDS_PROTOCOL_REFUSE);
  EXPECT_EQ(Saved(refuse.Get()),
            "<?xml version=\"1.0\"?>\r\n"
            "<protocol version=\"2.0\"><command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>"
            "</protocol>\r\n");
}

TEST(ProtocolDocument, SentRequestIsFoundAgainByTheReceiver) {
  auto request = OneFileRequest();
  // The leading "junk" must be skipped, and the trailing "<?xml" stands for the start of a next
  // document that has not fully arrived.
  const std::string wire = "junk" + Sent(request.Get()) + "<?xml";
  auto stream = NewStream();
  stream->Write(wire.data(), static_cast<DWORD>(wire.size()));
  stream->Seek(0, STREAM_SEEK_BEGIN);
  auto received = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  ComPtr<IServiceProtocol> out;
  ASSERT_EQ(CLanDeviceManager::ParseProtocolDocument(stream.Get(), out.Put(), received.Get()), 1);
  // The parse stops just before those last five bytes, so the next document's start stays in the
  // stream for the next call.
  EXPECT_EQ(stream->GetPosition(), wire.size() - 5);
  EXPECT_EQ(Text(out.Get(), PROTOCOL_COMMAND_NAME), u"REQUEST");
  EXPECT_EQ(Text(out.Get(), PROTOCOL_DEVICE_NAME), u"PC-1");
  EXPECT_EQ(Text(out.Get(), PROTOCOL_FILE_ID), u"1");
  // Name and size are looked up per file, keyed by its id.
  EXPECT_EQ(Text(out.Get(), PROTOCOL_FILE_NAME, u"1"), u"a.txt");
  EXPECT_EQ(Text(out.Get(), PROTOCOL_FILE_SIZE, u"1"), u"1000");
}

TEST(ProtocolDocument, AgreeAndRefuseForms) {
  auto agree = Template(IDS_PROTOCOL_AGREE);
  EXPECT_EQ(agree->SetString(PROTOCOL_PORT, nullptr, u"3870"), S_OK);
  EXPECT_EQ(CLanDeviceManager::AppendOfferedFile(agree.Get(), u"1", u"a.txt", 5), S_OK);
  // The markup characters in the name are escaped as entities in the sent text.
  EXPECT_EQ(CLanDeviceManager::AppendOfferedFile(agree.Get(), u"2", u"b <&>.txt", 7), S_OK);
  EXPECT_EQ(Sent(agree.Get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"1\" port=\"3870\">\n"
            "<Files note=\"\">\n"
            "<file id=\"1\">\n<NAME>a.txt</NAME>\n<SIZE>5</SIZE>\n</file>\n"
            "<file id=\"2\">\n<NAME>b &lt;&amp;&gt;.txt</NAME>\n<SIZE>7</SIZE>\n</file>\n"
            "</Files>\n"
            "</command>\n"
            "</protocol>");

  // A refusal carries only a reason: its command is self-closed, and it has no port or Files note
  // to read back.
  auto refuse = Template(IDS_PROTOCOL_REFUSE);
  EXPECT_EQ(Sent(refuse.Get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"0\" reason=\"DownLoading Files\"/>\n"
            "</protocol>");
  EXPECT_EQ(Text(refuse.Get(), PROTOCOL_PORT), u"<none>");
  EXPECT_EQ(Text(refuse.Get(), PROTOCOL_FILES_NOTE), u"<none>");
  EXPECT_EQ(Text(refuse.Get(), PROTOCOL_REASON), u"DownLoading Files");
}

TEST(ProtocolDocument, RepeatedIdsWriteTheFirstFileOfTheId) {
  // A repeated id appends a file of its own, but its name and size go to the first file of
  // the id, as its path selects.
  auto agree = Template(IDS_PROTOCOL_AGREE);
  EXPECT_EQ(agree->SetString(PROTOCOL_PORT, nullptr, u"3870"), S_OK);
  const struct {
    const char16_t* id;
    const char16_t* name;
    uint64_t size;
  } files[] = {{u"1", u"a.txt", 5}, {u"2", u"b.txt", 6}, {u"1", u"c.txt", 7}, {u"3", u"d.txt", 8}};
  for (const auto& f : files) EXPECT_EQ(CLanDeviceManager::AppendOfferedFile(agree.Get(), f.id, f.name, f.size), S_OK);
  EXPECT_EQ(Sent(agree.Get()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
            "<protocol version=\"2.0\">\n"
            "<command name=\"RESPONSE\" agree=\"1\" port=\"3870\">\n"
            "<Files note=\"\">\n"
            "<file id=\"1\">\n<NAME>c.txt</NAME>\n<SIZE>7</SIZE>\n</file>\n"
            "<file id=\"2\">\n<NAME>b.txt</NAME>\n<SIZE>6</SIZE>\n</file>\n"
            "<file id=\"1\"/>\n"
            "<file id=\"3\">\n<NAME>d.txt</NAME>\n<SIZE>8</SIZE>\n</file>\n"
            "</Files>\n"
            "</command>\n"
            "</protocol>");
}

TEST(ProtocolDocument, ReceiverFindsOnlyTheExactHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    BOOL found;
  };
  const std::string body = "<protocol version=\"2.0\"><command name=\"REQUEST\"/></protocol>";
  // Only a header with double quotes and a blank before "?>" counts, and even then only once the
  // document is complete.
  const Case cases[] = {
      {"exact header", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n" + body, 1},
      {"no blank before ?>", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n" + body, 0},
      {"single quotes", "<?xml version='1.0' encoding='UTF-8' ?>\r\n" + body, 0},
      {"no trailer yet", "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n<protocol version=\"2.0\"><comm", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto stream = NewStream();
    stream->Write("ab", 2);
    stream->Write(c.bytes.data(), static_cast<DWORD>(c.bytes.size()));
    // Parsing starts at offset 2, past the "ab" prefix, so the check after the call shows whether
    // the position moved.
    stream->Seek(2, STREAM_SEEK_BEGIN);
    auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
    ComPtr<IServiceProtocol> out;
    EXPECT_EQ(CLanDeviceManager::ParseProtocolDocument(stream.Get(), out.Put(), document.Get()), c.found);
    if (!c.found) {
      EXPECT_EQ(stream->GetPosition(), 2u);  // the bytes stay for the next read
    }
  }
}

TEST(ProtocolDocument, PeerFileIdIsBoundNotPasted) {
  auto request = OneFileRequest();
  // The key is matched as one whole id value, so the quote and predicate text inside it widen
  // nothing and find no file; only "1" itself finds a.txt.
  EXPECT_EQ(Text(request.Get(), PROTOCOL_FILE_NAME, u"1\" or @id!=\""), u"<none>");
  EXPECT_EQ(Text(request.Get(), PROTOCOL_FILE_NAME, u"1"), u"a.txt");
}

TEST(ProtocolDocument, OversizedDocumentIsRefused) {
  std::string bytes = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><protocol>";
  // The payload alone is kMaxProtocolDocument bytes, so the header and root tags push the whole
  // buffer past the limit, and LoadFromBuffer rejects it with E_FAIL.
  bytes += std::string(kMaxProtocolDocument, 'x');
  bytes += "</protocol>";
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  DWORD offset = 0, length = 0;
  EXPECT_EQ(document->LoadFromBuffer(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()),
                                     &offset, &length),
            E_FAIL);
}

TEST(ProtocolDocument, AnswersOnlyIUnknown) {
  auto request = Template(IDS_PROTOCOL_REQUEST);
  void* out = nullptr;
  // A successful QueryInterface hands back a counted reference, which is released next; asking for
  // any other interface gives E_NOINTERFACE and sets the out pointer to null.
  EXPECT_EQ(request->QueryInterface(IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  EXPECT_EQ(request->QueryInterface(IID_ISmartStore, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}
