// The file transfer program's settings sheet without widgets: each page's members (moved to
// and from its controls by the widget), its changed flag and its save. The pages reach the
// bound account through the document, which may be missing: then a page fills nothing and
// its save does nothing. Readers lock with 1, writers with 6; no lock is held across a web
// post or a message box. Neither the password nor the serial is traced.
//
// Shared folders are kept as canonical paths of existing folders; "/" is the drive root
// that "全路径开放" leaves out. The receive folder is checked before it is stored.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/account/server_message.h"
#include "platform/base/types.h"

class AppState;
class CFerrimontDoc;

enum : UINT {
  IDS_SETTING_SHEET_CAPTION = 393,
  IDS_SETTING_NO_FOLDER = 395,
  IDS_SETTING_LINK_ENABLED = 497,
  IDS_SETTING_FAILED = 535,
};

class FerrimontSettingPage {
 public:
  FerrimontSettingPage(CFerrimontDoc* document, AppState& state, IAccountPrompt& prompt)
      : m_document(document), m_state(state), m_prompt(prompt) {}
  FerrimontSettingPage(const FerrimontSettingPage&) = delete;
  FerrimontSettingPage& operator=(const FerrimontSettingPage&) = delete;

  bool m_changed = false;

 protected:
  CFerrimontDoc* m_document;
  AppState& m_state;
  IAccountPrompt& m_prompt;
};

// "安全设置": the display names, the local access password and automatic login.
class FerrimontSecuritySettings final : public FerrimontSettingPage {
 public:
  using FerrimontSettingPage::FerrimontSettingPage;
  // Binds the default account when the document has none yet, then reads the names and,
  // when both are there, the access password and automatic login. False when the
  // database holds no account.
  bool Load();
  // Only when changed (otherwise 1): posts "/pc/setting" with serial "000000"; "success"
  // stores the four values and the program's ComputerDisplayName (S_OK). Any other
  // outcome stores nothing and shows "操作失败".
  HRESULT SetAccountInfo();

  std::u16string m_displayName;
  std::u16string m_computerName;
  std::u16string m_accessPassword;
  bool m_autoLogin = false;
};

// "浏览设置": open every path, or the listed folders.
class FerrimontPublicPathSettings final : public FerrimontSettingPage {
 public:
  using FerrimontSettingPage::FerrimontSettingPage;
  // Reads the open-all bit and the shared folders, then runs OnOpenAllPaths, which marks
  // the page changed. A flag that cannot be read fills nothing and changes nothing.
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
  // Only when changed (otherwise 1): under Lock(6) the open-all bit, every folder
  // disabled, each entry added again (not "/" while open-all is on; entries no longer
  // folders are left out), the document saved; after the unlock
  // "ServiceStorageEventSharePathUpdate". A failed add ends it: no save, no event.
  HRESULT SavePublicPaths();

  bool m_openAll = false;
  bool m_chooseFolders = true;
  std::vector<std::u16string> m_folders;
};

// "高级设置": the companion box serial and the receive folder.
class FerrimontAdvancedSettings final : public FerrimontSettingPage {
 public:
  using FerrimontSettingPage::FerrimontSettingPage;
  // Both values, or neither.
  void Load();
  // Only when changed (otherwise 1): the serial upper-cased is stored when it has 6
  // characters or none; then the account's values are read and "/pc/setting" posted with
  // the storage free. The reply changes nothing.
  HRESULT SetAdvancedSettingInfo();
  // Always. A folder text that is not an existing folder shows "请输入正确目录" and
  // stores nothing (E_FAIL). Otherwise the folder's canonical path (when given) becomes
  // the account's download path and the program's ReceiveFolder, and
  // "ServiceStorageEventDownloadPath" is raised. Without a document: S_OK, nothing done.
  HRESULT SaveDownloadPath();

  std::u16string m_serial;
  std::u16string m_downloadFolder;
};

// The sheet's OK: the four saves in order; true when the sheet closes.
class FerrimontSettingSheet {
 public:
  FerrimontSettingSheet(CFerrimontDoc* document, AppState& state, IAccountPrompt& prompt)
      : m_security(document, state, prompt), m_paths(document, state, prompt), m_advanced(document, state, prompt) {}
  bool OnOK();

  FerrimontSecuritySettings m_security;
  FerrimontPublicPathSettings m_paths;
  FerrimontAdvancedSettings m_advanced;
};

// The program's string table ("parcelwing").
std::u16string LoadSettingString(UINT id);
