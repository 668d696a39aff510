/*
 * Tests the user folder lookups while a TempRoot is in place. Home must lie under UsersFolder.
 * Desktop and Documents default to folders under home unless user-dirs.dirs says otherwise. Under
 * a root, the data home ignores XDG_DATA_HOME. The runtime folder is accepted only when it is the
 * user's own real folder with mode exactly 0700. Outside a root, XDG_RUNTIME_DIR is tried first
 * under that same rule. FolderDisplayName gives the last part of a path.
 */
#include "platform/fs/user_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/fs/roots.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

namespace {

TEST(UserFolders, HomeLivesUnderTheRoot) {
  testing_support::TempRoot root;
  const std::string home = platform::UserHomeFolder();
  // rfind with position 0 checks for a prefix: home must start with the users folder and a slash.
  EXPECT_EQ(home.rfind(platform::UsersFolder() + "/", 0), 0u) << home;
  EXPECT_EQ(platform::UserDesktopFolder(), home + "/Desktop");  // no user-dirs file
  EXPECT_EQ(platform::UserDocumentsFolder(), home + "/Documents");
  EXPECT_EQ(platform::UserDataHomeFolder(), home + "/.local/share");
}

TEST(UserFolders, DataHomeUnderARootIgnoresTheEnvironment) {
  testing_support::TempRoot root;
  // The variable is saved and put back by hand so later tests see the environment as it was.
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
  // .config is created so the user-dirs file can be written into it.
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
  // Each case rewrites the file with one line. A quoted absolute path or a $HOME-led path is
  // taken, with surrounding spaces and a trailing slash dropped. A commented line, an unquoted
  // value, $HOMEX, a relative path or another key falls back to home/Desktop. Documents never
  // changes because the file never sets it.
  for (const auto& c : cases) {
    testing_support::PutFile(home + "/.config/user-dirs.dirs", std::string(c.line) + "\n");
    EXPECT_EQ(platform::UserDesktopFolder(), c.desktop) << c.line;
    EXPECT_EQ(platform::UserDocumentsFolder(), home + "/Documents") << c.line;
  }
}

// The runtime folder is taken only when it is the user's own folder that no one else may
// enter: what another user could make or enter could take the user's names first.
TEST(UserFolders, TheRuntimeFolderIsTakenOnlyWhenItIsTheUsersOwnAndPrivate) {
  namespace fs = std::filesystem;
  testing_support::TempRoot root;
  // The runtime folder is looked for at run/user/<effective uid> under the root.
  const std::string session = root / ("run/user/" + std::to_string(::geteuid()));
  struct Case {
    const char* what;
    std::function<bool()> make;  // false: the case needs what the test lacks
    bool taken;
  };
  // Only the real folder owned by the user with exactly 0700 is taken. Group access (0755, 0710),
  // a link even to a private folder, a plain file and another user's folder are refused.
  const Case cases[] = {
      {"missing", [] { return true; }, false},
      {"the user's own, 0700", [&] { return fs::create_directory(session) && ::chmod(session.c_str(), 0700) == 0; }, true},
      {"the user's own, 0755", [&] { return fs::create_directory(session) && ::chmod(session.c_str(), 0755) == 0; }, false},
      {"the user's own, 0710", [&] { return fs::create_directory(session) && ::chmod(session.c_str(), 0710) == 0; }, false},
      {"a link to a private folder of the user's",
       [&] {
         fs::create_directory(root / "private");
         ::chmod((root / "private").c_str(), 0700);
         fs::create_directory_symlink(root / "private", session);
         return true;
       },
       false},
      {"a file", [&] { testing_support::PutFile(session, ""); return ::chmod(session.c_str(), 0600) == 0; }, false},
      {"another user's, 0700",
       [&] {
         // Giving the folder to uid 4343 needs root; without root make returns false and the case
         // is skipped.
         return ::geteuid() == 0 && fs::create_directory(session) && ::chmod(session.c_str(), 0700) == 0 &&
                ::chown(session.c_str(), 4343, 4343) == 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(root / "run/user");
    // A skipped case still clears run/user so the next case starts from nothing.
    if (!c.make()) {
      fs::remove_all(root / "run/user");
      continue;  // another user's folder needs root
    }
    // A refused folder gives an empty string.
    EXPECT_EQ(platform::UserRuntimeFolder(), c.taken ? session : "");
    fs::remove_all(root / "run/user");
    fs::remove_all(root / "private");
  }
}

// Without a machine root, $XDG_RUNTIME_DIR comes first, under the same rule.
TEST(UserFolders, TheSessionsRuntimeFolderComesFromTheEnvironmentOutsideARoot) {
  testing_support::TempRoot scratch;
  const std::string own = scratch / "runtime";
  ASSERT_TRUE(std::filesystem::create_directory(own));
  testing_support::ScopedEnv noRoot("VANTYX_ROOT", std::nullopt);
  {
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    // A trailing slash in the variable is dropped, so own + "/" gives own.
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", own + "/");
    EXPECT_EQ(platform::UserRuntimeFolder(), own);
  }
  // A folder open to the group (0750) and a relative path are both refused, so neither the value
  // nor the folder is returned.
  for (const std::string& refused : {own, std::string("runtime")}) {
    ASSERT_EQ(::chmod(own.c_str(), 0750), 0);
    testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", refused);
    EXPECT_NE(platform::UserRuntimeFolder(), refused);
    EXPECT_NE(platform::UserRuntimeFolder(), own);
  }
}

TEST(UserFolders, DisplayName) {
  // Only the last part counts, a trailing slash is ignored, and "/" or an empty path gives an
  // empty name.
  EXPECT_EQ(platform::FolderDisplayName("/home/u/Desktop"), "Desktop");
  EXPECT_EQ(platform::FolderDisplayName("/home/u/Desktop/"), "Desktop");
  EXPECT_EQ(platform::FolderDisplayName("/"), "");
  EXPECT_EQ(platform::FolderDisplayName(""), "");
}

}  // namespace
