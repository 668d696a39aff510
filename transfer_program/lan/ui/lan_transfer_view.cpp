/*
 * Owns the transfer dialogs opened from the main view. Each dialog gets a fresh id and is stored
 * in m_dialogs under it. Its end callback posts a destroy message with that id to this object's
 * own bus target. OnMessage routes that message to OnDialogDestroy, which hides the dialog and
 * hands it to Qt's deferred deletion. Place takes a cascade offset and OnDialogDestroy gives it
 * back, so open dialogs step apart.
 */
#include "transfer_program/lan/ui/lan_transfer_view.h"

#include <QWidget>

#include "platform/base/format.h"
#include "transfer_program/lan/ui/push_file_dialog.h"
#include "transfer_program/lan/ui/receive_file_dialog.h"
#include "transfer_program/shell/ui/bus_message.h"

CLanTransferView::CLanTransferView(platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt,
                                   platform::desktop::ILaunch& launch, ILanTransferEngine& engine, QWidget* mainWindow)
    : m_bus(bus), m_prompt(prompt), m_launch(launch), m_engine(engine), m_mainWindow(mainWindow) {
  m_target = m_bus.Register([this](platform::ui::Message& message) { return OnMessage(message); });
  // The default maker. A maker that returns null makes OnReceiveDialogCreate refuse the offer.
  m_makeReceiveDialog = [this](std::function<void()> onEnd) {
    return std::make_unique<CDownLoadFileDlg>(m_bus, m_prompt, m_launch, std::move(onEnd));
  };
}

CLanTransferView::~CLanTransferView() {
  m_bus.Unregister(m_target);
  m_dialogs.clear();
  // Deletes dialogs handed to deleteLater but not yet deleted. Their QPointer is already null when
  // Qt has deleted them, and deleting null does nothing.
  for (const QPointer<CTransferDialogWidget>& ending : m_ending) delete ending.data();
}

LRESULT CLanTransferView::OnMessage(platform::ui::Message& message) {
  switch (message.msg) {
    case WM_PUSH_DIALOG_DESTROY:
    case WM_RECEIVE_DIALOG_DESTROY:
      OnDialogDestroy(TransferDialogDestroy::Unpack(message.msg, message.wParam, message.lParam).dialog);
      return 0;
    default:
      return 0;
  }
}

void CLanTransferView::OnPushFile(const discover_devices_tag& selectedDevice) {
  // Cleared first, so a cancelled or rejected pick leaves no stale names.
  m_pushFileNames.clear();
  std::optional<std::vector<std::u16string>> paths = m_prompt.OpenFiles(m_mainWindow, u"选择要推送的文件", u"");
  if (!paths) return;
  PushChoice choice;
  const HRESULT hr = CheckPushFiles(*paths, &choice);
  // E_FAIL names the unusable file in choice.failedName. Any other result that is not S_OK ends
  // silently.
  if (hr == E_FAIL) {
    m_prompt.MessageBox(m_mainWindow, FileInUseText(choice.failedName), u"岚屿坊", platform::ui::MB_ICONERROR);
    return;
  }
  if (hr != S_OK) return;
  m_pushFolder = choice.folder;
  m_pushFileNames = choice.names;
  m_pushTargetIp = selectedDevice.address;
  m_pushTargetName = selectedDevice.name;
  OnPushDialogCreate();
}

void CLanTransferView::OnPushDialogCreate() {
  // Ids only grow and are never reused, so a late destroy message for a closed dialog finds
  // nothing and is ignored.
  const WPARAM id = m_nextDialog++;
  auto dialog = std::make_unique<CUploadFileProgressDlg>(m_bus, m_prompt, m_launch, [this, id] {
    PostPacked(m_bus, m_target, TransferDialogDestroy{WM_PUSH_DIALOG_DESTROY, id}.Pack());
  });
  PushDialogController& controller = dialog->Controller();
  // The same count fills two of the text slots.
  const std::u16string count = platform::Format(u"%d", static_cast<int32_t>(m_pushFileNames.size()));
  controller.SetTexts(kPushReadyText, count, count, m_pushTargetName, m_pushFolder);
  dialog->Create();
  controller.SetFileNames(m_pushFileNames);
  controller.SetTargetId(m_pushTargetIp);
  controller.SetDeviceManager(&m_engine);
  for (const offered_file_tag& row : BuildPushFileRows(m_pushFolder, m_pushFileNames))
    dialog->AppendRow(row.number, row.name, row.sizeText);
  Place(dialog.get());
  m_dialogs[id] = std::move(dialog);
}

LRESULT CLanTransferView::OnLanFileRequest(const LanOfferList* offers) {
  // A result of 1 from BuildIncomingFileRows is passed back without opening a dialog. An empty row
  // list opens none either and returns 0.
  if (BuildIncomingFileRows(offers, &m_incomingFileRows) == 1) return 1;
  if (!m_incomingFileRows.empty()) OnReceiveDialogCreate();
  return 0;
}

void CLanTransferView::OnReceiveDialogCreate() {
  const WPARAM id = m_nextDialog++;
  std::unique_ptr<CDownLoadFileDlg> dialog = m_makeReceiveDialog([this, id] {
    PostPacked(m_bus, m_target, TransferDialogDestroy{WM_RECEIVE_DIALOG_DESTROY, id}.Pack());
  });
  if (!dialog) {
    // Nobody can answer the offer without its dialog: refuse it, so the sender is not left waiting.
    m_prompt.MessageBox(m_mainWindow, u"Create Download Dlg failed.", u"岚屿坊", platform::ui::MB_OK);
    // front() relies on OnLanFileRequest having checked that the rows are not empty.
    m_engine.SendRefuseResponse(m_incomingFileRows.front().address);
    return;
  }
  ReceiveDialogController& controller = dialog->Controller();
  controller.SetFileList(m_incomingFileRows);
  Place(dialog.get());
  controller.SetDeviceManager(&m_engine);
  controller.ShowReceiveFolder();
  m_dialogs[id] = std::move(dialog);
}

void CLanTransferView::Place(CTransferDialogWidget* dialog) {
  const QRect main = m_mainWindow ? m_mainWindow->frameGeometry() : QRect();
  // The offset taken here is given back in OnDialogDestroy.
  const int offset = m_cascade.Take();
  // Shown first: the frame's width is known only then.
  dialog->show();
  // Puts the dialog's right edge at the main window's left edge, then shifts by the offset.
  // Example: left 500, frame width 300, offset 35 gives x 235 and y = top + 35. With no main
  // window the rectangle is empty, at 0,0.
  dialog->move(main.left() - dialog->frameGeometry().width() + offset, main.top() + offset);
}

void CLanTransferView::OnDialogDestroy(WPARAM id) {
  auto it = m_dialogs.find(id);
  if (it == m_dialogs.end()) return;
  // Moved out and erased first, so the map no longer refers to the dialog once ownership changes.
  std::unique_ptr<CTransferDialogWidget> dialog = std::move(it->second);
  m_dialogs.erase(it);
  dialog->hide();
  // Deleted once control is back in the loop that delivered this message.
  std::erase_if(m_ending, [](const QPointer<CTransferDialogWidget>& ending) { return ending.isNull(); });
  m_ending.emplace_back(dialog.get());
  // Ownership passes to Qt here, and m_ending's QPointer tracks the dialog until Qt deletes it.
  dialog.release()->deleteLater();
  m_cascade.Give();
}

// Both lists come from the one map, told apart by dynamic type and ordered by id, which is
// creation order.
std::vector<CDownLoadFileDlg*> CLanTransferView::ReceiveDialogs() const {
  std::vector<CDownLoadFileDlg*> found;
  for (const auto& [id, dialog] : m_dialogs)
    if (auto* receive = dynamic_cast<CDownLoadFileDlg*>(dialog.get())) found.push_back(receive);
  return found;
}

std::vector<CUploadFileProgressDlg*> CLanTransferView::PushDialogs() const {
  std::vector<CUploadFileProgressDlg*> found;
  for (const auto& [id, dialog] : m_dialogs)
    if (auto* push = dynamic_cast<CUploadFileProgressDlg*>(dialog.get())) found.push_back(push);
  return found;
}
