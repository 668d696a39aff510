// The phone's file commands act with the rights of the account's owner: the one user
// whose own hive holds the account's login key. Run as root (as CI does), with the
// unprivileged user 65534 as the owner and the group member B pointing the download folder
// elsewhere; without root the commands act as the test itself and the other tests of the
// handlers cover that.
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
#include "tests/support/group_member.h"

namespace {

using namespace transfer_tests;
using testing_support::FakeServlet;
using testing_support::FakeUploadSink;

constexpr uid_t kNobody = 65534;

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}
constexpr char16_t kAccountKey[] = u"Software\\Vantyx\\岚屿坊\\Login\\a@example.com";

// Who holds the account's login key.
enum class Hives {
  Nobody,         // only 65534's own hive
  NoOne,          // no hive
  Both,           // root's hive and 65534's
  MisnamedNobody  // a hive named for 65534 but owned by root
};

// The download folder that the settings name. Any member of the product group may write
// the settings, so the member B points them wherever B likes.
enum class Folder {
  Owners,                // 65534's, 0755
  Roots,                 // root's, 0755
  OwnersGroupWritable,   // 65534's, 0775
  OwnersWorldWritable,   // 65534's, 01777 (as /tmp)
  Members,               // B's, 0777: anyone may write into it, and B reads what lands there
  MembersLinkToOwners,   // a link of B's to 65534's own 0755 folder
  OwnersMissing,         // not there yet, in 65534's set-group 2755 folder: made by the command
};

struct Case {
  const char* label;
  Hives hives;
  bool readableFile;  // the shared file may be read by others, or only by root
  Folder folder;
  bool getFileSent;
  int pullReturn;
  uid_t storedOwner;  // of the stored file when the pull succeeds
};

class FileOwnerTest : public AccountFixture, public ::testing::WithParamInterface<Case> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    if (testing_support::UserName(kNobody).empty()) GTEST_SKIP() << "no user 65534";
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
    if (::geteuid() != 0 || testing_support::UserName(kNobody).empty()) return;
    m_upload = nullptr;
    m_download = nullptr;
    m_sink.Stop();
    m_servlet.Stop();
    AccountFixture::TearDown();
  }

  // Gives the settings the download folder of the case; 65534's own folder is m_downloads.
  // The folder the settings name is then m_named.
  void ArrangeFolder(Folder folder) {
    m_named = m_downloads;
    if (folder != Folder::Roots) {
      ASSERT_EQ(::chown(m_downloads.c_str(), kNobody, kNobody), 0);
    }
    if (folder == Folder::OwnersGroupWritable) {
      ASSERT_EQ(::chmod(m_downloads.c_str(), 0775), 0);
    }
    if (folder == Folder::OwnersWorldWritable) {
      ASSERT_EQ(::chmod(m_downloads.c_str(), 01777), 0);
    }
    if (folder == Folder::OwnersMissing) {
      ASSERT_EQ(::chmod(m_downloads.c_str(), 02755), 0);
      m_named = m_downloads + "/received";
      SetDownloadFolder(m_named);
      ASSERT_EQ(m_download->LoadDownloadPath(), S_OK);
    }
    if (folder != Folder::Members && folder != Folder::MembersLinkToOwners) return;
    if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a member of the group";
    const std::string home = m_root / "member";
    ASSERT_EQ(::mkdir(home.c_str(), 0755), 0);
    ASSERT_EQ(::chown(home.c_str(), testing_support::kGroupMemberUid, testing_support::kGroupMemberUid), 0);
    m_named = home + (folder == Folder::Members ? "/downloads" : "/link");
    bool made = false;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      made = folder == Folder::Members
                 ? ::mkdir(m_named.c_str(), 0777) == 0 && ::chmod(m_named.c_str(), 0777) == 0
                 : ::symlink(m_downloads.c_str(), m_named.c_str()) == 0;
    }));
    ASSERT_TRUE(made);
    SetDownloadFolder(m_named);
    ASSERT_EQ(m_download->LoadDownloadPath(), S_OK);
  }

  // The fixture gave root's hive the key; 65534's hive is root's hive renamed and handed over.
  void ArrangeHives(Hives hives) {
    const std::string rootHive = platform::RegistryHivePath(platform::CurrentRegistryUser());
    const std::string nobodyHive = platform::RegistryHivePath(testing_support::UserName(kNobody));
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
  std::string m_named;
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
  ArrangeFolder(c.folder);
  if (HasFatalFailure() || IsSkipped()) return;
  m_servlet.EnqueueJson("photo bytes");
  const mode_t umask = ::umask(0);
  auto pull = MakeCommand("PULL_FILE", "p-1", {{"PATH", "/sdcard/photo.jpg"}, {"SIZE", "11"}});
  CStreamBuffer pullRx, pullTx;
  ASSERT_EQ(pullTx.InitData(1024), S_OK);
  const HRESULT pulled = m_download->RecieveCommand(u"PULL_FILE", pull.Get(), &pullRx, &action, &pullTx);
  ::umask(umask);
  ASSERT_EQ(pulled, S_OK);
  auto reply = ReadReply(&pullTx);
  ASSERT_TRUE(reply);
  INT code = -100;
  EXPECT_EQ(reply->GetIntAt(0x1000F, nullptr, u"PULL_FILE", &code), S_OK);
  EXPECT_EQ(code, c.pullReturn);
  const std::string stored = m_named + "/photo.jpg";
  if (c.pullReturn == 0) {
    EXPECT_EQ(testing_support::GetFile(stored), "photo bytes");
    EXPECT_EQ(testing_support::OwnerOf(stored), c.storedOwner);
    // What the owner receives is the owner's alone, whatever the umask (0 here).
    EXPECT_EQ(ModeOf(stored), 0600u);
    if (c.folder == Folder::OwnersMissing) {
      EXPECT_EQ(ModeOf(m_named), 0700u);
    }
  } else {
    // Nothing written, neither where the settings point nor in the owner's own folder.
    EXPECT_EQ(FolderNames(m_named), std::vector<std::string>{});
    EXPECT_EQ(FolderNames(m_downloads), std::vector<std::string>{});
  }
}

const Case kCases[] = {
    {"owner_reads_a_readable_file_and_writes_its_folder", Hives::Nobody, true, Folder::Owners, true, 0, kNobody},
    {"owner_cannot_read_roots_file", Hives::Nobody, false, Folder::Owners, false, 0, kNobody},
    {"owner_cannot_write_roots_folder", Hives::Nobody, true, Folder::Roots, true, -1, 0},
    {"no_owner_refuses", Hives::NoOne, true, Folder::Owners, false, -1, 0},
    {"two_owners_refuse", Hives::Both, true, Folder::Owners, false, -1, 0},
    {"a_hive_not_owned_by_its_user_makes_no_owner", Hives::MisnamedNobody, true, Folder::Owners, false, -1, 0},
    {"a_group_writable_folder_of_the_owner_is_refused", Hives::Nobody, true, Folder::OwnersGroupWritable, true, -1,
     0},
    {"a_world_writable_folder_of_the_owner_is_refused", Hives::Nobody, true, Folder::OwnersWorldWritable, true, -1,
     0},
    {"a_members_folder_is_refused", Hives::Nobody, true, Folder::Members, true, -1, 0},
    {"a_members_link_to_the_owners_folder_is_refused", Hives::Nobody, true, Folder::MembersLinkToOwners, true, -1,
     0},
    {"a_missing_folder_is_made_the_owners_alone", Hives::Nobody, true, Folder::OwnersMissing, true, 0, kNobody},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileOwnerTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.label); });

}  // namespace
