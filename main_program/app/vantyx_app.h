// CVantyxApp: the thin Qt application object of the main program. It owns the real seams
// (registry profile, message boxes, launches, installer hand-over) unless it is given
// others, runs AppStartup and holds the document, its sink and the main frame, as the
// document template would: the document first, the frame over it, then the document's
// start (which logs in), then the views.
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

#include "main_program/startup/app_startup.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/desktop/launch.h"
#include "platform/ui/prompt.h"
#include "platform/ui/resources.h"
#include "platform/ui/single_instance.h"

class CAppCommands;
class CMainFrame;
class CMainFrameDocSink;
class CVantyxDoc;

// What the application runs on; all of them outlive it.
struct OrbeamSeams {
  platform::desktop::IProfile& profile;
  platform::ui::IPrompt& prompt;
  platform::desktop::ILaunch& launch;
  IUpdateInstaller& installer;
};

class CVantyxApp : public QObject {
  Q_OBJECT

 public:
  // The real seams of the desktop.
  CVantyxApp();
  explicit CVantyxApp(const OrbeamSeams& seams);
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
  CVantyxDoc* Document() const { return m_document.get(); }

 private:
  struct DesktopSeams;
  CVantyxApp(std::unique_ptr<DesktopSeams> desktop, const OrbeamSeams* seams);
  // The document template's work: document, frame, the document's start, the views.
  bool OpenDocument();
  void OnSettings();

  std::unique_ptr<DesktopSeams> m_desktop;
  platform::desktop::IProfile& m_profile;
  platform::ui::IPrompt& m_prompt;
  QtMessagePrompt m_messages;
  platform::desktop::ILaunch& m_launch;
  AppStartup m_startup;
  std::unique_ptr<platform::ui::SingleInstance> m_single;
  // Destroyed in reverse: the frame (and its views) before the application menu's
  // commands it routes to and the document, the document (and its event handlers) before
  // the sink they report to.
  std::unique_ptr<CMainFrameDocSink> m_docSink;
  std::unique_ptr<CVantyxDoc> m_document;
  std::unique_ptr<CAppCommands> m_appCommands;
  std::unique_ptr<CMainFrame> m_frame;
  std::map<UINT, std::vector<platform::ui::MenuItem>> m_contextMenus;
};
