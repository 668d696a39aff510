#include "main_program/app/vantyx_app.h"

#include <QApplication>

#include "main_program/app/app_commands.h"
#include "main_program/app/orbeam_about_dialog.h"
#include "main_program/doc/vantyx_doc.h"
#include "main_program/frame/ui/frame_doc_sink.h"
#include "main_program/frame/ui/main_frame.h"
#include "main_program/settings/ui/orbeam_setting_dialog.h"
#include "main_program/startup/main_strings.h"
#include "main_program/startup/ui/orbeam_login_dialog.h"
#include "main_program/startup/ui/orbeam_register_dialog.h"
#include "platform/desktop/registry_profile.h"
#include "platform/fs/module_path.h"
#include "platform/proc/process_launcher.h"

using platform::ui::MenuItem;

namespace {

enum : UINT {
  ID_EDIT_CUT = 57635,
  ID_EDIT_COPY = 57634,
  ID_EDIT_PASTE = 57637,
  ID_DELETE = 32866,
  ID_FAVOURITE = 32876,
  ID_MAKE_CONTACT = 32931,
  ID_UNDELETE = 32875,
  ID_UNDELETE_ALL = 32869,
  ID_DELETE_FOREVER = 32873,
  ID_EMPTY_BIN = 32874,
  ID_EDIT_RECORD = 32928,
  ID_VIEW_RECORD = 32945,
  ID_UNFAVOURITE = 32927,
};

std::vector<MenuItem> EditMenu(const std::u16string& name, std::vector<MenuItem> more) {
  std::vector<MenuItem> items = {{ID_EDIT_CUT, u"剪切(&T)\tCtrl+X", {}},
                                 {ID_EDIT_COPY, u"复制(&C)\tCtrl+C", {}},
                                 {ID_EDIT_PASTE, u"粘贴(&P)\tCtrl+V", {}}};
  if (!more.empty()) {
    items.push_back({});  // separator
    items.insert(items.end(), more.begin(), more.end());
  }
  return {{0, name, items}};
}

}  // namespace

struct CVantyxApp::DesktopSeams {
  platform::desktop::RegistryProfile profile;
  platform::ui::QtPrompt prompt;
  platform::CSystemProcessLauncher launcher;
  platform::desktop::ProcessLaunch launch{launcher};
  CXdgUpdateInstaller installer{launcher};
};

CVantyxApp::CVantyxApp() : CVantyxApp(std::make_unique<DesktopSeams>(), nullptr) {}

CVantyxApp::CVantyxApp(const OrbeamSeams& seams) : CVantyxApp(nullptr, &seams) {}

CVantyxApp::CVantyxApp(std::unique_ptr<DesktopSeams> desktop, const OrbeamSeams* seams)
    : m_desktop(std::move(desktop)),
      m_profile(seams ? seams->profile : m_desktop->profile),
      m_prompt(seams ? seams->prompt : m_desktop->prompt),
      m_messages(m_prompt, nullptr),
      m_launch(seams ? seams->launch : m_desktop->launch),
      m_startup(m_profile, m_messages, m_launch, seams ? seams->installer : m_desktop->installer) {
  // A page or folder that cannot be opened is told once the caller's code has returned,
  // so no box runs inside a window's own steps; an opener that fails later is told from a
  // watching thread, so the box is queued to the window's thread.
  if (m_desktop) {
    m_desktop->launch.SetFailureNotice([this](const std::u16string& text) {
      QMetaObject::invokeMethod(this, [this, text] {
        m_prompt.MessageBox(QApplication::activeWindow(), text, LoadMainString(IDS_APP_TITLE),
                            platform::ui::MB_ICONWARNING);
      }, Qt::QueuedConnection);
    });
  }
}

CVantyxApp::~CVantyxApp() = default;

bool CVantyxApp::InitInstance() {
  m_single = std::make_unique<platform::ui::SingleInstance>(LoadMainString(IDS_APP_TITLE));
  if (!m_single->Claim()) return false;  // the first copy was told to come forward
  connect(m_single.get(), &platform::ui::SingleInstance::activated, this, [this] {
    // The frame once it is shown; before that, the login dialog.
    platform::ui::RestoreAndRaise(m_frame && m_frame->isVisible() ? m_frame.get()
                                                                  : QApplication::activeModalWidget());
  });
  PreLoadState();
  if (!m_startup.InitInstance()) return false;
  if (!OpenDocument()) return false;
  m_frame->CreateViews();
  m_frame->showMaximized();
  return true;
}

bool CVantyxApp::OpenDocument() {
  m_docSink = std::make_unique<CMainFrameDocSink>(m_prompt);
  m_document = std::make_unique<CVantyxDoc>(m_docSink.get(), std::u16string(), platform::GetExecutableFolder());
  m_frame = std::make_unique<CMainFrame>(m_profile, m_launch);
  m_frame->SetSettingsHandler([this] { OnSettings(); });
  m_frame->SetPrompt(&m_prompt);
  m_docSink->SetFrame(m_frame.get());
  m_frame->SetDocument(m_document.get());
  const CVantyxDoc::LoginStep login = [this](std::u16string* account) {
    if (!AppLogin()) return 0;
    *account = Account();
    return 1;
  };
  m_appCommands = std::make_unique<CAppCommands>(*m_frame, *m_document, m_prompt, login, [this] { OnAppAbout(); });
  m_frame->SetApplicationCommands(&m_appCommands->Map());
  if (!m_document->OnNewDocument(login)) return false;
  m_appCommands->ShowTitle();
  return true;
}

void CVantyxApp::OnSettings() {
  CVantyxDoc* document = GetVantyxDoc();
  if (!document) return;
  CSettingDialog sheet(*document, m_prompt, m_launch, m_frame.get());
  sheet.exec();
}

int CVantyxApp::ExitInstance() {
  m_startup.ExitInstance();
  m_frame.reset();
  m_appCommands.reset();
  m_document.reset();
  m_docSink.reset();
  return 0;
}

void CVantyxApp::PreLoadState() {
  const std::u16string name = LoadMainString(IDS_EDIT_MENU);
  const std::vector<MenuItem> records = {
      {ID_DELETE, u"删除(&D)", {}}, {ID_FAVOURITE, u"收藏", {}}, {ID_MAKE_CONTACT, u"设为联系人", {}}};
  const std::vector<MenuItem> bin = {{ID_UNDELETE, u"恢复删除(&U)", {}},
                                     {ID_UNDELETE_ALL, u"恢复所有删除(&A)", {}},
                                     {ID_DELETE_FOREVER, u"永久删除(&Y)", {}},
                                     {ID_EMPTY_BIN, u"清空垃圾箱(&L)", {}}};
  m_contextMenus[119] = EditMenu(name, {});
  m_contextMenus[481] = EditMenu(name, records);
  m_contextMenus[482] = EditMenu(name, bin);
  m_contextMenus[483] = EditMenu(name, records);
  m_contextMenus[484] = EditMenu(name, bin);
  m_contextMenus[485] =
      EditMenu(name, {{ID_DELETE, u"删除(&D)", {}}, {ID_EDIT_RECORD, u"编辑(&E)", {}}, {ID_VIEW_RECORD, u"查看(&S)", {}}});
  m_contextMenus[647] = EditMenu(name, bin);
  m_contextMenus[487] = EditMenu(name, {{ID_DELETE, u"删除(&D)", {}}, {ID_UNFAVOURITE, u"取消收藏", {}}});
}

int CVantyxApp::AppLogin() {
  return m_startup.AppLogin([this](std::u16string* account) {
    CLoginDialog dialog(m_profile, m_prompt, m_launch, m_startup.AutoLogin());
    // After the database was replaced, the login binds the same account again.
    if (m_document && m_document->AccountGone()) dialog.ProposeAccount(m_document->Account());
    dialog.SetRegisterSheet([this](QWidget* parent, std::u16string* account) {
      QtMessagePrompt messages(m_prompt, parent);
      CRegisterDialog sheet(messages, parent);
      const int result = sheet.DoModal();
      *account = sheet.RegisteredAccount();
      return result;
    });
    dialog.OnInitDialog();
    if (dialog.exec() != QDialog::Accepted) return false;
    *account = dialog.LoggedInAccount();
    return true;
  });
}

void CVantyxApp::OnAppAbout() {
  CAboutDlg about(m_frame.get());
  about.exec();
}
