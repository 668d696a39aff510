#include "tests/service_host/service_commands_fixture.h"
#include "common/vocabulary/storage_object_names.h"
#include "platform/sync/root_wait.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/object_directory_plants.h"

namespace {

using namespace service_commands_testing;
using testing_support::Ask;

// The whole life: install, an account, commit starts the real program with the real
// provider library, which logs the account in at the fake sync server; stop; uninstall.
TEST_F(ServiceCommandsTest, InstalledServiceLogsTheAccountInAndUninstallCleansUp) {
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  m_output.clear();
  m_commands->CommitService();
  EXPECT_EQ(m_output, u"VantyxWindowsService is started.\n");
  ASSERT_TRUE(m_sync.WaitForDocuments(1, std::chrono::seconds(30)));
  EXPECT_NE(m_sync.Documents()[0].find("LOGIN"), std::string::npos);

  platform::ServiceManager scm;
  ASSERT_EQ(scm.Open(), 0u);
  platform::SERVICE_STATUS s{};
  ASSERT_EQ(scm.QueryServiceStatus(u"VantyxWindowsService", &s), 0u);
  EXPECT_EQ(s.dwCurrentState, platform::SERVICE_RUNNING);
  EXPECT_EQ(s.dwControlsAccepted, platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN);
  // Interrogate changes nothing; pause is not accepted.
  const size_t entries = LogMessages().size();
  ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_INTERROGATE, &s), 0u);
  EXPECT_EQ(s.dwCurrentState, platform::SERVICE_RUNNING);
  EXPECT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_PAUSE, &s),
            platform::ERROR_INVALID_SERVICE_CONTROL);
  EXPECT_EQ(LogMessages().size(), entries);

  m_output.clear();
  m_http.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "<result/>"));
  m_commands->UninstallService();
  EXPECT_EQ(m_output, u"Stopping VantyxWindowsService.\nVantyxWindowsService is stopped.\n"
                      u"VantyxWindowsService is removed.\n");
  ASSERT_TRUE(WaitUntilGone());
  ASSERT_EQ(m_http.Requests().size(), 1u);
  EXPECT_EQ(m_http.Requests()[0].target, "/pc/delete_pc");
  EXPECT_FALSE(fs::exists(platform::CommonDocumentsFolder() + "/Vantyx/Orbeam"));

  const auto messages = LogMessages();
  for (const char16_t* m : {u"VantyxWindowsService Start start", u"VantyxWindowsService Start end",
                            u"VantyxWindowsService Stop start", u"VantyxWindowsService Stop end"})
    EXPECT_NE(std::find(messages.begin(), messages.end(), m), messages.end());
}

// A stop sent while the starting service recovers a long log (100,000 batches, which
// rewrite bytes the database holds), as a stop control or as systemd sends it (SIGTERM),
// ends the service within 5 s and leaves the log; the next open replays it and keeps the
// account.
TEST_F(ServiceCommandsTest, AStopWhileTheStartingServiceRecoversEndsItAndLosesNothing) {
  const std::vector<StopWay> ways = StopWays();
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  const std::string database = DataFolder() + "/VantyxStorage.db";
  const std::string log = database + "-redo";
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    struct stat st;
    ASSERT_EQ(::stat(database.c_str(), &st), 0);
    const std::vector<BYTE> held = ReadFileBytes(database, 4096, 64);
    ASSERT_EQ(held.size(), 64u);
    const std::vector<BYTE> header = ReadFileBytes(log, 0, 64);
    ASSERT_EQ(header.size(), 64u);
    uint64_t generation = 0;
    for (int i = 7; i >= 0; --i) generation = generation << 8 | header[8 + i];
    uint64_t id = 0;
    for (int i = 7; i >= 0; --i) id = id << 8 | header[40 + i];
    engine_test::LogWriter writer(uint64_t(st.st_dev), uint64_t(st.st_ino), generation, id);
    for (int k = 0; k < 100000; ++k) {
      writer.Image(4096 + k % 64, {held[k % 64]});
      writer.Commit(1);
    }
    {
      std::ofstream out(log, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(writer.Bytes_().data()), std::streamsize(writer.Bytes_().size()));
      ASSERT_TRUE(out.good());
    }

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    ASSERT_TRUE(WaitForState(scm, platform::SERVICE_START_PENDING, std::chrono::seconds(30)));
    auto stopping = std::async(std::launch::async, way.stop);
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after the stop";
    stopping.wait();
    EXPECT_GT(fs::file_size(log), 64u) << "the recovery was not cut short: the log was reset";

    EXPECT_EQ(AccountCount(), 1u);
    EXPECT_EQ(ReadFileBytes(database, 4096, 64), held);
    EXPECT_EQ(fs::file_size(log), 64u) << "the next open did not finish the recovery";
  }
}

// A member of the product group holds the database's file-wide lock while the service
// starts: a stop control or SIGTERM ends the start within 5 s; without a stop the start
// goes on within its bound (the open is given up, the service runs and opens the database
// once the member lets go); the event log names the member.
TEST_F(ServiceCommandsTest, AMemberHoldingTheDatabaseLockNeitherHangsTheStartNorItsStop) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  std::vector<StopWay> ways = StopWays();
  ways.push_back({"no stop", nullptr});
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  const std::string database = DataFolder() + "/VantyxStorage.db";
  auto member = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                std::to_string(testing_support::GroupMember().groups.at(0))});
  ASSERT_TRUE(member.WaitForLine("ready"));
  ASSERT_TRUE(member.WriteLine("wide " + database));
  ASSERT_EQ(member.ReadLine(), "locked " + std::to_string(member.Pid()));
  const std::u16string holder = platform::Utf8ToUtf16(" is locked by process " + std::to_string(member.Pid()) +
                                                      " (user " + std::to_string(testing_support::kGroupMemberUid) + ")");
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const size_t entries = platform::ReadEventLog().size();
    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    platform::SERVICE_STATUS s{};
    if (way.stop) {
      ASSERT_TRUE(WaitForState(scm, platform::SERVICE_START_PENDING, std::chrono::seconds(30)));
      auto stopping = std::async(std::launch::async, way.stop);
      EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after the stop";
      stopping.wait();
    } else {
      // The provider opens twice before it gives up: each wait ends at the bound.
      EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, 2 * kRootBound + std::chrono::seconds(10)));
      // Once the member lets go, a later pass opens the database and logs the account in.
      member.CloseInput();
      EXPECT_EQ(member.Wait(), 0);
      ASSERT_TRUE(m_sync.WaitForDocuments(1, std::chrono::seconds(30)));
      EXPECT_NE(m_sync.Documents()[0].find("LOGIN"), std::string::npos);
      ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &s), 0u);
      EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5)));
    }
    bool named = false;
    const auto log = platform::ReadEventLog();
    for (size_t i = entries; i < log.size(); ++i)
      named = named || (log[i].source == u"VantyxStorage" && log[i].strings.size() == 1 &&
                        log[i].strings[0].find(holder) != std::u16string::npos);
    EXPECT_TRUE(named) << "no event-log line names the member";
  }
  EXPECT_EQ(AccountCount(), 1u);
}

// A member of the product group holds the guard byte of the manager mutex's file, planted
// before the start: the service's opens give up within their bound, the service runs, and
// SIGTERM ends it within its stop's bound. Held plainly, the event log names the member;
// held behind a crowd of byte locks and duplicated descriptors, or through a mapping only,
// the look-up that would name it ends within its budget, whatever it found.
TEST_F(ServiceCommandsTest, AMemberHoldingAnObjectsGuardNeitherHangsTheStartNorItsStop) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
  const std::string guard = platform::KernelObjectDirectory() + "/" +
                            platform::KernelObjectFileName(u"Global\\ServiceManagerStorage-Vantyx");
  const struct {
    const char* command;
    bool named;                     // the event log names the member
    std::chrono::seconds stopBound;  // from SIGTERM to the service's end
  } holds[] = {
      {"guard", true, std::chrono::seconds(5)},
      {"crowd guard", false, std::chrono::seconds(10)},
      {"mapped guard", false, std::chrono::seconds(10)},
  };
  for (const auto& hold : holds) {
    SCOPED_TRACE(hold.command);
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    ASSERT_TRUE(member.WriteLine(std::string(hold.command) + " " + guard));
    ASSERT_EQ(member.ReadLine(std::chrono::seconds(120)), "locked " + std::to_string(member.Pid()));
    const size_t entries = platform::ReadEventLog().size();

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, std::chrono::seconds(60)));
    if (hold.named) {
      const std::u16string holder =
          platform::Utf8ToUtf16("process " + std::to_string(member.Pid()) + " (user " +
                                std::to_string(testing_support::kGroupMemberUid) + ") holds the guard");
      EXPECT_TRUE(testing_support::Eventually([&] {
        const auto log = platform::ReadEventLog();
        for (size_t i = entries; i < log.size(); ++i) {
          for (const std::u16string& text : log[i].strings) {
            if (text.find(holder) != std::u16string::npos) return true;
          }
        }
        return false;
      })) << "no event-log line names the member";
    }
    StopWays()[1].stop();  // SIGTERM, as systemd sends it
    EXPECT_TRUE(WaitUntilGone(hold.stopBound))
        << "the service ran on for more than " << hold.stopBound.count() << " s after SIGTERM";
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  }
}

// Six thousand plants of every kind (links, fifos, folders, files) in the kernel-object
// directory when the service starts: SIGTERM as its worker's plant pass goes over them ends
// the service well within its unit's 10 s, and each pass names at most 16 of them in the
// event log, the rest in one line that counts them.
TEST_F(ServiceCommandsTest, SigtermDuringThePlantPassOverThousandsOfPlantsEndsTheServiceInTime) {
  if (::geteuid() != 0) GTEST_SKIP() << "the plant pass is root's";
  constexpr size_t kPlants = 6000;
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
  ASSERT_EQ(testing_support::MakeObjectDirectoryPlants(kPlants), kPlants);
  const size_t entries = platform::ReadEventLog().size();

  m_commands->CommitService();
  // The pass has begun once a plant is gone.
  ASSERT_TRUE(testing_support::Eventually([] { return testing_support::ObjectDirectoryPlantsLeft() < kPlants; },
                                          std::chrono::seconds(60)));
  StopWays()[1].stop();
  EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after SIGTERM";
  const size_t cleared = kPlants - testing_support::ObjectDirectoryPlantsLeft();
  RecordProperty("plants_cleared", int(cleared));
  EXPECT_GT(testing_support::ObjectDirectoryPlantsLeft(), 0u);

  // Each pass that cleared more than it names ends with the line that counts the rest.
  size_t named = 0, counted = 0;
  for (const std::u16string& line : testing_support::ObjectDirectoryLines(entries)) {
    if (line.find(u"not named one by one") != std::u16string::npos) {
      ++counted;
      named = 0;
    } else {
      EXPECT_LE(++named, 16u) << platform::Utf16ToUtf8(line);
    }
  }
  EXPECT_LE(counted * 17, cleared) << "a pass that counted the rest cleared more than it named";
}

// A member of the product group holds the mutexes of accounts (20 of its own, held before
// the start; or, made by it at their names, those of 10 accounts the service has let go,
// held while it runs). The service is not held back by one bound per account: the other
// member's account logs in at the start and another one added later at the rebuild, the
// plant pass after them comes within a bound, and SIGTERM ends the service within 10 s.
TEST_F(ServiceCommandsTest, AMembersHeldAccountsCostThePassOneBoundAndNoOtherAccountItsSession) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  // Liveness only: one held account after another would take 10 s each.
  constexpr auto kBound = std::chrono::seconds(40);
  m_sync.ServeConnectionsAtOnce();  // as the real server serves every account's session
  const struct {
    const char* what;
    int accounts;
    bool whileRunning;
  } rows[] = {{"its own 20 accounts, held before the start", 20, false},
              {"10 let-go accounts' names, held while the service runs", 10, true}};
  int round = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    m_commands->InstallService();
    const std::u16string mine = u"mine" + platform::Utf8ToUtf16(std::to_string(round)) + u"@b.cn";
    const std::u16string added = u"added" + platform::Utf8ToUtf16(std::to_string(round++)) + u"@b.cn";
    AddAccount(mine.c_str(), u"secret");
    std::vector<std::string> names;
    WithManager([&](IServiceStorageManager* manager) {
      ASSERT_GE(manager->Lock(StorageLockMode::kWrite), 0);
      for (int i = 0; i < row.accounts; ++i) {
        const std::u16string account = mine + u"-held" + platform::Utf8ToUtf16(std::to_string(i));
        EXPECT_GE(manager->CreateStorage(account.c_str()), 0);  // no login: the service lets it go
        names.push_back("mutex " + platform::Utf16ToUtf8(AccountMutexObjectName(account)));
      }
      manager->Unlock(StorageLockMode::kWrite);
    });
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    const auto hold = [&] {
      for (const std::string& name : names) ASSERT_EQ(Ask(member, name), "locked " + std::to_string(member.Pid()));
    };
    if (!row.whileRunning) {
      ASSERT_NO_FATAL_FAILURE(hold());
    }
    const size_t documents = m_sync.Documents().size();
    // Whether the account's login reached the server in this round.
    const auto loggedIn = [&](const std::u16string& account) {
      return testing_support::Eventually(
          [&] {
            const std::vector<std::string> all = m_sync.Documents();
            return std::any_of(all.begin() + std::ptrdiff_t(std::min(documents, all.size())), all.end(),
                               [&](const std::string& document) {
                                 return document.find("LOGIN") != std::string::npos &&
                                        document.find(platform::Utf16ToUtf8(account)) != std::string::npos;
                               });
          },
          kBound);
    };

    m_commands->CommitService();
    ASSERT_TRUE(loggedIn(mine)) << "the other account did not log in";
    if (row.whileRunning) {
      ASSERT_NO_FATAL_FAILURE(hold());
    }
    AddAccount(added.c_str(), u"secret");
    EXPECT_TRUE(loggedIn(added)) << "the account added later did not log in";
    ASSERT_EQ(testing_support::MakeObjectDirectoryPlants(1), 1u);
    EXPECT_TRUE(testing_support::Eventually([] { return testing_support::ObjectDirectoryPlantsLeft() == 0; }, kBound))
        << "no plant pass came";

    StopWays()[1].stop();  // SIGTERM
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(10))) << "the service ran on for more than 10 s after SIGTERM";
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  }
}

// A member of the product group watches the object folder and takes the mutex of each of
// 20 accounts the service lets go whenever anyone makes, opens or closes its file (root's
// take included), holding it a while each time. Whoever takes first, no pass of root's
// waits for it: an account added while the member races logs in within one bound of root's
// waits, its pass's own work included; no wait for an account's mutex is given up in the
// event log; and SIGTERM ends the service within 10 s.
TEST_F(ServiceCommandsTest, AMemberRacingRootsTakesOfLetGoAccountsCostsThePassNoWait) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  constexpr int kAccounts = 20;
  m_sync.ServeConnectionsAtOnce();
  m_commands->InstallService();
  AddAccount(u"mine@b.cn", u"secret");
  std::string names;
  WithManager([&](IServiceStorageManager* manager) {
    ASSERT_GE(manager->Lock(StorageLockMode::kWrite), 0);
    for (int i = 0; i < kAccounts; ++i) {
      const std::u16string account = u"raced" + platform::Utf8ToUtf16(std::to_string(i)) + u"@b.cn";
      EXPECT_GE(manager->CreateStorage(account.c_str()), 0);  // no login: the service lets it go
      names += " " + platform::Utf16ToUtf8(AccountMutexObjectName(account));
    }
    manager->Unlock(StorageLockMode::kWrite);
  });
  auto member = testing_support::ChildProcess::Start(
      "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                std::to_string(testing_support::GroupMember().groups.at(0))});
  ASSERT_TRUE(member.WaitForLine("ready"));
  ASSERT_EQ(Ask(member, "grab 2000" + names), "watching");
  const size_t entries = platform::ReadEventLog().size();
  const auto loggedIn = [&](const std::u16string& account, std::chrono::seconds within) {
    return testing_support::Eventually(
        [&] {
          const std::vector<std::string> all = m_sync.Documents();
          return std::any_of(all.begin(), all.end(), [&](const std::string& document) {
            return document.find("LOGIN") != std::string::npos &&
                   document.find(platform::Utf16ToUtf8(account)) != std::string::npos;
          });
        },
        within);
  };

  m_commands->CommitService();
  ASSERT_TRUE(loggedIn(u"mine@b.cn", std::chrono::seconds(40))) << "the other account did not log in";
  // The member raced root's takes: it took every let-go account's mutex, root's files included.
  ASSERT_TRUE(testing_support::Eventually(
      [&] { return std::stoi(Ask(member, "grabbed").substr(8)) >= kAccounts; }, std::chrono::seconds(40)));
  const auto added = std::chrono::steady_clock::now();
  AddAccount(u"added@b.cn", u"secret");
  // The rebuild's pass walks every raced account before the added one, the last listed.
  EXPECT_TRUE(loggedIn(u"added@b.cn", std::chrono::seconds(40))) << "the account added later did not log in";
  const auto took = std::chrono::steady_clock::now() - added;
  const auto logged = [&] {
    std::string lines;
    const auto log = platform::ReadEventLog();
    for (size_t i = entries; i < log.size(); ++i)
      for (const auto& text : log[i].strings) lines += platform::Utf16ToUtf8(text) + "\n";
    return lines;
  };
  EXPECT_LT(took, platform::kRootWaitBound) << "the pass took "
                                            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                            << " ms; the event log:\n"
                                            << logged();
  // A login check comes a poll period after the rebuild, as the plant passes do, and the
  // member races it too: two plant passes later it has run, and the worker was not held.
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_EQ(testing_support::MakeObjectDirectoryPlants(1), 1u);
    EXPECT_TRUE(testing_support::Eventually([] { return testing_support::ObjectDirectoryPlantsLeft() == 0; },
                                            std::chrono::seconds(20)))
        << "no plant pass came";
  }
  std::string given;
  const auto log = platform::ReadEventLog();
  for (size_t i = entries; i < log.size(); ++i)
    for (const auto& text : log[i].strings)
      if (text.find(u"the mutex of account") != std::u16string::npos) given += platform::Utf16ToUtf8(text) + "\n";
  EXPECT_EQ(given, "") << "root gave up waits for raced accounts";

  StopWays()[1].stop();  // SIGTERM
  EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(10))) << "the service ran on for more than 10 s after SIGTERM";
  member.CloseInput();
  EXPECT_EQ(member.Wait(), 0);
}

// A program of the version before an update still runs (it holds the manager's mutex, in
// that version's layout) when the new service starts, with the database there or, as an
// update leaves it, removed: the service runs without it and says why in the event log,
// and once that program has ended it opens the database and logs the account in.
TEST_F(ServiceCommandsTest, AProgramOfTheEarlierVersionKeepsTheServiceOffTheDatabaseUntilItEnds) {
  for (const bool databaseThere : {false, true}) {
    SCOPED_TRACE(databaseThere ? "database there" : "database removed");
    m_commands->InstallService();
    if (databaseThere) {
      AddAccount(u"a@b.cn", u"secret");
    } else {
      fs::remove(DataFolder() + "/VantyxStorage.db");  // as an update's uninstall leaves it
    }
    platform::UniqueFd earlier = testing_support::HoldAsEarlierVersion(u"Global\\ServiceManagerStorage-Vantyx", 1);
    ASSERT_TRUE(earlier);
    const size_t entries = platform::ReadEventLog().size();
    const size_t documents = m_sync.Documents().size();

    m_commands->CommitService();
    platform::ServiceManager scm;
    ASSERT_EQ(scm.Open(), 0u);
    EXPECT_TRUE(WaitForState(scm, platform::SERVICE_RUNNING, std::chrono::seconds(30)));
    // Event-log lines (root's) that say why the database does not open.
    const auto why = [&] {
      size_t lines = 0;
      const auto log = platform::ReadEventLog();
      for (size_t i = entries; i < log.size(); ++i)
        for (const std::u16string& text : log[i].strings)
          lines += text.find(u"held by a program of an earlier version") != std::u16string::npos;
      return lines;
    };
    if (::geteuid() == 0) {
      EXPECT_TRUE(testing_support::Eventually([&] { return why() > 0; })) << "no event-log line says why";
    }
    EXPECT_EQ(m_sync.Documents().size(), documents) << "the service logged in beside the earlier program";

    earlier.Reset();  // that program ends
    if (!databaseThere) AddAccount(u"a@b.cn", u"secret");
    ASSERT_TRUE(m_sync.WaitForDocuments(documents + 1, std::chrono::seconds(30)));
    EXPECT_NE(m_sync.Documents()[documents].find("LOGIN"), std::string::npos);
    // Said once, though the service tried again and again.
    if (::geteuid() == 0) {
      EXPECT_EQ(why(), 1u);
    }
    platform::SERVICE_STATUS s{};
    ASSERT_EQ(scm.ControlService(u"VantyxWindowsService", platform::SERVICE_CONTROL_STOP, &s), 0u);
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5)));
  }
}

// A member of the product group holds the database's file-wide lock or the manager's mutex
// while root runs the install or the uninstall command: the command ends
// (each of its waits at the bound), and one event-log line tells of the hold, however many
// of its waits gave up while the member kept holding; where the best-effort look-up named
// a holder (a loaded machine may run it out), it named the member.
TEST_F(ServiceCommandsTest, AMemberHoldingALockHoldsNoRootCommandForever) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the product group";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);
  struct Case {
    const char* lock;
    const char* command;  // to the member helper, with the name it holds
    const char16_t* line;
    const char16_t* held;  // what a line of the hold says, before the holder
  };
  const std::string database = "wide " + DataFolder() + "/VantyxStorage.db";
  const Case cases[] = {
      {"the manager's mutex", "mutex Global\\ServiceManagerStorage-Vantyx", u"-install", u"the manager's mutex is held"},
      {"the manager's mutex", "mutex Global\\ServiceManagerStorage-Vantyx", u"-uninstall",
       u"the manager's mutex is held"},
      {"the database's file-wide lock", database.c_str(), u"-install", u"/VantyxStorage.db is locked"},
      {"the database's file-wide lock", database.c_str(), u"-uninstall", u"/VantyxStorage.db is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lock) + ", " + platform::Utf16ToUtf8(c.line));
    m_commands = std::make_unique<CServiceHostCommands>(Options());
    m_commands->InstallService();
    if (AccountCount() == 0) AddAccount(u"a@b.cn", u"secret");
    auto member = testing_support::ChildProcess::Start(
        "member_process_helper", {std::to_string(testing_support::kGroupMemberUid),
                                  std::to_string(testing_support::GroupMember().groups.at(0))});
    ASSERT_TRUE(member.WaitForLine("ready"));
    // Root's object, as the service keeps it (root opens no object a member made first).
    const std::string command = c.command;
    std::unique_ptr<platform::NamedMutex> roots;
    if (command.rfind("mutex ", 0) == 0) {
      roots = platform::NamedMutex::OpenOrCreate(platform::Utf8ToUtf16(command.substr(6)));
      ASSERT_TRUE(roots);
    }
    ASSERT_TRUE(member.WriteLine(command));
    ASSERT_EQ(member.ReadLine(), "locked " + std::to_string(member.Pid()));
    const std::u16string holder = c.held + platform::Utf8ToUtf16(" by process " + std::to_string(member.Pid()) +
                                                                " (user " +
                                                                std::to_string(testing_support::kGroupMemberUid) + ")");
    const size_t entries = platform::ReadEventLog().size();
    const auto started = std::chrono::steady_clock::now();
    {
      ScopedEnv restored(platform::kRootCommandVariable, std::nullopt);  // the command marks the process
      auto command = std::async(std::launch::async, [&] { return ServiceHostMain(c.line, *m_commands); });
      ASSERT_EQ(command.wait_for(std::chrono::minutes(3)), std::future_status::ready) << "the command still waits";
      EXPECT_EQ(command.get(), 0);
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    size_t held = 0, namedOther = 0;
    const auto log = platform::ReadEventLog();
    for (size_t i = entries; i < log.size(); ++i) {
      if (log[i].source != u"VantyxStorage" || log[i].strings.size() != 1) continue;
      const std::u16string& text = log[i].strings[0];
      if (text.find(c.held) == std::u16string::npos) continue;
      ++held;
      const bool named = text.find(c.held + std::u16string(u" by ")) != std::u16string::npos;
      namedOther += named && text.find(holder) == std::u16string::npos;
    }
    std::string lines;
    for (size_t i = entries; i < log.size(); ++i)
      for (const auto& text : log[i].strings) lines += platform::Utf16ToUtf8(text) + "\n";
    EXPECT_EQ(held, 1u) << "one event-log line tells of the hold; took " << took.count() << " s; the lines:\n" << lines;
    EXPECT_EQ(namedOther, 0u) << "a line names another holder; the lines:\n" << lines;
    member.CloseInput();
    EXPECT_EQ(member.Wait(), 0);
  }
}

}  // namespace
