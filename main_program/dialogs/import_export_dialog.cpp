/*
 * Implements the two wizards. Each constructor sets the icon and the localized button captions.
 * AddPages creates the format page and then a file page wired to it. The getters read the pages
 * back, with fixed fallbacks when no pages were added. validateCurrentPage takes over Finish on
 * the file page to capture the file name.
 */
#include "main_program/dialogs/import_export_dialog.h"

#include <QStyle>

#include "main_program/dialogs/qt_message_prompt.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

// The wizard's caption follows the page shown; its buttons speak the program's language.
void FollowPageTitles(QWizard* sheet) {
  sheet->setButtonText(QWizard::BackButton, QStringLiteral("< 上一步(&B)"));
  sheet->setButtonText(QWizard::NextButton, QStringLiteral("下一步(&N) >"));
  sheet->setButtonText(QWizard::FinishButton, QStringLiteral("完成"));
  sheet->setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
  // Runs on every page change, so the caption always shows the current page's title.
  QObject::connect(sheet, &QWizard::currentIdChanged, sheet, [sheet](int) {
    if (QWizardPage* page = sheet->currentPage()) sheet->setWindowTitle(page->title());
  });
}

}  // namespace

CExportDialog::CExportDialog(CImportExportFormatList* list, platform::ui::IProfile& profile,
                             platform::ui::IPrompt& prompt, QWidget* parent)
    : WizardSheet(parent), m_pList(list), m_profile(profile), m_prompt(prompt) {
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  FollowPageTitles(this);
}

HRESULT CExportDialog::AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle) {
  // A second call fails before creating any pages, since a format page already exists.
  if (m_pFormatPage) return E_UNEXPECTED;
  // The format page is made first because the file page's constructor takes it.
  m_pFormatPage = Child<CChoiceFormatDialog>(static_cast<QWidget*>(this), formatTitle, m_pList.Get(), m_profile);
  m_pFilePage = Child<CExportOuputFileDialog>(static_cast<QWidget*>(this), fileTitle, m_pFormatPage, m_prompt);
  AddPage(m_pFormatPage);
  AddPage(m_pFilePage);
  return S_OK;
}

void CExportDialog::SetKind(DWORD kind) {
  if (m_pFormatPage) m_pFormatPage->SetKind(kind);
  // Unlike the import wizard, the export wizard also passes the kind to the file page.
  if (m_pFilePage) m_pFilePage->SetKind(kind);
}

LONG CExportDialog::GetSelectedFormatId() const {
  return m_pFormatPage ? m_pFormatPage->Model().SelectedFormatNumber() : -1;
}

// Without pages, the choice falls back to EXPORT_CHOICE_ANSI.
int CExportDialog::EncodingChoice() const { return m_pFilePage ? m_pFilePage->EncodingChoice() : EXPORT_CHOICE_ANSI; }

bool CExportDialog::validateCurrentPage() {
  // Only the file page is checked here; every other page keeps the base class's rule.
  if (!m_pFilePage || currentPage() != m_pFilePage) return WizardSheet::validateCurrentPage();
  const std::u16string file = m_pFilePage->FileName();
  // An empty name just keeps the wizard open, with no message, and m_strFileName keeps its old
  // value.
  if (file.empty()) return false;
  m_strFileName = file;
  return true;
}

CImportDialog::CImportDialog(CImportExportFormatList* list, platform::ui::IProfile& profile,
                             platform::ui::IPrompt& prompt, QWidget* parent)
    : WizardSheet(parent), m_pList(list), m_profile(profile), m_prompt(prompt) {
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  FollowPageTitles(this);
}

HRESULT CImportDialog::AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle) {
  if (m_pFormatPage) return E_UNEXPECTED;
  m_pFormatPage = Child<CChoiceFormatDialog>(static_cast<QWidget*>(this), formatTitle, m_pList.Get(), m_profile);
  m_pFilePage = Child<CImportInputFileDialog>(static_cast<QWidget*>(this), fileTitle, m_pFormatPage, m_prompt);
  AddPage(m_pFormatPage);
  AddPage(m_pFilePage);
  return S_OK;
}

void CImportDialog::SetKind(DWORD kind) {
  if (m_pFormatPage) m_pFormatPage->SetKind(kind);
}

LONG CImportDialog::GetSelectedFormatId() const {
  return m_pFormatPage ? m_pFormatPage->Model().SelectedFormatNumber() : -1;
}

BOOL CImportDialog::AllowDuplicates() const { return m_pFilePage ? m_pFilePage->AllowDuplicates() : FALSE; }

bool CImportDialog::validateCurrentPage() {
  if (!m_pFilePage || currentPage() != m_pFilePage) return WizardSheet::validateCurrentPage();
  const std::u16string file = m_pFilePage->FileName();
  if (file.empty()) {
    // The import, unlike the export, tells the user why Finish did nothing.
    QtMessagePrompt(m_prompt, this).MessageBox(u"请输入正确目录", platform::ui::MB_ICONERROR);
    return false;
  }
  m_strFileName = file;
  return true;
}
