#include "platform/ui/folder_browse.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QMimeDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QSplitter>
#include <QIdentityProxyModel>
#include <QToolButton>
#include <QTranslator>
#include <algorithm>

#include "platform/fs/user_folders.h"
#include "platform/ui/application.h"
#include "platform/ui/child.h"
#include "platform/ui/prompt.h"

namespace platform::ui {

namespace {

// Qt's Chinese translations lack the words its file views use for the kinds of entries
// (a folder's type reads "Folder"); this translator supplies them.
class FileKindTexts final : public QTranslator {
 public:
  // The class has no meta-object of its own, so a look-up by type would match any
  // translator: it is found by its name.
  static constexpr char kName[] = "FileKindTexts";

  explicit FileKindTexts(QObject* parent) : QTranslator(parent) { setObjectName(QLatin1String(kName)); }

  bool isEmpty() const override { return false; }
  QString translate(const char* context, const char* sourceText, const char*, int) const override {
    static constexpr struct {
      const char* source;
      const char16_t* text;
    } kTexts[] = {{"Folder", u"文件夹"},     {"File Folder", u"文件夹"}, {"Drive", u"驱动器"},
                  {"Shortcut", u"快捷方式"}, {"Alias", u"替身"},         {"Unknown", u"未知"}};
    if (!context || !sourceText || qstrcmp(context, "QAbstractFileIconProvider") != 0) return {};
    for (const auto& entry : kTexts)
      if (qstrcmp(sourceText, entry.source) == 0) return QString::fromUtf16(entry.text);
    return {};
  }
};

// Installs FileKindTexts on the application once.
void EnsureFileKindTexts() {
  QCoreApplication* application = QCoreApplication::instance();
  if (!application ||
      application->findChild<QTranslator*>(QLatin1String(FileKindTexts::kName), Qt::FindDirectChildrenOnly))
    return;
  QCoreApplication::installTranslator(Child<FileKindTexts>(static_cast<QObject*>(application)));
}

// Qt's file views write a file's size and date in the system's language ("13 bytes",
// "14 Dec 2026"); these columns are written again in the programs' language.
class FileDetailsInProgramLocale final : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!files || role != Qt::DisplayRole || (index.column() != kSizeColumn && index.column() != kDateColumn))
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale locale = ProgramLocale();
    if (index.column() == kDateColumn) return locale.toString(files->lastModified(source), QLocale::ShortFormat);
    if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
    return locale.formattedDataSize(files->size(source), 2, QLocale::DataSizeTraditionalFormat);
  }

 private:
  static constexpr int kSizeColumn = 1;
  static constexpr int kDateColumn = 3;
};

// Qt's icon provider finds a file's type by reading its first bytes when the name says
// nothing, and its file views ask it for every entry, on the window thread too: a file
// whose read blocks (/proc/kmsg) would freeze the program. This one goes by the name only.
class NameOnlyIconProvider final : public QFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return QFileIconProvider::icon(type); }
  QIcon icon(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::icon(info);
    const QMimeType mime = m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    const QIcon generic = QIcon::fromTheme(mime.genericIconName(), icon(File));
    return mime.isDefault() ? icon(File) : QIcon::fromTheme(mime.iconName(), generic);
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType mime = m_types.mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }

 private:
  QMimeDatabase m_types;
};

// Holds a provider for as long as the object it is a child of: a dialog or a tree, whose
// file model (an earlier child) is gone by the time the holder goes.
class IconProviderHolder final : public QObject {
 public:
  using QObject::QObject;
  QAbstractFileIconProvider* Provider() { return &m_provider; }

 private:
  NameOnlyIconProvider m_provider;
};

QAbstractFileIconProvider* NameOnlyIcons(QObject* owner) {
  return Child<IconProviderHolder>(owner)->Provider();
}

// A folder that is missing would make Qt start in the process's current folder with its
// last name in the name box: only folders that exist are taken.
QString StartFolder(const QString& start, const QString& lastFolder) {
  if (!start.isEmpty()) {
    const QFileInfo info(start);
    if (info.isDir() || info.absoluteDir().exists()) return start;
  }
  const QString candidates[] = {lastFolder, QString::fromStdString(platform::UserDocumentsFolder()),
                                QString::fromStdString(platform::UserHomeFolder()), QDir::tempPath()};
  for (const QString& folder : candidates)
    if (!folder.isEmpty() && QFileInfo(folder).isDir()) return folder;
  return QDir::rootPath();
}

// Qt's own dialog (not a desktop's): the name takes the room the size, type and date
// leave, each of which is as wide as its texts, so no date is cut.
void FitDetailColumns(QFileDialog* dialog) {
  auto* details = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!details) return;
  QHeaderView* header = details->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < header->count(); ++column)
    header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  const QSize room(760, 440);
  dialog->resize(dialog->size().expandedTo(room));
  // The places beside the list show their names whole.
  auto* splitter = dialog->findChild<QSplitter*>(QStringLiteral("splitter"));
  auto* places = dialog->findChild<QAbstractItemView*>(QStringLiteral("sidebar"));
  if (splitter && places && splitter->count() == 2) {
    const int side = places->sizeHintForColumn(0) + 2 * places->frameWidth() + 8;
    splitter->setSizes({side, std::max(1, dialog->width() - side)});
  }
}

}  // namespace

FolderTree::FolderTree(const std::u16string& root, QWidget* parent)
    : QTreeView(parent), m_model(Child<QFileSystemModel>(static_cast<QObject*>(this))) {
  const QString top = root.empty() ? QStringLiteral("/") : QString::fromStdU16String(root);
  m_model->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
  m_model->setReadOnly(true);
  m_model->setIconProvider(NameOnlyIcons(this));
  m_model->setRootPath(top);
  setModel(m_model);
  for (int column = 1; column < m_model->columnCount(); ++column) hideColumn(column);
  header()->hide();
  setRootIndex(m_model->index(top));
  setSelectionMode(QAbstractItemView::SingleSelection);
}

std::optional<std::u16string> FolderTree::SelectedPath() const {
  const QModelIndex index = currentIndex();
  if (!index.isValid() || !selectionModel()->isSelected(index)) return std::nullopt;
  return m_model->filePath(index).toStdU16String();
}

bool FolderTree::SelectPath(const std::u16string& path) {
  const QModelIndex index = m_model->index(QString::fromStdU16String(path));
  if (!index.isValid()) return false;
  setCurrentIndex(index);
  return true;
}

BrowseEdit::BrowseEdit(IPrompt& prompt, const std::u16string& pickerTitle, QWidget* parent)
    : QWidget(parent),
      m_prompt(prompt),
      m_title(pickerTitle),
      m_edit(Child<QLineEdit>(static_cast<QWidget*>(this))),
      m_button(Child<QToolButton>(static_cast<QWidget*>(this))) {
  m_button->setText(QStringLiteral("..."));
  auto* layout = Child<QHBoxLayout>(static_cast<QWidget*>(this));
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(m_edit, 1);
  layout->addWidget(m_button);
  connect(m_button, &QToolButton::clicked, this, &BrowseEdit::Browse);
  connect(m_edit, &QLineEdit::textChanged, this, &BrowseEdit::textChanged);
  // A folder wider than the edit: its start in view, the whole of it on hover.
  connect(m_edit, &QLineEdit::textChanged, m_edit, &QLineEdit::setToolTip);
}

void BrowseEdit::SetText(const std::u16string& text) {
  m_edit->setText(QString::fromStdU16String(text));
  m_edit->setCursorPosition(0);
}

void BrowseEdit::Browse() {
  const std::optional<std::u16string> folder = m_prompt.PickFolder(this, m_title, Text());
  if (folder) SetText(*folder);
}

std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, FileDialogKind kind, const QString& title,
                                            const QString& filter, const QString& start, const QString& lastFolder) {
  EnsureFileKindTexts();
  KeepQtSettingsWithTheProgram();
  // Made at the root and given its provider before it lists the start folder, so that no
  // entry there is ever looked at by Qt's own provider.
  auto dialog = std::make_unique<QFileDialog>(parent, title, QDir::rootPath(), filter);
  dialog->setIconProvider(NameOnlyIcons(dialog.get()));
  const QString at = StartFolder(start, lastFolder);
  const QFileInfo info(at);
  if (info.isDir()) {
    dialog->setDirectory(at);
  } else {
    dialog->setDirectory(info.absolutePath());
    dialog->selectFile(info.fileName());
  }
  switch (kind) {
    case FileDialogKind::Open:
      dialog->setFileMode(QFileDialog::ExistingFile);
      break;
    case FileDialogKind::OpenMany:
      dialog->setFileMode(QFileDialog::ExistingFiles);
      break;
    case FileDialogKind::Save:
      dialog->setFileMode(QFileDialog::AnyFile);
      dialog->setAcceptMode(QFileDialog::AcceptSave);
      break;
    case FileDialogKind::Folder:
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly);
      break;
  }
  dialog->setProxyModel(Child<FileDetailsInProgramLocale>(static_cast<QObject*>(dialog.get())));
  FitDetailColumns(dialog.get());
  return dialog;
}

QStringList RunFileDialog(QWidget* parent, FileDialogKind kind, const QString& title, const QString& filter,
                          const QString& start, QString* lastFolder) {
  std::unique_ptr<QFileDialog> dialog = MakeFileDialog(parent, kind, title, filter, start, *lastFolder);
  if (dialog->exec() != QDialog::Accepted) return {};
  // A file to save is not written yet: its writer remembers the folder once it is.
  if (kind != FileDialogKind::Save) *lastFolder = dialog->directory().absolutePath();
  return dialog->selectedFiles();
}

}  // namespace platform::ui
