// A document bound to a real account storage in a temporary root, for the status display
// and the settings pages; the document's sink answers through functions a test sets.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "account/account_storage.h"
#include "common/events/event.h"
#include "common/module/storage_loader.h"
#include "main_program/doc/vantyx_doc.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/temp_root.h"

namespace status_test {

// The account and password that SetUp creates the storage with; tests use kAccount to name that
// storage.
inline constexpr char16_t kAccount[] = u"status@example.com";
inline constexpr char16_t kPassword[] = u"pw";

// Each notice the tests watch is forwarded to a std::function that defaults to a no-op, so a test
// rewires only the ones it needs. The other calls do nothing, and PostRefresh reports success.
class ForwardingSink final : public IVantyxDocSink {
 public:
  std::function<void()> connected = [] {};
  std::function<void()> disconnected = [] {};
  std::function<void(UINT)> syncStatus = [](UINT) {};

  void ShowServiceConnected() override { connected(); }
  void ShowServiceDisconnected() override { disconnected(); }
  // Only the message id is passed on; the text is dropped.
  void SetSyncStatus(UINT id, const WCHAR*) override { syncStatus(id); }
  void UpdateAllViews(intptr_t) override {}
  bool PostRefresh(intptr_t) override { return true; }
  void PostMessageBox(UINT, const WCHAR*) override {}
};

class DocFixture : public testing::Test {
 protected:
  // Creates the folders the storage expects and makes the account storage with its receive folder
  // under the root. It then releases the process's hold with CallServiceStorageUninitialize before
  // the document binds the storage again through BindStorage.
  void SetUp() override {
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    const std::string home = platform::UserHomeFolder();
    std::filesystem::create_directories(home + "/Desktop");
    std::filesystem::create_directories(home + "/Documents");
    m_receive = m_root / "receive";
    std::filesystem::create_directories(m_receive);
    // Copies each byte of the path into one UTF-16 unit, which keeps the path intact when it is
    // plain ASCII.
    const std::u16string receive(m_receive.begin(), m_receive.end());
    ASSERT_EQ(ServiceStorageCreateStorage(kAccount, kPassword, u"00-1A-2B-3C-4D-5E", u"PC", u"PC-1", nullptr,
                                          receive.c_str(), u"code"),
              S_OK);
    CallServiceStorageUninitialize();
    const std::string helper = m_root / "helper/";
    std::filesystem::create_directories(helper);
    m_doc = std::make_unique<CVantyxDoc>(&m_sink, kAccount, helper);
    ASSERT_EQ(m_doc->BindStorage(), S_OK);
  }
  // Destroys the document first and then uninitialises the storage, undoing SetUp in reverse
  // order.
  void TearDown() override {
    m_doc.reset();
    CallServiceStorageUninitialize();
  }

  // Builds an event with the given name and dispatches it through the document's storage, in the
  // way the service raises its events.
  void Raise(const char16_t* name) {
    auto storage = platform::ComPtr<IServiceStorage>::Attach(m_doc->GetStorage());
    ASSERT_TRUE(storage);
    auto event = platform::ComPtr<Utility::CEvent>::Attach(new Utility::CEvent);
    ASSERT_EQ(event->Initialize(nullptr, name), S_OK);
    ASSERT_EQ(storage->Dispatch(event.Get()), S_OK);
  }

  testing_support::TempRoot m_root;
  std::string m_receive;
  ForwardingSink m_sink;
  std::unique_ptr<CVantyxDoc> m_doc;
};

}  // namespace status_test
