// The settings sheet's pages without widgets: each page's members (moved to and from its
// controls by the widget), its changed flag and its save operation. The pages reach the
// account storage through the document; readers lock with 1, writers with 6, and no lock
// is held across a web post or a message box. Every post goes through PostAccountForm.
//
// Shared folders are kept as canonical paths of existing folders; "/" is the drive root
// that "share everything" leaves out. The receive folder is checked before it is stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main_program/startup/startup_seams.h"
#include "platform/base/types.h"

class CVantyxDoc;

enum : UINT {
  IDS_SETTINGS_CAPTION = 393,
  IDS_NO_FOLDER_SELECTED = 395,
  IDS_OPERATION_FAILED = 535,
};

// Page kinds of the sheet; the sheet shows the first three.
enum SETTING_PAGE_KIND : int {
  SETTING_PAGE_SECURITY = 0,
  SETTING_PAGE_BROWSE = 1,
  SETTING_PAGE_ADVANCED = 2,
  SETTING_PAGE_SYNCHRONIZE = 3,
  SETTING_PAGE_STATUS = 4,
};

class SettingPage {
 public:
  SettingPage(CVantyxDoc& document, IMessagePrompt& prompt) : m_document(document), m_prompt(prompt) {}
  SettingPage(const SettingPage&) = delete;
  SettingPage& operator=(const SettingPage&) = delete;

  bool m_changed = false;

 protected:
  CVantyxDoc& m_document;
  IMessagePrompt& m_prompt;
};

// "安全设置": the names, the local access password and auto-login.
class SecuritySettings final : public SettingPage {
 public:
  using SettingPage::SettingPage;
  // Reads the account's values.
  void Load();
  // Only when changed (otherwise 1): posts the account form and, when the web service
  // accepted it, stores the four values; a refusal or no answer shows "操作失败" and
  // stores nothing. S_OK when stored.
  HRESULT SetAccountInfo();

  std::u16string m_displayName;
  std::u16string m_computerName;
  std::u16string m_accessPassword;
  bool m_autoLogin = false;
};

// "浏览设置": share everything, or the listed folders.
class PublicPathSettings final : public SettingPage {
 public:
  using SettingPage::SettingPage;
  // Reads the flag and the enabled folders, then applies the share-everything rule, which
  // marks the page changed.
  void Load();
  // Check box "全路径开放" / "选择本机开放目录" clicked (the members hold the new state).
  void OnShareAllClicked();
  void OnChooseFoldersClicked();
  bool ChooseFoldersEnabled() const { return !m_shareAll; }
  bool FoldersEnabled() const { return !m_shareAll && m_chooseFolders; }
  // ">>" with the tree's selected folder (nothing when none is selected: a message). A
  // folder that does not exist is refused with the same message; an entry equal to the
  // canonical path already listed is kept once. True when the list grew.
  bool AddFolder(const std::optional<std::u16string>& selected);
  // "<<" on a list entry; false without one.
  bool RemoveFolder(int index);
  // Only when changed: stores the flag and the listed folders (all disabled, then each
  // added again; entries that are no longer folders are left out), then raises
  // "ServiceStorageEventSharePathUpdate". A failed add ends it.
  HRESULT SavePublicPaths();

  bool m_shareAll = false;
  bool m_chooseFolders = true;
  std::vector<std::u16string> m_folders;
};

// "高级设置": the box serial and the receive folder.
class AdvancedSettings final : public SettingPage {
 public:
  using SettingPage::SettingPage;
  void Load();
  // Only when changed (otherwise E_FAIL): the serial upper-cased is stored when it has 6
  // characters or none, then the advanced form is posted without holding the storage.
  HRESULT SetAdvancedSettingInfo();
  // Always: a folder text that is not an existing folder shows "请输入正确目录" and stores
  // nothing (E_FAIL); else the folder (when given) is stored and
  // "ServiceStorageEventDownloadPath" raised.
  HRESULT SaveDownloadPath();

  std::u16string m_serial;
  std::u16string m_downloadFolder;
};

// "同步设置": not in the sheet; its buttons switch the computer's synchronisation.
class SynchronizeSettings final : public SettingPage {
 public:
  struct Schedule {
    UINT stringId;
    int minutes;
  };
  static const std::vector<Schedule>& Schedules();

  using SettingPage::SettingPage;
  void Load();
  void UpdateSyncButtons();
  // Posts enable (state 1) or disable (state 2); on success flips the state and stores it.
  void ToggleComputerSync();

  std::u16string m_downloadFolder;
  bool m_logContact = false;
  bool m_logSms = false;
  bool m_logCall = false;
  int m_state = 1;  // 2: synchronising to this computer
  int m_interval = 0;
  int m_schedule = 0;  // the entry of m_interval
  bool m_allowEnabled = true;
  bool m_stopEnabled = false;
};

// Unlinks the phone with that device identifier: "解除关联手机成功！" or "...失败！".
HRESULT UnlinkPhone(CVantyxDoc& document, IMessagePrompt& prompt, const std::u16string& deviceId);

// The sheet's OK: the four saves in order; true when the sheet closes.
class SettingSheetModel {
 public:
  SettingSheetModel(CVantyxDoc& document, IMessagePrompt& prompt)
      : m_security(document, prompt), m_paths(document, prompt), m_advanced(document, prompt) {}
  bool OnOK();

  SecuritySettings m_security;
  PublicPathSettings m_paths;
  AdvancedSettings m_advanced;
};
