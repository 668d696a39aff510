// CAppCommands: the application menu's commands that the application and its document
// answer, the last stop of the frame's command route: new (57600) and open (57601) of the
// application, close (57602), save (57603) and save as (57604) of the document, about
// (57664) and exit (57665). Print (57607) belongs to the program's main view, which is never
// the active view once the data views fill the window; nothing here answers it, so it stays
// greyed.
//
// The document keeps no content of its own (its records live in the storage library), so its
// file holds none: save writes an empty file and open reads nothing from the file it opens;
// both name the document after the file. New starts the document again: the login, then the
// binding, under the program's own name. The one window closes on close and on exit, which
// ends the program.
#pragma once

#include <functional>
#include <string>

#include "main_program/doc/vantyx_doc.h"
#include "platform/ui/command_registry.h"
#include "platform/ui/prompt.h"

class CMainFrame;

enum : UINT {
  ID_FILE_NEW = 57600,
  ID_FILE_OPEN = 57601,
  ID_FILE_CLOSE = 57602,
  ID_FILE_SAVE = 57603,
  ID_FILE_SAVE_AS = 57604,
  ID_APP_ABOUT = 57664,
  ID_APP_EXIT = 57665,
};

class CAppCommands {
 public:
  // All outlive this object. `login` is the document's login step (the application's
  // AppLogin); `about` shows the about box.
  CAppCommands(CMainFrame& frame, CVantyxDoc& document, platform::ui::IPrompt& prompt, CVantyxDoc::LoginStep login,
               std::function<void()> about);
  CAppCommands(const CAppCommands&) = delete;
  CAppCommands& operator=(const CAppCommands&) = delete;

  platform::ui::CommandMap& Map() { return m_map; }
  // The window's caption: the document's title (the program's name, or the file's name once
  // it has one), a dash and the account.
  void ShowTitle();
  // The document's file; empty until it was saved or opened.
  const std::u16string& PathName() const { return m_pathName; }

 private:
  void OnFileNew();
  void OnFileOpen();
  void OnFileSave();
  void OnFileSaveAs();
  void SaveTo(const std::u16string& path);
  void Fail(const std::u16string& text);

  CMainFrame& m_frame;
  CVantyxDoc& m_document;
  platform::ui::IPrompt& m_prompt;
  CVantyxDoc::LoginStep m_login;
  std::function<void()> m_about;
  platform::ui::CommandMap m_map;
  std::u16string m_pathName;
};
