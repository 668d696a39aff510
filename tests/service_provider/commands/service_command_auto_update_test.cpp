#include "service_provider/commands/service_command_auto_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/module/app_data_folder.h"
#include "common/streams/file_stream.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/held_folder.h"
#include "platform/fs/roots.h"
#include "tests/fakes/fake_http_server.h"
#include "tests/service_provider/session_test_support.h"
#include "tests/service_provider/commands/transfer_test_support.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/set_aside_copy.h"
#include "tests/support/thread_sync.h"

namespace {

using namespace transfer_tests;
using testing_support::FakeHttpResponse;
using testing_support::FakeHttpServer;

struct UPDATE_STATE {
  std::string buildNumber;
  std::string path;
  INT status = -1;
};

class AutoUpdateTest : public AccountFixture {
 protected:
  void SetUp() override {
    AccountFixture::SetUp();
    ASSERT_NE(m_server.Port(), 0);
    std::filesystem::create_directories(platform::CommonDocumentsFolder());
    WCHAR* data = nullptr;
    ASSERT_TRUE(GetAppDataFolder(&data));
    m_folder = platform::Utf16ToUtf8(data) + "/AutoUpdate";
    delete[] data;
    m_handler = ComPtr<CServiceCommandAutoUpdate>::Attach(
        static_cast<CServiceCommandAutoUpdate*>(CServiceCommandAutoUpdate::Create(m_session.Get())));
    ASSERT_TRUE(m_handler);
    ASSERT_TRUE(std::filesystem::is_directory(m_folder));
  }
  void TearDown() override {
    m_handler = nullptr;
    m_server.Stop();
    AccountFixture::TearDown();
  }

  HRESULT VersionInfo(const std::string& url, const std::string& version) {
    auto command = MakeCommand("VERSION_INFO", "v-1", {{"URL", url}, {"LATEST_PC_WIN_VERSION", version}});
    CStreamBuffer rx, tx;
    EXPECT_EQ(tx.InitData(1024), S_OK);
    DWORD action = 0;
    const HRESULT hr = m_handler->RecieveCommand(u"VERSION_INFO", command.Get(), &rx, &action, &tx);
    EXPECT_EQ(action, 0u);
    EXPECT_EQ(tx.GetLength(), 0u);
    return hr;
  }

  std::string SettingPath() const { return m_folder + "/AutoUpdateSetting.xml"; }

  UPDATE_STATE ReadState() {
    UPDATE_STATE state;
    auto stream = ComPtr<CFileStream>::Attach(new CFileStream);
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
    EXPECT_TRUE(stream->InitData(FILESTREAM_READ, U(SettingPath()).c_str()));
    EXPECT_EQ(setting->InitStream(stream.Get()), S_OK);
    WCHAR* text = nullptr;
    DWORD capacity = 0;
    if (SUCCEEDED(setting->GetString(AUTOUPDATE_BUILD_NUMBER, nullptr, &text, &capacity)) && text) {
      state.buildNumber = platform::Utf16ToUtf8(text);
    }
    if (SUCCEEDED(setting->GetString(AUTOUPDATE_PATH, nullptr, &text, &capacity)) && text) {
      state.path = platform::Utf16ToUtf8(text);
    }
    delete[] text;
    setting->GetInt(AUTOUPDATE_STATUS, nullptr, &state.status);
    return state;
  }

  // What the main program writes.
  void WriteStatus(INT status) {
    auto stream = ComPtr<CFileStream>::Attach(new CFileStream);
    auto setting = ComPtr<CAutoUpdateSetting>::Attach(new CAutoUpdateSetting);
    ASSERT_TRUE(stream->InitData(FILESTREAM_READ | FILESTREAM_WRITE, U(SettingPath()).c_str()));
    ASSERT_EQ(setting->InitStream(stream.Get()), S_OK);
    ASSERT_EQ(setting->SetInt(AUTOUPDATE_STATUS, nullptr, status), S_OK);
    ASSERT_EQ(setting->Save(), S_OK);
  }

  std::string Url(const std::string& path) const { return m_server.BaseUrl() + path; }

  // Runs one command and counts the trace lines that say the update folder was refused.
  HRESULT VersionInfoTracingRefusals(const std::string& url, size_t* refusals) {
    std::mutex mutex;
    std::vector<std::u16string> lines;
    platform::SetDebugSink([&](std::u16string_view line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(line);
    });
    const HRESULT hr = VersionInfo(url, "300");
    platform::SetDebugSink({});
    *refusals = 0;
    for (const auto& line : lines) *refusals += line.find(u"update folder refused") != std::u16string::npos;
    return hr;
  }

  ScopedEnv m_host{"VANTYX_SYNC_HOST", "127.0.0.1"};
  FakeHttpServer m_server;
  // The fake is the sync host's web endpoint: an allowed origin (scheme, host and port).
  ScopedEnv m_webPort{"VANTYX_SYNC_WEB_PORT", std::to_string(m_server.Port())};
  std::string m_folder;
  ComPtr<CServiceCommandAutoUpdate> m_handler;
};

TEST_F(AutoUpdateTest, DownloadsANewerVersionOnceAndAgainOnlyWhenAsked) {
  struct Step {
    const char* what;
    INT statusBefore;  // -1: leave the document as it is
    std::string version;
    int replyStatus;
    std::string replyBody;
    size_t requests;  // requests made so far
    INT status;       // afterwards; the build number stays 205 throughout
  };
  const Step steps[] = {
      {"fresh", -1, "205", 200, "installer 205", 1, 3},
      {"repeated", -1, "205", 200, "unused", 1, 3},
      {"status 2, equal", 2, "205", 200, "installer 205 again", 2, 3},
      {"status 5, newer", 5, "206", 200, "unused", 2, 5},
      {"404", 1, "207", 404, "missing", 3, 1},
      {"older", 0, "204", 200, "unused", 3, 0},
  };
  for (const Step& step : steps) {
    if (step.statusBefore >= 0) WriteStatus(step.statusBefore);
    m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(step.replyStatus, step.replyBody));
    EXPECT_EQ(VersionInfo(Url("/download/pc/Setup.exe"), step.version), S_OK) << step.what;
    EXPECT_EQ(m_server.Requests().size(), step.requests) << step.what;
    const UPDATE_STATE state = ReadState();
    EXPECT_EQ(state.buildNumber, "205") << step.what;
    EXPECT_EQ(state.status, step.status) << step.what;
    EXPECT_EQ(state.path, m_folder + "/Setup205.exe") << step.what;
    EXPECT_EQ(FolderNames(m_folder), (std::vector<std::string>{"AutoUpdateSetting.xml", "Setup205.exe"})) << step.what;
  }
  EXPECT_EQ(testing_support::GetFile(m_folder + "/Setup205.exe"), "installer 205 again");
  const auto requests = m_server.Requests();
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/download/pc/Setup.exe");
}

TEST_F(AutoUpdateTest, TheFreshDocumentAndRefusedUrls) {
  // Refused before any request: the setting document is made, nothing else changes.
  const std::string refused[] = {
      "Setup.exe",                      // no '/'
      "http://198.51.100.7/Setup.exe",  // a host that is not allowed
      "ftp://127.0.0.1/Setup.exe",      // not http
      Url("/dl/"),                      // no name
      Url("/dl/?name=x"),
  };
  for (const std::string& url : refused) {
    EXPECT_EQ(VersionInfo(url, "300"), S_OK) << url;
    const UPDATE_STATE state = ReadState();
    EXPECT_EQ(state.buildNumber, "000000") << url;
    EXPECT_EQ(state.path, "") << url;
    EXPECT_EQ(state.status, 0) << url;
  }
  EXPECT_TRUE(m_server.Requests().empty());
  EXPECT_EQ(FolderNames(m_folder), std::vector<std::string>{"AutoUpdateSetting.xml"});
  // UTF-16 with its byte-order mark.
  const std::string bytes = testing_support::GetFile(SettingPath());
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
}

TEST_F(AutoUpdateTest, UpdateFileNamesStayInTheFolderWithTheVersionInTheName) {
  struct Case {
    std::string url;
    const WCHAR* version;
    BOOL temporary;
    std::string name;  // empty: E_FAIL
  };
  const Case cases[] = {
      {"http://h/dl/Setup.exe", u"205", 0, "Setup205.exe"},
      {"http://h/dl/Setup.exe", u"205", 1, "Setup205.exe.part"},
      {"http://h/dl/Setup.exe", nullptr, 0, "Setup.exe"},
      {"http://h/v.1.2/Setup", u"7", 0, "Setup7"},
      {"http://h/dl/a.b.msi?x=1", u"12", 0, "a.b12.msi"},
      {"http://h/dl/Setup.exe", u"../../9", 0, "Setup0.exe"},
      {"http://h/dl/..", u"1", 0, ""},
      {"http://h/dl/", u"1", 0, ""},
      {"nothing", u"1", 0, ""},
  };
  for (const Case& c : cases) {
    WCHAR* path = nullptr;
    const HRESULT hr = m_handler->MakeUpdateFilePath(U(c.url).c_str(), c.version, c.temporary, &path);
    if (c.name.empty()) {
      EXPECT_EQ(hr, E_FAIL) << c.url;
    } else {
      ASSERT_EQ(hr, S_OK) << c.url;
      EXPECT_EQ(platform::Utf16ToUtf8(path), m_folder + "/" + c.name) << c.url;
    }
    delete[] path;
  }
}

// Every entry below a folder, as paths relative to it.
std::vector<std::string> TreeBelow(const std::string& folder) {
  std::vector<std::string> entries;
  std::error_code ec;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ec)) {
    entries.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// As root, an update folder (or a level above it) that a group member B put in place is
// never written into: B's link or B's own folder is set aside as it is (nothing is written
// where the link leads) and root makes its own level in its place, so the command works.
// Once the sound folder is back, the command works and the setting document is root's own,
// readable by the group.
TEST_F(AutoUpdateTest, RootWritesOnlyIntoTheUpdateFolderItMade) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  const std::string program = m_folder.substr(0, m_folder.rfind('/'));  // .../Vantyx/Orbeam
  struct Case {
    const char* what;
    std::string at;     // the level B replaces
    bool link;          // a link to a root-only folder (else a folder of B's own)
  };
  const Case cases[] = {
      {"AutoUpdate a link", m_folder, true},
      {"AutoUpdate B's own folder", m_folder, false},
      {"Orbeam a link", program, true},
      {"Orbeam B's own folder", program, false},
  };
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // B reaches the data folder
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A root-only folder laid out as the level it stands for, so a followed link would lead on.
    const std::string secret = m_root / ("secret" + std::to_string(n++));
    ASSERT_TRUE(std::filesystem::create_directories(secret + "/AutoUpdate"));
    ASSERT_EQ(::chmod(secret.c_str(), 0700), 0);
    const std::vector<std::string> before = TreeBelow(secret);
    ASSERT_EQ(::rename(c.at.c_str(), (c.at + ".sound").c_str()), 0);
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      if (c.link) {
        ASSERT_EQ(::symlink(secret.c_str(), c.at.c_str()), 0);
      } else {
        ASSERT_EQ(::mkdir(c.at.c_str(), 02770), 0);
        if (c.at == program) {
          ASSERT_EQ(::mkdir(m_folder.c_str(), 02770), 0);
        } else {
          testing_support::PutFile(c.at + "/planted", "B's");  // not empty: never taken over
        }
      }
    }));

    size_t refusals = 0;
    EXPECT_EQ(VersionInfoTracingRefusals("Setup.exe", &refusals), S_OK);
    EXPECT_EQ(refusals, 0u);
    EXPECT_EQ(TreeBelow(secret), before);
    const std::string aside = testing_support::SetAsideCopy(c.at);
    ASSERT_FALSE(aside.empty());
    struct stat asideSt {};
    ASSERT_EQ(::lstat(aside.c_str(), &asideSt), 0);
    EXPECT_EQ(asideSt.st_uid, testing_support::kGroupMemberUid);
    if (c.link) {
      EXPECT_TRUE(S_ISLNK(asideSt.st_mode));
    } else {
      EXPECT_EQ(FolderNames(aside), c.at == program ? std::vector<std::string>{"AutoUpdate"}
                                                    : std::vector<std::string>{"planted"});
    }
    EXPECT_EQ(testing_support::OwnerOf(m_folder), 0u);
    std::filesystem::remove_all(aside);

    std::filesystem::remove_all(c.at);
    ASSERT_EQ(::rename((c.at + ".sound").c_str(), c.at.c_str()), 0);
    EXPECT_EQ(VersionInfoTracingRefusals("Setup.exe", &refusals), S_OK);
    EXPECT_EQ(refusals, 0u);
    EXPECT_EQ(ReadState().buildNumber, "000000");
    struct stat st {};
    ASSERT_EQ(::lstat(SettingPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
  }
  EXPECT_TRUE(m_server.Requests().empty());
}

// The service writes the installer and the setting with their own mode whatever its umask:
// under 077 the group's members still read both, and what the offer checks on the opened
// files (root's alone, one link, in a folder only root writes) holds.
TEST_F(AutoUpdateTest, UnderARestrictiveUmaskTheMembersStillReadTheUpdate) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // B reaches the data folder
  struct Umask {
    mode_t before = ::umask(077);
    ~Umask() { ::umask(before); }
  } restrictive;
  m_server.SetDefaultResponse(FakeHttpResponse::WithStatus(200, "installer 205"));
  ASSERT_EQ(VersionInfo(Url("/download/pc/Setup.exe"), "205"), S_OK);
  ASSERT_EQ(ReadState().status, 3);
  const gid_t group = gid_t(testing_support::GroupMember().groups[0]);
  for (const char* name : {"Setup205.exe", "AutoUpdateSetting.xml"}) {
    SCOPED_TRACE(name);
    struct stat st {};
    ASSERT_EQ(::lstat((m_folder + "/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, group);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    std::string read;
    bool offered = false;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      platform::HeldFolder held;
      ASSERT_EQ(held.OpenEachLevel(m_folder), platform::ERROR_SUCCESS);
      const platform::UniqueFd file = held.OpenFile(name);
      offered = held.IsRootsAlone() && file.Valid() && platform::IsRootsOwnFile(file.Get());
      read = testing_support::GetFile(m_folder + "/" + name);
    }));
    EXPECT_TRUE(offered);
    EXPECT_FALSE(read.empty());
  }
  EXPECT_EQ(testing_support::GetFile(m_folder + "/Setup205.exe"), "installer 205");
}

// A link, or a file that is not the service's own, at the setting document's name is never
// written through: a new document takes its place, and the file the name led to keeps its bytes.
TEST_F(AutoUpdateTest, ASettingNameThatIsNotTheServicesOwnFileIsReplaced) {
  const std::string secret = m_root / "secret.xml";
  testing_support::PutFile(secret, "keep");
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link", [&] { ASSERT_EQ(::symlink(secret.c_str(), SettingPath().c_str()), 0); }},
      {"a second name", [&] { ASSERT_EQ(::link(secret.c_str(), SettingPath().c_str()), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(SettingPath());
    c.plant();
    EXPECT_EQ(VersionInfo("Setup.exe", "300"), S_OK);
    EXPECT_EQ(testing_support::GetFile(secret), "keep");
    struct stat st {};
    ASSERT_EQ(::lstat(SettingPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(ReadState().buildNumber, "000000");
  }
}

// A server that keeps sending, just fast enough for the transfer's low-speed limit, is cut
// at the download's whole-time bound: nothing is kept and the document stays as it was.
TEST_F(AutoUpdateTest, ADownloadThatTricklesEndsAtItsWholeTimeBound) {
  session_testing::SteppingClock clock;
  FakeHttpResponse slow = FakeHttpResponse::WithStatus(200, std::string(100000, 'i'));
  slow.bodyByteStep = std::chrono::milliseconds(5);
  m_server.SetDefaultResponse(slow);
  std::atomic<bool> done{false};
  std::thread command([&] {
    VersionInfo(Url("/download/pc/Setup.exe"), "300");
    done = true;
  });
  const auto partial = [&] {
    for (const std::string& name : FolderNames(m_folder)) {
      if (name.starts_with("Setup300") && std::filesystem::file_size(m_folder + "/" + name) > 0) return true;
    }
    return false;
  };
  EXPECT_TRUE(testing_support::Eventually(partial));
  clock.Advance(CServiceCommandAutoUpdate::kMaxDownloadMs - 1);
  testing_support::GiveOtherThreadsTime();
  EXPECT_FALSE(done);
  clock.Advance(1);
  EXPECT_TRUE(testing_support::Eventually([&] { return done.load(); }));
  if (!done) m_server.Stop();  // ends the transfer as a broken one
  command.join();
  EXPECT_EQ(FolderNames(m_folder), std::vector<std::string>{"AutoUpdateSetting.xml"});
  EXPECT_NE(ReadState().status, 3);
  EXPECT_EQ(ReadState().path, "");
}

}  // namespace
