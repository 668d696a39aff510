// The phone's file commands act with the rights of the account's owner: the one user
// whose own hive holds the account's login key. Run as root (as CI does), with the
// unprivileged user 65534 as the owner; without root the commands act as the test itself
// and the other tests of the handlers cover that.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/base/last_error.h"
#include "platform/reg/registry.h"
#include "service_provider/commands/service_command_file_download.h"
#include "service_provider/commands/service_command_file_upload.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/fakes/fake_upload_sink.h"
#include "tests/service_provider/commands/transfer_test_support.h"
#include "tests/support/file_contents.h"

namespace {

using namespace transfer_tests;
using testing_support::FakeServlet;
using testing_support::FakeUploadSink;

constexpr uid_t kNobody = 65534;
constexpr char16_t kAccountKey[] = u"Software\\Vantyx\\岚屿坊\\Login\\a@example.com";

std::string NameOf(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : std::string();
}

uid_t OwnerOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
}

// Who holds the account's login key.
enum class Hives {
  Nobody,         // only 65534's own hive
  NoOne,          // no hive
  Both,           // root's hive and 65534's
  MisnamedNobody  // a hive named for 65534 but owned by root
};

struct Case {
  const char* label;
  Hives hives;
  bool readableFile;       // the shared file may be read by others, or only by root
  bool ownerWritesFolder;  // the download folder belongs to 65534, or to root (0755)
  bool getFileSent;
  int pullReturn;
  uid_t storedOwner;  // of the stored file when the pull succeeds
};

class FileOwnerTest : public AccountFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (NameOf(kNobody).empty()) GTEST_SKIP() << "no user 65534";
    AccountFixture::SetUp();
    ASSERT_EQ(::chmod(m_root.Path().c_str(), 0755), 0);  // 65534 may walk to the folders
    m_share = m_root / "share";
    ASSERT_EQ(::mkdir(m_share.c_str(), 0755), 0);
    AddShare("1", m_share, false);
    m_downloads = m_root / "downloads";
    ASSERT_EQ(::mkdir(m_downloads.c_str(), 0755), 0);
    SetDownloadFolder(m_downloads);
    m_upload = ComPtr<CServiceCommandFileUpload>::Attach(
        static_cast<CServiceCommandFileUpload*>(CServiceCommandFileUpload::Create(m_session.Get())));
    m_download = ComPtr<CServiceCommandFileDownload>::Attach(
        static_cast<CServiceCommandFileDownload*>(CServiceCommandFileDownload::Create(m_session.Get())));
    ASSERT_TRUE(m_upload && m_download);
  }
  void TearDown() override {
    if (::geteuid() != 0 || NameOf(kNobody).empty()) return;
    m_upload = nullptr;
    m_download = nullptr;
    m_sink.Stop();
    m_servlet.Stop();
    AccountFixture::TearDown();
  }

  // The fixture gave root's hive the key; 65534's hive is root's hive renamed and handed over.
  void ArrangeHives(Hives hives) {
    const std::string rootHive = platform::RegistryHivePath(platform::CurrentRegistryUser());
    const std::string nobodyHive = platform::RegistryHivePath(NameOf(kNobody));
    if (hives == Hives::NoOne) {
      ASSERT_EQ(::unlink(rootHive.c_str()), 0);
      return;
    }
    if (hives == Hives::Both) {
      testing_support::PutFile(nobodyHive, testing_support::GetFile(rootHive));
      ASSERT_EQ(::chmod(nobodyHive.c_str(), 0600), 0);
    } else {
      ASSERT_EQ(::rename(rootHive.c_str(), nobodyHive.c_str()), 0);
    }
    if (hives != Hives::MisnamedNobody) {
      ASSERT_EQ(::chown(nobodyHive.c_str(), kNobody, kNobody), 0);
    }
  }

  ScopedEnv m_host{"VANTYX_SYNC_HOST", "127.0.0.1"};
  FakeUploadSink m_sink;
  ScopedEnv m_uploadPort{"VANTYX_SYNC_UPLOAD_PORT", std::to_string(m_sink.Port())};
  FakeServlet m_servlet;
  ScopedEnv m_webPort{"VANTYX_SYNC_WEB_PORT", std::to_string(m_servlet.Port())};
  std::string m_share;
  std::string m_downloads;
  ComPtr<CServiceCommandFileUpload> m_upload;
  ComPtr<CServiceCommandFileDownload> m_download;
};

TEST_P(FileOwnerTest, TheCommandsHaveTheOwnersRights) {
  const Case& c = GetParam();
  ArrangeHives(c.hives);

  // GET_FILE: a file in an enabled share.
  const std::string file = m_share + "/notes.txt";
  testing_support::PutFile(file, "notes");
  ASSERT_EQ(::chmod(file.c_str(), c.readableFile ? 0644 : 0600), 0);
  auto get = MakeCommand("GET_FILE", "g-1", {{"PATH", file}});
  CStreamBuffer rx, tx;
  ASSERT_EQ(tx.InitData(1024), S_OK);
  DWORD action = 0;
  const HRESULT got = m_upload->RecieveCommand(u"GET_FILE", get.Get(), &rx, &action, &tx);
  if (c.getFileSent) {
    EXPECT_EQ(got, S_OK);
    ASSERT_TRUE(m_sink.WaitForUploads(1));
    EXPECT_EQ(m_sink.Uploads().back().content, "notes");
  } else {
    EXPECT_EQ(got, E_ACCESSDENIED);
  }

  // PULL_FILE: into the download folder.
  if (c.ownerWritesFolder) {
    ASSERT_EQ(::chown(m_downloads.c_str(), kNobody, kNobody), 0);
  }
  m_servlet.EnqueueJson("photo bytes");
  auto pull = MakeCommand("PULL_FILE", "p-1", {{"PATH", "/sdcard/photo.jpg"}, {"SIZE", "11"}});
  CStreamBuffer pullRx, pullTx;
  ASSERT_EQ(pullTx.InitData(1024), S_OK);
  ASSERT_EQ(m_download->RecieveCommand(u"PULL_FILE", pull.Get(), &pullRx, &action, &pullTx), S_OK);
  auto reply = ReadReply(&pullTx);
  ASSERT_TRUE(reply);
  INT code = -100;
  EXPECT_EQ(reply->GetIntAt(0x1000F, nullptr, u"PULL_FILE", &code), S_OK);
  EXPECT_EQ(code, c.pullReturn);
  const std::string stored = m_downloads + "/photo.jpg";
  if (c.pullReturn == 0) {
    EXPECT_EQ(testing_support::GetFile(stored), "photo bytes");
    EXPECT_EQ(OwnerOf(stored), c.storedOwner);
  } else {
    EXPECT_EQ(FolderNames(m_downloads), std::vector<std::string>{});
  }
}

const Case kCases[] = {
    {"owner_reads_a_readable_file_and_writes_its_folder", Hives::Nobody, true, true, true, 0, kNobody},
    {"owner_cannot_read_roots_file", Hives::Nobody, false, true, false, 0, kNobody},
    {"owner_cannot_write_roots_folder", Hives::Nobody, true, false, true, -1, 0},
    {"no_owner_refuses", Hives::NoOne, true, true, false, -1, 0},
    {"two_owners_refuse", Hives::Both, true, true, false, -1, 0},
    {"a_hive_not_owned_by_its_user_makes_no_owner", Hives::MisnamedNobody, true, true, false, -1, 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileOwnerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
