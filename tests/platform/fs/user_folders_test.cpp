#include "platform/fs/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/fs/roots.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace {

TEST(UserFolders, HomeLivesUnderTheRoot) {
  testing_support::TempRoot root;
  const std::string home = platform::UserHomeFolder();
  EXPECT_EQ(home.rfind(platform::UsersFolder() + "/", 0), 0u) << home;
  EXPECT_EQ(platform::UserDesktopFolder(), home + "/Desktop");  // no user-dirs file
  EXPECT_EQ(platform::UserDocumentsFolder(), home + "/Documents");
  EXPECT_EQ(platform::UserDataHomeFolder(), home + "/.local/share");
}

TEST(UserFolders, DataHomeUnderARootIgnoresTheEnvironment) {
  testing_support::TempRoot root;
  const char* previous = getenv("XDG_DATA_HOME");
  const std::string saved = previous ? previous : "";
  setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  EXPECT_EQ(platform::UserDataHomeFolder(), platform::UserHomeFolder() + "/.local/share");
  if (previous) setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else unsetenv("XDG_DATA_HOME");
}

TEST(UserFolders, UserDirsTable) {
  testing_support::TempRoot root;
  const std::string home = platform::UserHomeFolder();
  std::filesystem::create_directories(home + "/.config");
  struct {
    const char* line;
    std::string desktop;
  } cases[] = {
      {"XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"", home + "/Schreibtisch"},
      {"  XDG_DESKTOP_DIR=\"/srv/desk/\"  ", "/srv/desk"},
      {"XDG_DESKTOP_DIR=\"$HOME\"", home},
      {"# XDG_DESKTOP_DIR=\"/commented\"", home + "/Desktop"},
      {"XDG_DESKTOP_DIR=relative", home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"$HOMEX/a\"", home + "/Desktop"},
      {"XDG_DESKTOP_DIR=\"sub/dir\"", home + "/Desktop"},
      {"XDG_DESKTOP_DIRS=\"/other\"", home + "/Desktop"},
  };
  for (const auto& c : cases) {
    testing_support::PutFile(home + "/.config/user-dirs.dirs", std::string(c.line) + "\n");
    EXPECT_EQ(platform::UserDesktopFolder(), c.desktop) << c.line;
    EXPECT_EQ(platform::UserDocumentsFolder(), home + "/Documents") << c.line;
  }
}

TEST(UserFolders, DisplayName) {
  EXPECT_EQ(platform::FolderDisplayName("/home/u/Desktop"), "Desktop");
  EXPECT_EQ(platform::FolderDisplayName("/home/u/Desktop/"), "Desktop");
  EXPECT_EQ(platform::FolderDisplayName("/"), "");
  EXPECT_EQ(platform::FolderDisplayName(""), "");
}

}  // namespace
