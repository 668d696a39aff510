/*
 * Tests the per-user mark file that holds the fetch request, an fn 1 element carrying the "mt"
 * mark. LoadFetchRequest returns the canonical request from a valid file; otherwise it writes the
 * default and returns that. WriteFetchMarkFile replaces the file as a whole. ReadAll, WriteRaw and
 * FolderEntries reach the file directly, so the tests see its bytes, its mode and its neighbours.
 */
#include "transfer_program/messaging/im_fetch_mark.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"
#include "transfer_program/messaging/im_login.h"

namespace {

using testing_support::TempRoot;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteRaw(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns the names in the folder other than "." and "..", or an empty list when the folder cannot
// be opened.
std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(d);
  }
  return names;
}

class FetchMarkTest : public ::testing::Test {
 protected:
  TempRoot m_root;
  std::string m_path = m_root / kFetchMarkFileName;
};

// A missing file is created with the default request and mode 0600, and no temporary file is left
// beside it.
TEST_F(FetchMarkTest, FirstStartWritesTheDefaultRequest) {
  EXPECT_EQ(LoadFetchRequest(m_path), "[{\"fn\":1,\"mt\":\"0\"}]");
  EXPECT_EQ(ReadAll(m_path), "[{\"fn\":1,\"mt\":\"0\"}]");
  struct stat st;
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(FolderEntries(m_root.Path()), std::vector<std::string>{kFetchMarkFileName});  // no temporary left
}

// Writing the 2-digit mark after the 13-digit one leaves no tail of the longer text.
TEST_F(FetchMarkTest, ALongMarkThenAShortOneLeavesExactlyTheShortText) {
  ASSERT_TRUE(WriteFetchMarkFile(m_path, BuildFetchRequest("1234567890123")));
  ASSERT_TRUE(WriteFetchMarkFile(m_path, BuildFetchRequest("99")));
  EXPECT_EQ(ReadAll(m_path), "[{\"fn\":1,\"mt\":\"99\"}]");
  EXPECT_EQ(LoadFetchRequest(m_path), "[{\"fn\":1,\"mt\":\"99\"}]");
}

// Only a single array element with fn as the integer 1 and mt as a string counts. Blanks and key
// order are normalised and trailing NUL bytes are ignored. A mark of kFetchMarkMaxBytes digits
// makes the file too long.
TEST_F(FetchMarkTest, OnlyAFetchRequestOfTheRightShapeCounts) {
  struct Case {
    std::string content;
    std::string request;  // what the load gives
  };
  const std::string fallback(kDefaultFetchRequest);
  const std::vector<Case> cases = {
      {R"([{"fn":1,"mt":"1702345678901"}])", R"([{"fn":1,"mt":"1702345678901"}])"},
      {R"( [ {"mt":"7", "fn":1} ] )", R"([{"fn":1,"mt":"7"}])"},
      {R"([{"fn":1,"mt":"a\"b"}])", R"([{"fn":1,"mt":"a\"b"}])"},
      {"", fallback},
      {R"([{"fn":1,"mt":7}])", fallback},
      {R"([{"fn":"1","mt":"7"}])", fallback},
      {R"([{"fn":2,"mt":"7"}])", fallback},
      {R"([{"fn":1,"mt":"7","x":1}])", fallback},
      {R"([{"fn":1,"mt":"7"},{"fn":1,"mt":"8"}])", fallback},
      {R"({"fn":1,"mt":"7"})", fallback},
      {"[{\"fn\":1,\"mt\":\"" + std::string(kFetchMarkMaxBytes, '9') + "\"}]", fallback},
      {std::string("[{\"fn\":1,\"mt\":\"7\"}]\0", 21), R"([{"fn":1,"mt":"7"}])"},
  };
  for (const Case& c : cases) {
    WriteRaw(m_path, c.content);
    EXPECT_EQ(LoadFetchRequest(m_path), c.request) << c.content.substr(0, 40);
    // A file that did not count is replaced by the default.
    if (c.request == fallback) {
      EXPECT_EQ(ReadAll(m_path), fallback) << c.content.substr(0, 40);
    }
  }
}

// A symbolic link at the file's name is neither read nor written through: both the load and the
// write put a regular file in its place and leave the link's target as it was.
TEST_F(FetchMarkTest, ALinkAtTheNameIsReplacedNotFollowed) {
  const std::string target = m_root / "elsewhere";
  WriteRaw(target, R"([{"fn":1,"mt":"5"}])");
  ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
  EXPECT_EQ(LoadFetchRequest(m_path), kDefaultFetchRequest);
  EXPECT_EQ(ReadAll(target), R"([{"fn":1,"mt":"5"}])");
  struct stat st;
  ASSERT_EQ(::lstat(m_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  ASSERT_EQ(::unlink(m_path.c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), m_path.c_str()), 0);
  ASSERT_TRUE(WriteFetchMarkFile(m_path, BuildFetchRequest("6")));
  EXPECT_EQ(ReadAll(target), R"([{"fn":1,"mt":"5"}])");
  EXPECT_EQ(ReadAll(m_path), R"([{"fn":1,"mt":"6"}])");
}

}  // namespace
