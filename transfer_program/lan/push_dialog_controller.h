// The push dialog without widgets: the chosen files of one push to one device, the push
// started by "推送" and followed file by file. The dialog ends once; the view then
// destroys it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer_program/lan/transfer_dialog.h"
#include "transfer_program/lan/transfer_view_side.h"

// Controls of the push dialog.
enum : int {
  IDC_PUSH_PROGRESS = 1009,
  IDC_PUSH_TOTAL = 1011,
  IDC_PUSH_LEFT = 1012,
  IDC_PUSH_STATUS = 1013,
  IDC_PUSH_PERCENT = 1014,
  IDC_PUSH_LIST = 1020,
  IDC_PUSH_BUTTON = 1027,
  IDC_PUSH_FOLDER = 1031,
};
inline constexpr char16_t kPushDialogCaption[] = u"文件推送进度";
inline constexpr char16_t kPushReadyText[] = u"请按推送按钮...";
// What IDC_PUSH_STATUS shows after the ready text the view hands over.
inline constexpr char16_t kPushStatusWaiting[] = u"等待对方接收，请耐心...";
inline constexpr char16_t kPushStatusSending[] = u"对方正在接收，请耐心...";
inline constexpr char16_t kPushStatusFinishing[] = u"正在处理文件，请耐心等待...";
inline constexpr const char16_t* kPushStatusTexts[] = {kPushReadyText, kPushStatusWaiting, kPushStatusSending,
                                                       kPushStatusFinishing};

class PushDialogController {
 public:
  // `progress` is where the engine posts this dialog's WM_LAN_SEND_PROGRESS.
  PushDialogController(ITransferDialogWindow& window, std::shared_ptr<ILanProgressSink> progress)
      : m_window(window), m_progress(std::move(progress)), m_end(window) {}

  // Before the window exists.
  void SetTexts(std::u16string status, std::u16string total, std::u16string left, std::u16string target,
                std::u16string folder);
  void OnInitDialog();
  void SetFileNames(std::vector<std::u16string> names) { m_fileNames = std::move(names); }
  void SetTargetId(std::u16string address) { m_targetAddress = std::move(address); }
  void SetDeviceManager(ILanTransferEngine* engine) { m_engine = engine; }

  // "推送": offers the files (again, when pressed again).
  void OnPush();
  // The close box (and the Esc key): asks, then stops the push and ends the dialog.
  void OnClose();
  // WM_LAN_SEND_PROGRESS.
  LRESULT OnSendProgress(const LanProgress& progress);

  bool IsEnded() const { return m_end.IsEnded(); }
  int FileCount() const { return m_fileCount; }
  const std::u16string& TargetName() const { return m_targetName; }

 private:
  // Status text, a warning naming the device, the end.
  // The status text, then the box with `icon` (information for a push done, warning else).
  void Finish(const std::u16string& status, const std::u16string& text, UINT icon);

  ITransferDialogWindow& m_window;
  std::shared_ptr<ILanProgressSink> m_progress;
  TransferDialogEnd m_end;  // progress may arrive while one of its boxes is open
  ILanTransferEngine* m_engine = nullptr;
  std::u16string m_status, m_total, m_left, m_targetName, m_folder;
  std::vector<std::u16string> m_fileNames;
  std::u16string m_targetAddress;
  int m_fileCount = 1;
  int m_filesDone = 0;
  int m_currentRow = 0;
  uint64_t m_currentSize = 1;
};
