// Files members leave in the database's folder neither slow root's passes nor hold off
// its stop: with many files at journal names when the service starts, or many let-go
// accounts beside many files, SIGTERM ends the service within 5 s (the unit allows 10).
// The sizes here suit a test run; VANTYX_FOLDER_FILES and VANTYX_LET_GO_ACCOUNTS run the
// same rows at any size by hand.
#include <cstdlib>

#include "tests/service_host/service_commands_fixture.h"

namespace {

using namespace service_commands_testing;

size_t FromEnvironment(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  const long long value = text ? std::atoll(text) : 0;
  return value > 0 ? size_t(value) : fallback;
}

const size_t kFiles = FromEnvironment("VANTYX_FOLDER_FILES", 30000);
const size_t kLetGo = FromEnvironment("VANTYX_LET_GO_ACCOUNTS", 40);

std::string DatabasePath() { return DataFolder() + "/VantyxStorage.db"; }

// `count` empty files named "<database><infix><n>", as a member makes them.
void MakeFiles(const char* format, size_t count) {
  const std::string database = DatabasePath();
  for (size_t i = 0; i < count; ++i) {
    char name[64];
    std::snprintf(name, sizeof(name), format, static_cast<unsigned long long>(i));
    const int fd = ::open((database + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
  }
}

size_t FilesLeft(const char* infix) {
  size_t left = 0;
  for (const auto& entry : fs::directory_iterator(DataFolder()))
    if (entry.path().filename().string().find(infix) != std::string::npos) ++left;
  return left;
}

class FolderFilesStopTest : public ServiceCommandsTest {
 protected:
  void Stop(const char* what) {
    const auto asked = std::chrono::steady_clock::now();
    StopWays()[1].stop();  // SIGTERM, as systemd sends it
    EXPECT_TRUE(WaitUntilGone(std::chrono::seconds(5))) << "the service ran on for more than 5 s after SIGTERM, " << what;
    RecordProperty("stop_ms", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - asked)
                                      .count()));
  }
};

TEST_F(FolderFilesStopTest, SigtermDuringTheStartsJournalPassOverManyJournalNamedFilesEndsTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "the start's journal pass in the real service is root's";
  m_commands->InstallService();
  AddAccount(u"a@b.cn", u"secret");
  // Nobody holds the database now: the start reads every journal beside it.
  ASSERT_NO_FATAL_FAILURE(MakeFiles("-journal-%016llx", kFiles));
  m_commands->CommitService();
  // The pass has begun once a file is gone (each holds no transaction: removed).
  ASSERT_TRUE(testing_support::Eventually([] { return FilesLeft("-journal-") < kFiles; }, std::chrono::seconds(120)));
  Stop("during the journal pass");
  RecordProperty("journals_left", int(FilesLeft("-journal-")));
}

TEST_F(FolderFilesStopTest, SigtermWithManyLetGoAccountsBesideManyFilesEndsTheService) {
  if (::geteuid() != 0) GTEST_SKIP() << "the service's passes are root's";
  m_commands->InstallService();
  AddAccount(u"mine@b.cn", u"secret");
  WithManager([&](IServiceStorageManager* manager) {
    // Each create its own scope: one scope of hundreds would outgrow the log.
    for (size_t i = 0; i < kLetGo; ++i) {
      const std::u16string account = u"let-go" + platform::Utf8ToUtf16(std::to_string(i)) + u"@b.cn";
      EXPECT_GE(manager->CreateStorage(account.c_str()), 0);  // no login: the service lets it go
    }
  });
  ASSERT_NO_FATAL_FAILURE(MakeFiles(".member-%llu", kFiles));
  m_commands->CommitService();
  ASSERT_TRUE(testing_support::Eventually(
      [&] {
        for (const std::string& document : m_sync.Documents())
          if (document.find("LOGIN") != std::string::npos && document.find("mine@b.cn") != std::string::npos)
            return true;
        return false;
      },
      std::chrono::seconds(120)))
      << "the account did not log in";
  // A new account wakes a rebuild over every account: the stop comes as it runs.
  AddAccount(u"added@b.cn", u"secret");
  Stop("during the rebuild");
}

}  // namespace
