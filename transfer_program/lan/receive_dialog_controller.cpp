/*
 * Turns one incoming offer of files into dialog text and reacts to the user's buttons and the
 * engine's progress posts. SetFileList fills the rows and takes the peer address and sender name
 * from the first row. SetDeviceManager must come before ShowReceiveFolder and OnAccept, which do
 * nothing without an engine. After OnAccept agrees, each file runs through size, bytes, then a
 * failure or its end, and ALL_DONE or FAILED ends the dialog. The button and progress handlers
 * return early once m_end has ended, so late posts and repeated clicks change nothing.
 */
#include "transfer_program/lan/receive_dialog_controller.h"

#include "platform/base/format.h"
#include "transfer_program/shell/store_failure.h"

namespace {

// platform/ui's message box values; this layer has no widgets.
constexpr UINT kYesNo = 0x4, kWarning = 0x30;
constexpr int kYes = 6;

}  // namespace

void ReceiveDialogController::OnInitDialog() { m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusReady); }

void ReceiveDialogController::SetFileList(std::vector<offered_file_tag> rows) {
  std::u16string caption = u"接收进度--来源：";
  for (auto& row : rows) m_rows.push_back(std::move(row));
  // An empty offer returns before touching the window, and the peer address stays empty, so
  // OnAccept and OnRefuse then send nothing.
  if (m_rows.empty()) return;
  m_peerAddress = m_rows.front().address;
  m_senderName = m_rows.front().senderName;
  caption += m_senderName;
  for (const offered_file_tag& row : m_rows) m_window.AppendRow(row.number, row.name, row.sizeText);
  // With 3 rows the count shows "0 / 3" and the caption ends in "总数(3)"; the bar's range is files,
  // not bytes.
  m_fileCount = static_cast<int>(m_rows.size());
  m_window.SetProgressRange(m_fileCount);
  m_window.SetControlText(IDC_RECEIVE_COUNT, platform::Format(u"0 / %d", m_fileCount));
  m_window.SetControlText(IDC_RECEIVE_PERCENT, u"0%");
  caption += platform::Format(u"  总数(%d)", m_fileCount);
  m_window.SetCaption(caption);
}

void ReceiveDialogController::ShowReceiveFolder() {
  if (!m_engine) return;
  m_receiveFolder = m_engine->GetReceiveFolder();
  m_window.SetControlText(IDC_RECEIVE_FOLDER, m_receiveFolder + u"/");
}

void ReceiveDialogController::OnAccept() {
  // The agreement goes out at most once: only S_OK sets m_bAgreed, so after another result a
  // second click tries again.
  if (m_end.IsEnded() || m_bAgreed || !m_engine || m_peerAddress.empty()) return;
  if (!m_engine->CanAnswerRequest(m_peerAddress)) return;
  const HRESULT hr = m_engine->SendAgreeResponse(m_peerAddress, m_progress);
  if (hr == E_ABORT) {
    // The offer went while it waited (its link gave its place to another device).
    m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusBroken);
    m_end.Box(m_senderName + u" 的文件请求已失效，请让对方重新发送！", kWarning);
    m_end.End();
    return;
  }
  if (hr == S_OK) m_bAgreed = true;
  m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusWaiting);
}

void ReceiveDialogController::OnRefuse() {
  if (m_end.IsEnded()) return;
  // The refusal is sent only with an engine and an address; the dialog ends either way.
  if (m_engine && !m_peerAddress.empty()) m_engine->SendRefuseResponse(m_peerAddress);
  m_end.End();
}

void ReceiveDialogController::OnClose() {
  if (m_end.IsEnded()) return;
  const std::u16string question = u"确定要取消接收 " + m_senderName + u" 的文件操作吗？";
  // Only a Yes refuses; OnRefuse checks IsEnded again because progress may have ended the dialog
  // while this box was open.
  if (m_end.Box(question, kYesNo) == kYes) OnRefuse();
}

LRESULT ReceiveDialogController::OnReceiveProgress(const LanProgress& progress) {
  if (m_end.IsEnded()) return 0;
  switch (progress.kind) {
    case LAN_PROGRESS_FILE_SIZE:
      // This size is the denominator of the bytes percentage below.
      m_currentSize = static_cast<uint32_t>(progress.value);
      m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusStarted);
      break;
    case LAN_PROGRESS_BYTES: {
      // A failed file's bytes are dropped: its row keeps saying why.
      if (m_currentFailed) break;
      // 512 of 2048 bytes gives 25.00%; a zero size gives 0 instead of a division by zero.
      const double percent =
          m_currentSize ? static_cast<double>(progress.value) / static_cast<double>(m_currentSize) * 100.0 : 0.0;
      m_window.SetCell(m_currentRow, kStateColumn, platform::Format(u"  %.2f%% ", percent));
      m_window.TickRow(m_currentRow);
      m_window.ScrollToRow(m_currentRow);
      // The bar and the percentage beside it move with the file under way.
      ShowTransferProgress(m_window, IDC_RECEIVE_PERCENT, m_fileCount, m_filesDone, progress.value,
                           static_cast<uint32_t>(m_currentSize));
      break;
    }
    case LAN_PROGRESS_FILE_FAILED: {
      const std::u16string why = StoreFailureText(static_cast<DWORD>(progress.value));
      // The post-increment keeps only the first failure's full text, which the end's box shows.
      if (m_filesFailed++ == 0) m_firstFailure = why;
      m_currentFailed = true;
      m_window.SetCell(m_currentRow, kStateColumn, u"  " + StoreFailureShortText(static_cast<DWORD>(progress.value)));
      m_window.UntickRow(m_currentRow);
      m_window.ScrollToRow(m_currentRow);
      // The bar goes back to the files stored, so the failed file's partial bytes no longer show.
      m_window.SetProgressPosition(m_filesDone);
      break;
    }
    case LAN_PROGRESS_FILE_DONE: {
      // A failed file is not counted, and the flag is cleared for the next one; with 3 files and
      // the second failing, the count ends at "2 / 3".
      const bool stored = !m_currentFailed;
      if (stored) ++m_filesDone;
      m_currentFailed = false;
      // The post's value is the row of the next file.
      const int next = static_cast<int>(progress.value);
      ShowFileDone(m_window, m_currentRow, stored, m_filesDone, next, m_fileCount, IDC_RECEIVE_PERCENT);
      m_currentRow = next;
      m_window.SetControlText(IDC_RECEIVE_COUNT, platform::Format(u"%d / %d", m_filesDone, m_fileCount));
      break;
    }
    case LAN_PROGRESS_ALL_DONE:
      // There are three endings: nothing failed, nothing stored, or a mix; only the first and last
      // offer to open the folder.
      if (m_filesFailed == 0) {
        m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusDone);
        if (m_end.Box(m_senderName + u" 的文件接收结束，是否要打开目录", kYesNo) == kYes)
          m_window.OpenFolder(m_receiveFolder);
      } else if (m_filesDone == 0) {
        m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusAllFailed);
        m_end.Box(m_senderName + platform::Format(u" 的 %d 个文件都未能保存（%s）！", m_filesFailed, m_firstFailure),
                  kWarning);
      } else {
        m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusSomeFailed);
        const std::u16string text =
            m_senderName + platform::Format(u" 的文件接收结束：收到 %d 个，%d 个未能保存（%s）。是否要打开目录",
                                            m_filesDone, m_filesFailed, m_firstFailure);
        if (m_end.Box(text, kYesNo | kWarning) == kYes) m_window.OpenFolder(m_receiveFolder);
      }
      // The dialog ends only after the box has been answered.
      m_end.End();
      break;
    case LAN_PROGRESS_FAILED:
      m_window.SetControlText(IDC_RECEIVE_STATUS, kReceiveStatusBroken);
      // kLanFailedSilent picks the text about a sender that stopped sending; any other value
      // reports a broken connection.
      m_end.Box(progress.value == kLanFailedSilent ? m_senderName + u" 长时间没有发送数据，接收已中断！"
                                                   : m_senderName + u" 的连接中断，或退出！",
                kWarning);
      m_end.End();
      break;
    default:
      break;
  }
  return 0;
}
