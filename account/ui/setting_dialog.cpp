/*
 * Builds the settings sheet's three pages, each bound to one part of the SettingSheetModel given
 * to AddPages. A page reads its model and fills its controls only the first time it is shown,
 * through LoadOnce in showEvent, so a page never opened is never loaded. User edits write straight
 * into the model and notify the sheet; the security and advanced pages also mark their part
 * changed through Changed. Each page lists its title and section headings in m_formatCtrls, the
 * title with 0 and the sections with 1. The sheet's OK calls the model's OnOK.
 */
#include "account/ui/setting_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "account/ui/controls.h"
#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/res/string_table.h"
#include "platform/ui/folder_browse.h"

using account_ui::Control;
using account_ui::Heading;
using account_ui::Label;
using platform::ui::FormatCtrl;

namespace {

std::u16string Text(const QLineEdit* edit) { return edit->text().toStdU16String(); }

// FormatCtrl takes DWORD ids, while the layout's ids are int.
DWORD Id(int id) { return static_cast<DWORD>(id); }

// Page `index`'s icon, 32 pixels whatever sizes the theme or the style draws: the
// theme's, or the style's own.
QIcon PageIcon(platform::ui::Program program, QStyle* style, int index, QStyle::StandardPixmap which) {
  // PictureIconOr falls back to the style's standard icon. QIcon::pixmap can return a pixmap
  // smaller than asked, never larger, so scaled() brings it up to 32 while keeping its shape. For
  // example, 16×16 becomes 32×32, and 32×24 stays 32×24.
  const QPixmap pixmap =
      platform::ui::PictureIconOr(program, platform::ui::kStripSettingPages, index, style->standardIcon(which))
          .pixmap(32, 32);
  return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// m_loaded makes Load run once per page however often the page is shown. A second run would call
// the model's Load again and refill the controls over the user's edits.
void AccountSettingPageWidget::LoadOnce() {
  if (m_loaded) return;
  m_loaded = true;
  Load();
}

// Loading happens before the base showEvent, so the page appears already filled.
void AccountSettingPageWidget::showEvent(QShowEvent* event) {
  LoadOnce();
  FormatPage::showEvent(event);
}

// Marks the given part of the model changed, then tells the sheet so it can react to the change.
void AccountSettingPageWidget::Changed(AccountSettingPage& page) {
  page.m_changed = true;
  NotifyChanged();
}

// Security page.

AccountSecurityPage::AccountSecurityPage(const SettingSheetLayout& layout, SecuritySettings& model,
                                         platform::desktop::ILaunch& launch, QWidget* parent)
    : AccountSettingPageWidget(layout, parent),
      m_model(model),
      m_formatCtrls{FormatCtrl{0, Id(layout.pageTitle)}, FormatCtrl{1, Id(layout.securitySections[0])},
                    FormatCtrl{1, Id(layout.securitySections[1])}, FormatCtrl{1, Id(layout.securitySections[2])}},
      m_displayName(Control<QLineEdit>(this, layout.displayName)),
      m_computerName(Control<QLineEdit>(this, layout.computerName)),
      m_accessPassword(Control<QLineEdit>(this, layout.accessPassword)),
      m_autoLogin(Control<QCheckBox>(this, layout.autoLogin, QStringLiteral("自动登录"))),
      m_link(Control<platform::ui::LinkLabel>(this, layout.changePassword)) {
  // The link's own target is only a marker. The activation slot ignores it and opens the /setting
  // web page through launch, which is captured by reference and so must outlive the page.
  m_link->SetLink(QStringLiteral("setting"), QStringLiteral("修改密码"));
  m_accessPassword->setEchoMode(QLineEdit::Password);
  m_link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_link->setEnabled(account_ui::WebLinksEnabled(layout.stringTable));
  connect(m_link, &QLabel::linkActivated, this, [&launch] {
    launch.OpenUrl(platform::Utf8ToUtf16(WebPageUrl("/setting")));
  });

  auto* grid = platform::ui::Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Heading(this, layout.pageTitle, QStringLiteral("安全设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, layout.securitySections[0], QStringLiteral("账号信息")), 1, 0, 1, 3);
  grid->addWidget(Label(this, QStringLiteral("用户显示名称")), 2, 0);
  grid->addWidget(m_displayName, 2, 1);
  grid->addWidget(Label(this, QStringLiteral("电脑显示名称")), 3, 0);
  grid->addWidget(m_computerName, 3, 1);
  grid->addWidget(Heading(this, layout.securitySections[1], QStringLiteral("本机访问")), 4, 0, 1, 3);
  grid->addWidget(Label(this, QStringLiteral("本机访问密码")), 5, 0);
  grid->addWidget(m_accessPassword, 5, 1);
  grid->addWidget(m_link, 5, 2);
  grid->addWidget(Heading(this, layout.securitySections[2], QStringLiteral("登录设置")), 6, 0, 1, 3);
  grid->addWidget(m_autoLogin, 7, 0, 1, 3);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);

  // One slot serves all three edits and copies all three into the model, whichever was typed in.
  for (QLineEdit* edit : {m_displayName, m_computerName, m_accessPassword}) {
    connect(edit, &QLineEdit::textEdited, this, [this] {
      m_model.m_displayName = Text(m_displayName);
      m_model.m_computerName = Text(m_computerName);
      m_model.m_accessPassword = Text(m_accessPassword);
      Changed(m_model);
    });
  }
  // clicked comes only from the user, not from setChecked in Load.
  connect(m_autoLogin, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_autoLogin = checked;
    Changed(m_model);
  });
}

// setText and setChecked emit neither textEdited nor clicked, so filling the controls here does
// not mark the model changed.
void AccountSecurityPage::Load() {
  m_model.Load();
  m_displayName->setText(QString::fromStdU16String(m_model.m_displayName));
  m_computerName->setText(QString::fromStdU16String(m_model.m_computerName));
  m_accessPassword->setText(QString::fromStdU16String(m_model.m_accessPassword));
  m_autoLogin->setChecked(m_model.m_autoLogin);
}

// Browse page.

AccountPublicPathPage::AccountPublicPathPage(const SettingSheetLayout& layout, PublicPathSettings& model,
                                             const std::u16string& treeRoot, QWidget* parent)
    : AccountSettingPageWidget(layout, parent),
      m_model(model),
      m_formatCtrls{FormatCtrl{0, Id(layout.pageTitle)}, FormatCtrl{1, Id(layout.browseSections[0])},
                    FormatCtrl{1, Id(layout.browseSections[1])}},
      m_openAll(Control<QCheckBox>(this, layout.openAll, QStringLiteral("全路径开放"))),
      m_chooseFolders(Control<QCheckBox>(this, layout.chooseFolders, QStringLiteral("选择本机开放目录"))),
      m_tree(Control<platform::ui::FolderTree>(this, layout.folderTree, treeRoot)),
      m_list(Control<QListWidget>(this, layout.folderList)),
      m_add(Control<QPushButton>(this, layout.addFolder, QStringLiteral(">>"))),
      m_remove(Control<QPushButton>(this, layout.removeFolder, QStringLiteral("<<"))) {
  // The buttons' column is released into the grid below, which then owns it.
  auto buttons = std::make_unique<QVBoxLayout>();
  // A path wider than the list shows its start and its last folders, the middle left out,
  // and the whole path on hover.
  m_list->setTextElideMode(Qt::ElideMiddle);
  m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  auto* grid = platform::ui::Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Heading(this, layout.pageTitle, QStringLiteral("浏览设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, layout.browseSections[0], QStringLiteral("开放方式")), 1, 0, 1, 3);
  grid->addWidget(m_openAll, 2, 0, 1, 3);
  grid->addWidget(m_chooseFolders, 3, 0, 1, 3);
  grid->addWidget(Heading(this, layout.browseSections[1], QStringLiteral("开放路径")), 4, 0, 1, 3);
  grid->addWidget(m_tree, 5, 0);
  grid->addLayout(buttons.release(), 5, 1);  // a layout owns the layouts added to it
  grid->addWidget(m_list, 5, 2);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);

  // The model's handler runs after the flag is set and before ApplyEnables, so the enables reflect
  // the model as that handler leaves it.
  connect(m_openAll, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_openAll = checked;
    m_model.OnOpenAllPaths();
    ApplyEnables();
    NotifyChanged();
  });
  connect(m_chooseFolders, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_chooseFolders = checked;
    m_model.OnChooseFolders();
    ApplyEnables();
    NotifyChanged();
  });
  connect(m_add, &QPushButton::clicked, this, [this] {
    // When OnAddPath returns false, the list is not refilled and the sheet is not told.
    if (!m_model.OnAddPath(m_tree->SelectedPath())) return;
    FillList();
    NotifyChanged();
  });
  connect(m_remove, &QPushButton::clicked, this, [this] {
    // currentRow() is -1 when no row is current; it is passed to OnRemovePath as it is.
    if (!m_model.OnRemovePath(m_list->currentRow())) return;
    FillList();
    NotifyChanged();
  });
}

// ApplyEnables comes last, so the enables follow the loaded flags.
void AccountPublicPathPage::Load() {
  m_model.Load();
  m_openAll->setChecked(m_model.m_openAll);
  m_chooseFolders->setChecked(m_model.m_chooseFolders);
  FillList();
  ApplyEnables();
}

void AccountPublicPathPage::ApplyEnables() {
  m_chooseFolders->setEnabled(m_model.ChooseFoldersEnabled());
  const bool folders = m_model.FoldersEnabled();
  m_tree->setEnabled(folders);
  m_list->setEnabled(folders);
}

// The list is rebuilt from m_folders each time. Each item's tooltip holds the full path that the
// middle-elided text may hide.
void AccountPublicPathPage::FillList() {
  m_list->clear();
  for (const std::u16string& folder : m_model.m_folders) {
    auto* item = platform::ui::Child<QListWidgetItem>(m_list, QString::fromStdU16String(folder));
    item->setToolTip(item->text());
  }
}

// Advanced page.

AccountMobilePage::AccountMobilePage(const SettingSheetLayout& layout, AdvancedSettings& model,
                                     platform::ui::IPrompt& prompt, QWidget* parent)
    : AccountSettingPageWidget(layout, parent),
      m_model(model),
      m_formatCtrls{FormatCtrl{0, Id(layout.pageTitle)}, FormatCtrl{1, Id(layout.advancedSections[0])},
                    FormatCtrl{1, Id(layout.advancedSections[1])}},
      m_serial(Control<QLineEdit>(this, layout.serial)),
      m_folder(Control<platform::ui::BrowseEdit>(this, layout.receiveFolder, prompt, u"当前接收目录")) {
  // The browse button is enabled explicitly.
  m_folder->Button()->setEnabled(true);
  auto* grid = platform::ui::Child<QGridLayout>(static_cast<QWidget*>(this));
  int row = 0;
  grid->addWidget(Heading(this, layout.pageTitle, QStringLiteral("高级设置")), row++, 0, 1, 2);
  grid->addWidget(Heading(this, layout.advancedSections[0], QStringLiteral("开机盒子")), row++, 0, 1, 2);
  grid->addWidget(Label(this, QStringLiteral("开机盒子序列号")), row, 0);
  grid->addWidget(m_serial, row++, 1);
  grid->addWidget(Heading(this, layout.advancedSections[1], QStringLiteral("接收目录")), row++, 0, 1, 2);
  grid->addWidget(Label(this, QStringLiteral("当前接收目录")), row, 0);
  grid->addWidget(m_folder, row++, 1);
  grid->setRowStretch(row, 1);
  grid->setColumnStretch(1, 1);

  connect(m_serial, &QLineEdit::textEdited, this, [this] {
    m_model.m_serial = Text(m_serial);
    Changed(m_model);
  });
  // m_filling is set around Load's SetText, which keeps that fill from being written back as a
  // user change.
  connect(m_folder, &platform::ui::BrowseEdit::textChanged, this, [this] {
    if (m_filling) return;
    m_model.m_downloadFolder = m_folder->Text();
    Changed(m_model);
  });
}

// Load reads the model first, then fills the controls from the values it read.
void AccountMobilePage::Load() {
  m_model.Load();
  m_filling = true;
  m_serial->setText(QString::fromStdU16String(m_model.m_serial));
  m_folder->SetText(m_model.m_downloadFolder);
  m_filling = false;
}

// Sheet.

AccountSettingSheet::AccountSettingSheet(const SettingSheetLayout& layout, QWidget* parent)
    : PropertySheet(parent), m_layout(layout) {
  // The caption comes from the program's string table.
  setWindowTitle(QString::fromStdU16String(platform::LoadResourceString(layout.stringTable, IDS_SETTINGS_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
}

// AddPages must run before OK can be pressed, because the OK handler uses m_model set here. The
// model must stay alive while the sheet is open. Page icons 0, 1 and 2 of the strip match the page
// order.
void AccountSettingSheet::AddPages(SettingSheetModel& model, platform::ui::IPrompt& prompt,
                                   platform::desktop::ILaunch& launch, const std::u16string& treeRoot) {
  m_model = &model;
  QWidget* self = this;
  const platform::ui::Program program = m_layout.program;
  AddPage(platform::ui::Child<AccountSecurityPage>(self, m_layout, model.m_security, launch), u"安全设置",
          PageIcon(program, style(), 0, QStyle::SP_DialogApplyButton));
  AddPage(platform::ui::Child<AccountPublicPathPage>(self, m_layout, model.m_paths, treeRoot), u"浏览设置",
          PageIcon(program, style(), 1, QStyle::SP_DirOpenIcon));
  AddPage(platform::ui::Child<AccountMobilePage>(self, m_layout, model.m_advanced, prompt), u"高级设置",
          PageIcon(program, style(), 2, QStyle::SP_ComputerIcon));
  SetOkHandler([this] { return m_model->OnOK(); });
}

// The first page is chosen before centring, and centring comes before the modal run, so the window
// opens in place on the right page.
int AccountSettingSheet::exec() {
  SetActivePage(int(m_initialPage));
  account_ui::CenterOnScreen(this);
  return PropertySheet::exec();
}
