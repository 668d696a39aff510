// The Qt-free desktop seams: profile keys in the user's hive, and what may be launched.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/last_error.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"
#include "platform/desktop/registry_profile.h"
#include "platform/proc/process_launcher.h"
#include "platform/reg/registry.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using namespace platform::desktop;

namespace {
// ProfileKeyPath joins the section to the product key with backslashes. Forward slashes become
// backslashes, leading, trailing and doubled separators are dropped, and an empty section gives
// the product key itself; "/Settings//Input/" thus ends in "\\Settings\\Input".
TEST(Profile, SectionsAreKeysBelowTheProductKey) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"Login", u"Software\\Vantyx\\岚屿坊\\Login"},
      {u"Login\\a@b.c", u"Software\\Vantyx\\岚屿坊\\Login\\a@b.c"},
      {u"Login/a@b.c", u"Software\\Vantyx\\岚屿坊\\Login\\a@b.c"},
      {u"/Settings//Input/", u"Software\\Vantyx\\岚屿坊\\Settings\\Input"},
      {u"", u"Software\\Vantyx\\岚屿坊"},
  };
  for (const auto& [section, path] : cases) EXPECT_EQ(ProfileKeyPath(section), path);
}

TEST(Profile, RegistryKeepsValuesInTheUsersHive) {
  testing_support::TempRoot root;
  // A default RegistryProfile works under the product key, as the direct open below confirms.
  RegistryProfile profile;
  // Before any write, reads return the default passed in.
  EXPECT_EQ(profile.GetString(u"Login", u"IsStartNew", u"Y"), u"Y");
  EXPECT_EQ(profile.GetInt(u"Login", u"Width", 5), 5u);
  ASSERT_TRUE(profile.WriteString(u"Login", u"IsStartNew", u"N"));
  // A section with a forward slash lands in the same key as its backslash spelling, read back
  // below.
  ASSERT_TRUE(profile.WriteString(u"Login/a@b.c", u"显示名称", u"张伟"));
  ASSERT_TRUE(profile.WriteInt(u"Settings", u"Width", 320));
  EXPECT_EQ(profile.GetString(u"Login", u"IsStartNew", u"Y"), u"N");
  EXPECT_EQ(profile.GetString(u"Login\\a@b.c", u"显示名称", u""), u"张伟");
  EXPECT_EQ(profile.GetInt(u"Settings", u"Width", 0), 320u);
  EXPECT_EQ(profile.GetInt(u"Login", u"IsStartNew", 9), 9u);  // a text is no number
  // A number read as text gives the default, just as a text read as a number does.
  EXPECT_EQ(profile.GetString(u"Settings", u"Width", u"none"), u"none");

  // The values sit where other programs of the suite look for them.
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Open(u"Software\\Vantyx\\岚屿坊\\Login", platform::KEY_READ, &key),
            static_cast<LONG>(platform::ERROR_SUCCESS));
  // size is in bytes, 8 units making 16, enough for "N" and its terminator; the REG_SZ type shows
  // WriteString stores an ordinary string value.
  WCHAR text[8] = {};
  DWORD type = 0, size = sizeof(text);
  ASSERT_EQ(key.QueryValue(u"IsStartNew", &type, reinterpret_cast<BYTE*>(text), &size),
            static_cast<LONG>(platform::ERROR_SUCCESS));
  EXPECT_EQ(type, platform::REG_SZ);
  EXPECT_EQ(std::u16string(text), u"N");
}

TEST(Profile, AnotherRootKeepsItsValuesApart) {
  testing_support::TempRoot root;
  RegistryProfile suite;
  // A profile given a root path writes below that path, so the default-rooted profile still reads
  // its default 0.
  RegistryProfile program(u"Software\\Local AppWizard-Generated Applications\\岚屿坊 8");
  ASSERT_TRUE(program.WriteInt(u"Login\\a@b.c", u"IsPasswordCached", 1));
  EXPECT_EQ(suite.GetInt(u"Login\\a@b.c", u"IsPasswordCached", 0), 0u);
  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Open(
                u"Software\\Local AppWizard-Generated Applications\\岚屿坊 8\\Login\\a@b.c", platform::KEY_READ, &key),
            static_cast<LONG>(platform::ERROR_SUCCESS));
  // After DeleteValue, GetInt falls back to the default 7.
  EXPECT_TRUE(program.DeleteValue(u"Login\\a@b.c", u"IsPasswordCached"));
  EXPECT_EQ(program.GetInt(u"Login\\a@b.c", u"IsPasswordCached", 7), 7u);
}

TEST(Profile, SectionsAndValuesAsStored) {
  testing_support::TempRoot root;
  RegistryProfile profile(u"Software\\IM");
  DWORD type = 0;
  std::vector<BYTE> data{1};
  // Before the key exists both calls fail; data starts as {1} so each case below must overwrite
  // it.
  EXPECT_FALSE(profile.HasSection(u"Settings\\Input"));
  EXPECT_FALSE(profile.GetValue(u"Settings\\Input", u"type", &type, &data));

  platform::RegistryKey key;
  ASSERT_EQ(platform::RegistryKey::CurrentUser().Create(u"Software\\IM\\Settings\\Input", platform::KEY_ALL_ACCESS,
                                                        &key),
            static_cast<LONG>(platform::ERROR_SUCCESS));
  // HasSection accepts forward slashes and is true for a parent key too, since Create made the
  // whole path.
  EXPECT_TRUE(profile.HasSection(u"Settings/Input"));
  EXPECT_TRUE(profile.HasSection(u"Settings"));
  EXPECT_FALSE(profile.GetValue(u"Settings\\Input", u"type", &type, &data));  // a key without the value

  // The cases show GetValue returns type and bytes exactly as stored, including an empty value and
  // three bytes.
  const BYTE odd[] = {7, 0, 0};
  const struct {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {"number", platform::REG_DWORD, {1, 0, 0, 0}},
      {"text", platform::REG_SZ, {'a', 0, 0, 0}},
      {"empty", 3, {}},
      {"three bytes of another type", 3, {odd, odd + 3}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(key.SetValue(u"type", c.type, c.bytes.data(), static_cast<DWORD>(c.bytes.size())),
              static_cast<LONG>(platform::ERROR_SUCCESS))
        << c.name;
    ASSERT_TRUE(profile.GetValue(u"Settings\\Input", u"type", &type, &data)) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(data, c.bytes) << c.name;
  }
}

// Records what would be started.
class RecordingLauncher final : public platform::IProcessLauncher {
 public:
  std::vector<std::pair<std::string, std::vector<std::string>>> runs;
  bool starts = true;  // false: no program at the path
  // Every launch here is expected to be detached, so wait must be false; returning starts reports
  // success without starting anything.
  bool Run(const std::string& path, const std::vector<std::string>& argv, bool wait, int*) override {
    EXPECT_FALSE(wait);
    runs.emplace_back(path, argv);
    return starts;
  }
};

TEST(Launch, RefusesNamesAndTargetsOutsideTheRules) {
  const std::pair<std::u16string, bool> names[] = {
      {u"Parcelwing", true},
      {u"", false},
      {u".", false},
      {u"..", false},
      {u"../Parcelwing", false},
      {u"/usr/bin/env", false},
      {std::u16string(u"a\0b", 3), false},
  };
  // Only a plain name passes: empty, "." and "..", any separator and an embedded zero are refused.
  for (const auto& [name, ok] : names) EXPECT_EQ(IsBareFileName(name), ok);

  RecordingLauncher launcher;
  ProcessLaunch launch(launcher);
  // Each refused input returns E_INVALIDARG before the launcher is called, so runs stays empty.
  // The inputs are a sibling with a path, a URL that looks like an option, a file URL, an http URL
  // without a host, a relative folder and a folder starting with '-'.
  EXPECT_EQ(launch.StartSibling(u"../ui_helper", {}), E_INVALIDARG);
  EXPECT_EQ(launch.OpenUrl(u"--help"), E_INVALIDARG);
  EXPECT_EQ(launch.OpenUrl(u"file:///etc/passwd"), E_INVALIDARG);
  EXPECT_EQ(launch.OpenUrl(u"http://"), E_INVALIDARG);
  EXPECT_EQ(launch.OpenFolder(u"relative/folder"), E_INVALIDARG);
  EXPECT_EQ(launch.OpenFolder(u"-x"), E_INVALIDARG);
  EXPECT_TRUE(launcher.runs.empty());
}

TEST(Launch, UrlsAndFoldersGoToXdgOpenAsOneArgument) {
  RecordingLauncher launcher;
  ProcessLaunch launch(launcher);
  // "HTTPS" in capitals is accepted, and the URL with its shell characters reaches the launcher
  // unchanged as a single argv element after "xdg-open".
  ASSERT_EQ(launch.OpenUrl(u"HTTPS://example.test/forgot_password?a=1&b=$(id)"), S_OK);
  ASSERT_EQ(launch.OpenFolder(u"/home/u/岚屿坊文件接收"), S_OK);
  ASSERT_EQ(launcher.runs.size(), 2u);
  EXPECT_EQ(launcher.runs[0].first, "/usr/bin/xdg-open");
  EXPECT_EQ(launcher.runs[0].second,
            (std::vector<std::string>{"xdg-open", "HTTPS://example.test/forgot_password?a=1&b=$(id)"}));
  EXPECT_EQ(launcher.runs[1].second, (std::vector<std::string>{"xdg-open", "/home/u/岚屿坊文件接收"}));
}

// A folder or a page that cannot be opened is told to the user once; an opened one, or a
// refused path or address, says nothing.
TEST(Launch, AFolderOrPageThatCannotBeOpenedIsToldThroughTheNotice) {
  // Each case gets a fresh launcher whose starts flag decides whether Run succeeds.
  const struct {
    bool page;  // a web page, else a folder
    const char16_t* target;
    bool starts;
    HRESULT result;
    bool told;
  } cases[] = {
      {false, u"/home/u/岚屿坊文件接收", true, S_OK, false},
      {false, u"/home/u/岚屿坊文件接收", false, E_FAIL, true},
      {false, u"relative", false, E_INVALIDARG, false},
      {true, u"http://127.0.0.1/forgot_password", true, S_OK, false},
      {true, u"http://127.0.0.1/forgot_password", false, E_FAIL, true},
      {true, u"file:///etc/passwd", false, E_INVALIDARG, false},
  };
  for (const auto& c : cases) {
    RecordingLauncher launcher;
    launcher.starts = c.starts;
    ProcessLaunch launch(launcher);
    std::vector<std::u16string> told;
    launch.SetFailureNotice([&](const std::u16string& text) { told.push_back(text); });
    // A start that fails gives E_FAIL and one notice; a refused target gives E_INVALIDARG and
    // none.
    EXPECT_EQ(c.page ? launch.OpenUrl(c.target) : launch.OpenFolder(c.target), c.result);
    const std::u16string text = c.page ? OpenUrlFailureText(c.target) : OpenFolderFailureText(c.target);
    EXPECT_EQ(told, c.told ? std::vector<std::u16string>{text} : std::vector<std::u16string>{});
  }
  // Both failure texts include the target they name.
  EXPECT_NE(OpenFolderFailureText(u"/a/b").find(u"/a/b"), std::u16string::npos);
  EXPECT_NE(OpenUrlFailureText(u"http://x/y").find(u"http://x/y"), std::u16string::npos);
}

// The notices, from whichever thread tells them.
class ToldTexts {
 public:
  // Add and Texts share one mutex because a notice may arrive on the watching thread while the
  // test reads.
  void Add(const std::u16string& text) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_texts.push_back(text);
  }
  std::vector<std::u16string> Texts() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Returns a copy, so the caller reads it after the lock is released.
    return m_texts;
  }

 private:
  std::mutex m_lock;
  std::vector<std::u16string> m_texts;
};

// An opener that starts is waited for off the caller's thread, within the bound: one that
// ends with a status other than 0 is told as one that does not start; one that ends with 0,
// or is still running at the bound (it stays until the browser ends), says nothing.
TEST(Launch, AnOpenerThatStartsIsToldByItsExitStatusWithinTheBound) {
  // kLong, 20000 ms, outlasts every opener that ends by itself; kShort, 300 ms, is well under
  // "sleep 2" and "sleep 60", so those are still running at the bound.
  constexpr unsigned kLong = 20000, kShort = 300;
  const struct {
    const char* row;
    const char* script;  // the opener's body; it writes its pid to the file "pid" first
    bool page;
    unsigned watchMs;
    bool told;
    bool running;  // still running when the launch goes away
  } cases[] = {
      {"no browser found", "exit 3", true, kLong, true, false},
      {"no file manager found", "exit 4", false, kLong, true, false},
      {"opened", "exit 0", true, kLong, false, false},
      {"ended by a signal", "kill -9 $$", true, kLong, true, false},
      {"staying until the browser ends", "exec sleep 60", true, kShort, false, true},
      {"failing only after the bound", "sleep 2; exit 3", true, kShort, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    testing_support::TempRoot root;
    const std::string opener = root / "xdg-open";
    // The script writes its own pid to root/"pid" before the case's body, so the test can find it
    // and later kill its group.
    std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (root / "pid") << "'\n" << c.script << "\n";
    // 0700 makes the script executable by its owner so the launcher can start it.
    ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);
    platform::CSystemProcessLauncher launcher;
    ToldTexts told;
    const std::u16string target = c.page ? u"https://example.test/forgot_password" : u"/home/u/岚屿坊文件接收";
    pid_t pid = 0;
    {
      // The opener path and the bound in milliseconds replace the default /usr/bin/xdg-open and
      // its bound.
      ProcessLaunch launch(launcher, opener, c.watchMs);
      launch.SetFailureNotice([&](const std::u16string& text) { told.Add(text); });
      // S_OK means only that the opener started; its exit status is judged later by the watch.
      ASSERT_EQ(c.page ? launch.OpenUrl(target) : launch.OpenFolder(target), S_OK);
      // Eventually retries until the pid file holds a positive number.
      ASSERT_TRUE(testing_support::Eventually([&] { return (std::ifstream(root / "pid") >> pid) && pid > 0; }));
      const std::u16string text = c.page ? OpenUrlFailureText(target) : OpenFolderFailureText(target);
      if (c.told) {
        EXPECT_TRUE(testing_support::Eventually([&] { return !told.Texts().empty(); }));
        EXPECT_EQ(told.Texts(), std::vector<std::u16string>{text});
      } else if (c.running) {
        // Waiting twice the bound, 600 ms for kShort, lets the watch expire while the opener still
        // runs; nothing may be told.
        testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(2 * c.watchMs));
      } else {
        // Reaped by the watching thread, which then decides at once.
        EXPECT_TRUE(testing_support::Eventually([&] { return ::kill(pid, 0) != 0; }));
        testing_support::GiveOtherThreadsTime();
      }
    }
    // The launch is gone: what is left of the opener (a session of its own) is stopped,
    // and nothing more is told.
    if (c.running) {
      // A negative pid sends SIGKILL to the whole group; a result of 0 shows the group was still
      // alive after the launch was destroyed.
      EXPECT_EQ(::kill(-pid, SIGKILL), 0);
    }
    testing_support::GiveOtherThreadsTime();
    // After the launch is gone the count is final: 1 for told cases, 0 for the rest.
    EXPECT_EQ(told.Texts().size(), c.told ? 1u : 0u);
  }
}

TEST(Launch, ALaunchThatGoesAwayStopsWatchingAtOnceAndTellsNothing) {
  testing_support::TempRoot root;
  const std::string opener = root / "xdg-open";
  std::ofstream(opener) << "#!/bin/sh\necho $$ > '" << (root / "pid") << "'\nsleep 60\nexit 3\n";
  ASSERT_EQ(::chmod(opener.c_str(), 0700), 0);
  platform::CSystemProcessLauncher launcher;
  ToldTexts told;
  pid_t pid = 0;
  {
    // A 60000 ms bound keeps the watch active when the scope ends, so destroying the launch must
    // end it without waiting out the minute.
    ProcessLaunch launch(launcher, opener, 60000);
    launch.SetFailureNotice([&](const std::u16string& text) { told.Add(text); });
    ASSERT_EQ(launch.OpenUrl(u"http://127.0.0.1/forgot_password"), S_OK);
    ASSERT_TRUE(testing_support::Eventually([&] { return (std::ifstream(root / "pid") >> pid) && pid > 0; }));
  }
  // The opener fails (ended by a signal) after the launch went away.
  EXPECT_EQ(::kill(-pid, SIGKILL), 0);
  // 200 ms gives a watcher that was still active time to report; told must stay empty.
  testing_support::GiveOtherThreadsTime(std::chrono::milliseconds(200));
  EXPECT_TRUE(told.Texts().empty());
}

}  // namespace
