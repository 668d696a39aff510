// ISideBarSystem over the account storages, the user's own registry hive and the process
// launcher.
#pragma once

#include <string>

#include "platform/proc/process_launcher.h"
#include "transfer_program/shell/side_bar_frame_controller.h"

// Section "Login" of the desktop programs' profile (platform::desktop::kProfileRoot); "IsStartNew"
// lives there.
inline constexpr char16_t kStartNewSection[] = u"Login";
inline constexpr char16_t kStartNewValue[] = u"IsStartNew";
inline constexpr char16_t kMainProgram[] = u"Orbeam";

// Every account storage of the database, in the manager's order: Lock(kFlush), @login_status 0,
// saved, Unlock(kFlush). A failing step ends the walk with its result.
HRESULT ResetLoginStatus();

// "IsStartNew" of the current user's Login section, which is made when missing. Other users' hives
// are the service host's to change.
void WriteStartNewFlag(const std::u16string& value);

class SideBarSystem final : public ISideBarSystem {
 public:
  // `launcher` outlives the object.
  explicit SideBarSystem(platform::IProcessLauncher& launcher) : m_launcher(launcher) {}
  HRESULT ResetLoginStatus() override { return ::ResetLoginStatus(); }
  void WriteStartNewFlag(const std::u16string& value) override { ::WriteStartNewFlag(value); }
  // By absolute path from our own folder, argv the path alone, not waited for.
  HRESULT StartMainProgram() override;

 private:
  platform::IProcessLauncher& m_launcher;
};
