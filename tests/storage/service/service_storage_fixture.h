// A new database file in a temporary root, with managers opened on it in this process.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "storage/service/account_kinds.h"
#include "storage/service/service_storage_manager.h"
#include "storage/service/setting_keys.h"
#include "storage/service/storage_database_file.h"
#include "tests/support/temp_root.h"

namespace service_storage_tests {

using platform::ComPtr;

inline std::u16string TakeText(WCHAR* text, DWORD length) {
  std::u16string result = text ? std::u16string(text, length) : std::u16string(u"<null>");
  delete[] text;
  return result;
}

// The names a manager lists, in order.
inline std::vector<std::u16string> ListedNames(IServiceStorageManager* manager) {
  std::vector<std::u16string> names;
  for (DWORD i = 0; i < manager->GetStorageCount(); ++i) {
    WCHAR* name = nullptr;
    DWORD length = 0;
    EXPECT_EQ(manager->GetStorageName(i, &name, &length), S_OK);
    names.push_back(TakeText(name, length));
  }
  return names;
}

inline std::u16string SettingString(ISmartStore* store, DWORD id) {
  WCHAR* buffer = nullptr;
  DWORD capacity = 0;
  if (FAILED(store->GetString(id, nullptr, &buffer, &capacity))) return u"<failed>";
  return TakeText(buffer, capacity);
}

class ServiceStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FormDataBasePath(platform::Utf8ToUtf16(m_root.Path()).c_str(), &m_path), S_OK);
    ASSERT_EQ(CreateDataBaseFile(m_path), S_OK);
  }

  ComPtr<CServiceStorageManager> OpenManager() {
    auto manager = ComPtr<CServiceStorageManager>::Attach(CServiceStorageManager::Create());
    EXPECT_EQ(manager->InitData(m_path.c_str()), S_OK);
    return manager;
  }
  // Creates the account under the manager lock, as writers do.
  static void AddAccount(IServiceStorageManager* manager, const WCHAR* name) {
    ASSERT_EQ(manager->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(manager->CreateStorage(name), S_OK);
    EXPECT_EQ(manager->Unlock(StorageLockMode::kWrite), S_OK);
  }
  static ComPtr<IServiceStorage> Account(IServiceStorageManager* manager, const WCHAR* name) {
    ComPtr<IServiceStorage> storage;
    EXPECT_EQ(manager->GetStorage(name, 0, storage.Put()), S_OK);
    return storage;
  }
  static ComPtr<ISmartStore> Setting(IServiceStorage* storage) {
    ComPtr<ISmartStore> setting;
    EXPECT_EQ(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0), 1);
    return setting;
  }
  // Sets e-mail and password and writes them to the file.
  static void SetCredentials(IServiceStorage* storage, const WCHAR* email, const WCHAR* password) {
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    ComPtr<ISmartStore> setting = Setting(storage);
    EXPECT_EQ(setting->SetString(SETTING_ACCOUNT_EMAIL, nullptr, email), S_OK);
    EXPECT_EQ(setting->SetString(SETTING_ACCOUNT_PASSWORD, nullptr, password), S_OK);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
    // The authorization takes the secret when the account is read.
    ASSERT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kReload), S_OK);
  }
  // Creates the account's SMS database in a write scope of its own.
  static void CreateSms(IServiceStorage* storage) {
    ASSERT_EQ(storage->Lock(StorageLockMode::kWrite), S_OK);
    EXPECT_EQ(storage->CreateDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}), S_OK);
    EXPECT_EQ(storage->Unlock(StorageLockMode::kWrite), S_OK);
  }
  // Appends a record to the SMS database inside the caller's scope; the database.
  static ComPtr<IDataBase> AppendSms(IServiceStorage* storage) {
    ComPtr<IDataBase> sms;
    EXPECT_EQ(storage->GetDataBase(RECORD_KIND_SMS, RECORD_INDEX{0}, sms.Put(), 0), 1);
    DWORD record = 0;
    if (sms) {
      EXPECT_EQ(sms->AppendRecord(&record), S_OK);
    }
    return sms;
  }
  static std::u16string AccessCode(IServiceStorage* storage, const WCHAR* password) {
    WCHAR code[16];
    if (storage->GetAccessCode(password, code, 16) != 16) return u"<failed>";
    return std::u16string(code, 16);
  }

  testing_support::TempRoot m_root;
  std::u16string m_path;
};

}  // namespace service_storage_tests
