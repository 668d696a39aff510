// CImportInputFileDialog: the import wizard's file page: the input file and whether the
// import may create duplicates (not at start).
#pragma once

#include <QWizardPage>
#include <string>

#include "platform/base/types.h"
#include "platform/ui/prompt.h"

class CChoiceFormatDialog;
class QLineEdit;
class QRadioButton;

class CImportInputFileDialog : public QWizardPage {
  Q_OBJECT

 public:
  CImportInputFileDialog(const std::u16string& title, CChoiceFormatDialog* formatPage, platform::ui::IPrompt& prompt,
                         QWidget* parent = nullptr);

  std::u16string FileName() const;
  // 1 when "不允许创建重复项目" is off.
  BOOL AllowDuplicates() const;

  // The browse button: an Open dialog filtered by the chosen format's extensions.
  void OnBrowse();

 private:
  CChoiceFormatDialog* m_pFormatPage;
  platform::ui::IPrompt& m_prompt;
  QLineEdit* m_fileName;
  QRadioButton* m_noDuplicates;
  QRadioButton* m_duplicates;
};
