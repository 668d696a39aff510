/*
 * Builds and updates the transfer panels from file entries, worker reports and button clicks. File
 * lists are merged first, then OnNewPanels turns the entries not shown yet into panels. Progress
 * and notice reports find a panel by job id and change its texts and buttons. A click checks the
 * panel's button state, posts requests to the owner and changes the panel. After a handled report
 * or click the host is told which panel changed, or from which index panels were added.
 */
#include "transfer_program/chat/panel_list_model.h"

#include <algorithm>

#include "platform/base/format.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

// Click compares button texts against these labels, so a button's state is carried by its text;
// changing a label changes which branch a click takes.
const std::u16string kAccept = u"接 收";
const std::u16string kPause = u"暂 停";
const std::u16string kSend = u"发 送";
const std::u16string kResume = u"继 续";
const std::u16string kWait = u"等 待";
const std::u16string kDone = u"完 毕";

}  // namespace

// Units step at powers of 1024: 1536 gives 1.50 KB, and 1048575 gives 1024.00 KB because rounding
// to two decimals happens after the MB test.
std::u16string PanelSizeText(uint32_t s) {
  if (s < 1024) return platform::Format(u"%d B", int32_t(s));
  if (s < 1048576) return platform::Format(u"%.2f KB", s / 1024.0);
  if (s < 1073741824) return platform::Format(u"%.2f MB", s / 1048576.0);
  return platform::Format(u"%.2f GB", s / 1073741824.0);
}

// m_receiveFolder is declared before m_saveFolder, so it is already initialized when the save
// folder is copied from it.
PanelListModel::PanelListModel(IPanelListHost& host, std::u16string receiveFolder)
    : m_host(host), m_receiveFolder(std::move(receiveFolder)), m_saveFolder(m_receiveFolder) {}

void PanelListModel::MergeSendFiles(const std::vector<FileEntry>& files, bool append) {
  if (!append) {
    m_sendFiles = files;
    // Replacing resets the shown count, so the next OnNewPanels adds a panel for every entry
    // again; panels already added stay.
    m_sendShown = 0;
    return;
  }
  for (const FileEntry& entry : files) {
    const bool listed = std::any_of(m_sendFiles.begin(), m_sendFiles.end(), [&](const FileEntry& e) {
      // Listed only when both path and size match; the same path with a new size is appended.
      return e.path == entry.path && e.size == entry.size;
    });
    if (!listed) m_sendFiles.push_back(entry);
  }
}

void PanelListModel::MergeReceiveFiles(const std::vector<FileEntry>& files, bool append) {
  if (!append) {
    m_recvFiles = files;
    m_recvShown = 0;
    return;
  }
  // Received files are appended without any duplicate check.
  m_recvFiles.insert(m_recvFiles.end(), files.begin(), files.end());
}

void PanelListModel::OnNewPanels(TransferDirection direction) {
  if (direction != TRANSFER_UPLOAD && direction != TRANSFER_DOWNLOAD) return;
  const bool receive = direction == TRANSFER_DOWNLOAD;
  const std::vector<FileEntry>& files = receive ? m_recvFiles : m_sendFiles;
  size_t& shown = receive ? m_recvShown : m_sendShown;
  const size_t first = m_panels.size();
  // The panel index is the entry's 1-based position in its direction's list.
  for (size_t i = shown; i < files.size(); ++i) AddPanel(int32_t(i + 1), files[i], receive);
  shown = files.size();
  // The host hears only when a panel was added, with the index of the first new one.
  if (m_panels.size() > first) m_host.PanelsAdded(first);
}

void PanelListModel::AddPanel(int32_t index, const FileEntry& entry, bool receive) {
  TransferPanel panel;
  panel.index = index;
  panel.jobId = entry.jobId;
  panel.receive = receive;
  panel.title = receive ? u"收到文件请求：" : u"发送文件请求：";
  panel.name = Utf8ToWide(entry.name);
  panel.size = PanelSizeText(entry.size);
  panel.cancel = {u"取消", true, true};
  if (receive) {
    panel.accept = {kAccept, true, true};
    panel.saveAs = {u"另存为", true, true};
    panel.refuse = {u"拒 绝", true, true};
    panel.send = {u"", false, false};
  } else {
    // Buttons a direction does not use get empty text and are hidden and disabled.
    panel.accept = panel.saveAs = panel.refuse = {u"", false, false};
    // Starts with the pause label but disabled, with the status line shown, until notice 4 or 16
    // enables it.
    panel.send = {kPause, true, false};
    panel.statusVisible = true;
  }
  m_panels.push_back(std::move(panel));
}

TransferPanel* PanelListModel::FindPanel(int32_t jobId, size_t* index) {
  for (size_t i = 0; i < m_panels.size(); ++i) {
    // Returns the first panel with that job id; index is written only on a match.
    if (m_panels[i].jobId == jobId) {
      *index = i;
      return &m_panels[i];
    }
  }
  return nullptr;
}

void PanelListModel::OnReport(const TRANSFER_REPORT& report) {
  switch (report.message) {
    case WM_TRANSFER_SEND_PROGRESS:
    case WM_TRANSFER_RECEIVE_PROGRESS: {
      const auto progress = TransferProgressMessage::Unpack(report.message, report.wParam, report.lParam);
      OnProgress(progress.msg == WM_TRANSFER_SEND_PROGRESS, progress.jobId, progress.value);
      return;
    }
    case TransferNoticeMessage::kId: {
      const auto notice = TransferNoticeMessage::Unpack(report.wParam, report.lParam);
      // Text is passed only when the report carries it; OnNotice drops text notices without it.
      OnNotice(notice.code, notice.jobId, report.hasText ? &report.text : nullptr);
      return;
    }
    default:
      return;
  }
}

void PanelListModel::OnProgress(bool upload, int32_t jobId, LONG value) {
  size_t index = 0;
  TransferPanel* p = FindPanel(jobId, &index);
  if (!p) return;
  // A failure retitles the panel and frees a slot; the buttons stay as they were.
  if (value == kProgressFailed) {
    p->title = upload ? u"上传失败" : u"接收失败";
    Post(TransferSlotFreeMessage{upload ? TRANSFER_UPLOAD : TRANSFER_DOWNLOAD}.Pack());
  } else if (value == kProgressComplete) {
    p->percent = u"100%";
    p->bar = 100;
    p->cancel.visible = false;
    if (upload) {
      p->title = u"发送文件结束：";
      Post(TransferEventMessage{kTransferEventUploadDone, jobId}.Pack());
      // With its job id replaced, later reports for the old id no longer find this panel.
      p->jobId = kProgressFailed;
      p->send = {kDone, p->send.visible, false};
      p->statusVisible = false;
      Post(TransferSlotFreeMessage{TRANSFER_UPLOAD}.Pack());
    } else {
      p->title = u"接收文件结束：";
      Post(ReceiveActionMessage{kReceiveComplete, jobId}.Pack());
      p->accept = {kDone, p->accept.visible, false};
      Post(TransferSlotFreeMessage{TRANSFER_DOWNLOAD}.Pack());
    }
  } else {
    // Values are hundredths of a percent: 4567 shows 45.67% and a bar of 45 by integer division,
    // clamped to 0..100.
    p->percent = platform::Format(u"%.2f%%", value / 100.0);
    p->bar = std::clamp(int(value / 100), 0, 100);
    p->title = upload ? u"发送文件: " : u"接收文件：";
  }
  m_host.PanelChanged(index);
}

void PanelListModel::OnNotice(uintptr_t code, int32_t jobId, const std::string* text) {
  // Codes 8, 11, 12 and 13 show the report text, so without text they are ignored.
  const bool textNotice = code == 8 || code == 11 || code == 12 || code == 13;
  if (textNotice && !text) return;
  size_t index = 0;
  TransferPanel* p = FindPanel(jobId, &index);
  if (!p) return;
  // Codes in this table apply only to receive panels and all other codes only to send panels; a
  // code for the wrong kind of panel is ignored.
  static constexpr uintptr_t kReceived[] = {6, 7, 8, 13, 15, 18, 20};
  const bool forReceived = std::find(std::begin(kReceived), std::end(kReceived), code) != std::end(kReceived);
  if (p->receive != forReceived) return;
  switch (code) {
    case 4: p->send = {kPause, p->send.visible, true}; p->statusVisible = false; break;
    case 6: p->title = u"网络延时，或中断"; break;
    case 7: p->title = u"登陆超时"; break;
    case 8: p->title = Utf8ToWide(*text); break;
    case 9: p->title = u"网络延时，或中断"; p->statusVisible = false; break;
    case 10: p->title = u"登陆超时"; p->statusVisible = false; break;
    case 11: p->title = Utf8ToWide(*text); p->statusVisible = false; break;
    case 12: p->title = Utf8ToWide(*text); p->send.text = kSend; break;
    case 13: p->title = Utf8ToWide(*text); p->accept.text = kAccept; break;
    case 14: p->title = u"连接服务器失败"; p->send.text = kSend; break;
    case 15: p->title = u"连接服务器失败"; p->accept.text = kAccept; break;
    case 16: p->title = u"发送文件："; p->send.enabled = true; p->statusVisible = false; break;
    case 17: p->send = {kWait, p->send.visible, false}; p->statusVisible = false; break;
    case 18: p->accept = {kWait, p->accept.visible, false}; break;
    case 20: p->accept = {kPause, p->accept.visible, true}; break;
    // Unknown codes change nothing and do not notify the host.
    default: return;
  }
  m_host.PanelChanged(index);
}

void PanelListModel::Click(size_t index, PanelButton button, DWORD now) {
  // The first click only arms the debounce. After that a click is dropped when the unsigned
  // difference divided by 1000 is 0: 999 ms later it is dropped, 1000 ms later it is taken. The
  // time is stored before the index and button checks, so a click that does nothing still restarts
  // the interval.
  if (!m_clickArmed) {
    m_clickArmed = true;
    m_lastClick = now;
  } else {
    if ((now - m_lastClick) / 1000 == 0) return;
    m_lastClick = now;
  }
  if (index >= m_panels.size()) return;
  TransferPanel& p = m_panels[index];
  const int32_t job = p.jobId;
  switch (button) {
    case PanelButton::Cancel:
      if (!p.cancel.visible) return;
      if (p.receive) {
        Post(ReceiveActionMessage{kReceiveCancel, job}.Pack());
        Post(TransferSlotFreeMessage{TRANSFER_DOWNLOAD}.Pack());
        p.title = u"取消接收文件: ";
        p.refuse.visible = p.saveAs.visible = p.cancel.visible = p.accept.visible = false;
      } else {
        Post(UploadRequestMessage{kUploadCancel, job}.Pack());
        Post(TransferSlotFreeMessage{TRANSFER_UPLOAD}.Pack());
        p.title = u"取消发送文件：";
        p.cancel.visible = p.send.visible = p.statusVisible = false;
      }
      break;
    case PanelButton::Accept:
      if (!p.receive || !p.accept.visible || !p.accept.enabled) return;
      // The label decides the action: the accept or resume label starts, the pause label pauses,
      // and the done or wait label does nothing.
      if (p.accept.text == kAccept || p.accept.text == kResume) {
        // A plain accept resets the save folder to the receive folder, dropping an earlier Save As
        // choice.
        m_saveFolder = m_receiveFolder;
        Post(ReceiveActionMessage{kReceiveAccept, job}.Pack());
        p.accept.text = kPause;
        p.title = u"接收文件：";
      } else if (p.accept.text == kPause) {
        m_saveFolder = m_receiveFolder;
        Post(ReceiveActionMessage{kReceivePause, job}.Pack());
        // Pausing also frees a slot, so a waiting download can start.
        Post(TransferSlotFreeMessage{TRANSFER_DOWNLOAD}.Pack());
        p.accept.text = kResume;
        p.title = u"暂停接收文件：";
      } else {
        return;
      }
      p.saveAs.visible = p.refuse.visible = false;
      break;
    case PanelButton::SaveAs: {
      if (!p.receive || !p.saveAs.visible) return;
      // The dialog opens at the current save folder; a cancel or an empty pick does nothing.
      auto folder = m_host.PickFolder(u"请选择文件夹：", m_saveFolder);
      if (!folder || folder->empty()) return;
      m_saveFolder = *folder;
      TransferPanel& q = m_panels[index];  // the dialog ran; the panel is still there
      Post(ReceiveActionMessage{kReceiveAccept, q.jobId}.Pack());
      q.accept.text = kPause;
      q.saveAs.visible = q.refuse.visible = false;
      break;
    }
    case PanelButton::Refuse:
      if (!p.receive || !p.refuse.visible) return;
      // A refusal posts no slot-free message, unlike a cancel.
      Post(ReceiveActionMessage{kReceiveRefuse, job}.Pack());
      p.title = u"取消接收文件: ";
      p.accept.visible = p.saveAs.visible = p.refuse.visible = p.cancel.visible = false;
      break;
    case PanelButton::Send:
      if (p.receive || !p.send.visible || !p.send.enabled) return;
      // Same label rules as the accept button: send or resume continues, pause pauses, anything
      // else does nothing.
      if (p.send.text == kSend || p.send.text == kResume) {
        Post(UploadRequestMessage{kUploadContinue, job}.Pack());
        p.send.text = kPause;
        p.title = u"发送文件：";
      } else if (p.send.text == kPause) {
        Post(UploadRequestMessage{kUploadPause, job}.Pack());
        Post(TransferSlotFreeMessage{TRANSFER_UPLOAD}.Pack());
        p.send.text = kResume;
        p.title = u"暂停发送文件：";
      } else {
        return;
      }
      p.statusVisible = false;
      break;
  }
  m_host.PanelChanged(index);
}

void PanelListModel::Close() {
  // With no panels the list closes without asking.
  if (m_panels.empty()) {
    m_host.SendTransferEvent(kTransferEventClose);
    return;
  }
  const bool yes = m_host.AskClose(u"如果关闭串口，将会中止文件传送。\r\n\n是否要关闭窗口？", u"提示");
  // A No answer sends kTransferEventKeep.
  m_host.SendTransferEvent(yes ? kTransferEventClose : kTransferEventKeep);
}

void PanelListModel::ClearPanels() {
  m_panels.clear();
  m_sendFiles.clear();
  m_recvFiles.clear();
  m_open = false;
  // Both shown counts restart at 0 along with the emptied file lists; the host is not told.
  m_sendShown = m_recvShown = 0;
}

// Converted from the stored UTF-16 folder on each call.
std::string PanelListModel::GetSaveFolder() const { return WideToUtf8(m_saveFolder); }
