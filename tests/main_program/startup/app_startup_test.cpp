#include "main_program/startup/app_startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/fs/user_folders.h"
#include "tests/main_program/startup/startup_fixture.h"
#include "tests/support/group_member.h"

// As in the other suites that load the storage library at run time: the leak checker of
// this toolchain can crash at exit while it walks that library's dynamic thread-local
// blocks, depending on the executable's layout. Thread-local storage is then not taken as
// a root: that can only add reports, never hide a leak.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() {
  return "use_tls=0";
}
// With that, the C library's per-thread error text of a refused dlopen (the document's test
// without the helper library) is no longer reached from its thread-local slot; it is the C
// library's, not ours.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:_dlerror_run\nleak:_dl_exception_create\n";
}

namespace {

using namespace startup_test;
namespace fs = std::filesystem;

class AppStartupTest : public StartupTest {
 protected:
  AppStartupTest() : m_startup(m_profile, m_prompt, m_launch, m_installer) {}

  std::string UpdateFolder() {
    const std::string folder = DataFolder() + "/AutoUpdate";
    fs::create_directories(folder);
    return folder;
  }
  void WriteUpdateSetting(const std::string& build, const std::string& path) {
    testing_support::PutFile(UpdateFolder() + "/AutoUpdateSetting.xml",
                             "<?xml version=\"1.0\" encoding=\"UTF-8\"?><autoupdate><build_number>" + build +
                                 "</build_number><path>" + path + "</path><status>0</status></autoupdate>");
  }
  // Where the program writes its update script: the user's own folder.
  static std::string ScriptPath() { return platform::UserDataHomeFolder() + "/Vantyx/Orbeam/VantyxSetup.bat"; }
  void SetStartNew(const std::u16string& value) { m_profile.strings[{u"Login", u"IsStartNew"}] = value; }
  std::u16string StartNew() { return m_profile.GetString(u"Login", u"IsStartNew", u"<missing>"); }

  MemoryProfile m_profile;
  ScriptedPrompt m_prompt;
  RecordingLaunch m_launch;
  RecordingInstaller m_installer;
  AppStartup m_startup;
};

TEST_F(AppStartupTest, IsStartNewHandsOverOrRuns) {
  const struct {
    const char* name;
    std::optional<std::u16string> value;
    bool runs;
  } cases[] = {
      {"Y", u"Y", false}, {"empty", u"", false}, {"missing", std::nullopt, false},
      {"lower-case y", u"y", true}, {"N", u"N", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryProfile profile;
    RecordingLaunch launch;
    if (c.value) profile.strings[{u"Login", u"IsStartNew"}] = *c.value;
    AppStartup startup(profile, m_prompt, launch, m_installer);
    EXPECT_EQ(startup.InitInstance(), c.runs ? TRUE : FALSE);
    EXPECT_EQ(launch.siblings, c.runs ? std::vector<std::u16string>{} : std::vector<std::u16string>{u"Parcelwing"});
    startup.ExitInstance();
    EXPECT_EQ(profile.GetString(u"Login", u"IsStartNew", u""), u"Y");  // at every exit
  }
}

TEST_F(AppStartupTest, ASecondCopyThatQuitsEarlyLeavesIsStartNew) {
  SetStartNew(u"N");
  m_startup.ExitInstance();  // quit at the single-instance test, before the profile
  EXPECT_EQ(StartNew(), u"N");
}

TEST_F(AppStartupTest, OnlyLaterBuildsAreOffered) {
  EXPECT_EQ(ParseBuildNumber(u"99999999999"), 2147483647);
  EXPECT_EQ(ParseBuildNumber(u"-99999999999"), -2147483647 - 1);
  const struct {
    const char* build;
    bool asks;
  } cases[] = {
      {"130822", false}, {"130823", true}, {" +130823x", true}, {"abc", false}, {"99999999999", true}, {"-130823", false},
  };
  const std::string installer = UpdateFolder() + "/Setup.msi";
  testing_support::PutFile(installer, "package");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build);
    WriteUpdateSetting(c.build, installer);
    m_prompt.shown.clear();
    m_prompt.answers = {PROMPT_IDNO};
    EXPECT_EQ(m_startup.CheckForUpdate(), 1);
    EXPECT_EQ(m_prompt.shown.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(m_prompt.shown[0], "新的版本已经下载完毕,是否安装? (information)");
    }
  }
  EXPECT_TRUE(m_installer.started.empty());
}

TEST_F(AppStartupTest, YesWithoutAUsableInstallerWritesNothing) {
  const std::string folder = UpdateFolder();
  testing_support::PutFile(DataFolder() + "/outside.msi", "x");
  testing_support::PutFile(folder + "/quote\".msi", "x");
  fs::create_directories(folder + "/dir.msi");
  fs::create_symlink(DataFolder() + "/outside.msi", folder + "/link.msi");
  const std::string paths[] = {"", folder + "/missing.msi", DataFolder() + "/outside.msi", folder + "/../outside.msi",
                               folder + "/link.msi", folder + "/quote&quot;.msi", folder + "/dir.msi"};
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    WriteUpdateSetting("130823", path);
    m_prompt.answers = {PROMPT_IDYES};
    EXPECT_EQ(m_startup.CheckForUpdate(), 1);
    EXPECT_TRUE(m_prompt.shown.empty());  // nothing usable is not offered
    EXPECT_FALSE(testing_support::Exists(ScriptPath()));
  }
  EXPECT_TRUE(m_installer.started.empty());
  EXPECT_EQ(m_profile.GetInt(u"Update", u"AutoUpdate", 99), 99u);
}

TEST_F(AppStartupTest, AnAcceptedUpdateWritesTheScriptAndQuits) {
  SetStartNew(u"N");
  const std::string folder = UpdateFolder();
  const std::string name = "\xE5\xB2\x9A\xE5\xB1\xBF\xE5\x9D\x8A Setup.msi";  // 岚屿坊
  const std::string installer = folder + "/" + name;
  testing_support::PutFile(installer, "package");
  ASSERT_EQ(::chmod(installer.c_str(), 0755), 0);
  WriteUpdateSetting("130900", installer);
  // A copy left by an earlier update, with another's bytes, is replaced.
  const std::string own = platform::UserDataHomeFolder() + "/Vantyx/Orbeam";
  fs::create_directories(own);
  testing_support::PutFile(own + "/" + name, "stale");
  m_prompt.answers = {PROMPT_IDYES};
  EXPECT_EQ(m_startup.InitInstance(), FALSE);
  EXPECT_TRUE(m_launch.siblings.empty());  // no hand-off, no frame
  // The script and the installer it names are the user's own, not in root's folder.
  const std::string expected = "msiexec.exe /x {4E9A2C71-3B58-4D0F-9C62-8A17E5D3B940} /passive\r\nmsiexec.exe /i \"" +
                               own + "/\xE1\xB0\xD3\xEC\xB7\xBB Setup.msi\"";
  EXPECT_EQ(testing_support::GetFile(ScriptPath()), expected);
  EXPECT_FALSE(testing_support::Exists(folder + "/VantyxSetup.bat"));
  ASSERT_EQ(m_installer.started.size(), 1u);
  EXPECT_EQ(platform::Utf16ToUtf8(m_installer.started[0].second), own + "/" + name);
  EXPECT_EQ(testing_support::GetFile(own + "/" + name), "package");
  struct stat st;
  ASSERT_EQ(::lstat((own + "/" + name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);  // executable as the installer is, the user's alone
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_TRUE(platform::IsTrustedToRun(own + "/" + name));
  for (const auto& entry : fs::directory_iterator(own))  // no temporary copy is left
    EXPECT_TRUE(entry.path().filename() == name || entry.path().filename() == "VantyxSetup.bat") << entry.path();
  EXPECT_EQ(m_profile.GetInt(u"Update", u"AutoUpdate", 0), 1u);
}

// Another member of the product group replaces or links what the service fetched, or the
// folder is one members may write: the program offers nothing and starts nothing.
TEST_F(AppStartupTest, AnUpdateThatIsNotTheServicesOwnIsNotOffered) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as another member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // the member may walk to the folder
  const std::string folder = UpdateFolder();
  const std::string installer = folder + "/Setup.msi";
  const std::string setting = folder + "/AutoUpdateSetting.xml";
  const auto asMember = [](const std::function<void()>& attack) {
    ASSERT_TRUE(testing_support::AsGroupMember(attack));
  };
  const struct {
    const char* name;
    std::function<void()> attack;
    bool offered;
  } cases[] = {
      {"as the service left them", [] {}, true},
      {"installer a member's", [&] { ASSERT_EQ(::chown(installer.c_str(), testing_support::kGroupMemberUid, 0), 0); }, false},
      {"setting a member's", [&] { ASSERT_EQ(::chown(setting.c_str(), testing_support::kGroupMemberUid, 0), 0); }, false},
      {"installer with a second link", [&] { ASSERT_EQ(::link(installer.c_str(), (m_root / "second").c_str()), 0); }, false},
      {"setting with a second link", [&] { ASSERT_EQ(::link(setting.c_str(), (m_root / "second").c_str()), 0); }, false},
      {"installer group-writable", [&] { ASSERT_EQ(::chmod(installer.c_str(), 0664), 0); }, false},
      {"folder group-writable, installer replaced by a member", [&] {
         ASSERT_EQ(::chmod(folder.c_str(), 02770), 0);
         asMember([&] {
           ASSERT_EQ(::unlink(installer.c_str()), 0);
           testing_support::PutFile(installer, "member's package");
         });
       }, false},
      {"folder a member's", [&] { ASSERT_EQ(::chown(folder.c_str(), testing_support::kGroupMemberUid, 0), 0); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(folder);
    UpdateFolder();
    ASSERT_EQ(::chmod(folder.c_str(), 02755), 0);
    testing_support::PutFile(installer, "package");
    WriteUpdateSetting("130900", installer);
    std::filesystem::remove(m_root / "second");
    c.attack();
    m_prompt.shown.clear();
    m_prompt.answers = {PROMPT_IDYES};
    m_installer.started.clear();
    EXPECT_EQ(m_startup.CheckForUpdate(), c.offered ? 0 : 1);
    EXPECT_EQ(m_prompt.shown.size(), c.offered ? 1u : 0u);
    EXPECT_EQ(m_installer.started.size(), c.offered ? 1u : 0u);
  }
}

// Asks through the scripted prompt, running a hook first.
class HookedPrompt final : public IMessagePrompt {
 public:
  std::function<void()> onAsk;
  int MessageBox(const std::u16string& text, UINT type) override {
    if (onAsk) onAsk();
    return m_answers.MessageBox(text, type);
  }
  ScriptedPrompt m_answers;
};

// Runs a hook when handed the installer, then reads what a run of the path it got would
// read: the hand-over names the installer again by path, and runs it later.
class RunningInstaller final : public IUpdateInstaller {
 public:
  std::function<void()> onStart;
  std::vector<std::string> ran;  // the bytes at each path handed over
  bool StartInstaller(const std::u16string&, const std::u16string& installer) override {
    if (onStart) onStart();
    const std::string path = platform::Utf16ToUtf8(installer);
    ran.push_back(testing_support::Exists(path) ? testing_support::GetFile(path) : "<missing>");
    return true;
  }
};

// A member renames the update folder away (the level above it is group-writable) and puts
// a folder of their own with their own installer at its name, while the user is asked or
// while the installer is handed over: what runs is the checked installer's bytes, or nothing.
TEST_F(AppStartupTest, AnUpdateFolderSwappedBeforeTheRunRunsTheCheckedBytesOrNothing) {
  const std::string folder = UpdateFolder();
  const std::string installer = folder + "/Setup.run";
  const auto swap = [&] {
    const std::string away = DataFolder() + "/AutoUpdate.away";
    fs::rename(folder, away);
    fs::create_directories(folder);
    testing_support::PutFile(installer, "member's package");
    testing_support::PutFile(folder + "/AutoUpdateSetting.xml", testing_support::GetFile(away + "/AutoUpdateSetting.xml"));
    if (testing_support::CanActAsGroupMember()) {
      for (const std::string& path : {folder, installer, folder + "/AutoUpdateSetting.xml"})
        ASSERT_EQ(::lchown(path.c_str(), testing_support::kGroupMemberUid, uid_t(-1)), 0);
    }
  };
  const struct {
    const char* name;
    bool atQuestion;
  } cases[] = {{"swapped while the user is asked", true}, {"swapped at the hand-over", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::RemoveTree(folder);
    testing_support::RemoveTree(DataFolder() + "/AutoUpdate.away");
    UpdateFolder();
    ASSERT_EQ(::chmod(folder.c_str(), 02755), 0);
    testing_support::PutFile(installer, "package");
    WriteUpdateSetting("130900", installer);
    HookedPrompt prompt;
    prompt.m_answers.answers = {PROMPT_IDYES};
    RunningInstaller running;
    (c.atQuestion ? prompt.onAsk : running.onStart) = swap;
    AppStartup startup(m_profile, prompt, m_launch, running);
    startup.CheckForUpdate();
    EXPECT_EQ(running.ran, c.atQuestion ? std::vector<std::string>{} : std::vector<std::string>{"package"});
  }
}

// What the login step decides from the candidate account's settings and the profile.
TEST_F(AppStartupTest, AppLoginTable) {
  const struct {
    const char* name;
    std::optional<UINT> autoLogin;
    UINT status;
    const char16_t* passwordChange;
    bool dialog;
  } cases[] = {
      // No value first: a dialog login writes one.
      {"no auto-login value, status 1", std::nullopt, 1, nullptr, false},
      {"no auto-login value, status 2", std::nullopt, 2, nullptr, true},
      {"auto-login, no change", 1u, 0, nullptr, false},
      {"auto-login, password changed", 1u, 0, u"N", true},
      {"auto-login, empty change value", 1u, 0, u"", false},
      {"no auto-login, logged in by the other program", 0u, 1, nullptr, false},
      {"no auto-login, status 0", 0u, 0, nullptr, true},
  };
  CreateAccount(u"first@example.cn", u"secret1");
  CreateAccount(u"last@example.cn", u"secret2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithSetting(u"last@example.cn", [&](ISmartStore* s) {
      if (c.autoLogin) s->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, *c.autoLogin);
      s->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, c.status);
      s->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 0);
    });
    CallServiceStorageUninitialize();
    MemoryProfile profile;
    if (c.passwordChange) profile.WriteString(u"Login\\last@example.cn", u"IsPassWordChange", c.passwordChange);
    AppStartup startup(profile, m_prompt, m_launch, m_installer);
    int shown = 0;
    EXPECT_EQ(startup.AppLogin([&](std::u16string* account) {
      ++shown;
      startup.AutoLogin() = 1;  // the dialog's check box
      *account = u"last@example.cn";
      return true;
    }),
              1);
    EXPECT_EQ(shown, c.dialog ? 1 : 0);
    EXPECT_EQ(startup.Account(), u"last@example.cn");
    if (c.dialog) {
      EXPECT_FALSE(profile.HasString(u"Login\\last@example.cn", u"IsPassWordChange"));
      EXPECT_EQ(UInt(u"last@example.cn", SETTING_ACCOUNT_LOGIN_DISABLE), 1u);
      EXPECT_EQ(UInt(u"last@example.cn", SETTING_ACCOUNT_LOGIN_AUTO), 1u);
    } else {
      EXPECT_EQ(UInt(u"last@example.cn", SETTING_ACCOUNT_LOGIN_DISABLE), 0u);
    }
    CallServiceStorageUninitialize();
  }
}

// With a second account registered after it, the account the file transfer program logged
// in is still taken over without a dialog.
TEST_F(AppStartupTest, TheAccountLoggedInIsTakenOverWhateverItsPlaceInTheList) {
  const struct {
    const char* name;
    UINT firstStatus;
    UINT lastStatus;
    const char16_t* account;  // taken over, or null for the dialog
  } cases[] = {
      {"the first one logged in", 1, 0, u"first@example.cn"},
      {"the last one logged in", 0, 1, u"last@example.cn"},
      {"none logged in", 0, 0, nullptr},
  };
  CreateAccount(u"first@example.cn", u"secret1");
  CreateAccount(u"last@example.cn", u"secret2");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WithSetting(u"first@example.cn", [&](ISmartStore* s) {
      s->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, 0);
      s->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, c.firstStatus);
    });
    WithSetting(u"last@example.cn", [&](ISmartStore* s) {
      s->SetUInt(SETTING_ACCOUNT_LOGIN_AUTO, nullptr, 0);
      s->SetUInt(SETTING_ACCOUNT_LOGIN_STATUS, nullptr, c.lastStatus);
    });
    CallServiceStorageUninitialize();
    MemoryProfile profile;
    AppStartup startup(profile, m_prompt, m_launch, m_installer);
    bool shown = false;
    EXPECT_EQ(startup.AppLogin([&](std::u16string* account) {
      shown = true;
      *account = u"first@example.cn";
      return true;
    }),
              1);
    EXPECT_EQ(shown, c.account == nullptr);
    EXPECT_EQ(startup.Account(), c.account ? c.account : u"first@example.cn");
    CallServiceStorageUninitialize();
  }
}

TEST_F(AppStartupTest, ADialogLoginWithAnotherAccountMarksTheAccountEntered) {
  CreateAccount(u"first@example.cn", u"secret1");
  CreateAccount(u"last@example.cn", u"secret2");
  WithSetting(u"first@example.cn", [](ISmartStore* s) { s->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 0); });
  WithSetting(u"last@example.cn", [](ISmartStore* s) { s->SetUInt(SETTING_ACCOUNT_LOGIN_DISABLE, nullptr, 0); });
  CallServiceStorageUninitialize();
  m_profile.WriteString(u"Login\\first@example.cn", u"IsPassWordChange", u"N");
  m_profile.WriteString(u"Login\\last@example.cn", u"IsPassWordChange", u"N");
  EXPECT_EQ(m_startup.AppLogin([](std::u16string* account) {
    *account = u"first@example.cn";
    return true;
  }),
            1);
  EXPECT_EQ(m_startup.Account(), u"first@example.cn");
  EXPECT_FALSE(m_profile.HasString(u"Login\\first@example.cn", u"IsPassWordChange"));
  EXPECT_TRUE(m_profile.HasString(u"Login\\last@example.cn", u"IsPassWordChange"));
  EXPECT_EQ(UInt(u"first@example.cn", SETTING_ACCOUNT_LOGIN_DISABLE), 1u);
  EXPECT_EQ(UInt(u"last@example.cn", SETTING_ACCOUNT_LOGIN_DISABLE), 0u);
}

TEST_F(AppStartupTest, AFirstRunShowsTheDialogAndWritesNoSetting) {
  bool shown = false;
  EXPECT_EQ(m_startup.AppLogin([&](std::u16string* account) {
    shown = true;
    CreateAccount(u"new@example.cn", u"secret1");  // what the dialog's first login does
    *account = u"new@example.cn";
    return true;
  }),
            1);
  EXPECT_TRUE(shown);
  EXPECT_EQ(UInt(u"new@example.cn", SETTING_ACCOUNT_LOGIN_AUTO), 99u);

  AppStartup cancelled(m_profile, m_prompt, m_launch, m_installer);
  CallServiceStorageUninitialize();
  fs::remove(DataFolder() + "/VantyxStorage.db");
  EXPECT_EQ(cancelled.AppLogin([](std::u16string*) { return false; }), 0);
  EXPECT_EQ(cancelled.Account(), u"");
}

}  // namespace
