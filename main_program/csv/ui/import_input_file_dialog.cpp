/*
 * Builds the import wizard's file page: a read-only input file box that is filled only through the
 * browse button, and a pair of radio buttons for whether duplicates may be created. OnBrowse asks
 * the format page for the chosen format's filter and opens the prompt's Open dialog with it. The
 * wizard reads FileName and AllowDuplicates back after Finish.
 */
#include "main_program/csv/ui/import_input_file_dialog.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizard>

#include "main_program/csv/ui/choice_format_dialog.h"
#include "main_program/csv/ui/export_output_file_dialog.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

enum : int { IDC_INPUT_FILE = 1097, IDC_BROWSE_INPUT = 1100, IDC_DUPLICATES = 1116, IDC_NO_DUPLICATES = 1117 };

}  // namespace

CImportInputFileDialog::CImportInputFileDialog(const std::u16string& title, CChoiceFormatDialog* formatPage,
                                               platform::ui::IPrompt& prompt, QWidget* parent)
    : QWizardPage(parent),
      m_pFormatPage(formatPage),
      m_prompt(prompt),
      m_fileName(Child<QLineEdit>(static_cast<QWidget*>(this))) {
  setTitle(QString::fromStdU16String(title));
  setPixmap(QWizard::WatermarkPixmap, WizardSidePicture(509));
  SetControlId(m_fileName, IDC_INPUT_FILE);
  // Read-only, so the text changes only in OnBrowse, where a picked path replaces it.
  m_fileName->setReadOnly(true);
  auto* browse = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("浏览..."));
  SetControlId(browse, IDC_BROWSE_INPUT);

  auto* group = Child<QGroupBox>(static_cast<QWidget*>(this), QStringLiteral("选项"));
  auto* groupLayout = Child<QVBoxLayout>(static_cast<QWidget*>(group));
  m_noDuplicates = Child<QRadioButton>(static_cast<QWidget*>(group), QStringLiteral("不允许创建重复项目"));
  m_duplicates = Child<QRadioButton>(static_cast<QWidget*>(group), QStringLiteral("允许创建重复项目"));
  SetControlId(m_noDuplicates, IDC_NO_DUPLICATES);
  SetControlId(m_duplicates, IDC_DUPLICATES);
  // Clicking either turns it on and the other off.
  auto* options = Child<QButtonGroup>(static_cast<QObject*>(this));
  options->addButton(m_noDuplicates);
  options->addButton(m_duplicates);
  // Starting on the first button keeps AllowDuplicates FALSE until the user picks the other one.
  m_noDuplicates->setChecked(true);
  groupLayout->addWidget(m_noDuplicates);
  groupLayout->addWidget(m_duplicates);

  LayOutFilePage(this, QStringLiteral("输入文件:"), m_fileName, browse, group);
  connect(browse, &QPushButton::clicked, this, &CImportInputFileDialog::OnBrowse);
}

std::u16string CImportInputFileDialog::FileName() const { return m_fileName->text().toStdU16String(); }

// Reads only the first button: when it is off, the button group leaves the second one on, so the
// answer is TRUE.
BOOL CImportInputFileDialog::AllowDuplicates() const { return m_noDuplicates->isChecked() ? FALSE : TRUE; }

void CImportInputFileDialog::OnBrowse() {
  std::u16string filter, extension;
  // Without a filter from the chosen format, the picker is not opened at all.
  if (!ChosenFormatFilter(m_pFormatPage, &filter, &extension)) return;
  std::optional<std::u16string> path = m_prompt.OpenFile(this, title().toStdU16String(), filter);
  // A cancelled picker or an empty path leaves the earlier file name in place.
  if (path && !path->empty()) m_fileName->setText(QString::fromStdU16String(*path));
}
