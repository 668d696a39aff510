// The program's main frame: the side bar over the real parts.
#include <QGuiApplication>
#include <QScreen>

#include "transfer_program/app/frame_factory.h"
#include "transfer_program/app/side_bar_assembly.h"
#include "transfer_program/shell/ui/parcelwing_login_dialog.h"
#include "transfer_program/shell/ui/side_bar_frame.h"

std::unique_ptr<QWidget> CreateParcelwingFrame(ParcelwingFrameContext& context) {
  AppState& state = context.state;
  platform::desktop::IProfile& profile = context.profile;
  platform::ui::IPrompt& prompt = context.prompt;
  platform::desktop::ILaunch& launch = context.launch;
  SideBarEnvironment environment{state,  context.document, profile, prompt, launch, context.showAbout,
                                 [&state, &profile, &prompt, &launch] {
                                   CKMRXLoginDlg dialog(state, profile, prompt, launch);
                                   return dialog.DoModal();
                                 }};
  std::unique_ptr<QWidget> frame = CreateSideBar(environment);
  if (auto* sideBar = qobject_cast<CSideBarFrame*>(frame.get())) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) sideBar->SetSideBarHeight(screen->availableGeometry().height());
  }
  return frame;
}
