// CExportDialog and CImportDialog: the two-page wizards of the CSV export and import. The
// first page chooses a format of the caller's data kind, the second the file and its
// options; the caller runs the sheet (Run() == ID_WIZFINISH) and then reads the format
// id, the file name and the options back.
#pragma once

#include <string>

#include "main_program/dialogs/choice_format_dialog.h"
#include "main_program/dialogs/export_output_file_dialog.h"
#include "main_program/dialogs/import_input_file_dialog.h"
#include "platform/ui/profile.h"
#include "platform/ui/prompt.h"
#include "platform/ui/wizard_sheet.h"

class CExportDialog : public platform::ui::WizardSheet {
  Q_OBJECT

 public:
  // `list` may be null: the format page then stays empty.
  CExportDialog(CImportExportFormatList* list, platform::ui::IProfile& profile, platform::ui::IPrompt& prompt,
                QWidget* parent = nullptr);

  // Makes the format page and the file page. E_UNEXPECTED when they exist already.
  HRESULT AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle);
  void SetKind(DWORD kind);

  // The chosen format id as a number, -1 when none.
  LONG GetSelectedFormatId() const;
  // After Finish: the file and the encoding choice (EXPORT_CHOICE_*).
  const std::u16string& FileName() const { return m_strFileName; }
  int EncodingChoice() const;

  CChoiceFormatDialog* FormatPage() const { return m_pFormatPage; }
  CExportOuputFileDialog* FilePage() const { return m_pFilePage; }

  // On the file page this is Finish: an empty file name keeps the wizard open.
  bool validateCurrentPage() override;

 private:
  platform::ComPtr<CImportExportFormatList> m_pList;
  platform::ui::IProfile& m_profile;
  platform::ui::IPrompt& m_prompt;
  CChoiceFormatDialog* m_pFormatPage = nullptr;
  CExportOuputFileDialog* m_pFilePage = nullptr;
  std::u16string m_strFileName;
};

class CImportDialog : public platform::ui::WizardSheet {
  Q_OBJECT

 public:
  CImportDialog(CImportExportFormatList* list, platform::ui::IProfile& profile, platform::ui::IPrompt& prompt,
                QWidget* parent = nullptr);

  HRESULT AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle);
  void SetKind(DWORD kind);

  LONG GetSelectedFormatId() const;
  // After Finish: the file, and 1 when duplicates may be created.
  const std::u16string& FileName() const { return m_strFileName; }
  BOOL AllowDuplicates() const;

  CChoiceFormatDialog* FormatPage() const { return m_pFormatPage; }
  CImportInputFileDialog* FilePage() const { return m_pFilePage; }

  // On the file page this is Finish: an empty file name is refused with a message.
  bool validateCurrentPage() override;

 private:
  platform::ComPtr<CImportExportFormatList> m_pList;
  platform::ui::IProfile& m_profile;
  platform::ui::IPrompt& m_prompt;
  CChoiceFormatDialog* m_pFormatPage = nullptr;
  CImportInputFileDialog* m_pFilePage = nullptr;
  std::u16string m_strFileName;
};
