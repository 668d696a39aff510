// The side bar's transfers over the program's one LAN manager: the LAN messages for the
// main view (device records, offers, known flags), direct pushes and receives through
// their dialogs, and pushes to an associated device through the sync service. All on the
// GUI thread.
#pragma once

#include <QPointer>
#include <atomic>
#include <set>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/prompt.h"
#include "transfer_program/lan/sync_service.h"
#include "transfer_program/lan/transfer_dialog.h"
#include "transfer_program/lan/ui/lan_transfer_view.h"
#include "transfer_program/shell/main_view_controller.h"

class CPftsDlg;

class CSideBarTransfers {
 public:
  // Everything handed in outlives the object; `mainWindow` (may be null) places the dialogs.
  CSideBarTransfers(MainViewController& view, CLanDeviceManager& manager, ISyncAccount& account,
                    platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                    QWidget* mainWindow);
  // Closes the dialogs still open; the manager's transfer threads must have ended.
  ~CSideBarTransfers();
  CSideBarTransfers(const CSideBarTransfers&) = delete;
  CSideBarTransfers& operator=(const CSideBarTransfers&) = delete;

  // The device-menu commands carried out here: 32785, 32805 (direct push), 32797, 32804
  // (push through the sync service).
  static std::set<UINT> Commands();
  void OnCommand(UINT id);
  // The LAN threads' messages for the main view (one post, or a pass over the device
  // posts); the posted records are taken.
  LRESULT OnViewMessage(platform::ui::Message& message);

  CLanTransferView& Transfers() { return m_transfers; }
  // The upload dialogs still open.
  std::vector<CPftsDlg*> UploadDialogs() const;

 private:
  // Commands 32797 and 32804: files for the associated device of the last right-click.
  void OnOfflinePushFile();
  LRESULT OnLanPost(LanViewPost post);
  LRESULT OnDeviceMessage(LanDeviceMessage message);

  MainViewController& m_view;
  ISyncAccount& m_account;
  platform::ui::MessageBus& m_bus;
  platform::ui::IPrompt& m_prompt;
  QPointer<QWidget> m_mainWindow;
  LanManagerTransferEngine m_engine;
  CLanTransferView m_transfers;
  std::atomic<int> m_uploadCascade{0};
  std::vector<QPointer<CPftsDlg>> m_uploads;
};
