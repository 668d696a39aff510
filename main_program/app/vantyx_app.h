// CVantyxApp: the thin Qt application object of the main program. It owns the real seams
// (registry profile, message boxes, launches, installer hand-over), runs AppStartup and
// holds the main frame.
//
// One running copy per user through the kit's SingleInstance: a second start makes the
// first come forward and quits. The window property search, OLE, DDE, the ".VNQ"
// document registration and the restart manager have no counterpart here.
#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "main_program/dialogs/qt_message_prompt.h"
#include "main_program/startup/app_startup.h"
#include "platform/proc/process_launcher.h"
#include "platform/ui/launch.h"
#include "platform/ui/prompt.h"
#include "platform/ui/registry_profile.h"
#include "platform/ui/resources.h"
#include "platform/ui/single_instance.h"

class CMainFrame;

class CVantyxApp : public QObject {
  Q_OBJECT

 public:
  CVantyxApp();
  ~CVantyxApp() override;

  // false ends the process (ExitInstance still runs).
  bool InitInstance();
  int ExitInstance();
  // The shared context menus of the data views, by menu id, all under "编辑".
  void PreLoadState();
  int AppLogin();
  void OnAppAbout();

  const std::u16string& Account() const { return m_startup.Account(); }
  const std::map<UINT, std::vector<platform::ui::MenuItem>>& ContextMenus() const { return m_contextMenus; }
  CMainFrame* MainFrame() const { return m_frame.get(); }

 private:
  platform::ui::RegistryProfile m_profile;
  platform::ui::QtPrompt m_prompt;
  QtMessagePrompt m_messages;
  platform::CSystemProcessLauncher m_launcher;
  platform::ui::ProcessLaunch m_launch;
  CXdgUpdateInstaller m_installer;
  AppStartup m_startup;
  std::unique_ptr<platform::ui::SingleInstance> m_single;
  std::unique_ptr<CMainFrame> m_frame;
  std::map<UINT, std::vector<platform::ui::MenuItem>> m_contextMenus;
};
