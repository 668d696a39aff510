// The settings sheet of both desktop programs without widgets: each page's members (moved
// to and from its controls by the widget), its changed flag and its save. The pages reach
// the account through the program's document (account_document.h), which may be missing:
// then a page fills nothing and its save does nothing. Readers lock with 1, writers with
// 6; no lock is held across a web post or a message box. Neither the password nor the
// serial is traced. What a program does besides (keeping the computer's name or the
// receive folder) is the host's.
//
// Shared folders are kept as canonical paths of existing folders; "/" is the drive root
// that "全路径开放" leaves out. The receive folder is checked before it is stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "account/account_document.h"
#include "account/account_host.h"
#include "platform/base/types.h"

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

class AccountSettingPage {
 public:
  AccountSettingPage(IAccountDocument* document, IAccountHost& host) : m_document(document), m_host(host) {}
  AccountSettingPage(const AccountSettingPage&) = delete;
  AccountSettingPage& operator=(const AccountSettingPage&) = delete;

  bool m_changed = false;

 protected:
  IAccountDocument* m_document;
  IAccountHost& m_host;
};

// "安全设置": the display names, the local access password and automatic login.
class SecuritySettings final : public AccountSettingPage {
 public:
  using AccountSettingPage::AccountSettingPage;
  // Binds the account (the first page shown does), then reads the names and, when both
  // are there, the access password and automatic login. False when the database holds no
  // account.
  bool Load();
  // Only when changed (otherwise 1): posts "/pc/setting" with serial "000000"; "success"
  // stores the four values (S_OK) and tells the host the computer's name. Any other
  // outcome stores nothing and shows "操作失败".
  HRESULT SetAccountInfo();

  std::u16string m_displayName;
  std::u16string m_computerName;
  std::u16string m_accessPassword;
  bool m_autoLogin = false;
};

// "浏览设置": open every path, or the listed folders.
class PublicPathSettings final : public AccountSettingPage {
 public:
  using AccountSettingPage::AccountSettingPage;
  // Reads the open-all bit and the shared folders; reading is no change. A flag that
  // cannot be read fills nothing.
  void Load();
  // Check box "全路径开放" / "选择本机开放目录" clicked (the members hold the new state).
  void OnOpenAllPaths() { m_changed = true; }
  void OnChooseFolders() { m_changed = true; }
  bool ChooseFoldersEnabled() const { return !m_openAll; }
  bool FoldersEnabled() const { return !m_openAll && m_chooseFolders; }
  // ">>" with the tree's selected folder: none, or one that is not an existing folder,
  // shows "未选择要开放的目录". An entry equal to its canonical path keeps the list as it
  // is. True when the list grew.
  bool OnAddPath(const std::optional<std::u16string>& selected);
  // "<<" on a list entry; false without one.
  bool OnRemovePath(int index);
  // Only when changed (otherwise 1): under Lock(kWrite) the open-all bit, every folder
  // disabled, each entry added again (not "/" while open-all is on; entries no longer
  // folders are left out), the document saved; after the unlock
  // kServiceStorageEventSharePathUpdate. A failed add ends it: no save, no event.
  HRESULT SavePublicPaths();

  bool m_openAll = false;
  bool m_chooseFolders = true;
  std::vector<std::u16string> m_folders;
};

// "高级设置": the companion box serial and the receive folder.
class AdvancedSettings final : public AccountSettingPage {
 public:
  using AccountSettingPage::AccountSettingPage;
  // Each value the account has; a missing serial stays empty, a missing or empty download
  // folder shows the shared LAN receive folder the account receives into.
  void Load();
  // Only when changed (otherwise E_FAIL, which the sheet ignores): the serial upper-cased
  // is stored when it has 6 characters or none; then the account's values are read and
  // "/pc/setting" posted with the storage free. The reply changes nothing.
  HRESULT SetAdvancedSettingInfo();
  // Always. A folder text that is not an existing folder shows "请输入正确目录" and
  // stores nothing (E_FAIL). Otherwise the folder's canonical path (when given) becomes
  // the account's download path, the host is told, and kServiceStorageEventDownloadPath
  // is raised. Without a document: S_OK, nothing done.
  HRESULT SaveDownloadPath();

  std::u16string m_serial;
  std::u16string m_downloadFolder;
};

// The sheet's OK: the four saves in order; true when the sheet closes.
class SettingSheetModel {
 public:
  SettingSheetModel(IAccountDocument* document, IAccountHost& host)
      : m_security(document, host), m_paths(document, host), m_advanced(document, host) {}
  bool OnOK();

  SecuritySettings m_security;
  PublicPathSettings m_paths;
  AdvancedSettings m_advanced;
};
