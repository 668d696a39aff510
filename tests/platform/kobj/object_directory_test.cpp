#include "platform/kobj/object_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "platform/base/last_error.h"
#include "platform/fs/roots.h"
#include "platform/kobj/named_event.h"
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
  EXPECT_EQ(platform::OpenKernelObjectDirectory(false), "");
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_FILE_NOT_FOUND);

  auto event = platform::NamedEvent::OpenOrCreate(u"Global\\Probe");
  ASSERT_TRUE(event);
  const std::string dir = platform::KernelObjectDirectory();
  EXPECT_EQ(platform::OpenKernelObjectDirectory(false), dir);
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 02770u);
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
  EXPECT_EQ(platform::OpenKernelObjectDirectory(true), "");
  EXPECT_FALSE(platform::NamedEvent::OpenOrCreate(u"Global\\Probe"));
}
