// The file transfer program's settings sheet: security, browse and advanced pages over a
// FerrimontSettingSheet. A page loads when it is first shown (the security page, shown
// first, binds the account), so pages never opened save nothing. OK starts disabled and is
// enabled by a page's first change; showing the browse page is one. OK runs the saves and
// closes when the receive folder was taken.
//
// The frame's settings command:
//   if (ShowSettingSheet(frame, state, document, prompt, launch)) lanPart.SetInfoChanged();
#pragma once

#include <span>
#include <string>

#include "platform/ui/launch.h"
#include "platform/ui/prompt.h"
#include "transfer_program/shell/setting_pages.h"
#include "transfer_program/shell/ui/ferrimont_format_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform::ui {
class BrowseEdit;
class FolderTree;
}  // namespace platform::ui

// Runs the sheet modally over the bound account of `document` (may be null); true when OK
// closed it.
bool ShowSettingSheet(QWidget* parent, AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                      platform::ui::ILaunch& launch);

// The pages' message boxes through the kit's prompt, captioned with the program's name.
class SettingMessagePrompt final : public IAccountPrompt {
 public:
  SettingMessagePrompt(platform::ui::IPrompt& prompt, QWidget* parent) : m_prompt(prompt), m_parent(parent) {}
  void ShowMessage(const std::u16string& text, UINT icon) override;

 private:
  platform::ui::IPrompt& m_prompt;
  QWidget* m_parent;
};

// A page of the sheet: loads once, on its first showing.
class CFerrimontSettingPage : public CFerrimontFormatPage {
  Q_OBJECT

 public:
  explicit CFerrimontSettingPage(QWidget* parent) : CFerrimontFormatPage(parent) {}
  void LoadOnce();

 protected:
  virtual void Load() = 0;
  void showEvent(QShowEvent* event) override;
  // Sets the model's changed flag and tells the sheet.
  void Changed(FerrimontSettingPage& page);

 private:
  bool m_loaded = false;
};

// "安全设置".
class CDlgSettingSecurity final : public CFerrimontSettingPage {
  Q_OBJECT

 public:
  CDlgSettingSecurity(FerrimontSecuritySettings& model, platform::ui::ILaunch& launch, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  FerrimontSecuritySettings& m_model;
  QCheckBox* m_autoLogin;
  QLabel* m_link;
  QLineEdit* m_displayName;
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
};

// "浏览设置".
class CSettingPublicPathDialog final : public CFerrimontSettingPage {
  Q_OBJECT

 public:
  CSettingPublicPathDialog(FerrimontPublicPathSettings& model, const std::u16string& treeRoot, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  void ApplyEnables();
  void FillList();

  FerrimontPublicPathSettings& m_model;
  QCheckBox* m_chooseFolders;
  QCheckBox* m_openAll;
  platform::ui::FolderTree* m_tree;
  QPushButton* m_add;
  QPushButton* m_remove;
  QListWidget* m_list;
};

// "高级设置".
class CDlgSettingMobile final : public CFerrimontSettingPage {
  Q_OBJECT

 public:
  CDlgSettingMobile(FerrimontAdvancedSettings& model, platform::ui::IPrompt& prompt, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  FerrimontAdvancedSettings& m_model;
  QLineEdit* m_serial;
  platform::ui::BrowseEdit* m_folder;
  bool m_filling = false;
};

class CSettingDialog final : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  // `treeRoot`: the top of the browse page's folder tree ("/" when empty).
  CSettingDialog(AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                 platform::ui::ILaunch& launch, QWidget* parent = nullptr, const std::u16string& treeRoot = {});

  FerrimontSettingSheet& Model() { return m_model; }
  int exec() override;

 private:
  SettingMessagePrompt m_messages;
  FerrimontSettingSheet m_model;
};
