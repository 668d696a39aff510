/*
 * Sets up the program's application object and serves as the startup's host: the constructor hands
 * `ParcelwingStartup` the state, instance lock, firewall trace, process table and this object. The
 * startup then calls back for the login dialog, screen size, main-frame creation and placement.
 * `InitInstance` builds the edit menu and sets the discovery port before the startup runs.
 * `ExitInstance` drops the frame before the startup's own exit.
 */
#include "transfer_program/app/ferrimont_app.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>

#include "transfer_program/app/frame_factory.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/shell/parcelwing_strings.h"
#include "transfer_program/shell/ui/parcelwing_about_dialog.h"
#include "transfer_program/shell/ui/parcelwing_login_dialog.h"
#include "transfer_program/shell/ui/side_bar_view.h"

// The title string is appended to a fixed key prefix.
std::u16string ParcelwingProfileRoot() {
  return u"Software\\Local AppWizard-Generated Applications\\" + LoadParcelwingString(IDS_PW_APP_TITLE);
}

// These initializers depend on the header's member order: `m_launcher`, `m_state`, `m_instance`,
// `m_firewall` and `m_processes` are declared before the members that take them.
CFerrimontApp::CFerrimontApp()
    : m_profile(ParcelwingProfileRoot()),
      m_launch(m_launcher),
      m_instance(LoadParcelwingString(IDS_PW_APP_TITLE)),
      m_startup(m_state, *this, m_instance, m_firewall, m_processes) {
  // A page or folder that cannot be opened is told once the caller's code has returned,
  // so no box runs inside a window's own steps; an opener that fails later is told from a
  // watching thread, so the box is queued to the window's thread.
  m_launch.SetFailureNotice([this](const std::u16string& text) {
    QMetaObject::invokeMethod(this, [this, text] {
      m_prompt.MessageBox(QApplication::activeWindow(), text, LoadParcelwingString(IDS_PW_APP_TITLE),
                          platform::ui::MB_ICONWARNING);
    }, Qt::QueuedConnection);
  });
}

// The frame is destroyed before any other member.
CFerrimontApp::~CFerrimontApp() { m_frame.reset(); }

bool CFerrimontApp::InitInstance() {
  PreLoadState();
  m_startup.SetDiscoveryPort(GetLanConfig().discoveryPort);
  return m_startup.InitInstance();
}

int CFerrimontApp::ExitInstance() {
  m_frame.reset();
  return m_startup.ExitInstance();
}

void CFerrimontApp::PreLoadState() {
  m_editMenu = {{0, LoadParcelwingString(IDS_PW_EDIT_MENU), SideBarEditMenu()}};
}

void CFerrimontApp::OnAppAbout() {
  CAboutDlg dialog(m_launch, m_frame.get());
  dialog.exec();
}

int CFerrimontApp::RunLoginDialog() {
  CKMRXLoginDlg dialog(m_state, m_profile, m_prompt, m_launch);
  return dialog.DoModal();
}

void CFerrimontApp::GetScreenSize(int* width, int* height) {
  const QScreen* screen = QGuiApplication::primaryScreen();
  // With no primary screen, a 1280 by 984 area is reported.
  const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 984);
  *width = area.width();
  *height = area.height();
}

bool CFerrimontApp::CreateMainFrame() {
  // Storage is opened and its default found before the frame gets the document.
  m_document.OpenStorageManager();
  m_document.FindDefaultStorage();
  ParcelwingFrameContext context{m_state, m_document, m_profile, m_prompt, m_launch, [this] { OnAppAbout(); }};
  m_frame = CreateParcelwingFrame(context);
  if (!m_frame) return false;
  m_frame->show();
  return true;
}

void CFerrimontApp::PlaceMainFrame(const SideBarRect& rect) {
  // Does nothing until `CreateMainFrame` has made a frame.
  if (m_frame) m_frame->setGeometry(rect.x, rect.y, rect.width, rect.height);
}
