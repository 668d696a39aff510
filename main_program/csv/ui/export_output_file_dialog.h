// CExportOuputFileDialog: the export wizard's file page: the output file (the desktop's
// "ExportData.csv" until the user browses) and the encoding.
#pragma once

#include <QWizardPage>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/prompt.h"

class CChoiceFormatDialog;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Encoding choices of the page, in the order of its buttons.
enum : int { EXPORT_CHOICE_ANSI = 0, EXPORT_CHOICE_UTF16 = 1, EXPORT_CHOICE_UTF8 = 2 };

class CExportOuputFileDialog : public QWizardPage {
  Q_OBJECT

 public:
  // `formatPage` gives the chosen format to the browse button.
  CExportOuputFileDialog(const std::u16string& title, CChoiceFormatDialog* formatPage, platform::ui::IPrompt& prompt,
                         QWidget* parent = nullptr);

  void SetKind(DWORD kind) { m_dwKind = kind; }
  // The controls' values (moved out on Finish).
  std::u16string FileName() const;
  int EncodingChoice() const;

  // The browse button: a Save As dialog filtered by the chosen format's extensions.
  void OnBrowse();
  // Whether the picker chose `file` as it is, and so asked itself before a file there
  // would be replaced.
  bool ReplaceConfirmed(const std::u16string& file) const { return !m_strPicked.empty() && file == m_strPicked; }

 private:
  CChoiceFormatDialog* m_pFormatPage;
  platform::ui::IPrompt& m_prompt;
  DWORD m_dwKind = 0;
  QLineEdit* m_fileName;
  QRadioButton* m_encodings[3];
  std::u16string m_strPicked;  // the picker's last choice, when it became the file as it is
};

// The folder part of `path` ("/" for a file at the root); empty without a folder.
std::u16string FolderOf(const std::u16string& path);

// The format's filter and default extension for a file dialog of the wizard; false when
// no format is chosen or it lacks @extents or @description.
bool ChosenFormatFilter(CChoiceFormatDialog* formatPage, std::u16string* filter, std::u16string* extension);

// The layout both file pages share: the caption, the file name (read-only, and looking
// so) with the browse button beside it, the options group, then the free space.
void LayOutFilePage(QWizardPage* page, const QString& caption, QLineEdit* fileName, QPushButton* browse,
                    QGroupBox* group);
