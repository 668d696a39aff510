// The favourites dialogs' logic, over the document and a message prompt; the dialogs in
// main_program/dialogs only bind it to their controls. Every document call runs inside
// the storage lock: flags 1 to read the folders, 6 to create, rename and delete (a delete
// clears the folder field of records, which only a writing unlock puts in the file).
#pragma once

#include <string>
#include <vector>

#include "main_program/doc/vantyx_doc.h"
#include "main_program/startup/startup_seams.h"
#include "platform/desktop/profile.h"

enum : UINT {
  IDS_FAVORITES_SMS_ROOT = 582,
  IDS_FAVORITES_CALL_LOG_ROOT = 583,
  IDS_FAVORITE_FOLDER_EXISTS = 584,
  IDS_FAVORITE_FAILED = 587,
  IDS_FAVORITE_DELETE_QUESTION = 588,
};

// The favourites folders of one kind ("sms", "call_log") and its root name.
class CFavoriteFolders {
 public:
  CFavoriteFolders(CVantyxDoc& doc, std::u16string kind, UINT rootNameId);

  const std::u16string& Kind() const { return m_strKind; }
  const std::u16string& RootName() const { return m_strRoot; }
  // The folder names in document order; false when they cannot be read.
  bool GetFolders(std::vector<std::u16string>* names);
  // A folder of that name, A-Z folded.
  BOOL IsFolderExisted(const std::u16string& name);
  bool CreateFolder(const std::u16string& name);
  bool RenameFolder(const std::u16string& oldName, const std::u16string& newName);
  bool DeleteFolder(const std::u16string& name);

 private:
  CVantyxDoc& m_doc;
  std::u16string m_strKind;
  std::u16string m_strRoot;
};

// The add-favourite dialog: the folders first, the root name last.
class CAddFavoriteModel {
 public:
  CAddFavoriteModel(CFavoriteFolders& folders, platform::desktop::IProfile& profile)
      : m_folders(folders), m_profile(profile) {}

  void InitFavoriteFolders();
  const std::vector<std::u16string>& Entries() const { return m_entries; }
  int Selected() const { return m_nSelected; }
  // OK with the list's text: remembered as the default folder.
  void OnOK(const std::u16string& chosen);
  // The chosen folder; false (no name) for the root entry.
  bool GetSelectedFolderName(std::u16string* name) const;

 private:
  CFavoriteFolders& m_folders;
  platform::desktop::IProfile& m_profile;
  std::vector<std::u16string> m_entries;
  int m_nSelected = -1;
  std::u16string m_strChosen;
};

// The create-folder dialog, and the rename dialog once SetFolderName gave it an old name.
class CFolderNameModel {
 public:
  CFolderNameModel(CFavoriteFolders& folders, IMessagePrompt& prompt) : m_folders(folders), m_prompt(prompt) {}

  void SetFolderName(const std::u16string& name) { m_strOldName = name; }
  const std::u16string& OldName() const { return m_strOldName; }
  bool IsRename() const { return !m_strOldName.empty(); }
  // True when the dialog closes with OK; otherwise it stays open, and *focusName tells
  // whether the name box takes the focus back.
  bool OnOK(const std::u16string& name, bool* focusName);

 private:
  CFavoriteFolders& m_folders;
  IMessagePrompt& m_prompt;
  std::u16string m_strOldName;
};

// The manage dialog: the tree's folders, and the delete.
class CManageFavoriteModel {
 public:
  CManageFavoriteModel(CFavoriteFolders& folders, IMessagePrompt& prompt) : m_folders(folders), m_prompt(prompt) {}

  // The folders under the root, in order.
  std::vector<std::u16string> InitFavoriteTree();
  // The folder an item names: empty for the root.
  std::u16string FolderOf(const std::u16string& itemText) const;
  // Asks, then deletes; true when the folder was deleted (refill the tree then).
  bool OnDelete(const std::u16string& itemText);
  bool FolderDeleted() const { return m_bFolderDeleted; }

 private:
  CFavoriteFolders& m_folders;
  IMessagePrompt& m_prompt;
  bool m_bFolderDeleted = false;
};
