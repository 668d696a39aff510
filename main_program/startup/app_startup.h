// AppStartup: the main program's start-up decisions before any window exists (update
// offer, hand-off to the file transfer program), its login step and the hand-off value
// written at exit. Widget-free; the Qt application object runs it.
#pragma once

#include <functional>
#include <string>

#include "common/vocabulary/account_setting_ids.h"
#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/profile.h"

// The program's own build; only builds above it are offered.
inline constexpr LONG kOrbeamBuildNumber = 130822;
inline constexpr int kOrbeamVersionMajor = 2;
inline constexpr int kOrbeamVersionMinor = 0;
// The installed package's product code written into the update script.
inline constexpr WCHAR kOrbeamProductCode[] = u"{4E9A2C71-3B58-4D0F-9C62-8A17E5D3B940}";
// The file transfer program, started from our own folder.
inline constexpr WCHAR kParcelwingProgram[] = u"Parcelwing";

// Profile sections and values of the start-up.
inline constexpr WCHAR kLoginSection[] = u"Login";
inline constexpr WCHAR kIsStartNew[] = u"IsStartNew";
inline constexpr WCHAR kUpdateSection[] = u"Update";
inline constexpr WCHAR kAutoUpdate[] = u"AutoUpdate";
inline constexpr WCHAR kIsPassWordChange[] = u"IsPassWordChange";

// @login_status: 1 once the user signed in on this PC, 0 after the service host's clean-up.
enum : UINT { ACCOUNT_LOGGED_OUT = 0, ACCOUNT_LOGGED_IN = 1 };

// The decimal build number of the update setting, read as the runtime's long conversion
// does (white space, an optional sign, digits up to the first other character; 0 without
// a digit), locale-free and saturating at 32 bits.
LONG ParseBuildNumber(std::u16string_view text);

class AppStartup {
 public:
  // The login dialog: true on OK, with the account entered.
  using LoginDialog = std::function<bool(std::u16string* account)>;

  AppStartup(platform::desktop::IProfile& profile, IMessagePrompt& prompt, platform::desktop::ILaunch& launch,
             IUpdateInstaller& installer)
      : m_profile(profile), m_prompt(prompt), m_launch(launch), m_installer(installer) {}

  // The steps after the single-instance test, from the moment the profile is the
  // program's own: the update offer and the hand-off. TRUE when the program runs on.
  BOOL InitInstance();
  // Writes "IsStartNew" = "Y", but only once InitInstance reached the profile: a second
  // copy that quit at the single-instance test leaves the value alone.
  void ExitInstance();

  // 1 to go on starting; 0 when an update was handed over and the program must quit.
  int CheckForUpdate();
  // Writes "VantyxSetup.bat" into `folder` and hands the installer over. TRUE when the
  // hand-over started.
  BOOL StartUpdateScript(const std::u16string& folder, const std::u16string& installerPath);
  // 1 with Account() set when an account is logged in, 0 otherwise.
  int AppLogin(const LoginDialog& dialog);

  const std::u16string& Account() const { return m_strAccount; }
  // The program-wide auto-login value: the login dialog's check box sets it.
  UINT& AutoLogin() { return m_autoLogin; }

 private:
  int AppLoginSteps(const LoginDialog& dialog);

  platform::desktop::IProfile& m_profile;
  IMessagePrompt& m_prompt;
  platform::desktop::ILaunch& m_launch;
  IUpdateInstaller& m_installer;
  std::u16string m_strAccount;
  UINT m_autoLogin = 0;
  bool m_profileReady = false;
};
