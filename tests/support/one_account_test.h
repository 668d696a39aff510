// A fixture with one account "a@example.com" in a fresh database file under a temporary
// root, opened through the storage library's exports.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "common/interfaces/service_storage_manager_interface.h"
#include "common/interfaces/storage_lock.h"
#include "common/module/storage_loader.h"
#include "platform/base/convert.h"
#include "tests/support/temp_root.h"

namespace testing_support {

class OneAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string folder = platform::Utf8ToUtf16(m_root.Path());
    ASSERT_EQ(m_loader.CallServiceStorageCreate(folder.c_str()), 0);
    ASSERT_EQ(m_loader.CallServiceStorageInitialize(folder.c_str()), 0);
    IServiceStorageManager* manager = nullptr;
    ASSERT_EQ(m_loader.CallServiciceStorageGetManager(&manager), 0);
    m_manager = platform::ComPtr<IServiceStorageManager>::Attach(manager);
    ASSERT_EQ(m_manager->Lock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(m_manager->CreateStorage(u"a@example.com"), S_OK);
    ASSERT_EQ(m_manager->Unlock(StorageLockMode::kWrite), S_OK);
    ASSERT_EQ(m_manager->GetStorage(u"a@example.com", 0, m_storage.Put()), S_OK);
  }
  // A derived fixture releases what holds the storage before calling this.
  void TearDown() override {
    m_storage = nullptr;
    m_manager = nullptr;
    m_loader.CallServiceStorageUninitialize();
  }

  // Runs `change` on the account's setting document between Lock(kWrite) and Unlock(kWrite).
  template <class Change>
  void ChangeSettings(Change change) {
    ASSERT_EQ(m_storage->Lock(StorageLockMode::kWrite), S_OK);
    platform::ComPtr<ISmartStore> setting;
    ASSERT_TRUE(m_storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    change(setting.Get());
    setting = nullptr;
    ASSERT_EQ(m_storage->Unlock(StorageLockMode::kWrite), S_OK);
  }

  TempRoot m_root;
  CStorageLoader m_loader{u"VantyxStorage.DLL"};
  platform::ComPtr<IServiceStorageManager> m_manager;
  platform::ComPtr<IServiceStorage> m_storage;  // the account, or a wrapper a derived fixture puts around it
};

}  // namespace testing_support
