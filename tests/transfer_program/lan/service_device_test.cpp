// The device announcement: the PC's own, and reading one out of a datagram.
#include <gtest/gtest.h>

#include <string>

#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "tests/transfer_program/lan/lan_test_support.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/service_device.h"

using platform::ComPtr;

namespace {

// The document read from the bytes, or null.
ComPtr<IServiceProtocol> Read(const std::string& bytes) {
  // Writes the bytes into a stream buffer made with InitData(4096), then seeks back to the start,
  // because the write leaves the stream's position at the end of what was written.
  auto stream = ComPtr<CStreamBuffer>::Attach(new CStreamBuffer);
  EXPECT_EQ(stream->InitData(4096), S_OK);
  stream->Write(bytes.data(), static_cast<DWORD>(bytes.size()));
  stream->Seek(0, STREAM_SEEK_BEGIN);
  auto device = ComPtr<CServiceDevice>::Attach(new CServiceDevice);
  ComPtr<IServiceProtocol> out;
  // A false return gives an empty ComPtr, whatever the out parameter holds, so the tests read a
  // null result as "no document".
  if (!CLanDeviceManager::ParseProtocolDocument(stream.Get(), out.Put(), device.Get())) return {};
  return out;
}

std::u16string Value(IServiceProtocol* document, DWORD id) {
  OutText text;
  return SUCCEEDED(document->GetString(id, nullptr, &text.pszText, &text.cchText)) ? text.Str() : u"<none>";
}

class DeviceAnnouncement : public ::testing::Test {
 protected:
  // Default configuration and timing; the local adapter's address and MAC are the ones the
  // expected announcement text spells out.
  DeviceAnnouncement() : manager(LanConfig{}, LanTiming{}, view, shell, adapters) {
    AdapterChoice choice;
    choice.address = "192.168.1.20";
    choice.mac = u"00-1A-2B-3C-4D-5E";
    manager.SetLocalAdapter(choice);
  }

  // These are declared, and so constructed, before the manager that the constructor hands them to.
  lan_testing::RecordingView view;
  lan_testing::FixedShell shell;
  lan_testing::FakeAdapterSource adapters;
  CLanDeviceManager manager;
};

}  // namespace

TEST_F(DeviceAnnouncement, AddAnnouncementHasTheShortHeaderAndNoTrailer) {
  std::string text;
  ASSERT_EQ(manager.BuildAddAnnouncement(&text), S_OK);
  ASSERT_FALSE(text.empty());
  // The built text carries one trailing NUL byte, which is checked and then dropped before the
  // comparison.
  EXPECT_EQ(text.back(), '\0');
  text.pop_back();
  EXPECT_EQ(text,
            "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n"
            "<device><deviceState>Add</deviceState><deviceType>PC</deviceType><onLine>TRUE</onLine>"
            "<deviceName>\xE4\xB9\xA6\xE6\x88\xBF\xE7\x94\xB5\xE8\x84\x91</deviceName>"
            "<ipAddress>192.168.1.20</ipAddress><macsAddress>00-1A-2B-3C-4D-5E</macsAddress>"
            "<maxRefreshTime>1000</maxRefreshTime><port>9025</port></device>\r\n");
  // The first 38 bytes are the declaration through ?>, without the CRLF, and equal the alternative
  // header constant.
  EXPECT_EQ(text.substr(0, 38), kDeviceAlternativeHeader);

  auto document = Read(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(Value(document.Get(), DEVICE_STATE), u"Add");
  EXPECT_EQ(Value(document.Get(), DEVICE_TYPE), u"PC");
  EXPECT_EQ(Value(document.Get(), DEVICE_ON_LINE), u"TRUE");
  EXPECT_EQ(Value(document.Get(), DEVICE_PORT), u"9025");
  UINT refresh = 0;
  // The refresh time also reads back as a number through GetUInt.
  EXPECT_EQ(document->GetUInt(DEVICE_MAX_REFRESH_TIME, nullptr, &refresh), S_OK);
  EXPECT_EQ(refresh, 1000u);
  // Fields the PC's announcement does not write read as absent, not as empty text.
  for (DWORD absent : {DEVICE_USER_NAME, DEVICE_ID, DEVICE_SERVER, DEVICE_ORDER})
    EXPECT_EQ(Value(document.Get(), absent), u"<none>");
}

TEST_F(DeviceAnnouncement, UpdateAndRemoveDifferOnlyInState) {
  std::string update, remove;
  ASSERT_EQ(manager.BuildUpdateAnnouncement(&update), S_OK);
  ASSERT_EQ(manager.BuildRemoveAnnouncement(&remove), S_OK);
  EXPECT_EQ(Value(Read(update).Get(), DEVICE_STATE), u"Update");
  EXPECT_EQ(Value(Read(remove).Get(), DEVICE_STATE), u"Remove");
}

TEST_F(DeviceAnnouncement, MarkupInTheNameSurvivesTheRoundTrip) {
  // A name with markup characters must build into a parsable document and read back unchanged.
  shell.name = u"A<&>\"B";
  std::string text;
  ASSERT_EQ(manager.BuildAddAnnouncement(&text), S_OK);
  auto document = Read(text);
  ASSERT_TRUE(document);
  EXPECT_EQ(Value(document.Get(), DEVICE_NAME), u"A<&>\"B");
}

TEST(DeviceDocument, DatagramsAreFoundByEitherHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    const char16_t* deviceName;  // null: no document
  };
  // The entities in the name are decoded on reading, so P&lt;&amp; reads as P<&.
  const std::string body = "<device><deviceName>P&lt;&amp;</deviceName></device>";
  // Either header is found after leading bytes and with text after the document; a body without
  // </device>, or one with another declaration, gives no document.
  const Case cases[] = {
      {"template header", "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>" + body, u"P<&"},
      {"junk before, text after", "\x01junk<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>" + body + "tail",
       u"P<&"},
      {"38-byte header", "<?xml version=\"1.0\" standalone=\"yes\"?>\r\n" + body, u"P<&"},
      {"no trailer", "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><device><deviceName>P</deviceName>",
       nullptr},
      {"another declaration", "<?xml version=\"1.0\"?>" + body, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = Read(c.bytes);
    if (!c.deviceName) {
      EXPECT_FALSE(document);
      continue;
    }
    ASSERT_TRUE(document);
    EXPECT_EQ(Value(document.Get(), DEVICE_NAME), c.deviceName);
  }
}
