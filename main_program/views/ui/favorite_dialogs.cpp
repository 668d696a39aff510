/*
 * Builds the Qt windows for four favourites tasks: adding records to a folder, creating a folder,
 * renaming a folder and managing the folder tree. Each dialog lays out its controls, attaches
 * control ids through SetControlId and leaves every decision to its model object. The add dialog
 * fills its combo box from the model's entries and selection, and refills it after a nested create
 * dialog is accepted. The manage dialog likewise rebuilds its tree after each accepted create or
 * rename and after each delete the model confirms. The folder-name dialog stays open whenever its
 * model rejects the name.
 */
#include "main_program/views/ui/favorite_dialogs.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "platform/ui/child.h"
#include "platform/ui/icons.h"
#include "platform/ui/prompt.h"

using platform::ui::Child;

namespace {

// Converts the models' UTF-16 strings for Qt widgets.
QString Q(const std::u16string& text) { return QString::fromStdU16String(text); }

// The add dialog's picture: a gold star on the window colour, 45 x 45.
QPixmap StarPicture() {
  QPixmap picture(45, 45);
  // The pixmap starts transparent, so only the star itself is painted.
  picture.fill(Qt::transparent);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QPolygonF star;
  // Ten points alternate between an outer radius of 21 and an inner radius of 9, each a fifth of
  // pi from the last. The first point sits at minus half pi, straight up from the centre at 22.5,
  // 23.5, so i = 0 gives the point 22.5, 2.5.
  for (int i = 0; i < 10; ++i) {
    const double r = i % 2 ? 9 : 21;
    const double a = 3.14159265 / 5 * i - 3.14159265 / 2;
    star << QPointF(22.5 + r * std::cos(a), 23.5 + r * std::sin(a));
  }
  p.setPen(QPen(QColor(190, 130, 0), 1.5));
  p.setBrush(QColor(250, 200, 40));
  p.drawPolygon(star);
  return picture;
}

// Picture `index` of the folder tree's strip: the theme's, or `fallback`.
QIcon Picture(int index, const QIcon& fallback) {
  return platform::ui::PictureIconOr(platform::ui::Program::Orbeam, platform::ui::kStripFavoriteTree, index, fallback);
}

QPushButton* Button(QWidget* parent, const char16_t* text, int id) {
  // Creates a push button as a child of parent and tags it with the given control id.
  auto* button = Child<QPushButton>(parent, QString::fromUtf16(text));
  SetControlId(button, id);
  return button;
}

}  // namespace

CAddFavoriteDialog::CAddFavoriteDialog(CFavoriteFolders& folders, platform::desktop::IProfile& profile,
                                       platform::ui::IPrompt& prompt, QWidget* parent)
    : QDialog(parent), m_folders(folders), m_prompt(prompt), m_model(folders, profile) {
  QWidget* w = this;
  setWindowTitle(QStringLiteral("添加收藏"));
  m_list = Child<QComboBox>(w);
  SetControlId(m_list, 1119);
  m_list->setMinimumWidth(200);
  auto* picture = Child<QLabel>(w);
  SetControlId(picture, 1146);
  const QIcon themed = platform::ui::PictureIcon(platform::ui::Program::Orbeam, platform::ui::kPictureAddFavorite);
  // The theme's picture is used when the theme supplies one; otherwise the painted star is shown.
  picture->setPixmap(themed.isNull() ? StarPicture() : themed.pixmap(45, 45));
  auto* heading = Child<QLabel>(w, QStringLiteral("添加收藏"));
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  auto* create = Button(w, u"创建收藏夹", 1086);
  auto* add = Button(w, u"添加", platform::ui::IDOK);
  auto* cancel = Button(w, u"取消", platform::ui::IDCANCEL);
  // Add is the default button, so pressing Enter accepts the dialog.
  add->setDefault(true);

  auto* grid = Child<QGridLayout>(w);
  // The picture spans the first two rows of column 0 beside the heading and the description;
  // column 2, which holds the combo box, takes the extra width.
  grid->addWidget(picture, 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(heading, 0, 1, 1, 3);
  grid->addWidget(Child<QLabel>(w, QStringLiteral("将所选项添加到收藏夹中，以方便查找。")), 1, 1, 1, 3);
  grid->addWidget(Child<QLabel>(w, QStringLiteral("收藏位置:")), 2, 1);
  grid->addWidget(m_list, 2, 2);
  grid->addWidget(create, 2, 3);
  // The button row is created owned and then released into the grid, which takes it over through
  // addLayout.
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(add);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), 3, 0, 1, 4);
  grid->setColumnStretch(2, 1);

  connect(create, &QPushButton::clicked, this, [this] { OnAddFavoriteFolder(); });
  connect(add, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // The list is filled only after every control it needs exists.
  InitFavoriteFolders();
}

void CAddFavoriteDialog::InitFavoriteFolders() {
  // The model reloads first; then the combo box is cleared, refilled and set to the model's
  // selected index.
  m_model.InitFavoriteFolders();
  m_list->clear();
  for (const std::u16string& entry : m_model.Entries()) m_list->addItem(Q(entry));
  m_list->setCurrentIndex(m_model.Selected());
}

void CAddFavoriteDialog::OnAddFavoriteFolder() {
  CAddFavoriteFolderDialog create(m_folders, m_prompt, this);
  // The list is refilled only when the nested dialog is accepted, so a cancelled create leaves the
  // list and its selection as they were.
  if (create.exec() == QDialog::Accepted) InitFavoriteFolders();
}

void CAddFavoriteDialog::accept() {
  // The combo box's current text goes to the model before the dialog closes. OK always closes this
  // dialog, and GetSelectedFolderName reads the model afterwards.
  m_model.OnOK(m_list->currentText().toStdU16String());
  QDialog::accept();
}

CAddFavoriteFolderDialog::CAddFavoriteFolderDialog(CFavoriteFolders& folders, platform::ui::IPrompt& prompt,
                                                   QWidget* parent)
    : QDialog(parent), m_prompt(prompt, this), m_model(folders, m_prompt) {
  QWidget* w = this;
  setWindowTitle(QStringLiteral("创建收藏文件夹"));
  m_name = Child<QLineEdit>(w);
  SetControlId(m_name, 1118);
  auto* location = Child<QComboBox>(w);
  SetControlId(location, 1119);
  // The location box only ever offers the root folder.
  location->addItem(Q(folders.RootName()));
  location->setCurrentIndex(0);
  auto* ok = Button(w, u"确定", platform::ui::IDOK);
  auto* cancel = Button(w, u"取消", platform::ui::IDCANCEL);
  ok->setDefault(true);
  auto* grid = Child<QGridLayout>(w);
  grid->addWidget(Child<QLabel>(w, QStringLiteral("文件夹名:")), 0, 0);
  grid->addWidget(m_name, 0, 1);
  grid->addWidget(Child<QLabel>(w, QStringLiteral("创建位置:")), 1, 0);
  grid->addWidget(location, 1, 1);
  auto buttons = std::make_unique<QHBoxLayout>();
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  grid->addLayout(buttons.release(), 2, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  setMinimumWidth(320);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CAddFavoriteFolderDialog::SetFolderName(const std::u16string& name) {
  // Naming a folder switches the title and gives the model the current name, which turns the
  // dialog into its rename form.
  setWindowTitle(QStringLiteral("收藏文件夹重名"));
  m_model.SetFolderName(name);
  m_name->setText(Q(name));
}

void CAddFavoriteFolderDialog::accept() {
  bool focus = false;
  // The dialog closes only when the model accepts the typed name. Otherwise it stays open, and
  // focus returns to the name box when the model asks for it.
  if (m_model.OnOK(m_name->text().toStdU16String(), &focus)) {
    QDialog::accept();
    return;
  }
  if (focus) m_name->setFocus();
}

CManageFavoriteDialog::CManageFavoriteDialog(CFavoriteFolders& folders, platform::ui::IPrompt& prompt,
                                             QWidget* parent)
    : QDialog(parent), m_folders(folders), m_prompt(prompt), m_messages(prompt, this), m_model(folders, m_messages) {
  QWidget* w = this;
  setWindowTitle(QStringLiteral("管理收藏夹"));
  m_tree = Child<QTreeWidget>(w);
  SetControlId(m_tree, 1120);
  m_tree->setHeaderHidden(true);
  m_tree->setMinimumSize(240, 220);
  auto* create = Button(w, u"创建收藏夹(&N)...", 32870);
  m_rename = Button(w, u"重命名(&R)", 32867);
  m_delete = Button(w, u"删除(&D)", 1091);
  auto* close = Button(w, u"关闭", platform::ui::IDCANCEL);
  auto* grid = Child<QGridLayout>(w);
  grid->addWidget(m_tree, 0, 0, 5, 1);
  grid->addWidget(create, 0, 1);
  grid->addWidget(m_rename, 1, 1);
  grid->addWidget(m_delete, 2, 1);
  grid->setRowStretch(3, 1);
  grid->addWidget(close, 4, 1);
  connect(create, &QPushButton::clicked, this, [this] { OnNewFolder(); });
  connect(m_rename, &QPushButton::clicked, this, [this] { OnRename(); });
  connect(m_delete, &QPushButton::clicked, this, [this] { OnDelete(); });
  connect(close, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_tree, &QTreeWidget::itemSelectionChanged, this, [this] { OnSelectionChanged(); });
  InitFavoriteTree();
}

void CManageFavoriteDialog::InitFavoriteTree() {
  // The tree is rebuilt from scratch: one root item, then a child for each name the model returns.
  // The root is expanded, and the buttons are updated for the selection, which the clear has just
  // emptied.
  m_tree->clear();
  auto top = std::make_unique<QTreeWidgetItem>(QStringList{Q(m_folders.RootName())});
  top->setIcon(0, Picture(0, style()->standardIcon(QStyle::SP_DirHomeIcon)));
  QTreeWidgetItem* root = top.get();
  m_tree->addTopLevelItem(top.release());  // the tree owns its items
  for (const std::u16string& name : m_model.InitFavoriteTree()) {
    auto item = std::make_unique<QTreeWidgetItem>(QStringList{Q(name)});
    item->setIcon(0, Picture(1, style()->standardIcon(QStyle::SP_DirIcon)));
    root->addChild(item.release());
  }
  root->setExpanded(true);
  OnSelectionChanged();
}

std::u16string CManageFavoriteDialog::SelectedFolder() const {
  const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
  // Returns empty when nothing is selected; otherwise whatever the model's FolderOf gives for the
  // item's text.
  return selected.isEmpty() ? std::u16string() : m_model.FolderOf(selected.front()->text(0).toStdU16String());
}

void CManageFavoriteDialog::OnSelectionChanged() {
  // Rename and delete are enabled whenever any item, the root included, is selected.
  const bool any = !m_tree->selectedItems().isEmpty();
  m_rename->setEnabled(any);
  m_delete->setEnabled(any);
}

void CManageFavoriteDialog::OnNewFolder() {
  CAddFavoriteFolderDialog create(m_folders, m_prompt, this);
  // The tree is rebuilt only after the create dialog is accepted.
  if (create.exec() == QDialog::Accepted) InitFavoriteTree();
}

void CManageFavoriteDialog::OnRename() {
  const std::u16string folder = SelectedFolder();
  // An empty folder name stops the rename before any dialog opens.
  if (folder.empty()) return;
  CRenameFavoriteFolderDialog rename(m_folders, m_prompt, this);
  rename.SetFolderName(folder);
  if (rename.exec() == QDialog::Accepted) InitFavoriteTree();
}

void CManageFavoriteDialog::OnDelete() {
  const std::u16string folder = SelectedFolder();
  // The tree is rebuilt only when the model reports that the delete happened.
  if (!folder.empty() && m_model.OnDelete(folder)) InitFavoriteTree();
}
