// Folder choosers: a tree of the file system's folders (no files), and an edit with a
// browse button that asks the prompt's folder picker.
#pragma once

#include <QLineEdit>
#include <QTreeView>
#include <optional>
#include <string>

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
  void SetText(const std::u16string& text) { m_edit->setText(QString::fromStdU16String(text)); }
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

}  // namespace platform::ui
