/*
 * Implements the import and export wizards on a shared CFormatFileWizard base. AddPages creates
 * the format page and its file page, once only. When the user leaves the file page,
 * validateCurrentPage checks the file name through hooks each wizard supplies. The export asks
 * before replacing an existing file, and the import passes on its file page's duplicate choice.
 */
#include "main_program/csv/ui/import_export_dialog.h"

#include <QStyle>

#include "main_program/startup/ui/qt_message_prompt.h"
#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/fs/folders.h"
#include "platform/ui/child.h"

using platform::ui::Child;

namespace {

// The wizard's caption follows the page shown; its buttons speak the program's language.
void FollowPageTitles(QWizard* sheet) {
  sheet->setButtonText(QWizard::BackButton, QStringLiteral("< 上一步(&B)"));
  sheet->setButtonText(QWizard::NextButton, QStringLiteral("下一步(&N) >"));
  sheet->setButtonText(QWizard::FinishButton, QStringLiteral("完成"));
  sheet->setButtonText(QWizard::CancelButton, QStringLiteral("取消"));
  QObject::connect(sheet, &QWizard::currentIdChanged, sheet, [sheet](int) {
    if (QWizardPage* page = sheet->currentPage()) sheet->setWindowTitle(page->title());
  });
}

}  // namespace

CFormatFileWizard::CFormatFileWizard(CImportExportFormatList* list, platform::desktop::IProfile& profile,
                                     platform::ui::IPrompt& prompt, QWidget* parent)
    : WizardSheet(parent), m_pList(list), m_profile(profile), m_prompt(prompt) {
  setWindowIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
  FollowPageTitles(this);
}

template <class Page>
HRESULT CFormatFileWizard::AddFormatAndFilePages(const std::u16string& formatTitle, const std::u16string& fileTitle,
                                                 Page** filePage) {
  // A second call fails with E_UNEXPECTED, so each wizard gets one format page and one file page,
  // both children of the wizard.
  if (m_pFormatPage) return E_UNEXPECTED;
  m_pFormatPage = Child<CChoiceFormatDialog>(static_cast<QWidget*>(this), formatTitle, m_pList.Get(), m_profile);
  *filePage = Child<Page>(static_cast<QWidget*>(this), fileTitle, m_pFormatPage, m_prompt);
  m_pFileWizardPage = *filePage;
  AddPage(m_pFormatPage);
  AddPage(*filePage);
  return S_OK;
}

LONG CFormatFileWizard::GetSelectedFormatId() const {
  return m_pFormatPage ? m_pFormatPage->Model().SelectedFormatNumber() : -1;
}

bool CFormatFileWizard::validateCurrentPage() {
  // Pages other than the file page keep the base class's check.
  if (!m_pFileWizardPage || currentPage() != m_pFileWizardPage) return WizardSheet::validateCurrentPage();
  const std::u16string file = FilePageFileName();
  if (file.empty()) {
    OnEmptyFileName();
    return false;
  }
  if (!AcceptsFile(file)) return false;
  // m_strFileName is set only after the file passed the checks above.
  m_strFileName = file;
  // The next file picker starts where this wizard's file is; an export's folder is
  // remembered by the export once the file is written.
  const std::u16string folder = FolderOf(file);
  // A file name without '/' gives an empty folder, and then nothing is remembered.
  if (!folder.empty() && RemembersFolderAtFinish()) m_prompt.RememberFolder(folder);
  return true;
}

CExportDialog::CExportDialog(CImportExportFormatList* list, platform::desktop::IProfile& profile,
                             platform::ui::IPrompt& prompt, QWidget* parent)
    : CFormatFileWizard(list, profile, prompt, parent) {}

HRESULT CExportDialog::AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle) {
  return AddFormatAndFilePages(formatTitle, fileTitle, &m_pFilePage);
}

void CExportDialog::SetKind(DWORD kind) {
  if (m_pFormatPage) m_pFormatPage->SetKind(kind);
  if (m_pFilePage) m_pFilePage->SetKind(kind);
}

// Without a file page the export falls back to ANSI, the same choice as the page's initially
// checked button.
int CExportDialog::EncodingChoice() const { return m_pFilePage ? m_pFilePage->EncodingChoice() : EXPORT_CHOICE_ANSI; }

// validateCurrentPage calls this only after it has found the file page set and current.
std::u16string CExportDialog::FilePageFileName() const { return m_pFilePage->FileName(); }

bool CExportDialog::AcceptsFile(const std::u16string& file) {
  // Any path kind other than PathKind::Other passes without a question. For Other, a file the
  // picker chose unchanged was already confirmed there; otherwise the user must answer Yes before
  // it is replaced.
  if (platform::GetPathKind(platform::Utf16ToUtf8(file)) != platform::PathKind::Other) return true;
  if (m_pFilePage->ReplaceConfirmed(file)) return true;
  return QtMessagePrompt(m_prompt, this)
             .MessageBox(platform::Format(u"%s 已存在。\r\n要替换它吗？", file),
                         platform::ui::MB_YESNO | platform::ui::MB_ICONQUESTION) == platform::ui::IDYES;
}

CImportDialog::CImportDialog(CImportExportFormatList* list, platform::desktop::IProfile& profile,
                             platform::ui::IPrompt& prompt, QWidget* parent)
    : CFormatFileWizard(list, profile, prompt, parent) {}

HRESULT CImportDialog::AddPages(const std::u16string& formatTitle, const std::u16string& fileTitle) {
  return AddFormatAndFilePages(formatTitle, fileTitle, &m_pFilePage);
}

void CImportDialog::SetKind(DWORD kind) {
  if (m_pFormatPage) m_pFormatPage->SetKind(kind);
}

// Without a file page, duplicates are not allowed.
BOOL CImportDialog::AllowDuplicates() const { return m_pFilePage ? m_pFilePage->AllowDuplicates() : FALSE; }

std::u16string CImportDialog::FilePageFileName() const { return m_pFilePage->FileName(); }

void CImportDialog::OnEmptyFileName() {
  // A file is asked for here, not a folder: the text names what is missing.
  QtMessagePrompt(m_prompt, this).MessageBox(u"请选择导入文件", platform::ui::MB_ICONERROR);
}
