#include "platform/kobj/object_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/fs/trusted_file.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"

using platform::KernelObjectFileName;

TEST(KernelObjectFileName, EncodesNamesSafely) {
  std::string user = "u";
  user += std::to_string(geteuid());
  user += '.';
  struct Case {
    std::u16string name;
    std::string file;
  } cases[] = {
      {u"Global\\EventDistacher-Manager-Create", "g.EventDistacher-Manager-Create"},
      {u"Global\\a_b.c", "g.a_b.c"},
      {u"Global\\a b", "g.a%0020b"},
      {u"Global\\100%", "g.100%0025"},
      {u"Global\\a\\..\\b", "g.a%005C..%005Cb"},
      {u"Global\\x/y", "g.x%002Fy"},
      {u"Global\\岚屿坊", "g.%5C9A%5C7F%574A"},
      {u"Global\\", "g."},
      {u"Local\\Name", user + "Name"},
      {u"Name", user + "Name"},
      {u"global\\Name", user + "global%005CName"},
  };
  for (const Case& c : cases) EXPECT_EQ(KernelObjectFileName(c.name), c.file);
}

TEST(KernelObjectFileName, KeepsCaseAndRejectsEmptyOrOverlongNames) {
  EXPECT_NE(KernelObjectFileName(u"Global\\Abc"), KernelObjectFileName(u"Global\\abc"));
  EXPECT_EQ(KernelObjectFileName(u""), "");
  EXPECT_EQ(KernelObjectFileName(std::u16string(platform::kMaxObjectName + 1, u'a')), "");
}

TEST(KernelObjectFileName, LongNamesFitAFileNameAndStayDistinct) {
  std::set<std::string> files;
  for (char16_t last : {u'a', u'b', u'岚'}) {
    std::u16string name = u"Global\\" + std::u16string(platform::kMaxObjectName - 8, u'屿') + last;
    std::string file = KernelObjectFileName(name);
    EXPECT_LE(file.size(), 255u);
    EXPECT_TRUE(file.starts_with("g.%5C7F"));
    EXPECT_NE(file.find('+'), std::string::npos);
    files.insert(file);
  }
  EXPECT_EQ(files.size(), 3u);
}

TEST(KernelObjectDirectory, IsMadeOnDemandGroupShared) {
  testing_support::TempRoot root;
  platform::SetLastError(0);
  EXPECT_EQ(platform::OpenKernelObjectDirectory(false), -1);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);

  auto event = platform::NamedEvent::OpenOrCreate(u"Global\\Probe");
  ASSERT_TRUE(event);
  const std::string dir = platform::KernelObjectDirectory();
  const int held = platform::OpenKernelObjectDirectory(false);
  ASSERT_GE(held, 0);
  EXPECT_EQ(platform::OpenKernelObjectDirectory(true), held);
  struct stat st, atPath;
  ASSERT_EQ(stat(dir.c_str(), &atPath), 0);
  ASSERT_EQ(fstat(held, &st), 0);
  EXPECT_EQ(st.st_ino, atPath.st_ino);
  EXPECT_EQ(st.st_mode & 07777, 03770u);
  ASSERT_EQ(stat((dir + "/" + KernelObjectFileName(u"Global\\Probe")).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  if (long gid = platform::ProductGroupId(); gid >= 0) {
    EXPECT_EQ(long(st.st_gid), gid);
  }
}

TEST(KernelObjectDirectory, FailsWhenItCannotBeMade) {
  testing_support::TempRoot root;
  // A file where a folder of the path should be.
  FILE* f = fopen((root / "run").c_str(), "w");
  ASSERT_TRUE(f);
  fclose(f);
  EXPECT_EQ(platform::OpenKernelObjectDirectory(true), -1);
  EXPECT_FALSE(platform::NamedEvent::OpenOrCreate(u"Global\\Probe"));
}

namespace {

// The names in a folder ("." and ".." left out); empty when it cannot be read.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  return names;
}

// Tries each kind of named object; true when none could be made.
bool NoObjectCanBeMade() {
  const bool none = !platform::NamedEvent::OpenOrCreate(u"Global\\Probe") &&
                    !platform::NamedMutex::OpenOrCreate(u"Global\\Probe") &&
                    !platform::ChangeWord::OpenOrCreate(u"Global\\Word");
  return none;
}

}  // namespace

// As root, the folder is used only as the install makes it (run/vantyx root's own 0755,
// kobj root's own 3770, writable by no one outside the group); what a group member B could
// have put in its place is refused, and nothing is made where a link leads.
TEST(KernelObjectDirectory, RootUsesOnlyTheFolderTheInstallMade) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  const uid_t b = testing_support::kGroupMemberUid;
  const gid_t group = gid_t(testing_support::GroupMember().groups[0]);
  struct Case {
    const char* what;
    mode_t runMode;  // of run/vantyx, made root's own with B's group
    std::function<void(const std::string& kobj, const std::string& secret)> plant;
    bool refused;
  };
  const auto asMember = [](std::function<void()> act) { ASSERT_TRUE(testing_support::AsGroupMember(act)); };
  const Case cases[] = {
      {"sound", 0755, [](const std::string& kobj, const std::string&) { ASSERT_EQ(mkdir(kobj.c_str(), 02770), 0); },
       false},
      {"kobj a link to a root-only folder, planted by B", 02770,
       [&](const std::string& kobj, const std::string& secret) {
         asMember([&] { ASSERT_EQ(symlink(secret.c_str(), kobj.c_str()), 0); });
       },
       true},
      {"kobj a link to a root-only folder", 0755,
       [](const std::string& kobj, const std::string& secret) { ASSERT_EQ(symlink(secret.c_str(), kobj.c_str()), 0); },
       true},
      {"kobj made by B", 02770,
       [&](const std::string& kobj, const std::string&) {
         asMember([&] { ASSERT_EQ(mkdir(kobj.c_str(), 02770), 0); });
       },
       true},
      {"kobj owned by B", 0755,
       [&](const std::string& kobj, const std::string&) {
         ASSERT_EQ(mkdir(kobj.c_str(), 02770), 0);
         ASSERT_EQ(lchown(kobj.c_str(), b, gid_t(-1)), 0);
       },
       true},
      {"run/vantyx writable by the group", 02770,
       [](const std::string& kobj, const std::string&) { ASSERT_EQ(mkdir(kobj.c_str(), 02770), 0); }, true},
      {"kobj root's own, writable by others", 0755,
       [](const std::string& kobj, const std::string&) {
         ASSERT_EQ(mkdir(kobj.c_str(), 0700), 0);
         ASSERT_EQ(chmod(kobj.c_str(), 03777), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempRoot root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    const std::string secret = root / "secret";
    ASSERT_EQ(mkdir(secret.c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root / "run").c_str(), 0755), 0);
    const std::string vantyx = root / "run/vantyx";
    ASSERT_EQ(mkdir(vantyx.c_str(), 0700), 0);
    ASSERT_EQ(chown(vantyx.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(vantyx.c_str(), c.runMode), 0);
    c.plant(platform::KernelObjectDirectory(), secret);

    platform::SetLastError(0);
    const int held = platform::OpenKernelObjectDirectory(true);
    if (c.refused) {
      EXPECT_EQ(held, -1);
      EXPECT_EQ(platform::GetLastError(), platform::ERROR_ACCESS_DENIED);
      EXPECT_TRUE(NoObjectCanBeMade());
    } else {
      EXPECT_GE(held, 0);
      auto event = platform::NamedEvent::OpenOrCreate(u"Global\\Probe");
      ASSERT_TRUE(event);
      EXPECT_TRUE(testing_support::Exists(platform::KernelObjectDirectory() + "/" +
                                          KernelObjectFileName(u"Global\\Probe")));
    }
    EXPECT_EQ(NamesIn(secret), std::vector<std::string>{});
  }
}

// As root, the folder is sticky, also one an earlier version made without it: a member B
// removes or renames none of root's objects' files (a later opener would otherwise make a
// second object of the name, no longer shared with root), but may remove its own.
TEST(KernelObjectDirectory, AsRootAMemberCannotRemoveOrRenameRootsObjects) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as a group member";
  const gid_t group = gid_t(testing_support::GroupMember().groups[0]);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "a folder of an earlier version, not sticky" : "a folder made now");
    testing_support::TempRoot root;
    ASSERT_EQ(chmod(root.Path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "run").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root / "run/vantyx").c_str(), 0755), 0);
    const std::string kobj = platform::KernelObjectDirectory();
    if (earlier) {
      ASSERT_EQ(mkdir(kobj.c_str(), 0700), 0);
      ASSERT_EQ(chown(kobj.c_str(), 0, group), 0);
      ASSERT_EQ(chmod(kobj.c_str(), 02770), 0);
    }
    auto mutex = platform::NamedMutex::OpenOrCreate(u"Global\\RootsOwn");
    ASSERT_TRUE(mutex);
    struct stat st;
    ASSERT_EQ(stat(kobj.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 03770u);
    if (st.st_gid != group) {  // the product group's on a machine without it
      ASSERT_EQ(chown(kobj.c_str(), 0, group), 0);
    }
    const std::string file = kobj + "/" + KernelObjectFileName(u"Global\\RootsOwn");
    int removed = 0, renamed = 0, removeError = 0, renameError = 0, own = -1;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      removed = unlink(file.c_str());
      removeError = errno;
      renamed = rename(file.c_str(), (kobj + "/away").c_str());
      renameError = errno;
      const std::string mine = kobj + "/B's";
      const int fd = open(mine.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) close(fd);
      own = unlink(mine.c_str());
    }));
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(removeError, EPERM);
    EXPECT_EQ(renamed, -1);
    EXPECT_EQ(renameError, EPERM);
    EXPECT_EQ(own, 0);
    EXPECT_TRUE(testing_support::Exists(file));
  }
}

// A link or a second name planted at an object's file or at the wake file is never opened:
// the file the name leads to keeps its bytes.
TEST(KernelObjectDirectory, PlantedNamesInTheFolderAreNotFollowed) {
  struct Case {
    const char* what;
    std::string name;  // in the folder
    bool hardLink;
  };
  const Case cases[] = {
      {"object file a link", KernelObjectFileName(u"Global\\Probe"), false},
      {"object file a second name", KernelObjectFileName(u"Global\\Probe"), true},
      {"wake file a link", "wake", false},
      {"wake file a second name", "wake", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempRoot root;
    const std::string secret = root / "secret";
    testing_support::PutFile(secret, "keep");
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_GE(platform::OpenKernelObjectDirectory(true), 0);
    const std::string planted = platform::KernelObjectDirectory() + "/" + c.name;
    unlink(planted.c_str());  // the wake file made with the folder: as in a folder the install made
    ASSERT_EQ(c.hardLink ? link(secret.c_str(), planted.c_str()) : symlink(secret.c_str(), planted.c_str()), 0);

    // Root clears what lies at an object's name and makes the object there; a planted
    // wake file stops every object.
    EXPECT_EQ(bool(platform::NamedEvent::OpenOrCreate(u"Global\\Probe")), ::geteuid() == 0 && c.name != "wake");
    EXPECT_EQ(testing_support::GetFile(secret), "keep");
    struct stat st;
    ASSERT_EQ(stat(secret.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}
