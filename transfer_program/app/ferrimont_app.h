// CFerrimontApp: the thin Qt application object of the file transfer program. It owns
// the program's state and the real seams (the profile under the program's own key,
// message boxes, launches, the per-user instance lock, the firewall trace, the process
// table), runs ParcelwingStartup and holds the document and the main frame.
//
// The rich-edit library, OLE and the document template have no counterpart here.
#pragma once

#include <QObject>
#include <QWidget>
#include <memory>
#include <vector>

#include "account/ui/storage_wait_cursor.h"
#include "platform/desktop/launch.h"
#include "platform/desktop/registry_profile.h"
#include "platform/proc/instance_lock.h"
#include "platform/proc/process_launcher.h"
#include "platform/proc/process_table.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "transfer_program/shell/app_state.h"
#include "transfer_program/shell/ferrimont_doc.h"
#include "transfer_program/shell/firewall.h"
#include "transfer_program/shell/parcelwing_startup.h"

// The profile key of the program: "Software\Local AppWizard-Generated Applications\<title>".
std::u16string ParcelwingProfileRoot();

class CFerrimontApp final : public QObject, public IStartupHost {
  Q_OBJECT

 public:
  CFerrimontApp();
  ~CFerrimontApp() override;

  // false ends the process (ExitInstance still runs).
  bool InitInstance();
  int ExitInstance();
  // The view's context menu 119 under the name of string 306, "Edit".
  void PreLoadState();
  void OnAppAbout();

  AppState& State() { return m_state; }
  const std::vector<platform::ui::MenuItem>& EditMenu() const { return m_editMenu; }
  QWidget* MainFrame() const { return m_frame.get(); }

  int RunLoginDialog() override;
  void GetScreenSize(int* width, int* height) override;
  bool CreateMainFrame() override;
  void PlaceMainFrame(const SideBarRect& rect) override;

 private:
  AppState m_state;
  platform::desktop::RegistryProfile m_profile;
  platform::ui::QtPrompt m_prompt;
  platform::CSystemProcessLauncher m_launcher;
  platform::desktop::ProcessLaunch m_launch;
  platform::InstanceLock m_instance;
  CTraceFirewall m_firewall;
  platform::CSystemProcessTable m_processes;
  ParcelwingStartup m_startup;
  CStorageWaitCursor m_waitCursor;  // before the document, which tells it its waits
  CFerrimontDoc m_document{&m_waitCursor};
  std::unique_ptr<QWidget> m_frame;
  std::vector<platform::ui::MenuItem> m_editMenu;
};
