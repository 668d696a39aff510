#include "account/account_storage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/file_contents.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

// The leak checker's options for this suite stand in login_controller_test.cpp.

namespace fs = std::filesystem;

namespace {

using platform::ComPtr;
using testing_support::Ask;

class AccountStorageTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(platform::CommonDocumentsFolder());
    m_home = platform::UserHomeFolder();
    fs::create_directories(m_home + "/.config");
    // The desktop named through the user-dirs file; the documents folder by default.
    testing_support::PutFile(m_home + "/.config/user-dirs.dirs",
                             "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n");
    m_desktop = m_home + "/\xE6\xA1\x8C\xE9\x9D\xA2";
    m_documents = m_home + "/Documents";
    fs::create_directories(m_desktop);
    fs::create_directories(m_documents);
  }
  void TearDown() override { CallServiceStorageUninitialize(); }

  std::string DataFolder() {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    std::string text = folder ? platform::Utf16ToUtf8(folder) : "";
    delete[] folder;
    return text;
  }

  static HRESULT Create(const char16_t* account, const char16_t* access = u"code") {
    return ServiceStorageCreateStorage(account, u"p&w=d+", u"00-1A-2B-3C-4D-5E", u"\u5f20\u4e09\u4e30\u6ee1",
                                       u"PC-1", nullptr, u"/receive", access);
  }

  static UINT LoginDefault(const char16_t* account) {
    ComPtr<IServiceStorageManager> manager;
    EXPECT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
    ComPtr<IServiceStorage> storage;
    EXPECT_EQ(manager->GetStorage(account, 0, storage.Put()), S_OK);
    EXPECT_EQ(storage->Lock(StorageLockMode::kReload), S_OK);
    ComPtr<ISmartStore> setting;
    EXPECT_TRUE(storage->GetSetting(SERVICE_STORAGE_SETTING_ACCOUNT, setting.Put(), 0));
    UINT value = 99;
    setting->GetUInt(0x10015, nullptr, &value);
    storage->Unlock(StorageLockMode::kReload);
    return value;
  }

  testing_support::TempRoot m_root;
  std::string m_home, m_desktop, m_documents;
};

TEST_F(AccountStorageTest, ANewAccountAsASecondProcessSeesItOnTheEvent) {
  ComPtr<IServiceStorageManager> manager;
  EXPECT_EQ(GetStorageManager(manager.Put(), FALSE), S_OK);
  EXPECT_FALSE(manager);  // nothing initialised, no creation asked for
  EXPECT_EQ(GetStorageManager(nullptr, TRUE), E_INVALIDARG);
  ASSERT_EQ(GetStorageManager(manager.Put(), TRUE), S_OK);
  ASSERT_TRUE(manager);
  const std::string folder = DataFolder();
  EXPECT_TRUE(testing_support::Exists(folder + "/VantyxStorage.db"));

  auto child = testing_support::StartReadyHelper("account_storage_helper");
  ASSERT_EQ(Ask(child, "init " + folder), "init 0");
  ASSERT_EQ(Ask(child, "watch"), "watching");

  ASSERT_EQ(Create(u"\u5f20@example.cn"), S_OK);
  const std::string line = child.ReadLine().value_or("(no event)");
  EXPECT_EQ(line,
            "event \xE5\xBC\xA0@example.cn email=\xE5\xBC\xA0@example.cn accesscode=code password=p&w=d+ "
            "mac=00-1A-2B-3C-4D-5E user=\xE5\xBC\xA0\xE4\xB8\x89\xE4\xB8\xB0\xE6\xBB\xA1 computer=PC-1 vnq= "
            "default=1 download=/receive log=111 status=1 flags=1 max_id=3 disable=1 folders 1:\xE6\xA1\x8C\xE9\x9D\xA2:" +
                m_desktop + ":/Desktop:0,2:Documents:" + m_documents + ":/My Documents:0");
  child.WriteLine("quit");
  EXPECT_EQ(child.Wait(), 0);

  EXPECT_EQ(Create(u"\u5f20@EXAMPLE.cn"), E_INVALIDARG);  // the name is taken (any case)
}

TEST_F(AccountStorageTest, RegistrationWithoutAnAccessCodeStillCreates) {
  ASSERT_EQ(Create(u"new@example.cn", nullptr), S_OK);
  EXPECT_EQ(LoginDefault(u"new@example.cn"), 1u);
}

TEST_F(AccountStorageTest, AnUnopenableDatabaseIsLeftByteIdentical) {
  const std::string file = DataFolder() + "/VantyxStorage.db";
  const std::string garbage(5000, '\x5A');
  testing_support::PutFile(file, garbage);
  ComPtr<IServiceStorageManager> manager;
  EXPECT_EQ(GetStorageManager(manager.Put(), TRUE), E_FAIL);
  EXPECT_FALSE(manager);
  EXPECT_EQ(Create(u"a@example.cn"), E_FAIL);
  EXPECT_EQ(SetDefaultLoginAccount(u"a@example.cn"), E_FAIL);
  EXPECT_EQ(testing_support::GetFile(file), garbage);
}

TEST_F(AccountStorageTest, SetDefaultLoginAccountIgnoresLetterCase) {
  ASSERT_EQ(Create(u"a@example.cn"), S_OK);
  ASSERT_EQ(Create(u"B@example.cn"), S_OK);
  EXPECT_EQ(LoginDefault(u"a@example.cn"), 1u);
  EXPECT_EQ(LoginDefault(u"B@example.cn"), 1u);
  ASSERT_EQ(SetDefaultLoginAccount(u"b@EXAMPLE.CN"), S_OK);
  EXPECT_EQ(LoginDefault(u"a@example.cn"), 0u);
  EXPECT_EQ(LoginDefault(u"B@example.cn"), 1u);
  EXPECT_EQ(SetDefaultLoginAccount(nullptr), E_INVALIDARG);
}

TEST_F(AccountStorageTest, ReceiveFolderTable) {
  const std::string receive = "\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A\xE6\x96\x87\xE4\xBB\xB6\xE6\x8E\xA5\xE6\x94\xB6";
  const std::string product = platform::CommonDocumentsFolder() + "/Vantyx";
  const std::string target = product + "/Orbeam/" + receive;
  const std::string old = m_desktop + "/" + receive;
  enum Setup { kNoProduct, kNoProgram, kNothing, kOldOnly, kBoth, kTargetOnly, kOldIsLink, kOldIsFile };
  struct {
    const char* name;
    Setup setup;
    HRESULT result;
    bool oldAfter;     // the desktop entry is still there
    bool targetAfter;  // the receive folder exists
    bool movedFile;    // the old folder's file is in the receive folder
  } cases[] = {
      {"no product folder", kNoProduct, E_FAIL, false, false, false},
      {"no program folder", kNoProgram, E_FAIL, false, false, false},
      {"nothing yet", kNothing, S_OK, false, true, false},
      {"old folder moves", kOldOnly, S_OK, false, true, true},
      {"target never replaced", kBoth, E_FAIL, true, true, false},
      {"target already there", kTargetOnly, S_OK, false, true, false},
      {"linked source refused", kOldIsLink, E_FAIL, true, false, false},
      {"file source refused", kOldIsFile, E_FAIL, true, false, false},
  };
  for (const auto& c : cases) {
    fs::remove_all(product);
    fs::remove_all(old);
    fs::remove_all(m_root / "elsewhere");
    if (c.setup != kNoProduct) fs::create_directories(product);
    if (c.setup != kNoProduct && c.setup != kNoProgram) fs::create_directories(product + "/Orbeam");
    if (c.setup == kOldOnly || c.setup == kBoth) {
      fs::create_directories(old);
      testing_support::PutFile(old + "/photo.jpg", "jpg");
    }
    if (c.setup == kBoth || c.setup == kTargetOnly) fs::create_directories(target);
    if (c.setup == kOldIsLink) {
      fs::create_directories(m_root / "elsewhere");
      ASSERT_EQ(symlink((m_root / "elsewhere").c_str(), old.c_str()), 0);
    }
    if (c.setup == kOldIsFile) testing_support::PutFile(old, "x");

    WCHAR* path = nullptr;
    EXPECT_EQ(PrepareReceiveFolder(&path), c.result) << c.name;
    if (SUCCEEDED(c.result)) {
      ASSERT_NE(path, nullptr) << c.name;
      EXPECT_EQ(platform::Utf16ToUtf8(path), target) << c.name;
    }
    delete[] path;
    EXPECT_EQ(fs::exists(fs::symlink_status(old)), c.oldAfter) << c.name;
    EXPECT_EQ(fs::is_directory(fs::symlink_status(target)), c.targetAfter) << c.name;
    EXPECT_EQ(testing_support::Exists(target + "/photo.jpg"), c.movedFile) << c.name;
    if (c.setup == kBoth) {
      EXPECT_TRUE(testing_support::Exists(old + "/photo.jpg")) << c.name;
    }
    if (c.setup == kOldIsLink) {
      EXPECT_TRUE(fs::is_directory(m_root / "elsewhere")) << c.name;
    }
  }
  fs::remove(old);
  EXPECT_EQ(PrepareReceiveFolder(nullptr), S_OK);  // the path is optional
}

TEST_F(AccountStorageTest, DefaultExportPathIsOnTheDesktop) {
  WCHAR* path = nullptr;
  ASSERT_EQ(GetDefaultExportPath(&path), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(path), m_desktop + "/ExportData.csv");
  delete[] path;
  EXPECT_EQ(GetDefaultExportPath(nullptr), E_INVALIDARG);
}

}  // namespace
