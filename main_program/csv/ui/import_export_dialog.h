// CExportDialog and CImportDialog: the two-page wizards of the CSV export and import. The
// first page chooses a format of the caller's data kind, the second the file and its
// options; the caller runs the sheet (Run() == ID_WIZFINISH) and then reads the format
// id, the file name and the options back.
#pragma once

#include <string>

#include "main_program/csv/ui/choice_format_dialog.h"
#include "main_program/csv/ui/export_output_file_dialog.h"
#include "main_program/csv/ui/import_input_file_dialog.h"
#include "platform/desktop/profile.h"
#include "platform/ui/prompt.h"
#include "platform/ui/wizard_sheet.h"

// What both wizards share: the format page, the file page after it, and the file name
// taken from the file page on Finish.
class CFormatFileWizard : public platform::ui::WizardSheet {
  Q_OBJECT

 public:
  // The chosen format id as a number, -1 when none.
  LONG GetSelectedFormatId() const;
  // After Finish: the file.
  const std::u16string& FileName() const { return m_strFileName; }

  CChoiceFormatDialog* FormatPage() const { return m_pFormatPage; }

  // On the file page this is Finish: an empty file name, or a file the wizard may not
  // take (AcceptsFile), keeps the wizard open.
  bool validateCurrentPage() override;

 protected:
  // `list` may be null: the format page then stays empty.
  CFormatFileWizard(CImportExportFormatList* list, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                    QWidget* parent);

  // Makes the format page and a file page of type Page. E_UNEXPECTED when they exist already.
  template <class Page>
  HRESULT AddFormatAndFilePages(const std::u16string& formatTitle, const std::u16string& fileTitle, Page** filePage);
  // The file page's file name; what the wizard does when it is empty.
  virtual std::u16string FilePageFileName() const = 0;
  virtual void OnEmptyFileName() {}
  // Whether Finish may take the file.
  virtual bool AcceptsFile(const std::u16string&) { return true; }
  // Whether Finish makes the file's folder the next picker's start.
  virtual bool RemembersFolderAtFinish() const { return true; }

  platform::ComPtr<CImportExportFormatList> m_pList;
  platform::desktop::IProfile& m_profile;
  platform::ui::IPrompt& m_prompt;
  CChoiceFormatDialog* m_pFormatPage = nullptr;

 private:
  QWizardPage* m_pFileWizardPage = nullptr;
  std::u16string m_strFileName;
};

class CExportDialog : public CFormatFileWizard {
  Q_OBJECT

 public:
  // `list` may be null: the format page then stays empty.
  CExportDialog(CImportExportFormatList* list, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                QWidget* parent = nullptr);

  // Makes the format page and the file page. E_UNEXPECTED when they exist already.
  HRESULT AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle);
  void SetKind(DWORD kind);

  // After Finish: the encoding choice (EXPORT_CHOICE_*).
  int EncodingChoice() const;

  CExportOuputFileDialog* FilePage() const { return m_pFilePage; }

 private:
  std::u16string FilePageFileName() const override;
  // A file that is there is replaced only when the user says so (or said so in the picker).
  bool AcceptsFile(const std::u16string& file) override;
  // The export remembers the folder once its file is written there.
  bool RemembersFolderAtFinish() const override { return false; }

  CExportOuputFileDialog* m_pFilePage = nullptr;
};

class CImportDialog : public CFormatFileWizard {
  Q_OBJECT

 public:
  CImportDialog(CImportExportFormatList* list, platform::desktop::IProfile& profile, platform::ui::IPrompt& prompt,
                QWidget* parent = nullptr);

  HRESULT AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle);
  void SetKind(DWORD kind);

  // After Finish: 1 when duplicates may be created.
  BOOL AllowDuplicates() const;

  CImportInputFileDialog* FilePage() const { return m_pFilePage; }

 private:
  std::u16string FilePageFileName() const override;
  // An empty file name is refused with a message.
  void OnEmptyFileName() override;

  CImportInputFileDialog* m_pFilePage = nullptr;
};
