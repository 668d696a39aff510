// What the file transfer and update handler tests share: an account storage in a
// temporary root, a session that hands it out, endpoints pointed at the fakes, command
// documents built from parameter lists, and reading the reply a handler sent.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/reg/registry.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/base/services_provider.h"
#include "tests/support/one_account_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/storage_session.h"
#include "tests/support/temp_root.h"

namespace transfer_tests {

using platform::ComPtr;

using FakeSession = testing_support::StorageSession;

using testing_support::ScopedEnv;

inline std::u16string U(const std::string& text) { return platform::Utf8ToUtf16(text); }

inline std::string XmlEscape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// A command document as the sync server relays it.
inline ComPtr<CServiceProtocolV2> MakeCommand(const std::string& name, const std::string& uuid, const Params& params) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><protocol version=\"2.0\"><commands><command name=\"" +
                    name + "\" uuid=\"" + uuid + "\"><params>";
  for (const auto& [key, value] : params) {
    xml += "<param name=\"" + key + "\" value=\"" + XmlEscape(value) + "\"/>";
  }
  xml += "</params></command></commands></protocol>";
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  EXPECT_GE(document->LoadXML(U(xml).c_str()), 0) << xml;
  return document;
}

// The first document in the send buffer, or null.
inline ComPtr<CServiceProtocolV2> ReadReply(CStreamBuffer* buffer) {
  const DWORD length = DWORD(buffer->GetLength());
  if (!length) return nullptr;
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  DWORD offset = 0, size = 0;
  if (FAILED(document->LoadFromBuffer(buffer->GetBuffer(0, length), length, &offset, &size))) return nullptr;
  return document;
}

inline std::string StringAt(IServiceProtocol* document, DWORD id, const WCHAR* key) {
  WCHAR* buffer = nullptr;
  DWORD capacity = 0;
  std::string text = "<missing>";
  if (SUCCEEDED(document->GetStringAt(id, nullptr, key, &buffer, &capacity))) {
    text = platform::Utf16ToUtf8(buffer ? buffer : u"");
  }
  delete[] buffer;
  return text;
}

// The names in a folder, sorted.
inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// An account "a@example.com" in a database of a temporary root, with its session.
class AccountFixture : public testing_support::OneAccountTest {
 protected:
  void SetUp() override {
    OneAccountTest::SetUp();
    if (HasFatalFailure()) return;
    m_session = ComPtr<IServicesProvider>::Attach(new FakeSession(m_storage.Get()));
    ChangeSettings([](ISmartStore* setting) {
      EXPECT_EQ(setting->SetString(0x10001, nullptr, u"a@example.com"), S_OK);
      EXPECT_EQ(setting->SetString(0x10002, nullptr, u"s3cret&x=1"), S_OK);
      EXPECT_EQ(setting->SetString(0x10003, nullptr, u"00-1A-2B-3C-4D-5E"), S_OK);
    });
    // The current user owns the account: its login key is in the user's own hive.
    platform::RegistryKey login;
    ASSERT_EQ(platform::RegistryKey::CurrentUser().Create(u"Software\\Vantyx\\岚屿坊\\Login\\a@example.com",
                                                          platform::KEY_ALL_ACCESS, &login),
              platform::ERROR_SUCCESS);
  }
  void TearDown() override {
    m_session = nullptr;
    OneAccountTest::TearDown();
  }

  void SetDownloadFolder(const std::string& folder) {
    ChangeSettings(
        [&](ISmartStore* setting) { EXPECT_EQ(setting->SetString(0x20003, nullptr, U(folder).c_str()), S_OK); });
  }

  // A shared folder entry: id, real path, disabled or not.
  void AddShare(const std::string& id, const std::string& path, bool disabled) {
    ChangeSettings([&](ISmartStore* setting) {
      EXPECT_EQ(setting->AddItem(0x20012, nullptr, U(id).c_str()), S_OK);
      EXPECT_EQ(setting->SetStringAt(0x20014, nullptr, U(id).c_str(), U(path).c_str()), S_OK);
      EXPECT_EQ(setting->SetIntAt(0x20016, nullptr, U(id).c_str(), disabled ? 1 : 0), S_OK);
    });
  }

  ComPtr<IServicesProvider> m_session;
};

}  // namespace transfer_tests
