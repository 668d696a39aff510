#include "transfer_program/shell/ui/ferrimont_setting_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

#include "common/net/endpoints.h"
#include "platform/base/convert.h"
#include "platform/base/wstr.h"
#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/folder_browse.h"

using platform::ui::Child;

namespace {

constexpr WCHAR kProgramName[] = u"岚屿坊";

enum : int {
  IDC_ADD_PATH = 1027,
  IDC_CHANGE_PASSWORD = 1027,
  IDC_REMOVE_PATH = 1028,
  IDC_PAGE_TITLE = 1065,
  IDC_SECTION_1066 = 1066,
  IDC_AUTO_LOGIN = 1067,
  IDC_SECTION_1067 = 1067,
  IDC_SECTION_1068 = 1068,
  IDC_SECTION_1069 = 1069,
  IDC_DISPLAY_NAME = 1070,
  IDC_CHOOSE_FOLDERS = 1071,
  IDC_COMPUTER_NAME = 1072,
  IDC_OPEN_ALL = 1072,
  IDC_SECTION_1073 = 1073,
  IDC_FOLDER_TREE = 1074,
  IDC_FOLDER_LIST = 1075,
  IDC_ACCESS_PASSWORD = 1078,
  IDC_SERIAL = 1079,
  IDC_RECEIVE_FOLDER = 1080,
};

constexpr platform::ui::FormatCtrl kSecurityCtrls[] = {
    {0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1066}, {1, IDC_SECTION_1068}, {1, IDC_SECTION_1073}};
constexpr platform::ui::FormatCtrl kBrowseCtrls[] = {{0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1067}, {1, IDC_SECTION_1066}};
// The advanced page has no title control; its entry finds nothing.
constexpr platform::ui::FormatCtrl kAdvancedCtrls[] = {
    {0, IDC_PAGE_TITLE}, {1, IDC_SECTION_1068}, {1, IDC_SECTION_1069}};

template <class T, class... Args>
T* Control(QWidget* page, int id, Args&&... args) {
  T* control = Child<T>(page, std::forward<Args>(args)...);
  control->setObjectName(QStringLiteral("ctl_%1").arg(id));
  return control;
}

QLabel* Heading(QWidget* page, int id, const QString& text) {
  auto* label = Control<QLabel>(page, id, text);
  label->setContentsMargins(6, 3, 6, 3);
  return label;
}

QLabel* Label(QWidget* page, const QString& text) { return Child<QLabel>(page, text); }

std::u16string Text(const QLineEdit* edit) { return edit->text().toStdU16String(); }

// Page `index`'s icon, 32 pixels: the theme's, or the style's own.
QIcon PageIcon(QStyle* style, int index, QStyle::StandardPixmap which) {
  const QPixmap pixmap = platform::ui::PictureIconOr(platform::ui::Program::Parcelwing, platform::ui::kStripSettingPages,
                                                     index, style->standardIcon(which))
                             .pixmap(32, 32);
  return QIcon(pixmap.scaled(32, 32, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

void SettingMessagePrompt::ShowMessage(const std::u16string& text, UINT icon) {
  m_prompt.MessageBox(m_parent, text, kProgramName, platform::ui::MB_OK | icon);
}

void CFerrimontSettingPage::LoadOnce() {
  if (m_loaded) return;
  m_loaded = true;
  Load();
}

void CFerrimontSettingPage::showEvent(QShowEvent* event) {
  LoadOnce();
  CFerrimontFormatPage::showEvent(event);
}

void CFerrimontSettingPage::Changed(FerrimontSettingPage& page) {
  page.m_changed = true;
  NotifyChanged();
}

// Security page.

CDlgSettingSecurity::CDlgSettingSecurity(FerrimontSecuritySettings& model, platform::ui::ILaunch& launch,
                                         QWidget* parent)
    : CFerrimontSettingPage(parent),
      m_model(model),
      m_autoLogin(Control<QCheckBox>(this, IDC_AUTO_LOGIN, QStringLiteral("自动登录"))),
      m_link(Control<QLabel>(this, IDC_CHANGE_PASSWORD, QStringLiteral("<a href=\"setting\">修改密码</a>"))),
      m_displayName(Control<QLineEdit>(this, IDC_DISPLAY_NAME)),
      m_computerName(Control<QLineEdit>(this, IDC_COMPUTER_NAME)),
      m_accessPassword(Control<QLineEdit>(this, IDC_ACCESS_PASSWORD)) {
  m_accessPassword->setEchoMode(QLineEdit::Password);
  m_link->setTextFormat(Qt::RichText);
  m_link->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  m_link->setEnabled(platform::WStrICmp(LoadSettingString(IDS_SETTING_LINK_ENABLED).c_str(), u"FALSE") != 0);
  connect(m_link, &QLabel::linkActivated, this, [&launch] {
    launch.OpenUrl(platform::Utf8ToUtf16(WebPageUrl("/setting")));
  });

  QWidget* self = this;
  auto* grid = Child<QGridLayout>(self);
  grid->addWidget(Heading(this, IDC_PAGE_TITLE, QStringLiteral("安全设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1066, QStringLiteral("帐号信息")), 1, 0, 1, 3);
  grid->addWidget(Label(self, QStringLiteral("用户显示名称")), 2, 0);
  grid->addWidget(m_displayName, 2, 1);
  grid->addWidget(Label(self, QStringLiteral("电脑显示名称")), 3, 0);
  grid->addWidget(m_computerName, 3, 1);
  grid->addWidget(Heading(this, IDC_SECTION_1068, QStringLiteral("本机访问")), 4, 0, 1, 3);
  grid->addWidget(Label(self, QStringLiteral("本机访问密码")), 5, 0);
  grid->addWidget(m_accessPassword, 5, 1);
  grid->addWidget(m_link, 5, 2);
  grid->addWidget(Heading(this, IDC_SECTION_1073, QStringLiteral("登录设置")), 6, 0, 1, 3);
  grid->addWidget(m_autoLogin, 7, 0, 1, 3);
  grid->setRowStretch(8, 1);
  grid->setColumnStretch(1, 1);

  for (QLineEdit* edit : {m_displayName, m_computerName, m_accessPassword}) {
    connect(edit, &QLineEdit::textEdited, this, [this] {
      m_model.m_displayName = Text(m_displayName);
      m_model.m_computerName = Text(m_computerName);
      m_model.m_accessPassword = Text(m_accessPassword);
      Changed(m_model);
    });
  }
  connect(m_autoLogin, &QCheckBox::clicked, this, [this](bool checked) {
    m_model.m_autoLogin = checked;
    Changed(m_model);
  });
}

std::span<const platform::ui::FormatCtrl> CDlgSettingSecurity::GetFormatCtrls() const { return kSecurityCtrls; }

void CDlgSettingSecurity::Load() {
  m_model.Load();
  m_displayName->setText(QString::fromStdU16String(m_model.m_displayName));
  m_computerName->setText(QString::fromStdU16String(m_model.m_computerName));
  m_accessPassword->setText(QString::fromStdU16String(m_model.m_accessPassword));
  m_autoLogin->setChecked(m_model.m_autoLogin);
}

// Browse page.

CSettingPublicPathDialog::CSettingPublicPathDialog(FerrimontPublicPathSettings& model, const std::u16string& treeRoot,
                                                   QWidget* parent)
    : CFerrimontSettingPage(parent),
      m_model(model),
      m_chooseFolders(Control<QCheckBox>(this, IDC_CHOOSE_FOLDERS, QStringLiteral("选择本机开放目录"))),
      m_openAll(Control<QCheckBox>(this, IDC_OPEN_ALL, QStringLiteral("全路径开放"))),
      m_tree(Control<platform::ui::FolderTree>(this, IDC_FOLDER_TREE, treeRoot)),
      m_add(Control<QPushButton>(this, IDC_ADD_PATH, QStringLiteral(">>"))),
      m_remove(Control<QPushButton>(this, IDC_REMOVE_PATH, QStringLiteral("<<"))),
      m_list(Control<QListWidget>(this, IDC_FOLDER_LIST)) {
  auto buttons = std::make_unique<QVBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(m_add);
  buttons->addWidget(m_remove);
  buttons->addStretch(1);
  QWidget* self = this;
  auto* grid = Child<QGridLayout>(self);
  grid->addWidget(Heading(this, IDC_PAGE_TITLE, QStringLiteral("浏览设置")), 0, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1067, QStringLiteral("开放方式")), 1, 0, 1, 3);
  grid->addWidget(m_openAll, 2, 0, 1, 3);
  grid->addWidget(m_chooseFolders, 3, 0, 1, 3);
  grid->addWidget(Heading(this, IDC_SECTION_1066, QStringLiteral("开放路径")), 4, 0, 1, 3);
  grid->addWidget(m_tree, 5, 0);
  grid->addLayout(buttons.release(), 5, 1);  // a layout owns the layouts added to it
  grid->addWidget(m_list, 5, 2);
  grid->setRowStretch(5, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(2, 1);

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
    if (!m_model.OnAddPath(m_tree->SelectedPath())) return;
    FillList();
    NotifyChanged();
  });
  connect(m_remove, &QPushButton::clicked, this, [this] {
    if (!m_model.OnRemovePath(m_list->currentRow())) return;
    FillList();
    NotifyChanged();
  });
}

std::span<const platform::ui::FormatCtrl> CSettingPublicPathDialog::GetFormatCtrls() const { return kBrowseCtrls; }

void CSettingPublicPathDialog::Load() {
  m_model.Load();
  m_openAll->setChecked(m_model.m_openAll);
  m_chooseFolders->setChecked(m_model.m_chooseFolders);
  FillList();
  ApplyEnables();
  if (m_model.m_changed) NotifyChanged();  // showing the page is a change
}

void CSettingPublicPathDialog::ApplyEnables() {
  m_chooseFolders->setEnabled(m_model.ChooseFoldersEnabled());
  const bool folders = m_model.FoldersEnabled();
  m_tree->setEnabled(folders);
  m_list->setEnabled(folders);
}

void CSettingPublicPathDialog::FillList() {
  m_list->clear();
  for (const std::u16string& folder : m_model.m_folders) m_list->addItem(QString::fromStdU16String(folder));
}

// Advanced page.

CDlgSettingMobile::CDlgSettingMobile(FerrimontAdvancedSettings& model, platform::ui::IPrompt& prompt, QWidget* parent)
    : CFerrimontSettingPage(parent),
      m_model(model),
      m_serial(Control<QLineEdit>(this, IDC_SERIAL)),
      m_folder(Control<platform::ui::BrowseEdit>(this, IDC_RECEIVE_FOLDER, prompt, u"当前接收目录")) {
  m_folder->Button()->setEnabled(true);
  QWidget* self = this;
  auto* grid = Child<QGridLayout>(self);
  grid->addWidget(Heading(this, IDC_SECTION_1068, QStringLiteral("开机盒子")), 0, 0, 1, 2);
  grid->addWidget(Label(self, QStringLiteral("开机盒子序列号")), 1, 0);
  grid->addWidget(m_serial, 1, 1);
  grid->addWidget(Heading(this, IDC_SECTION_1069, QStringLiteral("接收目录")), 2, 0, 1, 2);
  grid->addWidget(Label(self, QStringLiteral("当前接收目录")), 3, 0);
  grid->addWidget(m_folder, 3, 1);
  grid->setRowStretch(4, 1);
  grid->setColumnStretch(1, 1);

  connect(m_serial, &QLineEdit::textEdited, this, [this] {
    m_model.m_serial = Text(m_serial);
    Changed(m_model);
  });
  connect(m_folder, &platform::ui::BrowseEdit::textChanged, this, [this] {
    if (m_filling) return;
    m_model.m_downloadFolder = m_folder->Text();
    Changed(m_model);
  });
}

std::span<const platform::ui::FormatCtrl> CDlgSettingMobile::GetFormatCtrls() const { return kAdvancedCtrls; }

void CDlgSettingMobile::Load() {
  m_model.Load();
  m_filling = true;
  m_serial->setText(QString::fromStdU16String(m_model.m_serial));
  m_folder->SetText(m_model.m_downloadFolder);
  m_filling = false;
}

// Sheet.

CSettingDialog::CSettingDialog(AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                               platform::ui::ILaunch& launch, QWidget* parent, const std::u16string& treeRoot)
    : PropertySheet(parent), m_messages(prompt, this), m_model(document, state, m_messages) {
  setWindowTitle(QString::fromStdU16String(LoadSettingString(IDS_SETTING_SHEET_CAPTION)));
  setWindowIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
  QWidget* self = this;
  AddPage(Child<CDlgSettingSecurity>(self, m_model.m_security, launch), u"安全设置",
          PageIcon(style(), 0, QStyle::SP_DialogApplyButton));
  AddPage(Child<CSettingPublicPathDialog>(self, m_model.m_paths, treeRoot), u"浏览设置",
          PageIcon(style(), 1, QStyle::SP_DirOpenIcon));
  AddPage(Child<CDlgSettingMobile>(self, m_model.m_advanced, prompt), u"高级设置",
          PageIcon(style(), 2, QStyle::SP_ComputerIcon));
  SetOkHandler([this] { return m_model.OnOK(); });
}

int CSettingDialog::exec() {
  SetActivePage(0);
  adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.x() + area.width() / 2 - width() / 2, area.y() + area.height() / 2 - height() / 2);
  }
  return PropertySheet::exec();
}

bool ShowSettingSheet(QWidget* parent, AppState& state, CFerrimontDoc* document, platform::ui::IPrompt& prompt,
                      platform::ui::ILaunch& launch) {
  CSettingDialog sheet(state, document, prompt, launch, parent);
  return sheet.exec() == QDialog::Accepted;
}
