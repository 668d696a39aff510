#include "main_program/app/app_commands.h"

#include <QFileInfo>

#include "main_program/frame/ui/main_frame.h"
#include "main_program/startup/main_strings.h"
#include "platform/base/convert.h"
#include "platform/fs/file.h"

namespace {

constexpr char16_t kFilter[] = u"Vantyx Files (*.VNQ)|*.VNQ|所有文件(*.*)|*.*||";
constexpr char16_t kExtension[] = u".VNQ";

QFileInfo Info(const std::u16string& path) { return QFileInfo(QString::fromStdU16String(path)); }

}  // namespace

CAppCommands::CAppCommands(CMainFrame& frame, CVantyxDoc& document, platform::ui::IPrompt& prompt,
                           CVantyxDoc::LoginStep login, std::function<void()> about)
    : m_frame(frame), m_document(document), m_prompt(prompt), m_login(std::move(login)), m_about(std::move(about)) {
  m_map.On(ID_FILE_NEW, [this](UINT) { OnFileNew(); });
  m_map.On(ID_FILE_OPEN, [this](UINT) { OnFileOpen(); });
  m_map.On(ID_FILE_SAVE, [this](UINT) { OnFileSave(); });
  m_map.On(ID_FILE_SAVE_AS, [this](UINT) { OnFileSaveAs(); });
  m_map.On(ID_APP_ABOUT, [this](UINT) {
    if (m_about) m_about();
  });
  // The document's one window: closing it ends the program.
  for (UINT id : {ID_FILE_CLOSE, ID_APP_EXIT}) m_map.On(id, [this](UINT) { m_frame.close(); });
}

void CAppCommands::ShowTitle() {
  const std::u16string title =
      m_pathName.empty() ? LoadMainString(IDS_APP_TITLE) : Info(m_pathName).fileName().toStdU16String();
  m_frame.setWindowTitle(QString::fromStdU16String(title + u" - " + m_document.Account()));
}

void CAppCommands::OnFileNew() {
  // A cancelled login leaves the document as it was.
  if (!m_document.OnNewDocument(m_login)) return;
  m_pathName.clear();
  ShowTitle();
}

void CAppCommands::OnFileOpen() {
  const std::optional<std::u16string> path = m_prompt.OpenFile(&m_frame, u"打开", kFilter);
  if (!path) return;
  platform::File file;
  if (!file.Open(platform::Utf16ToUtf8(*path), platform::GENERIC_READ, platform::FILE_SHARE_READ,
                 platform::OPEN_EXISTING)) {
    Fail(u"打开文档失败。");
    return;
  }
  m_pathName = *path;
  ShowTitle();
}

void CAppCommands::OnFileSave() {
  if (m_pathName.empty())
    OnFileSaveAs();
  else
    SaveTo(m_pathName);
}

void CAppCommands::OnFileSaveAs() {
  const std::u16string proposed = m_pathName.empty() ? LoadMainString(IDS_APP_TITLE) + kExtension : m_pathName;
  std::optional<std::u16string> path = m_prompt.SaveFile(&m_frame, u"另存为", kFilter, proposed);
  if (!path) return;
  // A name typed without an extension gets the document's.
  if (Info(*path).suffix().isEmpty()) *path += kExtension;
  SaveTo(*path);
}

void CAppCommands::SaveTo(const std::u16string& path) {
  platform::File file;
  if (!file.Open(platform::Utf16ToUtf8(path), platform::GENERIC_READ | platform::GENERIC_WRITE, 0,
                 platform::CREATE_ALWAYS)) {
    Fail(u"保存文档失败。");
    return;
  }
  m_pathName = path;
  ShowTitle();
  // The next picker opens where the document was written.
  const QFileInfo written = Info(path);
  m_prompt.RememberFolder(written.absolutePath().toStdU16String());
}

void CAppCommands::Fail(const std::u16string& text) {
  m_prompt.MessageBox(&m_frame, text, LoadMainString(IDS_APP_TITLE), platform::ui::MB_ICONWARNING);
}
