/*
 * Turns the record views' dialog requests into Qt dialogs parented on `m_pParent`, handing each
 * the shared prompt and profile where it takes them. Each dialog is built on the stack, run
 * modally with `exec()` or `Run()`, and read back only when the user accepts or finishes. The out
 * parameters are left untouched on every failure path. Dialogs that need the program document
 * fetch it from `m_pDoc` on each call, and the calls that need one return false when it is absent.
 * Clipboard access goes through the optional `m_pClipboard` and does nothing when it is null.
 */
#include "main_program/views/ui/qt_data_view_dialogs.h"

#include "main_program/csv/ui/import_export_dialog.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "main_program/views/ui/contact_dialogs.h"
#include "main_program/views/ui/favorite_dialogs.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/wizard_sheet.h"

int QtDataViewDialogs::MessageBox(const std::u16string& text, UINT type) {
  return QtMessagePrompt(m_prompt, m_pParent).MessageBox(text, type);
}

// Returns false, with `name` and `root` untouched, when there is no document or the dialog is
// cancelled. On accept, `name` is cleared first, so choosing the root leaves it empty and sets
// `*root`.
bool QtDataViewDialogs::ChooseFavoriteFolder(const WCHAR* kind, UINT rootNameId, std::u16string* name, bool* root) {
  CVantyxDoc* doc = m_pDoc->Document();
  if (!doc) return false;
  CFavoriteFolders folders(*doc, kind, rootNameId);
  CAddFavoriteDialog dialog(folders, m_profile, m_prompt, m_pParent);
  if (dialog.exec() != QDialog::Accepted) return false;
  name->clear();
  *root = !dialog.GetSelectedFolderName(name);
  return true;
}

// The result is whether a folder was deleted, whatever button closed the dialog, so the caller
// knows to refresh even after a cancel.
bool QtDataViewDialogs::ManageFavorites(const WCHAR* kind, UINT rootNameId) {
  CVantyxDoc* doc = m_pDoc->Document();
  if (!doc) return false;
  CFavoriteFolders folders(*doc, kind, rootNameId);
  CManageFavoriteDialog dialog(folders, m_prompt, m_pParent);
  dialog.exec();
  return dialog.FolderDeleted();
}

// `entries` is both input and output: it fills the dialog and, only on accept, is replaced by the
// columns built for `mode`. `edit` only tells the dialog which form to show.
bool QtDataViewDialogs::EditContact(ContactEntries* entries, bool edit, DWORD mode) {
  CAddContactDialog dialog(m_prompt, m_pParent);
  ContactDialogValues values;
  FillAddContactDialog(*entries, &values);
  dialog.SetValues(values);
  dialog.SetEdit(edit);
  if (dialog.exec() != QDialog::Accepted) return false;
  *entries = BuildContactColumns(dialog.Values(), mode);
  return true;
}

void QtDataViewDialogs::ShowContact(const ContactEntries& entries) {
  CShowContactDialog dialog(m_pParent);
  ContactDialogValues values;
  FillShowContactDialog(entries, &values);
  dialog.SetValues(values);
  dialog.exec();
}

// Null when there is no document; the wizards receive that null as is.
CImportExportFormatList* QtDataViewDialogs::FormatList() {
  CVantyxDoc* doc = m_pDoc->Document();
  return doc ? doc->GetImportExportFormatList() : nullptr;
}

// False if the wizard's pages cannot be added or the wizard ends any way other than Finish;
// `choice` is written only after Finish.
bool QtDataViewDialogs::RunImportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle,
                                        DWORD kind, ImportChoice* choice) {
  CImportDialog wizard(FormatList(), m_profile, m_prompt, m_pParent);
  if (FAILED(wizard.AddPages(formatTitle, fileTitle))) return false;
  wizard.SetKind(kind);
  if (wizard.Run() != platform::ui::ID_WIZFINISH) return false;
  choice->nFormatId = wizard.GetSelectedFormatId();
  choice->strFile = wizard.FileName();
  choice->bAllowDuplicates = wizard.AllowDuplicates();
  return true;
}

// Same flow as the import wizard, except that it reads the encoding choice instead of the
// duplicates flag.
bool QtDataViewDialogs::RunExportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle,
                                        DWORD kind, ExportChoice* choice) {
  CExportDialog wizard(FormatList(), m_profile, m_prompt, m_pParent);
  if (FAILED(wizard.AddPages(formatTitle, fileTitle))) return false;
  wizard.SetKind(kind);
  if (wizard.Run() != platform::ui::ID_WIZFINISH) return false;
  choice->nFormatId = wizard.GetSelectedFormatId();
  choice->strFile = wizard.FileName();
  choice->nEncodingChoice = wizard.EncodingChoice();
  return true;
}

void QtDataViewDialogs::RememberFolder(const std::u16string& folder) { m_prompt.RememberFolder(folder); }

// False, leaving `text` as it was, when there is no clipboard or it holds no text.
bool QtDataViewDialogs::GetClipboardText(std::u16string* text) {
  if (!m_pClipboard) return false;
  std::optional<std::u16string> clip = m_pClipboard->GetText();
  if (!clip) return false;
  *text = std::move(*clip);
  return true;
}

void QtDataViewDialogs::SetClipboardText(const std::u16string& text) {
  if (m_pClipboard) m_pClipboard->SetText(text);
}
