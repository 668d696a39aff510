// The settings sheet of both desktop programs: the security, browse and advanced pages over
// a SettingSheetModel. A page loads when it is first shown (the security page, shown
// first, binds the account), so pages never opened save nothing. OK starts disabled and is
// enabled by a page's first change; showing a page changes nothing. OK runs the model's
// saves and closes when the receive folder was taken.
//
// A program's sheet derives from AccountSettingSheet with its layout, owns the model (and
// what the model reaches: the document's port and the host) and adds the pages once those
// exist:
//   CSettingDialog(...) : AccountSettingSheet(kLayout, parent), ..., m_model(&m_document, m_host) {
//     AddPages(m_model, prompt, launch, treeRoot);
//   }
#pragma once

#include <array>
#include <span>
#include <string>

#include "account/setting_pages.h"
#include "platform/desktop/launch.h"
#include "platform/ui/format_page.h"
#include "platform/ui/icons.h"
#include "platform/ui/link_label.h"
#include "platform/ui/prompt.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace platform::ui {
class BrowseEdit;
class FolderTree;
}  // namespace platform::ui

// A program's control ids of the three pages, its string table (captions, formats, the
// links' switch 497) and whose page icons the sheet shows.
struct SettingSheetLayout {
  const char* stringTable;
  platform::ui::Program program;
  int pageTitle;  // format 0 on every page
  // Security: the sections "账号信息", "本机访问", "登录设置" (format 1).
  std::array<int, 3> securitySections;
  int displayName;
  int computerName;
  int accessPassword;
  int autoLogin;
  int changePassword;  // link
  // Browse: the sections "开放方式", "开放路径" (format 1).
  std::array<int, 2> browseSections;
  int openAll;
  int chooseFolders;
  int folderTree;
  int folderList;
  int addFolder;
  int removeFolder;
  // Advanced: the sections "开机盒子", "接收目录" (format 1).
  std::array<int, 2> advancedSections;
  int serial;
  int receiveFolder;
};

// A page of the sheet: loads once, on its first showing.
class AccountSettingPageWidget : public platform::ui::FormatPage {
  Q_OBJECT

 public:
  explicit AccountSettingPageWidget(const SettingSheetLayout& layout, QWidget* parent)
      : FormatPage(layout.stringTable, parent) {}
  void LoadOnce();

 protected:
  virtual void Load() = 0;
  void showEvent(QShowEvent* event) override;
  // Sets the model's changed flag and tells the sheet.
  void Changed(AccountSettingPage& page);

 private:
  bool m_loaded = false;
};

// "安全设置".
class AccountSecurityPage final : public AccountSettingPageWidget {
  Q_OBJECT

 public:
  AccountSecurityPage(const SettingSheetLayout& layout, SecuritySettings& model, platform::desktop::ILaunch& launch,
                      QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override { return m_formatCtrls; }

 protected:
  void Load() override;

 private:
  SecuritySettings& m_model;
  std::array<platform::ui::FormatCtrl, 4> m_formatCtrls;
  QLineEdit* m_displayName;
  QLineEdit* m_computerName;
  QLineEdit* m_accessPassword;
  QCheckBox* m_autoLogin;
  platform::ui::LinkLabel* m_link;
};

// "浏览设置".
class AccountPublicPathPage final : public AccountSettingPageWidget {
  Q_OBJECT

 public:
  AccountPublicPathPage(const SettingSheetLayout& layout, PublicPathSettings& model, const std::u16string& treeRoot,
                        QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override { return m_formatCtrls; }

 protected:
  void Load() override;

 private:
  void ApplyEnables();
  void FillList();

  PublicPathSettings& m_model;
  std::array<platform::ui::FormatCtrl, 3> m_formatCtrls;
  QCheckBox* m_openAll;
  QCheckBox* m_chooseFolders;
  platform::ui::FolderTree* m_tree;
  QListWidget* m_list;
  QPushButton* m_add;
  QPushButton* m_remove;
};

// "高级设置".
class AccountMobilePage final : public AccountSettingPageWidget {
  Q_OBJECT

 public:
  AccountMobilePage(const SettingSheetLayout& layout, AdvancedSettings& model, platform::ui::IPrompt& prompt,
                    QWidget* parent);
  std::span<const platform::ui::FormatCtrl> GetFormatCtrls() const override { return m_formatCtrls; }

 protected:
  void Load() override;

 private:
  AdvancedSettings& m_model;
  std::array<platform::ui::FormatCtrl, 3> m_formatCtrls;
  QLineEdit* m_serial;
  platform::ui::BrowseEdit* m_folder;
  bool m_filling = false;
};

class AccountSettingSheet : public platform::ui::PropertySheet {
  Q_OBJECT

 public:
  // `layout` must outlive the sheet.
  AccountSettingSheet(const SettingSheetLayout& layout, QWidget* parent);

  // The page shown first (kinds 0 to 2), set before the sheet opens.
  void SetInitialPage(SETTING_PAGE_KIND kind) { m_initialPage = kind; }
  SettingSheetModel& Model() { return *m_model; }
  // Shows the initial page, centred on the screen.
  int exec() override;

 protected:
  // The three pages over `model`, in the sheet's order; OK runs the model's saves.
  // `treeRoot`: the top of the browse page's folder tree ("/" when empty).
  void AddPages(SettingSheetModel& model, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                const std::u16string& treeRoot);

 private:
  const SettingSheetLayout& m_layout;
  SettingSheetModel* m_model = nullptr;
  SETTING_PAGE_KIND m_initialPage = SETTING_PAGE_SECURITY;
};
