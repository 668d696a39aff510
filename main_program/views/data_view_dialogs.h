// What the record commands ask of the user: message boxes, the add-favourite, contact and
// import/export dialogs and the clipboard. The widget side runs the Qt dialogs; tests
// answer with fakes. Every call comes on the GUI thread, and no storage lock is held
// across one, except the paste question, which the commands ask before locking.
#pragma once

#include <string>

#include "main_program/views/contact_entries.h"
#include "platform/base/types.h"

// What the import wizard's Finish chose.
struct ImportChoice {
  LONG nFormatId = -1;
  std::u16string strFile;
  BOOL bAllowDuplicates = FALSE;
};

// What the export wizard's Finish chose; nEncodingChoice is the file page's radio (0-2).
struct ExportChoice {
  LONG nFormatId = -1;
  std::u16string strFile;
  int nEncodingChoice = 0;
};

class IDataViewDialogs {
 public:
  virtual ~IDataViewDialogs() = default;

  // A message box captioned with the program's title; the button chosen (IDOK 1, IDCANCEL 2).
  virtual int MessageBox(const std::u16string& text, UINT type) = 0;
  // The add-favourite dialog of a kind ("sms", "call_log") and its root name's string id.
  // True on OK; *name is the chosen folder, empty with *root true for the root entry.
  virtual bool ChooseFavoriteFolder(const WCHAR* kind, UINT rootNameId, std::u16string* name, bool* root) = 0;
  // The favourites management dialog; true when a folder was deleted in it.
  virtual bool ManageFavorites(const WCHAR* kind, UINT rootNameId) = 0;
  // The add dialog filled from `entries` (editing an existing contact when `edit`); on OK
  // *entries becomes the 69 entries of the dialog in `mode`.
  virtual bool EditContact(ContactEntries* entries, bool edit, DWORD mode) = 0;
  virtual void ShowContact(const ContactEntries& entries) = 0;
  // The wizards of a format kind, their page titles already filled; true on Finish.
  virtual bool RunImportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                               ImportChoice* choice) = 0;
  virtual bool RunExportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                               ExportChoice* choice) = 0;
  // A folder a file was written in: the next file picker without a start of its own
  // begins there.
  virtual void RememberFolder(const std::u16string& folder) = 0;
  // The clipboard's Unicode text; false when it holds none.
  virtual bool GetClipboardText(std::u16string* text) = 0;
  virtual void SetClipboardText(const std::u16string& text) = 0;
};

// Message box buttons and icons used by the commands, with the platform's values.
enum : UINT {
  DV_MB_OK = 0x0,
  DV_MB_OKCANCEL = 0x1,
  DV_MB_YESNO = 0x4,
  DV_MB_ICONERROR = 0x10,
  DV_MB_ICONQUESTION = 0x20,
  DV_MB_ICONWARNING = 0x30,
  DV_MB_ICONINFORMATION = 0x40,
};
enum : int { DV_IDOK = 1, DV_IDCANCEL = 2, DV_IDYES = 6, DV_IDNO = 7 };
