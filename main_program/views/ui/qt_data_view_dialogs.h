// The record commands' dialogs as Qt windows over the program's document: message boxes,
// the favourites and contact dialogs, the import and export wizards and the clipboard.
#pragma once

#include "main_program/views/data_view_dialogs.h"
#include "main_program/views/data_view_document.h"

class QWidget;

namespace platform::ui {
class IClipboard;
class IPrompt;
}  // namespace platform::ui
namespace platform::desktop {
class IProfile;
}  // namespace platform::desktop

class QtDataViewDialogs final : public IDataViewDialogs {
 public:
  // `parent` (the view's window) parents every dialog; all arguments outlive this.
  QtDataViewDialogs(IDataViewDocument* doc, platform::ui::IPrompt& prompt, platform::desktop::IProfile& profile,
                    platform::ui::IClipboard* clipboard, QWidget* parent)
      : m_pDoc(doc), m_prompt(prompt), m_profile(profile), m_pClipboard(clipboard), m_pParent(parent) {}

  int MessageBox(const std::u16string& text, UINT type) override;
  bool ChooseFavoriteFolder(const WCHAR* kind, UINT rootNameId, std::u16string* name, bool* root) override;
  bool ManageFavorites(const WCHAR* kind, UINT rootNameId) override;
  bool EditContact(ContactEntries* entries, bool edit, DWORD mode) override;
  void ShowContact(const ContactEntries& entries) override;
  bool RunImportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                       ImportChoice* choice) override;
  bool RunExportWizard(const std::u16string& formatTitle, const std::u16string& fileTitle, DWORD kind,
                       ExportChoice* choice) override;
  bool GetClipboardText(std::u16string* text) override;
  void SetClipboardText(const std::u16string& text) override;
  void RememberFolder(const std::u16string& folder) override;

 private:
  CImportExportFormatList* FormatList();

  IDataViewDocument* m_pDoc;
  platform::ui::IPrompt& m_prompt;
  platform::desktop::IProfile& m_profile;
  platform::ui::IClipboard* m_pClipboard;
  QWidget* m_pParent;
};
