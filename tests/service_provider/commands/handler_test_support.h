// What the command-handler tests share: an account in a database file of its own,
// opened through the storage library's exports; a session double that hands out that
// storage through a wrapper counting the events raised on it; and readers of the bytes
// that a handler wrote, parsed independently of the protocol documents.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "common/streams/stream_buffer.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/base/wstr.h"
#include "platform/reg/registry.h"
#include "platform/sync/clock.h"
#include "service_provider/base/service_protocol.h"
#include "service_provider/base/services_provider.h"
#include "tests/support/forwarding_storage.h"
#include "tests/support/one_account_test.h"
#include "tests/support/storage_session.h"
#include "tests/support/temp_root.h"

namespace handler_test {

using platform::ComPtr;

// Forwards every operation to the account storage and counts the events dispatched.
class CountingStorage final : public testing_support::ForwardingStorage {
 public:
  using ForwardingStorage::ForwardingStorage;
  HRESULT Dispatch(IEvent* event) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_dispatched.push_back(event && event->GetName() ? std::u16string(event->GetName()) : u"");
    }
    return ForwardingStorage::Dispatch(event);
  }

  size_t Dispatched(const std::u16string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t count = 0;
    for (const auto& n : m_dispatched) count += n == name ? 1 : 0;
    return count;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::u16string> m_dispatched;
};

using TestSession = testing_support::StorageSession;

// A clock whose tick count the test sets; the local time stands still.
class ScopedTickClock : public platform::IClock {
 public:
  ScopedTickClock() { platform::SetClock(this); }
  ~ScopedTickClock() override { platform::SetClock(nullptr); }
  ScopedTickClock(const ScopedTickClock&) = delete;
  ScopedTickClock& operator=(const ScopedTickClock&) = delete;

  void SetTick(DWORD tick) { m_tick = tick; }
  uint64_t TickCount64() override { return m_tick; }
  SYSTEMTIME LocalTime() override { return SYSTEMTIME{2026, 12, 6, 12, 22, 30, 15, 0}; }
  SYSTEMTIME SystemTime() override { return LocalTime(); }

 private:
  std::atomic<uint64_t> m_tick{0};
};

// Makes the current user the owner of the account: its login key in the user's own hive.
inline void GiveAccountOwner(const std::u16string& email) {
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Create((u"Software\\Vantyx\\岚屿坊\\Login\\" + email).c_str(),
                                                        platform::KEY_ALL_ACCESS, &key),
            platform::ERROR_SUCCESS);
}

// The account, its storage wrapped in a CountingStorage that the session hands out.
class AccountTest : public testing_support::OneAccountTest {
 protected:
  void SetUp() override {
    OneAccountTest::SetUp();
    if (HasFatalFailure()) return;
    m_counting = ComPtr<CountingStorage>::Attach(new CountingStorage(m_storage.Get()));
    m_storage = ComPtr<IServiceStorage>(m_counting.Get());
    m_session = ComPtr<IServicesProvider>::Attach(new TestSession(m_storage.Get()));
  }
  void TearDown() override {
    m_session = nullptr;
    m_counting = nullptr;
    OneAccountTest::TearDown();
  }

  void SetText(DWORD id, const std::u16string& text) {
    ChangeSettings([&](ISmartStore* s) { ASSERT_EQ(s->SetString(id, nullptr, text.c_str()), S_OK); });
  }
  void SetNumber(DWORD id, UINT value) {
    ChangeSettings([&](ISmartStore* s) { ASSERT_EQ(s->SetUInt(id, nullptr, value), S_OK); });
  }

  ComPtr<CountingStorage> m_counting;
  ComPtr<IServicesProvider> m_session;
};

inline std::string BufferText(CStreamBuffer& buffer) {
  const DWORD length = DWORD(buffer.GetLength());
  const BYTE* bytes = length ? buffer.GetBuffer(0, length) : nullptr;
  return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : std::string();
}

inline void ResetBuffer(CStreamBuffer& buffer) {
  buffer.SetLength(0);
  buffer.Seek(0, STREAM_SEEK_BEGIN);
}

// A received document, as the session loads it from the wire.
inline ComPtr<IServiceProtocol> LoadDocument(const std::string& xml) {
  auto document = ComPtr<CServiceProtocolV2>::Attach(new CServiceProtocolV2);
  const std::string bytes = std::string(kProtocolDeclaration) + xml;
  DWORD offset = 0, length = 0;
  EXPECT_GE(
      document->LoadFromBuffer(reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()), &offset, &length), 0);
  return ComPtr<IServiceProtocol>(document.Get());
}

// A command document from the phone with the given parameters.
inline std::string CommandXml(const std::string& name, const std::vector<std::pair<std::string, std::string>>& params) {
  pugi::xml_document doc;
  auto protocol = doc.append_child("protocol");
  protocol.append_attribute("version") = "2.0";
  protocol.append_attribute("uuid") = "p1";
  auto command = protocol.append_child("commands").append_child("command");
  command.append_attribute("name") = name.c_str();
  command.append_attribute("uuid") = "c-42";
  auto list = command.append_child("params");
  for (const auto& [key, value] : params) {
    auto param = list.append_child("param");
    param.append_attribute("name") = key.c_str();
    param.append_attribute("value") = value.c_str();
  }
  std::ostringstream out;
  doc.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

}  // namespace handler_test
