/*
 * Turns transfer progress into the dialog window's bar, percent text and row marks. It also defers
 * a dialog's end while one of its message boxes is open and passes transfer operations on to
 * CLanDeviceManager. Box and End share a depth counter and a pending flag.
 */
#include "transfer_program/lan/transfer_dialog.h"

#include <algorithm>

#include "platform/base/format.h"
#include "transfer_program/lan/lan_device_manager.h"

double SentFraction(uint64_t bytes, uint64_t size) {
  if (size == 0) return 0.0;
  return std::min(1.0, static_cast<double>(bytes) / static_cast<double>(size));
}

std::u16string TransferPercentText(int count, int done, uint64_t bytes, uint32_t size) {
  if (count <= 0) return {};
  done = std::clamp(done, 0, count);
  // 100 (done + bytes / size) / count in whole numbers: the files' share, then the rest
  // of it with the current file's, each term below 2^63.
  const uint64_t files = uint64_t(count);
  uint64_t percent = uint64_t(done) * 100 / files;
  if (size > 0) {
    const uint64_t rest = uint64_t(done) * 100 % files;
    // With count 3, done 1, bytes 50 and size 100: 100/3 gives 33, the remainder is 1, and (1·100
    // + 100·50)/(3·100) = 5100/300 = 17, for 50 in total. Adding the remainder back keeps the
    // single round-down of the exact value.
    percent += (rest * size + 100 * std::min<uint64_t>(bytes, size)) / (files * size);
  }
  // The clamp to 100 keeps the int32 cast in range.
  return platform::Format(u"%d%%", static_cast<int32_t>(std::min<uint64_t>(percent, 100)));
}

void ShowTransferProgress(ITransferDialogWindow& window, int percentId, int count, int done, uint64_t bytes,
                          uint32_t size) {
  if (bytes == 0 || count <= 0) return;
  window.SetProgressBetween(done, SentFraction(bytes, size));
  window.SetControlText(percentId, TransferPercentText(count, done, bytes, size));
}

void ShowFileDone(ITransferDialogWindow& window, int row, int done, int count, int percentId) {
  // The overload marks the row as stored and starts row done next, since no failures shift the
  // order.
  ShowFileDone(window, row, true, done, done, count, percentId);
}

void ShowFileDone(ITransferDialogWindow& window, int row, bool stored, int done, int next, int count, int percentId) {
  if (stored) {
    window.TickRow(row);
    window.SetCell(row, kStateColumn, u"  100%");
  }
  window.ScrollToRow(row);
  window.SetProgressPosition(done);
  // The integer share rounds down, for example 2 of 3 shows 66%.
  if (count > 0) window.SetControlText(percentId, platform::Format(u"%d%%", done * 100 / count));
  // The next row is ticked and reset even past the end of the list. The window ignores those
  // calls.
  window.TickRow(next);
  window.SetCell(next, kStateColumn, u"  0.0%");
  window.ScrollToRow(next);
}

int TransferDialogEnd::Box(const std::u16string& text, UINT type) {
  ++m_boxDepth;
  const int answer = m_window.MessageBox(text, kTransferBoxCaption, type);
  // Only the outermost box, on closing, carries out an end that arrived while boxes were open.
  // Nested boxes just count down.
  if (--m_boxDepth == 0 && m_bEndPending) {
    m_bEndPending = false;
    m_window.End();
  }
  return answer;
}

void TransferDialogEnd::End() {
  if (m_bEnded) return;
  m_bEnded = true;
  // While a box is open, End only marks the end as pending. Box calls m_window.End once the depth
  // returns to 0.
  if (m_boxDepth > 0) m_bEndPending = true;
  else m_window.End();
}

// Each method forwards to the manager, moving the progress sink rather than copying it.
void LanManagerTransferEngine::SetPushFileList(const std::vector<std::u16string>& paths) {
  m_manager.SetPushFileList(paths);
}
HRESULT LanManagerTransferEngine::PushFiles(const std::u16string& address, std::shared_ptr<ILanProgressSink> progress) {
  return m_manager.PushFiles(address, std::move(progress));
}
void LanManagerTransferEngine::StopPushToDevice(const std::u16string& address) { m_manager.StopPushToDevice(address); }
BOOL LanManagerTransferEngine::CanAnswerRequest(const std::u16string& address) {
  return m_manager.CanAnswerRequest(address);
}
HRESULT LanManagerTransferEngine::SendAgreeResponse(const std::u16string& address,
                                                    std::shared_ptr<ILanProgressSink> progress) {
  return m_manager.SendAgreeResponse(address, std::move(progress));
}
HRESULT LanManagerTransferEngine::SendRefuseResponse(const std::u16string& address) {
  return m_manager.SendRefuseResponse(address);
}
std::u16string LanManagerTransferEngine::GetReceiveFolder() { return m_manager.GetReceiveFolder(); }
