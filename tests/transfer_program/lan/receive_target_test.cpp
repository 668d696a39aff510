// Names and files of received data: one component per name, files made below folder
// handles, never replacing or following what lies there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/base/convert.h"
#include "tests/support/file_contents.h"
#include "tests/support/group_member.h"
#include "tests/support/temp_root.h"
#include "transfer_program/lan/receive_target.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(ReceiveComponent, OfferedNamesBecomeOneComponent) {
  const std::u16string x300(300, u'x');
  std::u16string wide;
  for (int i = 0; i < 100; ++i) wide += u"文";
  const struct {
    std::u16string offered;
    std::u16string expected;
  } cases[] = {
      {u"/sdcard/DCIM/IMG 1.jpg", u"IMG 1.jpg"},
      {u"C:\\Users\\a\\b.doc", u"b.doc"},
      {u"x:y*z.txt", u"x#y#z.txt"},
      {u"a\"b'c<d>e|f.txt", u"a\"b#c#d#e#f.txt"},
      {u"?x.png", u"默认.png"},
      {u"?noext", u"默认"},
      {u"tab\tand\nline\x7f.txt", u"tab#and#line#.txt"},
      {u"", u"默认"},
      {u".", u"默认"},
      {u"..", u"默认"},
      {u"../..", u"默认"},
      {u"dir/", u"默认"},
      {x300 + u".txt", std::u16string(251, u'x') + u".txt"},
      {wide + u".txt", wide.substr(0, 83) + u".txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.offered));
    EXPECT_EQ(MakeReceiveComponent(c.offered, u"默认"), c.expected);
  }
  EXPECT_EQ(NumberedName(u"a.txt", 0), u"a(0).txt");
  EXPECT_EQ(NumberedName(u"a.b.txt", 12), u"a.b(12).txt");
  EXPECT_EQ(NumberedName(u"noext", 3), u"noext(3)");
  EXPECT_EQ(NumberedName(std::u16string(251, u'x') + u".txt", 9999), std::u16string(245, u'x') + u"(9999).txt");
}

class ReceivedFileTest : public ::testing::Test {
 protected:
  std::string Store(const std::string& sender, const std::string& name, const std::string& bytes) {
    LanIncomingFile file;
    if (file.Create(folder, sender, name) != 0) return "<not created>";
    EXPECT_TRUE(file.Write(bytes.data(), bytes.size()));
    if (file.Finish() != 0) return "<not finished>";
    return file.StoredName();
  }

  testing_support::TempRoot root;
  std::string folder = root / "received";
};

TEST_F(ReceivedFileTest, TakenNamesGetTheFirstFreeNumber) {
  EXPECT_EQ(Store("Mi", "a.txt", "one"), "a.txt");
  EXPECT_EQ(Store("Mi", "a.txt", "two"), "a(0).txt");
  EXPECT_EQ(Store("Mi", "a.txt", "three"), "a(1).txt");
  EXPECT_EQ(Read(folder + "/Mi/a.txt"), "one");
  EXPECT_EQ(Read(folder + "/Mi/a(1).txt"), "three");
  EXPECT_EQ(Names(folder + "/Mi"), (std::vector<std::string>{"a(0).txt", "a(1).txt", "a.txt"}));
}

TEST_F(ReceivedFileTest, PlantedLinksAreNeitherFollowedNorReplaced) {
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((folder + "/Mi").c_str(), 0700), 0);
  const std::string outside = root / "outside.txt";
  std::ofstream(outside) << "keep";
  ASSERT_EQ(::symlink(outside.c_str(), (folder + "/Mi/a.txt").c_str()), 0);
  EXPECT_EQ(Store("Mi", "a.txt", "new"), "a(0).txt");
  EXPECT_EQ(Read(outside), "keep");
  struct stat st;
  ASSERT_EQ(::lstat((folder + "/Mi/a.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A sender folder that is a link is not entered.
  ASSERT_EQ(::mkdir((root / "elsewhere").c_str(), 0700), 0);
  ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (folder + "/Evil").c_str()), 0);
  EXPECT_EQ(Store("Evil", "b.txt", "x"), "<not created>");
  EXPECT_TRUE(Names(root / "elsewhere").empty());
}

TEST_F(ReceivedFileTest, AnUnfinishedFileLeavesNothing) {
  {
    LanIncomingFile file;
    ASSERT_EQ(file.Create(folder, "Mi", "a.txt"), 0u);
    EXPECT_TRUE(file.Write("part", 4));
    EXPECT_EQ(Names(folder + "/Mi").size(), 1u);  // the temporary file
  }
  EXPECT_TRUE(Names(folder + "/Mi").empty());
  LanIncomingFile bad;
  for (const char* name : {"", ".", "..", "a/b"}) EXPECT_NE(bad.Create(folder, "Mi", name), 0u) << name;
  EXPECT_NE(bad.Create(folder, "..", "a.txt"), 0u);
  EXPECT_TRUE(Names(folder + "/Mi").empty());
}

TEST_F(ReceivedFileTest, WhatAUserReceivesIsTheUsersAlone) {
  // The shared place above is set-group and the umask takes nothing away: the modes are
  // the receiver's choice, not inherited.
  ASSERT_EQ(::chmod(root.Path().c_str(), 02775), 0);
  const mode_t umask = ::umask(0);
  const std::string stored = Store("Mi", "a.txt", "private");
  ::umask(umask);
  ASSERT_EQ(stored, "a.txt");
  EXPECT_EQ(ModeOf(folder), 0700u);  // a folder of the user's choosing, made the user's own
  EXPECT_EQ(ModeOf(folder + "/Mi"), 0700u);
  EXPECT_EQ(ModeOf(folder + "/Mi/a.txt"), 0600u);
  EXPECT_EQ(testing_support::OwnerOf(folder + "/Mi"), ::geteuid());
  EXPECT_EQ(testing_support::OwnerOf(folder + "/Mi/a.txt"), ::geteuid());

  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as another member of the group";
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), testing_support::GroupMember().groups.front()), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 03770), 0);  // shared with the group, as the install's is
  // Another member sees neither the folder's files nor the file, and its own folder at a
  // sender's name is not written into.
  bool listed = true, read = true, planted = false;
  ASSERT_TRUE(testing_support::AsGroupMember([&] {
    DIR* d = ::opendir((folder + "/Mi").c_str());
    listed = d != nullptr;
    if (d) ::closedir(d);
    const int fd = ::open((folder + "/Mi/a.txt").c_str(), O_RDONLY | O_CLOEXEC);
    read = fd >= 0;
    if (fd >= 0) ::close(fd);
    planted = ::mkdir((folder + "/Mine").c_str(), 0777) == 0 && ::chmod((folder + "/Mine").c_str(), 0777) == 0;
  }));
  EXPECT_FALSE(listed);
  EXPECT_FALSE(read);
  ASSERT_TRUE(planted);
  EXPECT_EQ(Store("Mine", "b.txt", "x"), "<not created>");
  EXPECT_TRUE(Names(folder + "/Mine").empty());
  EXPECT_EQ(ModeOf(folder + "/Mine"), 0777u);
  EXPECT_EQ(testing_support::OwnerOf(folder + "/Mine"), testing_support::kGroupMemberUid);
}

// Another member takes the sender's folder name first (a folder of its own, a link) or
// also makes decoys of the fallback's shape: the receiving user gets a folder of its own
// next to it, "<sender>-<16 hex digits>", the same one for every later offer, and what it
// receives lands there, the user's alone; the member's entries stay as they are.
TEST_F(ReceivedFileTest, AFolderAMemberTookAtTheSendersNameSendsTheUserToOneOfItsOwn) {
  if (!testing_support::CanActAsGroupMember()) GTEST_SKIP() << "needs root to act as another member of the group";
  ASSERT_EQ(::chmod(root.Path().c_str(), 0755), 0);
  EXPECT_EQ(ChooseSenderFolder(folder, u"Mi"), u"Mi");  // nothing there: the sender's own name
  EXPECT_FALSE(testing_support::Exists(folder));         // made with the first file
  ASSERT_EQ(Store("Mi", "first.txt", "x"), "first.txt");
  EXPECT_EQ(ChooseSenderFolder(folder, u"Mi"), u"Mi");  // the user's own
  ASSERT_EQ(::chown(folder.c_str(), ::geteuid(), testing_support::GroupMember().groups.front()), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 03770), 0);
  const std::string longName(255, 'L');
  struct Case {
    const char* label;
    std::string sender;
    bool link;
  };
  const Case cases[] = {
      {"a member's folder", "Phone", false},
      {"a member's link", "Tablet", true},
      {"a member's folder at a name of the longest", longName, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string taken = folder + "/" + c.sender;
    ASSERT_TRUE(testing_support::AsGroupMember([&] {
      if (c.link) {
        ASSERT_EQ(::symlink((root / "elsewhere").c_str(), taken.c_str()), 0);
      } else {
        ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
        ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
      }
      ASSERT_EQ(::mkdir((folder + "/" + c.sender.substr(0, 200) + "-0000000000000000").c_str(), 0777), 0);  // a decoy
    }));
    const std::string own = platform::Utf16ToUtf8(ChooseSenderFolder(folder, platform::Utf8ToUtf16(c.sender)));
    ASSERT_FALSE(own.empty());
    EXPECT_NE(own, c.sender);
    EXPECT_LE(own.size(), 255u);
    EXPECT_EQ(own.size() > 17 ? own.substr(own.size() - 17, 1) : "", "-") << own;
    EXPECT_EQ(testing_support::OwnerOf(folder + "/" + own), ::geteuid());
    EXPECT_EQ(ModeOf(folder + "/" + own), 0700u);
    EXPECT_EQ(platform::Utf16ToUtf8(ChooseSenderFolder(folder, platform::Utf8ToUtf16(c.sender))), own);  // again the same
    EXPECT_EQ(Store(own, "a.txt", "private"), "a.txt");
    EXPECT_EQ(ModeOf(folder + "/" + own + "/a.txt"), 0600u);
    EXPECT_EQ(testing_support::OwnerOf(taken), testing_support::kGroupMemberUid);
    if (!c.link) {
      EXPECT_TRUE(Names(taken).empty());
    }
  }
}
