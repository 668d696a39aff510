/*
 * Tests the account storage module through its exported calls: creating accounts and seeing them
 * from a second process, choosing the default login account, leaving an unreadable database alone,
 * preparing the receive folder, and the default export path. Before each test, SetUp makes the
 * common documents folder, writes a user-dirs file that names a desktop folder, and creates that
 * desktop and a Documents folder under the home folder. Create and LoginDefault wrap the module's
 * creation call and a read of one account setting under the storage's kReload lock. TearDown
 * uninitialises storage, so each test starts with no manager.
 */
#include "account/account_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "common/module/app_data_folder.h"
#include "common/module/storage_loader.h"
#include "common/settings/out_text.h"
#include "platform/base/convert.h"
#include "platform/fs/roots.h"
#include "platform/fs/user_folders.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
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
    // The receive folder table builds its product path under this folder.
    fs::create_directories(platform::CommonDocumentsFolder());
    m_home = platform::UserHomeFolder();
    fs::create_directories(m_home + "/.config");
    // The desktop named through the user-dirs file; the documents folder by default.
    testing_support::PutFile(m_home + "/.config/user-dirs.dirs",
                             "# written by a test\nXDG_DESKTOP_DIR=\"$HOME/\xE6\xA1\x8C\xE9\x9D\xA2\"\n");
    // Must equal XDG_DESKTOP_DIR in the file above with $HOME replaced by the home folder. The
    // event line, the receive table and the export path all compare against it.
    m_desktop = m_home + "/\xE6\xA1\x8C\xE9\x9D\xA2";
    m_documents = m_home + "/Documents";
    fs::create_directories(m_desktop);
    fs::create_directories(m_documents);
  }
  // The next test then begins with no manager, which the first test checks.
  void TearDown() override { CallServiceStorageUninitialize(); }

  // Frees the buffer GetAppDataFolder hands back with delete[]. On failure the expectation fails
  // and an empty string is returned.
  std::string DataFolder() {
    WCHAR* folder = nullptr;
    EXPECT_TRUE(GetAppDataFolder(&folder));
    std::string text = folder ? platform::Utf16ToUtf8(folder) : "";
    delete[] folder;
    return text;
  }

  // The sixth argument is null; the helper's event line shows it as an empty vnq= and shows
  // /receive as download=.
  static HRESULT Create(const char16_t* account, const char16_t* access = u"code") {
    return ServiceStorageCreateStorage(account, u"p&w=d+", u"00-1A-2B-3C-4D-5E", u"\u5f20\u4e09\u4e30\u6ee1",
                                       u"PC-1", nullptr, u"/receive", access);
  }

  // Takes a manager without creating one and reads 0x10015 under the kReload lock. If GetUInt
  // fails, 99 is returned, which can't be mistaken for 0 or 1.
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
  // A null out pointer is refused even when creation is asked for.
  EXPECT_EQ(GetStorageManager(nullptr, TRUE), E_INVALIDARG);
  ASSERT_EQ(GetStorageManager(manager.Put(), TRUE), S_OK);
  ASSERT_TRUE(manager);
  const std::string folder = DataFolder();
  EXPECT_TRUE(testing_support::Exists(folder + "/VantyxStorage.db"));

  // The helper is initialised on the same app data folder, so both processes open one database.
  auto child = testing_support::StartReadyHelper("account_storage_helper");
  ASSERT_EQ(Ask(child, "init " + folder), "init 0");
  // Watching must be registered before Create, or the creation event would come with no handler.
  ASSERT_EQ(Ask(child, "watch"), "watching");

  ASSERT_EQ(Create(u"\u5f20@example.cn"), S_OK);
  // value_or turns a missing line into "(no event)", so the comparison fails with a readable
  // value.
  const std::string line = child.ReadLine().value_or("(no event)");
  // As the only account it has default=1. Item 1 is the desktop from the user-dirs file and item 2
  // is Documents, each with disable 0.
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
  // A null access code is still accepted, and the sole account becomes the default, 1.
  ASSERT_EQ(Create(u"new@example.cn", nullptr), S_OK);
  EXPECT_EQ(LoginDefault(u"new@example.cn"), 1u);
}

TEST_F(AccountStorageTest, AnUnopenableDatabaseIsLeftByteIdentical) {
  const std::string file = DataFolder() + "/VantyxStorage.db";
  const std::string garbage(5000, '\x5A');
  testing_support::PutFile(file, garbage);
  ComPtr<IServiceStorageManager> manager;
  // Opening fails, so no manager is handed out, and each later call that needs the database
  // returns E_FAIL too.
  EXPECT_EQ(GetStorageManager(manager.Put(), TRUE), E_FAIL);
  EXPECT_FALSE(manager);
  EXPECT_EQ(Create(u"a@example.cn"), E_FAIL);
  EXPECT_EQ(SetDefaultLoginAccount(u"a@example.cn"), E_FAIL);
  // The file must come back byte for byte; any rewrite of it would fail this check.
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

// Each member's Orbeam gets a receive folder of the member's own: the name itself when
// nothing lies there or it is the member's own, else one next to it; what another user put
// at the name stays as it is. Rows that need a second user run as root only.
TEST_F(AccountStorageTest, ReceiveFolderTable) {
  const std::string receive = "\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A\xE6\x96\x87\xE4\xBB\xB6\xE6\x8E\xA5\xE6\x94\xB6";
  const std::string product = platform::CommonDocumentsFolder() + "/Vantyx";
  const std::string target = product + "/Orbeam/" + receive;
  // An own folder beside the target. kEarlierBeside expects this one back, not the decoy whose
  // name sorts before it.
  const std::string earlier = target + "-00000000000000ff";
  const std::string decoy = target + "-0000000000000000";  // another user's, first by name
  const std::string old = m_desktop + "/" + receive;
  const uid_t other = testing_support::kGroupMemberUid;
  enum Setup {
    kNoProduct, kNoProgram, kOtherProgramLevel, kNothing, kOldOnly, kBoth, kTargetOnly, kOldIsLink, kOldIsFile,
    kOldOthers, kOthersTarget, kLinkTarget, kFileTarget, kOldAndOthersTarget, kEarlierBeside, kOldAndEarlierBeside
  };
  enum Where { kNone, kTarget, kBeside, kEarlier };
  struct {
    const char* name;
    Setup setup;
    HRESULT result;
    Where where;       // the folder handed out
    bool oldAfter;     // the desktop entry is still there
    bool targetAfter;  // a folder lies at the receive folder's name
    bool movedFile;    // the old folder's file is in the folder handed out
    bool otherUser;    // needs a second uid (root)
  } cases[] = {
      {"no product folder", kNoProduct, E_FAIL, kNone, false, false, false, false},
      {"no program folder", kNoProgram, E_FAIL, kNone, false, false, false, false},
      {"program level a link", kOtherProgramLevel, E_FAIL, kNone, false, false, false, false},
      {"nothing yet: made, the user's own", kNothing, S_OK, kTarget, false, true, false, false},
      {"old folder moves", kOldOnly, S_OK, kTarget, false, true, true, false},
      {"own target never replaced", kBoth, E_FAIL, kNone, true, true, false, false},
      {"own target kept", kTargetOnly, S_OK, kTarget, false, true, false, false},
      {"linked source refused", kOldIsLink, E_FAIL, kNone, true, false, false, false},
      {"file source refused", kOldIsFile, E_FAIL, kNone, true, false, false, false},
      {"another user's target: own beside", kOthersTarget, S_OK, kBeside, false, true, false, true},
      {"a link at the target refused: own beside", kLinkTarget, S_OK, kBeside, false, false, false, false},
      {"a file at the target: own beside", kFileTarget, S_OK, kBeside, false, false, false, false},
      {"old folder moves beside another user's", kOldAndOthersTarget, S_OK, kBeside, false, true, true, true},
      {"own beside made earlier reused", kEarlierBeside, S_OK, kEarlier, false, true, false, true},
      {"own beside never replaced", kOldAndEarlierBeside, E_FAIL, kNone, true, false, false, false},
      {"another user's desktop folder not moved", kOldOthers, E_FAIL, kNone, true, false, false, true},
  };
  // Rows that need another uid are collected by name and reported in one GTEST_SKIP after the
  // loop, so the other rows still run.
  const bool asOther = testing_support::CanActAsGroupMember();
  std::string skipped;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && !asOther) {
      skipped += std::string(skipped.empty() ? "" : "; ") + c.name;
      continue;
    }
    // Each row starts from nothing: product, the old desktop folder and elsewhere are removed,
    // then elsewhere is made again, empty.
    fs::remove_all(product);
    fs::remove_all(old);
    fs::remove_all(m_root / "elsewhere");
    fs::create_directories(m_root / "elsewhere");
    if (c.setup != kNoProduct) fs::create_directories(product);
    if (c.setup == kOtherProgramLevel) {
      fs::create_directories(m_root / "elsewhere/Orbeam");
      ASSERT_EQ(symlink((m_root / "elsewhere/Orbeam").c_str(), (product + "/Orbeam").c_str()), 0);
    } else if (c.setup != kNoProduct && c.setup != kNoProgram) {
      fs::create_directories(product + "/Orbeam");
    }
    if (c.setup == kOldOnly || c.setup == kBoth || c.setup == kOldAndOthersTarget || c.setup == kOldAndEarlierBeside) {
      fs::create_directories(old);
      testing_support::PutFile(old + "/photo.jpg", "jpg");
    }
    if (c.setup == kBoth || c.setup == kTargetOnly) fs::create_directories(target);
    if (c.setup == kOthersTarget || c.setup == kOldAndOthersTarget || c.setup == kEarlierBeside) {
      fs::create_directories(target);
      // The other uid owns the target, with mode 0770, so the user under test does not own it.
      ASSERT_EQ(::chown(target.c_str(), other, gid_t(-1)), 0);
      ASSERT_EQ(::chmod(target.c_str(), 0770), 0);
    }
    if (c.setup == kLinkTarget || c.setup == kOldAndEarlierBeside) {
      // The link points at elsewhere; the checks below expect elsewhere to stay empty, so nothing
      // is written through it.
      ASSERT_EQ(symlink((m_root / "elsewhere").c_str(), target.c_str()), 0);
    }
    if (c.setup == kFileTarget) testing_support::PutFile(target, "x");
    if (c.setup == kEarlierBeside || c.setup == kOldAndEarlierBeside) fs::create_directories(earlier);
    if (c.setup == kEarlierBeside) {
      fs::create_directories(decoy);
      ASSERT_EQ(::chown(decoy.c_str(), other, gid_t(-1)), 0);
    }
    if (c.setup == kOldIsLink) {
      ASSERT_EQ(symlink((m_root / "elsewhere").c_str(), old.c_str()), 0);
    }
    if (c.setup == kOldIsFile) testing_support::PutFile(old, "x");
    if (c.setup == kOldOthers) {
      fs::create_directories(old);
      testing_support::PutFile(old + "/photo.jpg", "jpg");
      ASSERT_EQ(::chown(old.c_str(), other, gid_t(-1)), 0);
    }

    WCHAR* path = nullptr;
    EXPECT_EQ(PrepareReceiveFolder(&path), c.result);
    const std::string got = path ? platform::Utf16ToUtf8(path) : "";
    delete[] path;
    if (SUCCEEDED(c.result)) {
      switch (c.where) {
        case kTarget: EXPECT_EQ(got, target); break;
        case kEarlier: EXPECT_EQ(got, earlier); break;
        default: {
          // A beside folder is the target name, a hyphen and 16 lowercase hex digits. std::min
          // keeps substr in range when got is shorter, e.g. empty.
          const std::string digits = got.substr(std::min(got.size(), target.size() + 1));
          EXPECT_EQ(got.substr(0, target.size() + 1), target + "-");
          EXPECT_EQ(digits.size(), 16u);
          EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << got;
          EXPECT_NE(got, earlier);
        }
      }
      // The user's alone, as the service takes a download folder.
      struct stat st;
      // lstat does not follow links, so a symlink at the returned path fails the S_ISDIR check.
      ASSERT_EQ(::lstat(got.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_uid, ::geteuid());
      // Only the owner bits may be set: no group or other bits, and no setuid, setgid or sticky
      // bit.
      EXPECT_EQ(st.st_mode & 07777, 0700u);
      // The same folder again, with nothing left on the desktop to move.
      WCHAR* again = nullptr;
      // A second call must find and reuse the folder made by the first.
      EXPECT_EQ(PrepareReceiveFolder(&again), S_OK);
      EXPECT_EQ(again ? platform::Utf16ToUtf8(again) : "", got);
      delete[] again;
    } else {
      EXPECT_TRUE(got.empty());
    }
    // symlink_status does not follow links, so a link at old or target counts as present but not
    // as a directory.
    EXPECT_EQ(fs::exists(fs::symlink_status(old)), c.oldAfter);
    EXPECT_EQ(fs::is_directory(fs::symlink_status(target)), c.targetAfter);
    EXPECT_EQ(!got.empty() && testing_support::Exists(got + "/photo.jpg"), c.movedFile);
    // Skipped when old is a link or a file, since neither holds photo.jpg.
    if (c.oldAfter && c.setup != kOldIsLink && c.setup != kOldIsFile) {
      EXPECT_TRUE(testing_support::Exists(old + "/photo.jpg"));
    }
    // What lay at the name stays as it was.
    if (c.setup == kOthersTarget || c.setup == kOldAndOthersTarget || c.setup == kEarlierBeside) {
      EXPECT_EQ(testing_support::OwnerOf(target), other);
      EXPECT_TRUE(fs::is_empty(target));
    }
    if (c.setup == kLinkTarget || c.setup == kOldAndEarlierBeside) {
      EXPECT_TRUE(fs::is_symlink(target));
      EXPECT_TRUE(fs::is_empty(m_root / "elsewhere"));
    }
    if (c.setup == kFileTarget) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    }
    if (c.setup == kEarlierBeside) {
      EXPECT_EQ(testing_support::OwnerOf(decoy), other);
    }
    if (c.setup == kOldAndEarlierBeside) {
      EXPECT_TRUE(fs::is_empty(earlier));
    }
    if (c.setup == kOldIsLink || c.setup == kOtherProgramLevel) {
      EXPECT_TRUE(fs::is_directory(m_root / "elsewhere"));
    }
    if (c.setup == kOtherProgramLevel) {
      EXPECT_TRUE(fs::is_empty(m_root / "elsewhere/Orbeam"));
    }
  }
  fs::remove_all(old);
  // old is removed first, so there is nothing to move. A null out pointer is accepted here, unlike
  // GetDefaultExportPath below.
  EXPECT_EQ(PrepareReceiveFolder(nullptr), S_OK);  // the path is optional
  if (!skipped.empty()) GTEST_SKIP() << "needs root to act as another user: " << skipped;
}

TEST_F(AccountStorageTest, DefaultExportPathIsOnTheDesktop) {
  WCHAR* path = nullptr;
  ASSERT_EQ(GetDefaultExportPath(&path), S_OK);
  EXPECT_EQ(platform::Utf16ToUtf8(path), m_desktop + "/ExportData.csv");
  delete[] path;
  EXPECT_EQ(GetDefaultExportPath(nullptr), E_INVALIDARG);
}

}  // namespace
