#include "tests/service_host/service_commands_fixture.h"

// See the provider's tests: the leak checker's walk of the storage library's thread-local
// blocks can crash at exit; thread-local storage is then not taken as a root.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_options() { return "use_tls=0"; }

namespace {

using namespace service_commands_testing;

TEST_F(ServiceCommandsTest, UninstallWithoutServiceCleansNothing) {
  AddAccount(u"a@b.cn", u"secret");
  RegistryKey login;
  ASSERT_EQ(RegistryKey::CurrentUser().Create((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(),
                                              platform::KEY_ALL_ACCESS, &login),
            0);
  m_commands->UninstallService();
  EXPECT_EQ(m_output, u"OpenService failed w/err 0x00000424\n");
  EXPECT_EQ(LogMessages(), (std::vector<std::u16string>{u"UninstallService Start",
                                                        u"OpenService failed w/err 0x00000424",
                                                        u"UninstallService end"}));
  EXPECT_TRUE(fs::exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_EQ(AccountCount(), 1u);
  EXPECT_EQ(AccountString(u"a@b.cn", 0x10002), u"secret");
  EXPECT_EQ(RegistryKey::CurrentUser().Open((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(), platform::KEY_READ,
                                            &login),
            0);
  EXPECT_EQ(m_http.Requests().size(), 0u);
}

TEST_F(ServiceCommandsTest, AutoUpdateFlagsAreReadAndConsumedInEveryHive) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give hives to other users";
  // Per hive: the value written before (-1 none).
  const struct {
    std::vector<int> hives;
    BOOL running;
  } cases[] = {
      {{-1, -1}, 0}, {{0, -1}, 0}, {{1, -1}, 1}, {{-1, 1, -1}, 1}, {{0, 2, 0}, 0}, {{0, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.hives));
    std::vector<std::string> users;
    for (size_t n = 0; n < c.hives.size(); ++n) {
      const std::string& user = users.emplace_back(AddHive(kFirstHiveUid + uid_t(n)));
      RegistryKey update = HiveKey(user, kUpdateKey);
      if (c.hives[n] >= 0) ASSERT_EQ(update.SetDWord(u"AutoUpdate", DWORD(c.hives[n])), 0);
      else update.DeleteValue(u"AutoUpdate");
    }
    EXPECT_EQ(m_commands->IsAutoUpdateRunning(), c.running);
    for (size_t n = 0; n < c.hives.size(); ++n) {
      DWORD type = 0, value = 0, size = sizeof(value);
      EXPECT_NE(HiveKey(users[n], kUpdateKey).QueryValue(u"AutoUpdate", &type, reinterpret_cast<BYTE*>(&value), &size),
                0);
    }
    for (const std::string& user : users) fs::remove(platform::RegistryHivePath(user));
  }
}

TEST_F(ServiceCommandsTest, InstallOverAnExistingDatabaseLeavesAnEmptyOne) {
  AddAccount(u"a@b.cn", u"secret");
  AddAccount(u"c@d.cn", u"other");
  ASSERT_EQ(AccountCount(), 2u);
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is installed.\n");
  EXPECT_TRUE(fs::exists(DataFolder() + "/VantyxStorage.db"));
  EXPECT_FALSE(fs::exists(DataFolder() + "/Temp/VantyxStorage.db"));
  EXPECT_TRUE(AsideFolders(DataFolder() + "/Temp").empty());
  EXPECT_EQ(AccountCount(), 0u);
  platform::ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  platform::ServiceRecord record;
  ASSERT_EQ(scm.OpenService(u"VantyxWindowsService", &record), 0u);
  EXPECT_EQ(record.displayName, u"VantyxWindowsService Base Service");
  EXPECT_EQ(record.imagePath, testing_support::ExecutableFolder() + "VantyxWindowsService");
  EXPECT_EQ(record.startType, platform::SERVICE_AUTO_START);
  EXPECT_EQ(record.account, u"LocalSystem");

  // A second install removes the first service and creates it again.
  m_output.clear();
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is removed.\nVantyxWindowsService is installed.\n");
}

// Without a database the install makes an empty one and its log, the install's own with
// the product group (0660), so that no member's first account makes them the member's.
TEST_F(ServiceCommandsTest, InstallWithoutDatabaseMakesAnEmptyOneWithItsLog) {
  m_commands->InstallService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is installed.\n");
  struct stat folder;
  ASSERT_EQ(::stat(DataFolder().c_str(), &folder), 0);
  const long product = platform::ProductGroupId();
  for (const char* name : {"/VantyxStorage.db", "/VantyxStorage.db-redo"}) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::lstat((DataFolder() + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_gid, product >= 0 ? gid_t(product) : folder.st_gid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
  EXPECT_EQ(AccountCount(), 0u);
}

// The install makes Parcelwing's shared receive folder root's (3770, with the product
// group), so that no member's program makes it first; a member's folder already at its name
// is set aside as it is, with one event-log line, and root's made in its place.
TEST_F(ServiceCommandsTest, InstallMakesTheSharedReceiveFolderRootsAndSetsAMembersAside) {
  const std::string shared = SharedReceiveFolderPath();
  m_commands->InstallService();
  struct stat st;
  ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);

  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::rmdir(shared.c_str()), 0);
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    ASSERT_EQ(::mkdir(shared.c_str(), 0700), 0);
    testing_support::PutFile(shared + "/planted", "x");
  }));
  CServiceHostCommands again(Options());
  again.InstallService();
  ASSERT_EQ(::lstat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  EXPECT_TRUE(fs::is_empty(shared));
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(shared.substr(0, shared.rfind('/')))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(std::string(".set-aside-") + kSharedReceiveFolder + "-", 0) == 0) aside.push_back(entry.path());
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(testing_support::OwnerOf(aside[0]), testing_support::kGroupMemberUid);
  EXPECT_EQ(testing_support::GetFile(aside[0] + "/planted"), "x");
  bool logged = false;
  for (const std::u16string& line : LogMessages())
    logged = logged || line.find(u"another user's folder, set aside as") != std::u16string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(ServiceCommandsTest, DownloadFolderIsSetForAccountsOfADatabaseNotMovedAside) {
  AddAccount(u"a@b.cn", u"secret");
  m_commands->SetAccountsDownloadFolder();
  EXPECT_EQ(AccountString(u"a@b.cn", 0x20003),
            platform::Utf8ToUtf16(platform::UserDesktopFolder()) + u"/\u5c9a\u5c7f\u574a\u6587\u4ef6\u63a5\u6536");
}

TEST_F(ServiceCommandsTest, FailedDeletePcStopsTheAccountLoop) {
  AddAccount(u"a@b.cn", u"secret");
  AddAccount(u"c@d.cn", u"other");
  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(500));
  m_commands->PostDeletePcRequests();
  ASSERT_EQ(m_http.Requests().size(), 1u);
  EXPECT_EQ(m_http.Requests()[0].target, "/pc/delete_pc");
  EXPECT_EQ(m_http.Requests()[0].body, "email=a%40b.cn&passwd=secret&&macs=00-1A-2B-3C-4D-5E");

  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "<result/>"));
  m_commands->PostDeletePcRequests();
  ASSERT_EQ(m_http.Requests().size(), 3u);
  EXPECT_EQ(m_http.Requests()[2].body, "email=c%40d.cn&passwd=other&&macs=00-1A-2B-3C-4D-5E");
}

TEST_F(ServiceCommandsTest, DeletePcOnTheWireByteForByte) {
  AddAccount(u"a@b.cn", u"secret");
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  listener.SetReply(200, "<result/>");
  ScopedEnv port("VANTYX_SYNC_FORMS_PORT", std::to_string(listener.Port()));
  ScopedEnv noProxy("no_proxy", "*");
  ScopedEnv noProxyUpper("NO_PROXY", "*");
  m_commands->PostDeletePcRequests();
  ASSERT_TRUE(listener.WaitForRequests(1));
  listener.Stop();
  EXPECT_EQ(listener.Requests(),
            std::vector<std::string>{
                "POST /pc/delete_pc HTTP/1.1\r\n"
                "Host: 127.0.0.1\r\n"
                "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
                "application/msword, application/x-shockwave-flash, */*\r\n"
                "Referer: http://127.0.0.1pc/delete_pc\r\n"  // the path as the string table has it
                "Accept-Language: zh-cn,en-us;q=0.5\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Proxy-Connection: Keep-Alive\r\n"
                "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"
                "Content-Length: 52\r\n"
                "Pragma: no-cache\r\n"
                "\r\n"
                "email=a%40b.cn&passwd=secret&&macs=00-1A-2B-3C-4D-5E"});
  EXPECT_TRUE(m_http.Requests().empty());
}

TEST_F(ServiceCommandsTest, ReceiveFolderIsRemovedOnlyWhenEmptyAndLoginKeysInEveryHive) {
  WCHAR* path = nullptr;
  ASSERT_EQ(GetDesktopReceiveFolder(&path), S_OK);
  const std::string receive = platform::Utf16ToUtf8(path);
  delete[] path;
  fs::create_directories(receive);
  testing_support::PutFile(receive + "/photo.jpg", "x");
  m_commands->RemoveEmptyReceiveFolder();
  EXPECT_TRUE(fs::exists(receive + "/photo.jpg"));
  fs::remove(receive + "/photo.jpg");
  m_commands->RemoveEmptyReceiveFolder();
  EXPECT_FALSE(fs::exists(receive));

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give hives to other users";
  std::vector<std::string> users;
  for (uid_t uid = kFirstHiveUid; uid < kFirstHiveUid + 3; ++uid) users.push_back(AddHive(uid));
  const std::string withLogin[] = {users[0], users[2]};
  for (const std::string& user : withLogin) {
    RegistryKey login = HiveKey(user, kLoginKey);
    ASSERT_EQ(login.SetString(u"IsStartNew", u"Y"), 0);
    HiveKey(user, std::u16string(kLoginKey) + u"\\a@b.cn");
    HiveKey(user, std::u16string(kLoginKey) + u"\\c@d.cn");
  }
  EXPECT_EQ(m_commands->RemoveRegistryLoginAccout(), S_OK);
  for (const std::string& user : withLogin) {
    RegistryKey login = HiveKey(user, kLoginKey);
    std::u16string name;
    EXPECT_NE(login.EnumKey(0, &name), 0) << user;
    WCHAR text[8] = {};
    DWORD type = 0, size = sizeof(text);
    EXPECT_EQ(login.QueryValue(u"IsStartNew", &type, reinterpret_cast<BYTE*>(text), &size), 0);
  }
}

// A member B plants a hive that asks for the update and holds login keys where the
// uninstall's walk over HKEY_USERS meets it. Only a user's own hive counts: B's own is read
// and consumed; B's file at a name no user has or at another user's, or B's hive with a
// second link or writable by the group, is neither read nor written.
TEST_F(ServiceCommandsTest, UninstallReadsOnlyEachUsersOwnHive) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // B reaches the registry folder
  {
    RegistryKey key;
    ASSERT_EQ(RegistryKey::CurrentUser().Create((std::u16string(kLoginKey) + u"\\a@b.cn").c_str(),
                                                platform::KEY_ALL_ACCESS, &key),
              0);
    ASSERT_EQ(RegistryKey::CurrentUser().Create(kUpdateKey, platform::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.SetDWord(u"AutoUpdate", 1), 0);
  }
  const std::string rootHive = platform::RegistryHivePath(platform::CurrentRegistryUser());
  const std::string bytes = testing_support::GetFile(rootHive);
  fs::remove(rootHive);
  const std::string bName = platform::hive::HiveUserName(testing_support::kGroupMemberUid);
  struct Case {
    const char* what;
    std::string user;  // the name B plants at
    bool secondLink;
    mode_t mode;
    bool read;
  };
  const Case cases[] = {
      {"B's own hive", bName, false, 0600, true},
      {"a name no user has", "no-such-user", false, 0600, false},
      {"another user's name", platform::hive::HiveUserName(kFirstHiveUid), false, 0600, false},
      {"B's own, with a second link", bName, true, 0600, false},
      {"B's own, group-writable", bName, false, 0660, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = platform::RegistryHivePath(c.user);
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      testing_support::PutFile(path, bytes);
      ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
      if (c.secondLink) {
        ASSERT_EQ(::link(path.c_str(), (path + ".second").c_str()), 0);
      }
    }));
    struct stat planted {};
    ASSERT_EQ(::lstat(path.c_str(), &planted), 0);

    EXPECT_EQ(m_commands->IsAutoUpdateRunning(), c.read ? 1 : 0);
    EXPECT_EQ(m_commands->RemoveRegistryLoginAccout(), S_OK);
    // The planted file, wherever the walk left it (a foreign one is set aside).
    std::string now;
    for (const auto& entry : fs::directory_iterator(platform::RegistryFolder())) {
      struct stat st {};
      if (::lstat(entry.path().c_str(), &st) == 0 && st.st_ino == planted.st_ino)
        now = testing_support::GetFile(entry.path());
    }
    if (c.read) {
      RegistryKey login;
      ASSERT_EQ(RegistryKey::Users().Open((platform::Utf8ToUtf16(c.user) + u"\\" + kLoginKey).c_str(),
                                          platform::KEY_READ, &login),
                0);
      std::u16string name;
      EXPECT_NE(login.EnumKey(0, &name), 0);
      EXPECT_EQ(testing_support::OwnerOf(path), testing_support::kGroupMemberUid);
    } else {
      EXPECT_EQ(now, bytes);
    }
    for (const auto& entry : fs::directory_iterator(platform::RegistryFolder())) fs::remove(entry.path());
  }
}

TEST_F(ServiceCommandsTest, DataFolderDeletionKeepsTheTargetOfALinkInside) {
  const std::string data = DataFolder();
  const std::string outside = m_root / "elsewhere";
  fs::create_directories(outside);
  testing_support::PutFile(outside + "/precious.txt", "keep");
  fs::create_directory_symlink(outside, data + "/linked");
  testing_support::PutFile(data + "/VantyxStorage.db", "db");
  m_commands->DeleteDataFolder();
  EXPECT_FALSE(fs::exists(fs::symlink_status(data)));
  EXPECT_EQ(testing_support::GetFile(outside + "/precious.txt"), "keep");
}

// Every entry below `folder`, with its kind and owner.
std::vector<std::string> TreeBelow(const std::string& folder) {
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    entries.push_back(e.path().string() + (e.is_directory() ? "/ " : " ") +
                      std::to_string(testing_support::OwnerOf(e.path())));
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A member of the group puts a link where a level of the data folder was. The database
// steps and the data folder's deletion, run as root, create, move and delete nothing where
// the link leads.
TEST_F(ServiceCommandsTest, RootFollowsNoLinkOnTheWayToTheDataFolder) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  const std::string documents = platform::CommonDocumentsFolder();
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(documents.c_str(), 0, testing_support::GroupMember().groups[0]), 0);
  ASSERT_EQ(::chmod(documents.c_str(), 02770), 0);
  const std::string data = DataFolder();
  const std::string product = data.substr(0, data.rfind('/'));
  WithManager([](IServiceStorageManager*) {});
  ASSERT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);
  ASSERT_TRUE(fs::is_directory(data + "/Temp"));

  // B's link at each level is set aside, and root makes its own level there.
  struct Case {
    const char* what;
    std::string level;  // what B replaces
    std::string leadsTo;  // inside the root-only folder, laid out as the data folder
  };
  const Case cases[] = {
      {"product folder", product, ""},
      {"data folder", data, "/Orbeam"},
      {"Temp", data + "/Temp", "/Orbeam/Temp"},  // last: its deletion row removes the data folder
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string secret = m_root / ("secret" + std::to_string(n++));
    ASSERT_TRUE(fs::create_directories(secret + "/Orbeam/Temp"));
    testing_support::PutFile(secret + "/Orbeam/VantyxStorage.db", "keep");
    testing_support::PutFile(secret + "/Orbeam/Temp/VantyxStorage.db", "keep");
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const std::vector<std::string> before = TreeBelow(secret);
    ASSERT_EQ(::rename(c.level.c_str(), (c.level + ".sound").c_str()), 0);
    ASSERT_TRUE(testing_support::AsGroupMember(
        [&] { ASSERT_EQ(::symlink((secret + c.leadsTo).c_str(), c.level.c_str()), 0); }));

    CServiceHostCommands commands(Options());
    EXPECT_EQ(commands.ReplaceStorageDatabase(), S_OK);
    EXPECT_EQ(commands.MoveStorageDatabaseToTemp(), 1);
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(c.level)));
    commands.DeleteTempStorageDatabase();
    commands.DeleteStorageDatabase();
    commands.DeleteDataFolder();
    EXPECT_EQ(TreeBelow(secret), before);
    fs::remove_all(c.level);  // root's new level, unless deleted with the data folder
    if (fs::exists(c.level + ".sound")) {
      ASSERT_EQ(::rename((c.level + ".sound").c_str(), c.level.c_str()), 0);
    }
  }
}

// The replace step moves the database aside only with its redo log and journals, through
// the storage library, after the log is replayed into it: a writer killed while it
// created accounts loses none that it had acknowledged, and nothing of the database stays
// in the data folder. The writer and the checker are the kill tests' helper, the database's
// folder their platform root.
TEST_F(ServiceCommandsTest, TheReplacesMoveAfterAKilledWriterKeepsEveryAcknowledgedAccount) {
  WithManager([](IServiceStorageManager*) {});
  const std::string data = DataFolder();
  const std::string temp = data + "/Temp";
  std::string state;
  {
    ChildProcess writer = ChildProcess::Start("kill_writer_helper", {data, "account", "a", "new", "-1", "-"});
    const std::optional<std::string> verdict = writer.ReadLine(testing_support::kPatience);
    ASSERT_TRUE(verdict && verdict->rfind("verdict ok ", 0) == 0) << verdict.value_or("no verdict");
    ASSERT_EQ(writer.ReadLine(testing_support::kPatience), "ready");
    for (int k = 0; k < 5; ++k) {
      const std::optional<std::string> line = writer.ReadLine(testing_support::kPatience);
      ASSERT_TRUE(line && line->rfind("committed ", 0) == 0) << line.value_or("no line");
      state = line->substr(10, line->find(' ', 10) - 10);
    }
    writer.Kill(SIGKILL);
    writer.Wait();
  }
  ASSERT_EQ(m_commands->MoveStorageDatabaseToTemp(), 1);
  for (const auto& entry : fs::directory_iterator(data))
    EXPECT_EQ(entry.path().filename().string().rfind("VantyxStorage.db", 0), std::string::npos)
        << entry.path() << " stayed behind";
  const std::vector<std::string> aside = AsideFolders(temp);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_TRUE(fs::exists(aside[0] + "/VantyxStorage.db-redo"));
  struct stat folder;
  ASSERT_EQ(::lstat(aside[0].c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  // The one scope in flight at the kill may be there too.
  ChildProcess checker = ChildProcess::Start("kill_writer_helper", {aside[0], "account", "a", state, "0", "-"});
  const std::optional<std::string> verdict = checker.ReadLine(testing_support::kPatience);
  EXPECT_TRUE(verdict && verdict->rfind("verdict ok ", 0) == 0) << verdict.value_or("no verdict");
  EXPECT_EQ(checker.Wait(), 0);
}

// Whatever lies in Temp at the database's names, a member's or left before, the install
// moves the database aside into a folder of its own under a fresh name and puts a new,
// empty one in place; it leaves what others keep in Temp alone and nothing of its own.
TEST_F(ServiceCommandsTest, NothingInTempKeepsTheInstallFromMakingANewDatabase) {
  const bool member = testing_support::CanActAsGroupMember();
  if (member) {
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  }
  const std::string temp = DataFolder() + "/Temp";
  ASSERT_TRUE(fs::create_directories(temp));
  ASSERT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);  // Temp as the install makes it
  struct Plant {
    const char* what;
    bool byMember;
    std::function<void()> make;
  };
  auto file = [&](const std::string& name) { testing_support::PutFile(temp + "/" + name, "not a database"); };
  const Plant plants[] = {
      {"a file left at the database's name", false, [&] { file("VantyxStorage.db"); }},
      {"a member's file at the database's name", true, [&] { file("VantyxStorage.db"); }},
      {"a member's 0600 file at the database's name", true,
       [&] {
         file("VantyxStorage.db");
         ASSERT_EQ(::chmod((temp + "/VantyxStorage.db").c_str(), 0600), 0);
       }},
      {"a member's folder at the database's name", true,
       [&] { ASSERT_EQ(::mkdir((temp + "/VantyxStorage.db").c_str(), 0700), 0); }},
      {"a member's link to the database", true,
       [&] { ASSERT_EQ(::symlink((DataFolder() + "/VantyxStorage.db").c_str(), (temp + "/VantyxStorage.db").c_str()), 0); }},
      {"a member's log and journal", true,
       [&] {
         file("VantyxStorage.db-redo");
         file("VantyxStorage.db-journal-0000000000000000");
       }},
      {"a member's folders at names like the install's", true,
       [&] {
         ASSERT_EQ(::mkdir((temp + "/.set-aside-VantyxStorage.db-0000000000000000").c_str(), 0700), 0);
         file(".set-aside-VantyxStorage.db-ffffffffffffffff");
       }},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    if (plant.byMember && !member) continue;  // needs root to act as a member
    AddAccount(u"a@b.cn", u"secret");
    ASSERT_EQ(AccountCount(), 1u);
    if (plant.byMember) {
      ASSERT_TRUE(testing_support::AsGroupMember(plant.make));
    } else {
      plant.make();
    }
    std::vector<std::string> before;
    for (const auto& entry : fs::directory_iterator(temp)) before.push_back(entry.path());
    std::sort(before.begin(), before.end());

    EXPECT_EQ(m_commands->ReplaceStorageDatabase(), S_OK);
    EXPECT_EQ(AccountCount(), 0u);
    std::vector<std::string> after;
    for (const auto& entry : fs::directory_iterator(temp)) after.push_back(entry.path());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);  // the plants stay, and the install left nothing of its own
    for (const auto& entry : fs::directory_iterator(temp)) fs::remove_all(entry.path());
  }
}

}  // namespace
