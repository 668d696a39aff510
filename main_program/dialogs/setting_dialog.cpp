/*
 * Builds the three settings pages and the sheet that holds them. Each control is created through
 * Control, which tags it with a numeric id, and each page's format-control array lists the ids of
 * its title and section headings. Edits write straight into the page's part of the sheet model and
 * report through Changed or NotifyChanged. A page reads the model only on its first showing,
 * through LoadOnce from showEvent. The sheet builds the model over the document and a message
 * prompt, adds the pages in kind order and hands OK to the model's OnOK.
 */
#include "main_program/dialogs/setting_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "common/net/endpoints.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/folder_browse.h"

using platform::ui::Child;

namespace {

// Ids tagged onto controls by Control and looked up through the format arrays below; the same
// section id may appear on more than one page, since each page is its own parent.
enum : int {
  IDC_PAGE_TITLE = 1029,
  IDC_COMPUTER_NAME = 1007,
  IDC_DISPLAY_NAME = 1013,
  IDC_FOLDER_TREE = 1024,
  IDC_FOLDER_LIST = 1025,
  IDC_ADD_FOLDER = 1027,
  IDC_REMOVE_FOLDER = 1028,
  IDC_SHARE_ALL = 1040,
  IDC_CHOOSE_FOLDERS = 1041,
  IDC_AUTO_LOGIN = 1042,
  IDC_CHANGE_PASSWORD = 1043,
  IDC_SERIAL = 1066,
  IDC_RECEIVE_FOLDER = 1079,
  IDC_SECTION_1081 = 1081,
  IDC_SECTION_1102 = 1102,
  IDC_SECTION_1103 = 1103,
  IDC_SECTION_1104 = 1104,
  IDC_SECTION_1105 = 1105,
  IDC_SECTION_1108 = 1108,
  IDC_ACCESS_PASSWORD = 1166,
};

// One array per page, returned by that page's GetFormatCtrls; the first member is 0 for the page
// title and 1 for each section heading.
constexpr platform::ui::FormatCtrl kSecurityCtrls[] = {{0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1081}, {1, IDC_SECTION_1102},
                                         {1, IDC_SECTION_1103}};
constexpr platform::ui::FormatCtrl kBrowseCtrls[] = {{0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1104}, {1, IDC_SECTION_1105}};
constexpr platform::ui::FormatCtrl kAdvancedCtrls[] = {{0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1102}, {1, IDC_SECTION_1108}};

// Creates the child with the forwarded constructor arguments, then tags it with `id` so a format
// array can find it.
template <class T, class... Args>
T* Control(QWidget* page, int id, Args&&... args) {
  T* control = Child<T>(page, std::forward<Args>(args)...);
  SetControlId(control, id);
  return control;
}

// A section or page heading; it is tagged like any control so that its id can appear in a format
// array.
QLabel* Heading(QWidget* page, int id, const QString& text) {
  auto* label = Control<QLabel>(page, id, text);
  label->setContentsMargins(6, 3, 6, 3);
  return label;
}

// Models keep UTF-16 strings, so every edit's text is converted here.
std::u16string Text(const QLineEdit* edit) { return edit->text().toStdU16String(); }

// Page `index`'s icon of the list, 32 pixels whatever sizes the theme or the style draws:
// the theme's, or the style's own.
QIcon PageIcon(QStyle* style, int index, QStyle::StandardPixmap which) {
  // QIcon::pixmap can return a smaller pixmap than asked when the icon has no 32-pixel image, so
  // the result is scaled back up to 32 with its aspect kept.
  const QPixmap pixmap = platform::ui::PictureIconOr(platform::ui::Program::Orbeam, platform::ui::kStripSettingPages,
                                                     index, style->standardIcon(which))
                             .pixmap(32, 32);
  return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

// The flag is set before Load runs, so a show event raised during Load returns here at once
// instead of loading twice.
void CSettingPage::LoadOnce() {
  if (m_loaded) return;
  m_loaded = true;
  Load();
}

// Loads before the base show handling, so the controls already hold the account's values when the
// page appears.
void CSettingPage::showEvent(QShowEvent* event) {
  LoadOnce();
  FormatPage::showEvent(event);
}

// Unlike a bare NotifyChanged, this also marks the model part, so it is counted as edited.
void CSettingPage::Changed(SettingPage& page) {
  page.m_changed = true;
  NotifyChanged();
}

// Security page.

CSettingSecurityPage::CSettingSecurityPage(SecuritySettings& model, platform::ui::ILaunch& launch, QWidget* parent)
    : CSettingPage(parent),
      m_model(model),
      m_displayName(Control<QLineEdit>(this, IDC_DISPLAY_NAME)),
      m_computerName(Control<QLineEdit>(this, IDC_COMPUTER_NAME)),
      m_accessPassword(Control<QLineEdit>(this, IDC_ACCESS_PASSWORD)),
      m_autoLogin(Control<QCheckBox>(this, IDC_AUTO_LOGIN, QStringLiteral("自动登录"))) {
  m_accessPassword->setEchoMode(QLineEdit::Password);
  auto* link = Control<QLabel>(this, IDC_CHANGE_PASSWORD, QStringLiteral("<a href=\"setting\">修改密码</a>"));
  link->setTextFormat(Qt::RichText);
  link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // `launch` is captured as the referenced object, so it must outlive this page.
  connect(link, &QLabel::linkActivated, this, [&launch] {
    launch.OpenUrl(platform::Utf8ToUtf16(WebPageUrl("/setting")));
  });

  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Heading(this, IDC_PAGE_TITLE, QStringLiteral("安全设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1081, QStringLiteral("帐号信息")), 1, 0, 1, 3);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("用户显示名称")), 2, 0);
  grid->addWidget(m_displayName, 2, 1);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("电脑显示名称")), 3, 0);
  grid->addWidget(m_computerName, 3, 1);
  grid->addWidget(Heading(this, IDC_SECTION_1102, QStringLiteral("本机访问")), 4, 0, 1, 3);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("本机访问密码")), 5, 0);
  grid->addWidget(m_accessPassword, 5, 1);
  grid->addWidget(link, 5, 2);
  grid->addWidget(Heading(this, IDC_SECTION_1103, QStringLiteral("登录设置")), 6, 0, 1, 3);
  grid->addWidget(m_autoLogin, 7, 0, 1, 3);
  // The empty row 8 takes the spare height so the rows sit at the top, and column 1 widens the
  // edits.
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);

  // One handler serves all three edits and copies all three, so the model matches every edit
  // whichever changed; textEdited fires only on user typing, so Load's setText marks nothing.
  for (QLineEdit* edit : {m_displayName, m_computerName, m_accessPassword}) {
    connect(edit, &QLineEdit::textEdited, this, [this] {
      m_model.m_displayName = Text(m_displayName);
      m_model.m_computerName = Text(m_computerName);
      m_model.m_accessPassword = Text(m_accessPassword);
      Changed(m_model);
    });
  }
  // clicked fires on user action, not on setChecked, so Load leaves the model unmarked.
  connect(m_autoLogin, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_autoLogin = checked;
    Changed(m_model);
  });
}

std::span<const platform::ui::FormatCtrl> CSettingSecurityPage::GetFormatCtrls() const { return kSecurityCtrls; }

// The model is loaded first and then copied into the controls; none of these setters emit the
// signals the constructor handles.
void CSettingSecurityPage::Load() {
  m_model.Load();
  m_displayName->setText(QString::fromStdU16String(m_model.m_displayName));
  m_computerName->setText(QString::fromStdU16String(m_model.m_computerName));
  m_accessPassword->setText(QString::fromStdU16String(m_model.m_accessPassword));
  m_autoLogin->setChecked(m_model.m_autoLogin);
}

// Browse page.

CSettingPublicPathPage::CSettingPublicPathPage(PublicPathSettings& model, const std::u16string& treeRoot,
                                               QWidget* parent)
    : CSettingPage(parent),
      m_model(model),
      m_shareAll(Control<QCheckBox>(this, IDC_SHARE_ALL, QStringLiteral("全路径开放"))),
      m_chooseFolders(Control<QCheckBox>(this, IDC_CHOOSE_FOLDERS, QStringLiteral("选择本机开放目录"))),
      m_tree(Control<platform::ui::FolderTree>(this, IDC_FOLDER_TREE, treeRoot)),
      m_list(Control<QListWidget>(this, IDC_FOLDER_LIST)),
      m_add(Control<QPushButton>(this, IDC_ADD_FOLDER, QStringLiteral(">>"))),
      m_remove(Control<QPushButton>(this, IDC_REMOVE_FOLDER, QStringLiteral("<<"))) {
  // Held by unique_ptr until the grid takes it below, so it is freed if construction stops before
  // that.
  auto buttons = std::make_unique<QVBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Heading(this, IDC_PAGE_TITLE, QStringLiteral("浏览设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1104, QStringLiteral("开放方式")), 1, 0, 1, 3);
  grid->addWidget(m_shareAll, 2, 0, 1, 3);
  grid->addWidget(m_chooseFolders, 3, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1105, QStringLiteral("开放路径")), 4, 0, 1, 3);
  grid->addWidget(m_tree, 5, 0);
  grid->addLayout(buttons.release(), 5, 1);  // a layout owns the layouts added to it
  grid->addWidget(m_list, 5, 2);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);

  // The flag is stored before OnShareAllClicked, so the model acts on the new state; enables are
  // then read back from the model.
  connect(m_shareAll, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_shareAll = checked;
    m_model.OnShareAllClicked();
    ApplyEnables();
    NotifyChanged();
  });
  connect(m_chooseFolders, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_chooseFolders = checked;
    m_model.OnChooseFoldersClicked();
    ApplyEnables();
    NotifyChanged();
  });
  // A false result from the model leaves the list and the sheet untouched.
  connect(m_add, &QPushButton::clicked, this, [this] {
    if (!m_model.AddFolder(m_tree->SelectedPath())) return;
    FillList();
    NotifyChanged();
  });
  connect(m_remove, &QPushButton::clicked, this, [this] {
    // currentRow is -1 when nothing is selected; the model decides what that index means, and on
    // false nothing is refilled.
    if (!m_model.RemoveFolder(m_list->currentRow())) return;
    FillList();
    NotifyChanged();
  });
}

std::span<const platform::ui::FormatCtrl> CSettingPublicPathPage::GetFormatCtrls() const { return kBrowseCtrls; }

// The checkboxes are set before FillList and ApplyEnables, which read the model the checkboxes
// came from.
void CSettingPublicPathPage::Load() {
  m_model.Load();
  m_shareAll->setChecked(m_model.m_shareAll);
  m_chooseFolders->setChecked(m_model.m_chooseFolders);
  FillList();
  ApplyEnables();
  NotifyChanged();  // opening the page is a change
}

// Enabled states come only from the model, so this must run after any model change.
void CSettingPublicPathPage::ApplyEnables() {
  m_chooseFolders->setEnabled(m_model.ChooseFoldersEnabled());
  const bool folders = m_model.FoldersEnabled();
  for (QWidget* w : {static_cast<QWidget*>(m_tree), static_cast<QWidget*>(m_list)}) w->setEnabled(folders);
}

// Rebuilds every row from m_folders in order, so a row number equals the model's index, which the
// remove handler passes to RemoveFolder.
void CSettingPublicPathPage::FillList() {
  m_list->clear();
  for (const std::u16string& folder : m_model.m_folders) m_list->addItem(QString::fromStdU16String(folder));
}

// Advanced page.

CSettingMobilePage::CSettingMobilePage(AdvancedSettings& model, platform::ui::IPrompt& prompt, QWidget* parent)
    : CSettingPage(parent),
      m_model(model),
      m_serial(Control<QLineEdit>(this, IDC_SERIAL)),
      m_folder(Control<platform::ui::BrowseEdit>(this, IDC_RECEIVE_FOLDER, prompt, u"当前接收目录")) {
  auto* grid = Child<QGridLayout>(static_cast<QWidget*>(this));
  grid->addWidget(Heading(this, IDC_PAGE_TITLE, QStringLiteral("高级设置")), 0, 0, 1, 2);
  grid->addWidget(Heading(this, IDC_SECTION_1102, QStringLiteral("开机盒子")), 1, 0, 1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("开机盒子序列号")), 2, 0);
  grid->addWidget(m_serial, 2, 1);
  grid->addWidget(Heading(this, IDC_SECTION_1108, QStringLiteral("接收目录")), 3, 0, 1, 2);
  grid->addWidget(Child<QLabel>(static_cast<QWidget*>(this), QStringLiteral("当前接收目录")), 4, 0);
  grid->addWidget(m_folder, 4, 1);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(1, 1);

  connect(m_serial, &QLineEdit::textEdited, this, [this] {
    m_model.m_serial = Text(m_serial);
    Changed(m_model);
  });
  // textChanged also fires for Load's SetText; while the model is unmarked and the text equals its
  // folder it is that fill, but once m_changed is set every change is copied.
  connect(m_folder, &platform::ui::BrowseEdit::textChanged, this, [this] {
    if (!m_model.m_changed && m_folder->Text() == m_model.m_downloadFolder) return;  // filled by Load
    m_model.m_downloadFolder = m_folder->Text();
    Changed(m_model);
  });
}

std::span<const platform::ui::FormatCtrl> CSettingMobilePage::GetFormatCtrls() const { return kAdvancedCtrls; }

// SetText fires textChanged, which the constructor's handler recognises as this fill.
void CSettingMobilePage::Load() {
  m_model.Load();
  m_serial->setText(QString::fromStdU16String(m_model.m_serial));
  m_folder->SetText(m_model.m_downloadFolder);
}

// Sheet.

CSettingDialog::CSettingDialog(CVantyxDoc& document, platform::ui::IPrompt& prompt, platform::ui::ILaunch& launch,
                               QWidget* parent, const std::u16string& treeRoot)
    : PropertySheet(parent), m_messages(prompt, this), m_model(document, m_messages) {
  // m_messages is declared before m_model, so it is built before the model that takes it.
  setWindowTitle(QString::fromStdU16String(LoadMainString(IDS_SETTINGS_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  // exec passes the page kind as an index, so this order of AddPage calls fixes which page each
  // kind opens; the PageIcon indexes follow the same order.
  AddPage(Child<CSettingSecurityPage>(static_cast<QWidget*>(this), m_model.m_security, launch), u"安全设置",
          PageIcon(style(), 0, QStyle::SP_DialogApplyButton));
  AddPage(Child<CSettingPublicPathPage>(static_cast<QWidget*>(this), m_model.m_paths, treeRoot), u"浏览设置",
          PageIcon(style(), 1, QStyle::SP_DirOpenIcon));
  AddPage(Child<CSettingMobilePage>(static_cast<QWidget*>(this), m_model.m_advanced, prompt), u"高级设置",
          PageIcon(style(), 2, QStyle::SP_ComputerIcon));
  // The sheet gets OnOK's result and acts on it.
  SetOkHandler([this] { return m_model.OnOK(); });
}

// The page is chosen only now, so SetInitialPage may be called at any time before exec.
int CSettingDialog::exec() {
  SetActivePage(int(m_initialPage));
  return PropertySheet::exec();
}
