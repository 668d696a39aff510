/*
 * Dispatches the side bar's device-menu commands and the LAN threads' view messages, and keeps the
 * upload dialogs of pushes through the sync service. Direct pushes and incoming offers go to
 * CLanTransferView, which works through the engine wrapping the manager. Device add, remove and
 * rename records and owner notices go to the main view. An offline push picks files and fills a
 * CPftsDlg::Setup from the selected associated device and the signed-in account. The dialog it
 * yields deletes itself when closed, and is tracked by a QPointer that turns null at that point.
 */
#include "transfer_program/lan/ui/side_bar_transfers.h"

#include "transfer_program/lan/lan_transfer.h"
#include "transfer_program/lan/ui/lan_bus_view_sink.h"
#include "transfer_program/lan/ui/pfts_dialog.h"

// m_engine is declared before m_transfers, so it is already built when m_transfers takes it.
CSideBarTransfers::CSideBarTransfers(MainViewController& view, CLanDeviceManager& manager, ISyncAccount& account,
                                     platform::ui::MessageBus& bus, platform::ui::IPrompt& prompt,
                                     platform::desktop::ILaunch& launch, QWidget* mainWindow)
    : m_view(view),
      m_account(account),
      m_bus(bus),
      m_prompt(prompt),
      m_mainWindow(mainWindow),
      m_engine(manager),
      m_transfers(bus, prompt, launch, m_engine, mainWindow) {}

CSideBarTransfers::~CSideBarTransfers() {
  // Each stops its worker; they use the bus and the prompt.
  for (QPointer<CPftsDlg>& dialog : m_uploads) delete dialog.data();
}

std::set<UINT> CSideBarTransfers::Commands() {
  return {ID_PUSH_FILE, ID_ASSOCIATED_PUSH_FILE, ID_OFFLINE_PUSH, ID_ASSOCIATED_OFFLINE_PUSH};
}

void CSideBarTransfers::OnCommand(UINT id) {
  switch (id) {
    case ID_PUSH_FILE:
    case ID_ASSOCIATED_PUSH_FILE:
      m_transfers.OnPushFile(m_view.SelectedDevice());
      break;
    case ID_OFFLINE_PUSH:
    case ID_ASSOCIATED_OFFLINE_PUSH:
      OnOfflinePushFile();
      break;
    default:
      break;
  }
}

LRESULT CSideBarTransfers::OnViewMessage(platform::ui::Message& message) {
  LRESULT result = 0;
  // Each post is handled in order and all of them are taken out of the message. The result is the
  // last post's, or 0 when the message carried none.
  for (LanViewPost& post : TakeLanPosts(message)) result = OnLanPost(std::move(post));
  return result;
}

LRESULT CSideBarTransfers::OnLanPost(LanViewPost post) {
  switch (post.msg) {
    case LanFileRequestMessage::kId:
      return m_transfers.OnLanFileRequest(LanFileRequestMessage::Unpack(post.record.get()));
    case LanDeviceOwnerMessage::kId: {
      const auto owner = LanDeviceOwnerMessage::Unpack(post.record.get(), post.lParam);
      // An owner record that does not unpack is ignored with 0.
      return owner ? m_view.OnLanDeviceOwner(owner->text, owner->known) : 0;
    }
    case WM_LAN_DEVICE_ADD:
    case WM_LAN_DEVICE_REMOVE:
    case WM_LAN_DEVICE_RENAME:
      return OnDeviceMessage(LanDeviceMessage::Unpack(post.msg, std::move(post.record), post.lParam));
    default:
      return 0;
  }
}

LRESULT CSideBarTransfers::OnDeviceMessage(LanDeviceMessage message) {
  // A device message without a record is dropped before it reaches the view.
  if (!message.device) return 0;
  switch (message.msg) {
    case WM_LAN_DEVICE_ADD:
      return m_view.OnLanDeviceAdd(std::move(message.device));
    case WM_LAN_DEVICE_REMOVE:
      return m_view.OnLanDeviceRemove(std::move(message.device));
    case WM_LAN_DEVICE_RENAME:
      return m_view.OnLanDeviceRename(std::move(message.device));
    default:
      return 0;
  }
}

void CSideBarTransfers::OnOfflinePushFile() {
  std::optional<std::vector<std::u16string>> paths = m_prompt.OpenFiles(m_mainWindow, u"选择要推送的文件", u"");
  // A cancelled file choice pushes nothing.
  if (!paths) return;
  CPftsDlg::Setup setup;
  setup.targetName = m_view.SelectedAssociatedName();
  setup.targetId = m_view.SelectedAssociatedId();
  // Signed out, the service refuses the empty account.
  m_account.SignedInAccount(&setup.userName, &setup.password);
  setup.service = GetSyncServiceTarget();
  CPftsDlg* dialog = StartOfflinePush(*paths, std::move(setup), m_bus, m_prompt, m_mainWindow, &m_uploadCascade);
  // Null means nothing is pushed, so nothing is added to the list.
  if (!dialog) return;
  // Closed dialogs are pruned whenever a new one is added, so the list holds only entries that may
  // still be open.
  std::erase_if(m_uploads, [](const QPointer<CPftsDlg>& open) { return open.isNull(); });
  m_uploads.emplace_back(dialog);
}

std::vector<CPftsDlg*> CSideBarTransfers::UploadDialogs() const {
  std::vector<CPftsDlg*> open;
  // Entries whose dialog has since closed are skipped.
  for (const QPointer<CPftsDlg>& dialog : m_uploads)
    if (dialog) open.push_back(dialog.data());
  return open;
}
