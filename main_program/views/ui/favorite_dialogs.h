// The favourites dialogs: thin windows over the logic of main_program/favorite_folders.h.
#pragma once

#include <QDialog>
#include <memory>

#include "main_program/startup/ui/qt_message_prompt.h"
#include "main_program/views/favorite_folders.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace platform::ui {
class IPrompt;
}  // namespace platform::ui
namespace platform::desktop {
class IProfile;
}  // namespace platform::desktop

// Dialog 501: picks the folder for the selected records.
class CAddFavoriteDialog : public QDialog {
  Q_OBJECT

 public:
  CAddFavoriteDialog(CFavoriteFolders& folders, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                     QWidget* parent = nullptr);

  // After OK: the chosen folder; false for the root entry.
  bool GetSelectedFolderName(std::u16string* name) const { return m_model.GetSelectedFolderName(name); }
  QComboBox* FolderList() const { return m_list; }
  void InitFavoriteFolders();
  void OnAddFavoriteFolder();
  void accept() override;

 private:
  CFavoriteFolders& m_folders;
  platform::ui::IPrompt& m_prompt;
  CAddFavoriteModel m_model;
  QComboBox* m_list;
};

// Dialogs 499 (create) and 604 (rename, once SetFolderName named the folder).
class CAddFavoriteFolderDialog : public QDialog {
  Q_OBJECT

 public:
  CAddFavoriteFolderDialog(CFavoriteFolders& folders, platform::ui::IPrompt& prompt, QWidget* parent = nullptr);

  void SetFolderName(const std::u16string& name);
  QLineEdit* NameBox() const { return m_name; }
  void accept() override;

 private:
  QtMessagePrompt m_prompt;
  CFolderNameModel m_model;
  QLineEdit* m_name;
};

class CRenameFavoriteFolderDialog : public CAddFavoriteFolderDialog {
  Q_OBJECT

 public:
  using CAddFavoriteFolderDialog::CAddFavoriteFolderDialog;
};

// Dialog 510: the folders of one kind as a tree, with create, rename and delete.
class CManageFavoriteDialog : public QDialog {
  Q_OBJECT

 public:
  CManageFavoriteDialog(CFavoriteFolders& folders, platform::ui::IPrompt& prompt, QWidget* parent = nullptr);

  bool FolderDeleted() const { return m_model.FolderDeleted(); }
  QTreeWidget* Tree() const { return m_tree; }
  void InitFavoriteTree();
  void OnNewFolder();
  void OnRename();
  void OnDelete();

 private:
  std::u16string SelectedFolder() const;
  void OnSelectionChanged();

  CFavoriteFolders& m_folders;
  platform::ui::IPrompt& m_prompt;
  QtMessagePrompt m_messages;
  CManageFavoriteModel m_model;
  QTreeWidget* m_tree;
  QPushButton* m_rename;
  QPushButton* m_delete;
};
