/*
 * Builds the export wizard's file page: a read-only file box holding the default export path, a
 * browse button, and three encoding buttons whose index is the EXPORT_CHOICE value. OnBrowse asks
 * the format page for the chosen format's filter, runs the prompt's save picker and puts the
 * result in the box. It also records in m_strPicked whether the picker's path was kept unchanged.
 * The free functions here also serve the other file page.
 */
#include "main_program/csv/ui/export_output_file_dialog.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <QWizard>
#include <memory>

#include "account/account_storage.h"
#include "main_program/csv/ui/choice_format_dialog.h"
#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/res/string_table.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

enum : int {
  IDC_OUTPUT_FILE = 1096,
  IDC_BROWSE_OUTPUT = 1099,
  IDC_ENCODING_ANSI = 1142,
  IDC_ENCODING_UTF16 = 1143,
  IDC_ENCODING_UTF8 = 1144,
};

// The title of the file dialog of each kind.
UINT KindTitle(DWORD kind) {
  switch (kind) {
    case FORMAT_KIND_SMS: return 539;
    case FORMAT_KIND_CALL_LOG: return 540;
    case FORMAT_KIND_CONTACT: return 541;
    default: return 0;
  }
}

// GetDefaultExportPath hands over a WCHAR array, which this function owns and frees after copying
// it. A failure or a null path leaves the box empty.
std::u16string DefaultExportPath() {
  WCHAR* path = nullptr;
  if (FAILED(GetDefaultExportPath(&path)) || !path) return {};
  std::unique_ptr<WCHAR[]> owned(path);
  return std::u16string(path);
}

}  // namespace

std::u16string FolderOf(const std::u16string& path) {
  // Only '/' counts as a separator: "/home/a/x.csv" gives "/home/a", "/x.csv" gives "/", and
  // "x.csv" gives an empty string.
  const size_t slash = path.find_last_of(u'/');
  if (slash == std::u16string::npos) return {};
  return slash == 0 ? u"/" : path.substr(0, slash);
}

bool ChosenFormatFilter(CChoiceFormatDialog* formatPage, std::u16string* filter, std::u16string* extension) {
  CImportExportFormatList* list = formatPage ? formatPage->List() : nullptr;
  // A selected format number of -1 means nothing is chosen, so no filter is built.
  if (!list || formatPage->Model().SelectedFormatNumber() == -1) return false;
  const std::u16string& key = formatPage->Model().SelectedFormatId();
  std::u16string extents, description;
  if (!list->GetFormatText(FORMAT_EXTENTS, key, &extents) || !list->GetFormatText(FORMAT_DESCRIPTION, key, &description))
    return false;
  return BuildFileFilter(extents.c_str(), description.c_str(), filter, extension);
}

void LayOutFilePage(QWizardPage* page, const QString& caption, QLineEdit* fileName, QPushButton* browse,
                    QGroupBox* group) {
  // The file comes from the browse button only: the box reads as read-only, on the
  // pane's colour instead of an edit's.
  fileName->setReadOnly(true);
  fileName->setFocusPolicy(Qt::ClickFocus);  // the keyboard goes to the browse button
  QPalette palette = fileName->palette();
  // Copying Window into Base for the active and inactive groups gives the box the page's
  // background.
  for (QPalette::ColorGroup state : {QPalette::Active, QPalette::Inactive})
    palette.setColor(state, QPalette::Base, palette.color(state, QPalette::Window));
  fileName->setPalette(palette);
  auto* layout = Child<QVBoxLayout>(static_cast<QWidget*>(page));
  layout->addWidget(Child<QLabel>(static_cast<QWidget*>(page), caption));
  auto file = std::make_unique<QHBoxLayout>();
  file->addWidget(fileName, 1);
  file->addWidget(browse);
  layout->addLayout(file.release());  // the layout owns it
  layout->addWidget(group);
  layout->addStretch(1);
}

CExportOuputFileDialog::CExportOuputFileDialog(const std::u16string& title, CChoiceFormatDialog* formatPage,
                                               platform::ui::IPrompt& prompt, QWidget* parent)
    : QWizardPage(parent),
      m_pFormatPage(formatPage),
      m_prompt(prompt),
      m_fileName(Child<QLineEdit>(static_cast<QWidget*>(this))) {
  setTitle(QString::fromStdU16String(title));
  setPixmap(QWizard::WatermarkPixmap, WizardSidePicture(511));
  SetControlId(m_fileName, IDC_OUTPUT_FILE);
  m_fileName->setReadOnly(true);
  m_fileName->setText(QString::fromStdU16String(DefaultExportPath()));
  auto* browse = Child<QPushButton>(static_cast<QWidget*>(this), QStringLiteral("浏览..."));
  SetControlId(browse, IDC_BROWSE_OUTPUT);

  auto* group = Child<QGroupBox>(static_cast<QWidget*>(this), QStringLiteral("输出格式"));
  auto* groupLayout = Child<QVBoxLayout>(static_cast<QWidget*>(group));
  const struct {
    int id;
    const char16_t* text;
  } encodings[] = {{IDC_ENCODING_ANSI, u"Ansi 格式"}, {IDC_ENCODING_UTF16, u"UTF16 格式"}, {IDC_ENCODING_UTF8, u"UTF8 格式"}};
  // The loop index becomes the EXPORT_CHOICE value, so this table's order must match that enum.
  for (int i = 0; i < 3; ++i) {
    m_encodings[i] = Child<QRadioButton>(static_cast<QWidget*>(group), QString::fromStdU16String(encodings[i].text));
    SetControlId(m_encodings[i], encodings[i].id);
    groupLayout->addWidget(m_encodings[i]);
  }
  m_encodings[EXPORT_CHOICE_ANSI]->setChecked(true);

  LayOutFilePage(this, QStringLiteral("输出文件:"), m_fileName, browse, group);
  connect(browse, &QPushButton::clicked, this, &CExportOuputFileDialog::OnBrowse);
}

std::u16string CExportOuputFileDialog::FileName() const { return m_fileName->text().toStdU16String(); }

// Returns the index of the checked button, falling back to ANSI when none is checked.
int CExportOuputFileDialog::EncodingChoice() const {
  for (int i = 0; i < 3; ++i) {
    if (m_encodings[i]->isChecked()) return i;
  }
  return EXPORT_CHOICE_ANSI;
}

void CExportOuputFileDialog::OnBrowse() {
  std::u16string filter, extension;
  if (!ChosenFormatFilter(m_pFormatPage, &filter, &extension)) return;
  const UINT titleId = KindTitle(m_dwKind);
  // A kind without a title string falls back to the page's own title.
  const std::u16string dialogTitle = titleId ? platform::LoadResourceString("orbeam", titleId) : title().toStdU16String();
  // The picker starts in the folder of the file the page proposes; its name box stays
  // empty, as the picker takes no initial name.
  std::optional<std::u16string> path = m_prompt.SaveFile(this, dialogTitle, filter, FolderOf(FileName()));
  // A cancelled picker or an empty path leaves both the box and m_strPicked as they were.
  if (!path || path->empty()) return;
  // A name typed without an extension gets the format's first one.
  const size_t slash = path->find_last_of(u'/');
  const size_t dot = path->find_last_of(u'.');
  m_strPicked = *path;
  // A dot counts as an extension only after the last slash: with extension csv, "/a.b/name"
  // becomes "/a.b/name.csv" while "/a/name.txt" is kept. Appending clears m_strPicked, because the
  // picker never saw the longer name, so ReplaceConfirmed must not vouch for it.
  if (!extension.empty() && (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash))) {
    *path += u"." + extension;
    m_strPicked.clear();
  }
  m_fileName->setText(QString::fromStdU16String(*path));
}
