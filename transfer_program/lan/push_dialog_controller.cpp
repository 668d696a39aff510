/*
 * Drives the push dialog through ITransferDialogWindow, without widgets of its own. SetTexts
 * stores the texts before the window exists, and OnInitDialog shows them and sets the progress
 * range to the file count read from the total text. OnPush hands the full paths to the engine.
 * OnSendProgress moves the current row, the percentages and the counts on each engine message, and
 * the closing kinds show a box and end the dialog through m_end. Each handler does nothing once
 * the dialog has ended.
 */
#include "transfer_program/lan/push_dialog_controller.h"

#include <charconv>

#include "platform/base/convert.h"
#include "platform/base/format.h"

namespace {

// platform/ui's message box values; this layer has no widgets.
constexpr UINT kOk = 0x0, kYesNo = 0x4, kError = 0x10, kWarning = 0x30, kInformation = 0x40;
// The box result that means Yes was chosen.
constexpr int kYes = 6;

// The leading decimal digits of the text; 0 without any.
int DecimalValue(const std::u16string& text) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  int value = 0;
  // from_chars stops at the first non-digit and leaves `value` unchanged when none leads, so "12
  // files" gives 12 and "files" gives 0.
  std::from_chars(utf8.data(), utf8.data() + utf8.size(), value);
  return value;
}

}  // namespace

void PushDialogController::SetTexts(std::u16string status, std::u16string total, std::u16string left,
                                    std::u16string target, std::u16string folder) {
  m_status = std::move(status);
  m_total = std::move(total);
  m_left = std::move(left);
  m_targetName = std::move(target);
  m_folder = std::move(folder);
}

void PushDialogController::OnInitDialog() {
  // The file count comes from the total text, replacing the default of 1.
  m_fileCount = DecimalValue(m_total);
  m_window.SetCaption(u"推送进度--去向：" + m_targetName + platform::Format(u" 总数(%d) ", m_fileCount));
  m_window.SetControlText(IDC_PUSH_FOLDER, m_folder + u"/");
  m_window.SetControlText(IDC_PUSH_STATUS, m_status);
  m_window.SetControlText(IDC_PUSH_TOTAL, m_total);
  m_window.SetControlText(IDC_PUSH_LEFT, m_left);
  m_window.SetProgressRange(m_fileCount);
  m_window.SetProgressPosition(0);
  m_window.SetControlText(IDC_PUSH_PERCENT, u"0%");
}

void PushDialogController::OnPush() {
  if (m_end.IsEnded()) return;
  // A missing target is reported before the engine is checked; without an engine the press does
  // nothing.
  if (m_targetAddress.empty()) {
    m_end.Box(u"请选择设备", kError);
    return;
  }
  if (!m_engine) return;
  std::vector<std::u16string> paths;
  // Paths are rebuilt as folder, '/', name, the same form the chooser's check splits them into.
  for (const std::u16string& name : m_fileNames) paths.push_back(m_folder + u"/" + name);
  m_engine->SetPushFileList(paths);
  // The status changes only when the engine accepts the push; on any other result the old text
  // stays.
  if (m_engine->PushFiles(m_targetAddress, m_progress) == S_OK)
    m_window.SetControlText(IDC_PUSH_STATUS, kPushStatusWaiting);
}

void PushDialogController::OnClose() {
  if (m_end.IsEnded()) return;
  // IsEnded is checked again after the box, because progress may end the dialog while the box is
  // open.
  if (m_end.Box(u"确定要取消 " + m_targetName + u" 的文件推送操作吗？", kYesNo) != kYes || m_end.IsEnded()) return;
  if (m_engine) m_engine->StopPushToDevice(m_targetAddress);
  m_end.End();
}

LRESULT PushDialogController::OnSendProgress(const LanProgress& progress) {
  if (m_end.IsEnded()) return 0;
  switch (progress.kind) {
    case LAN_PROGRESS_FILE_SIZE:
      m_currentSize = static_cast<uint32_t>(progress.value);
      m_window.SetControlText(IDC_PUSH_STATUS, kPushStatusSending);
      break;
    case LAN_PROGRESS_BYTES: {
      // A zero size gives 0% instead of dividing by zero; 32768 bytes of 65536 shows "  50.00%".
      const double percent =
          m_currentSize ? static_cast<double>(progress.value) / static_cast<double>(m_currentSize) * 100.0 : 0.0;
      m_window.TickRow(m_currentRow);
      m_window.SetCell(m_currentRow, kStateColumn, platform::Format(u"  %.2f%%", percent));
      m_window.ScrollToRow(m_currentRow);
      // The whole push moves with the file being sent, not only when a file ends.
      ShowTransferProgress(m_window, IDC_PUSH_PERCENT, m_fileCount, m_filesDone, progress.value,
                           static_cast<uint32_t>(m_currentSize));
      break;
    }
    case LAN_PROGRESS_FILE_DONE:
      // The value is the count of files done. Rows count from 0, so that count is also the next
      // file's row: after the first file, the row becomes 1 and the remaining count is the total
      // minus 1.
      m_filesDone = static_cast<int>(progress.value);
      ShowFileDone(m_window, m_currentRow, m_filesDone, m_fileCount, IDC_PUSH_PERCENT);
      m_currentRow = m_filesDone;
      m_window.SetControlText(IDC_PUSH_LEFT, platform::Format(u"%d", m_fileCount - m_filesDone));
      break;
    case LAN_PROGRESS_ALL_DONE:
      Finish(u"推送完成", u"完成对 " + m_targetName + u" 文件推送", kInformation);
      break;
    case LAN_PROGRESS_FAILED:
      Finish(u"连接中断，或对方退出", m_targetName + u" 的连接中断，或退出", kWarning);
      break;
    case LAN_PROGRESS_REFUSED:
      Finish(u"对方取消接收", m_targetName + u" 取消接收", kWarning);
      break;
    case LAN_PROGRESS_NO_ANSWER:
      Finish(u"等待对方操作超时", u"等待 " + m_targetName + u" 操作超时", kWarning);
      break;
    case LAN_PROGRESS_ACCEPTED:
      m_window.SetControlText(IDC_PUSH_STATUS, kPushStatusFinishing);
      break;
    default:
      break;
  }
  return 0;
}

void PushDialogController::Finish(const std::u16string& status, const std::u16string& text, UINT icon) {
  m_window.SetControlText(IDC_PUSH_STATUS, status);
  // The caller's icon is combined with a single OK button.
  m_end.Box(text, icon | kOk);
  m_end.End();
}
