// CSettingDialog: the "用户设置" sheet with the security, browse and advanced pages over a
// SettingSheetModel. A page loads the account's values when it is first shown, so pages
// never opened save nothing; OK runs the model's saves and closes when the receive folder
// was taken.
#pragma once

#include <QDialog>

#include "main_program/dialogs/qt_message_prompt.h"
#include "main_program/settings/setting_pages.h"
#include "platform/ui/format_page.h"
#include "platform/ui/launch.h"
#include "platform/ui/prompt.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform::ui {
class BrowseEdit;
class FolderTree;
}  // namespace platform::ui

// A settings page of the main program: loads once, on its first showing.
class CSettingPage : public platform::ui::FormatPage {
  Q_OBJECT

 public:
  explicit CSettingPage(QWidget* parent) : FormatPage("orbeam", parent) {}
  // Reads the account's values into the controls; later calls do nothing.
  void LoadOnce();

 protected:
  virtual void Load() = 0;
  void showEvent(QShowEvent* event) override;
  // Sets the model's changed flag and tells the sheet.
  void Changed(SettingPage& page);

 private:
  bool m_loaded = false;
};

class CSettingSecurityPage final : public CSettingPage {
  Q_OBJECT

 public:
  CSettingSecurityPage(SecuritySettings& model, platform::ui::ILaunch& launch, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  SecuritySettings& m_model;
  QLineEdit* m_displayName;
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
  QCheckBox* m_autoLogin;
};

class CSettingPublicPathPage final : public CSettingPage {
  Q_OBJECT

 public:
  CSettingPublicPathPage(PublicPathSettings& model, const std::u16string& treeRoot, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  void ApplyEnables();
  void FillList();

  PublicPathSettings& m_model;
  QCheckBox* m_shareAll;
  QCheckBox* m_chooseFolders;
  platform::ui::FolderTree* m_tree;
  QListWidget* m_list;
  QPushButton* m_add;
  QPushButton* m_remove;
};

class CSettingMobilePage final : public CSettingPage {
  Q_OBJECT

 public:
  CSettingMobilePage(AdvancedSettings& model, platform::ui::IPrompt& prompt, QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override;

 protected:
  void Load() override;

 private:
  AdvancedSettings& m_model;
  QLineEdit* m_serial;
  platform::ui::BrowseEdit* m_folder;
};

class CSettingDialog final : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  // `treeRoot`: the top of the browse page's folder tree ("/" when empty).
  CSettingDialog(CVantyxDoc& document, platform::ui::IPrompt& prompt, platform::ui::ILaunch& launch,
                 QWidget* parent = nullptr, const std::u16string& treeRoot = {});

  // The page shown first (kinds 0 to 2), set before the sheet opens.
  void SetInitialPage(SETTING_PAGE_KIND kind) { m_initialPage = kind; }
  SettingSheetModel& Model() { return m_model; }
  int exec() override;

 private:
  QtMessagePrompt m_messages;
  SettingSheetModel m_model;
  SETTING_PAGE_KIND m_initialPage = SETTING_PAGE_SECURITY;
};
