// The main view's direct-transfer handlers: "直接推送文件" on a discovered device, an
// incoming offer, and the transfer dialogs' lives. Each dialog lives on the GUI thread
// from its creation until its end, which posts WM_PUSH_DIALOG_DESTROY or
// WM_RECEIVE_DIALOG_DESTROY to this part's own bus target; that handler destroys it.
// Open dialogs cascade 35 px apart to the left of the main window.
#pragma once

#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/desktop/launch.h"
#include "platform/ui/message_bus.h"
#include "platform/ui/prompt.h"
#include "transfer_program/lan/transfer_dialog.h"
#include "transfer_program/lan/transfer_view_side.h"

class QWidget;
class CDownLoadFileDlg;
class CUploadFileProgressDlg;
class CTransferDialogWidget;

class CLanTransferView {
 public:
  // Everything handed in outlives the part; `mainWindow` (may be null) places the dialogs.
  CLanTransferView(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt, platform::desktop::ILaunch& launch,
                   ILanTransferEngine& engine, QWidget* mainWindow);
  ~CLanTransferView();  // destroys the dialogs still open
  CLanTransferView(const CLanTransferView&) = delete;
  CLanTransferView& operator=(const CLanTransferView&) = delete;

  // Command 32785 (and 32805): picks files and opens a push dialog for the device.
  void OnPushFile(const discover_devices_tag& selectedDevice);
  // WM_LAN_FILE_REQUEST with its record: 1 for none, else 0 (an empty offer starts nothing).
  LRESULT OnLanFileRequest(const LanOfferList* offers);

  // A receive dialog cannot be made (tests replace the maker).
  using ReceiveDialogMaker = std::function<std::unique_ptr<CDownLoadFileDlg>(std::function<void()> onEnd)>;
  void SetReceiveDialogMaker(ReceiveDialogMaker maker) { m_makeReceiveDialog = std::move(maker); }

  int CascadeOffset() const { return m_cascade.Offset(); }
  std::vector<CDownLoadFileDlg*> ReceiveDialogs() const;
  std::vector<CUploadFileProgressDlg*> PushDialogs() const;

 private:
  LRESULT OnMessage(platform::ui::Message& message);
  void OnPushDialogCreate();
  void OnReceiveDialogCreate();
  void OnDialogDestroy(WPARAM id);
  void Place(CTransferDialogWidget* dialog);

  platform::ui::MessageBus& m_bus;
  platform::ui::IPrompt& m_prompt;
  platform::desktop::ILaunch& m_launch;
  ILanTransferEngine& m_engine;
  QPointer<QWidget> m_mainWindow;
  platform::ui::TargetId m_target = 0;
  ReceiveDialogMaker m_makeReceiveDialog;

  // The latest push and offer; each dialog takes its own copy.
  std::u16string m_pushFolder;
  std::vector<std::u16string> m_pushFileNames;
  std::u16string m_pushTargetIp;
  std::u16string m_pushTargetName;
  std::vector<offered_file_tag> m_incomingFileRows;

  DialogCascade m_cascade;
  WPARAM m_nextDialog = 1;
  std::map<WPARAM, std::unique_ptr<CTransferDialogWidget>> m_dialogs;
  // Closed dialogs whose deletion is posted; deleted with the view at the latest, since
  // they use the bus.
  std::vector<QPointer<CTransferDialogWidget>> m_ending;
};
