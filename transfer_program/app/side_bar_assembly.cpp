#include "transfer_program/app/side_bar_assembly.h"

#include <QMessageBox>
#include <QPointer>

#include "platform/proc/process_launcher.h"
#include "platform/ui/tray.h"
#include "transfer_program/app/side_bar_messaging.h"
#include "transfer_program/lan/lan_config.h"
#include "transfer_program/lan/lan_device_manager.h"
#include "transfer_program/lan/lan_seams.h"
#include "transfer_program/lan/lan_view_part.h"
#include "transfer_program/lan/sync_service.h"
#include "transfer_program/lan/ui/associated_device_view.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"
#include "transfer_program/lan/ui/side_bar_transfers.h"
#include "transfer_program/shell/side_bar_system.h"
#include "transfer_program/shell/ui/ferrimont_setting_dialog.h"
#include "transfer_program/shell/ui/side_bar_frame.h"
#include "transfer_program/shell/ui/side_bar_view.h"

namespace {

// The view's LAN part: discovery through CLanViewPart, the associated devices through the
// account's list. The list learns the devices' known flags from the view's discovered list.
class SideBarLanPart final : public LanPart, public IDiscoveredDeviceList {
 public:
  void Attach(MainViewController* view, CAssociatedDeviceView* associated) {
    m_view = view;
    m_associated = associated;
  }
  CLanViewPart& Discovery() { return m_discovery; }

  void StartDeviceDiscovery() override { m_discovery.StartDeviceDiscovery(); }
  void StopDeviceDiscovery(DiscoveredDeviceList& devices) override { m_discovery.StopDeviceDiscovery(devices); }
  void ResetDiscoveredDeviceItems(DiscoveredDeviceList& devices) override {
    m_discovery.ResetDiscoveredDeviceItems(devices);
  }
  void SyncDiscoveredDeviceTree(DiscoveredDeviceList& devices, HTREEITEM root) override {
    m_discovery.SyncDiscoveredDeviceTree(devices, root);
  }
  void UpdateDiscoveredDeviceCount(HTREEITEM root, size_t count) override {
    m_discovery.UpdateDiscoveredDeviceCount(root, count);
  }
  void OnRefreshDiscoveredDevices(DiscoveredDeviceList& devices, HTREEITEM root) override {
    m_discovery.OnRefreshDiscoveredDevices(devices, root);
  }

  // The list resets its items, inserts its root, items and count, downloads and runs its
  // own timer 2; the view's timer 2 then has nothing left to do.
  void ResetAssociatedDeviceItems() override {}
  HTREEITEM InsertAssociatedRoot() override {
    if (!m_associated) return 0;
    m_associated->ShowAssociatedDevices();
    return m_associated->Devices().Root();
  }
  void InsertAssociatedDeviceItems(HTREEITEM) override {}
  void UpdateAssociatedDeviceCount(HTREEITEM) override {}
  void DownloadDeviceInfo() override {}
  HTREEITEM OnRefreshAssociatedDevices(HTREEITEM root) override {
    if (!m_associated) return root;
    m_associated->OnRefreshAssociatedDevices();
    return m_associated->Devices().Root();
  }
  void LeaveAssociatedDevices() override {
    if (m_associated) m_associated->LeaveAssociatedDevices();
  }
  std::vector<AssociatedDevice> AssociatedDevices() override {
    std::vector<AssociatedDevice> devices;
    if (!m_associated) return devices;
    for (const associate_devices_tag& record : m_associated->Devices().Records())
      devices.push_back({record.id, record.devicename, record.deviceid, record.online != 0});
    return devices;
  }
  void ClearAssociatedDevices() override {
    if (m_associated) m_associated->ClearAssociatedDevices();
  }

  void StopLanDeviceManager(bool stop) override { m_discovery.StopLanDeviceManager(stop); }
  void SetInfoChanged() override { m_discovery.SetInfoChanged(); }

  // IDiscoveredDeviceList, on the GUI thread (the list merges its replies there).
  bool FindKnownFlag(std::string_view deviceId, BYTE* known) override {
    return m_view && DiscoveredKnownFlags(m_view->DiscoveredDevices()).FindKnownFlag(deviceId, known);
  }

 private:
  CLanViewPart m_discovery;
  MainViewController* m_view = nullptr;
  CAssociatedDeviceView* m_associated = nullptr;
};

// What the frame's parts are made of. The manager's threads are stopped by the view's
// close, which the frame runs before its bus goes.
struct SideBarOwned {
  SideBarOwned(const AppState& state, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch)
      : im(state, prompt, launch), lanShell(state), syncAccount(state), system(launcher) {}

  SideBarLanPart lan;
  SideBarMessaging im;  // the messaging part and the chat part
  platform::CSystemProcessLauncher launcher;
  AppStateLanShell lanShell;
  SystemLanAdapterSource adapters;
  CAppStateSyncAccount syncAccount;
  SideBarSystem system;
  platform::ui::SystemTrayBackend tray;
  std::unique_ptr<LanBusViewSink> sink;
  std::unique_ptr<CLanDeviceManager> manager;
  std::unique_ptr<CAssociatedDeviceView> associated;
  std::unique_ptr<CSideBarTransfers> transfers;
};

}  // namespace

std::unique_ptr<QWidget> CreateSideBar(SideBarEnvironment& environment) {
  auto owned = std::make_shared<SideBarOwned>(environment.state, environment.prompt, environment.launch);
  // The environment may be a temporary; what it refers to lives as long as the program.
  AppState& state = environment.state;
  CFerrimontDoc& document = environment.document;
  platform::ui::IPrompt& prompt = environment.prompt;
  platform::desktop::ILaunch& launch = environment.launch;
  SideBarDialogs dialogs;
  dialogs.login = [login = environment.login](QWidget*) { return login ? login() : 0; };
  dialogs.settings = [&state, &document, &prompt, &launch](QWidget* parent) {
    return ShowSettingSheet(parent, state, &document, prompt, launch) ? 1 : 0;
  };
  dialogs.about = [about = environment.showAbout](QWidget*) {
    if (about) about();
  };
  auto frame = std::make_unique<CSideBarFrame>(environment.state,
                                               SideBarParts{owned->lan, owned->im.Messaging(), owned->im.Chat()},
                                               owned->system, environment.profile, environment.launch, owned->tray,
                                               std::move(dialogs));
  CSideBarFrame* window = frame.get();
  CFerrimontView* view = &window->View();
  const platform::ui::TargetId viewTarget = view->Target();
  const platform::ui::TargetId frameTarget = window->Target();
  QPointer<CSideBarFrame> guard(window);
  owned->sink = std::make_unique<LanBusViewSink>(
      window->Bus(), [viewTarget] { return viewTarget; },
      [guard](const std::u16string& text) {
        // From a LAN thread: a box on the GUI thread that nobody waits for.
        QMetaObject::invokeMethod(
            guard.data(),
            [guard, text] {
              if (!guard) return;
              auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("\u5c9a\u5c7f\u574a"),
                                          QString::fromStdU16String(text), QMessageBox::Ok, guard.data());
              box->setAttribute(Qt::WA_DeleteOnClose);  // the box frees itself
              box->setTextFormat(Qt::PlainText);         // device names come from the network
              box->show();
            },
            Qt::QueuedConnection);
      },
      [frameTarget] { return frameTarget; });
  owned->manager = std::make_unique<CLanDeviceManager>(GetLanConfig(), LanTiming{}, *owned->sink, owned->lanShell,
                                                       owned->adapters);
  owned->lan.Discovery().Attach(owned->manager.get(), &view->Tree());
  owned->associated = std::make_unique<CAssociatedDeviceView>(view->Model(), owned->lan, owned->syncAccount,
                                                              window->Bus(), window->Timers());
  owned->lan.Attach(&view->Controller(), owned->associated.get());
  SideBarOwned* parts = owned.get();
  owned->im.Attach(*window);
  owned->transfers = std::make_unique<CSideBarTransfers>(view->Controller(), *owned->manager, owned->syncAccount,
                                                         window->Bus(), prompt, launch, window);
  window->AtTeardown([parts] {
    parts->im.Detach();  // the session's threads end before the bus and the view go
    parts->lan.Attach(nullptr, nullptr);
    parts->associated.reset();  // it uses the view's model, the bus and the timers
    parts->transfers.reset();   // after the view's close stopped the manager
  });
  // The frame was made before the list: the logged-in start shows it now. Discovery runs
  // from the start in every mode, so that phones already heard are listed at once.
  if (environment.state.IsLoggedIn() == kLoggedIn) view->Controller().ShowAssociatedDevices();
  else owned->lan.StartDeviceDiscovery();
  view->SetMessageHandler([parts](platform::ui::Message& message) {
    return parts->transfers ? parts->transfers->OnViewMessage(message) : 0;
  });
  view->SetCommandHandler(CSideBarTransfers::Commands(), [parts](UINT id) {
    if (parts->transfers) parts->transfers->OnCommand(id);
  });
  window->Keep(owned);
  return frame;
}
