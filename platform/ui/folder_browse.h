// Folder choosers: a tree of the file system's folders (no files), and an edit with a
// browse button that asks the prompt's folder picker; and the file dialogs the prompt
// shows.
#pragma once

#include <QLineEdit>
#include <QStringList>
#include <QTreeView>
#include <memory>
#include <optional>
#include <string>

class QFileDialog;
class QFileSystemModel;
class QToolButton;

namespace platform::ui {

class IPrompt;

class FolderTree : public QTreeView {
  Q_OBJECT

 public:
  // Shows the folders below `root` ("/" when empty) as its top level.
  explicit FolderTree(const std::u16string& root = {}, QWidget* parent = nullptr);

  // The selected folder's path; nothing without a selection.
  std::optional<std::u16string> SelectedPath() const;
  // Selects the folder of that path when the tree shows it; false otherwise.
  bool SelectPath(const std::u16string& path);

 private:
  QFileSystemModel* m_model;
};

class BrowseEdit : public QWidget {
  Q_OBJECT

 public:
  // `prompt` outlives the edit.
  BrowseEdit(IPrompt& prompt, const std::u16string& pickerTitle, QWidget* parent = nullptr);

  QLineEdit* Edit() const { return m_edit; }
  QToolButton* Button() const { return m_button; }
  std::u16string Text() const { return m_edit->text().toStdU16String(); }
  // Shows the text from its start.
  void SetText(const std::u16string& text);
  // Asks the picker, starting at the edit's folder; a chosen folder replaces the text.
  void Browse();

 signals:
  // Typed or picked.
  void textChanged(const QString& text);

 private:
  IPrompt& m_prompt;
  std::u16string m_title;
  QLineEdit* m_edit;
  QToolButton* m_button;
};

enum class FileDialogKind { Open, OpenMany, Save, Folder };

// A file dialog of the programs: titled `title` (the caller says what it chooses), with
// Qt's filter text; it starts at `start` when given (a folder, or a file to save as),
// else in `*lastFolder` while that folder exists, else in the user's documents folder,
// else the home folder. Qt's own dialog has its type texts in Chinese and its date
// column as wide as a date. No file's contents are read to tell its type (the name tells
// it), here or in FolderTree.
std::unique_ptr<QFileDialog> MakeFileDialog(QWidget* parent, FileDialogKind kind, const QString& title,
                                            const QString& filter, const QString& start, const QString& lastFolder);
// Runs MakeFileDialog's dialog; the chosen paths, none when cancelled. *lastFolder becomes
// the folder the dialog ended in, except for a file to save: its writer remembers the
// folder once the file is written, so that a folder where writing failed is not where the
// next dialog opens.
QStringList RunFileDialog(QWidget* parent, FileDialogKind kind, const QString& title, const QString& filter,
                          const QString& start, QString* lastFolder);

}  // namespace platform::ui
