// The incoming-file dialog without widgets: one offer of files from one device, accepted
// or refused as a whole, then followed file by file until the sender is done or the
// connection breaks. The dialog ends once; the view then destroys it. A file that could not
// be stored shows why in its row and is not counted: "done / count", the percentage and
// the bar count the files stored, and the end says how many arrived.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transfer_program/lan/transfer_dialog.h"
#include "transfer_program/lan/transfer_view_side.h"

// Controls of the receive dialog.
enum : int {
  IDC_RECEIVE_LIST = 1016,
  IDC_RECEIVE_PROGRESS = 1017,
  IDC_RECEIVE_COUNT = 1018,    // "done / count"
  IDC_RECEIVE_PERCENT = 1019,  // percent of files done
  IDC_RECEIVE_STATUS = 1030,
  IDC_RECEIVE_FOLDER = 1032,
};
inline constexpr char16_t kReceiveDialogCaption[] = u"文件接收进度";
// What IDC_RECEIVE_STATUS shows, in the order of the dialog's life.
inline constexpr char16_t kReceiveStatusReady[] = u"请按接收按钮...";
inline constexpr char16_t kReceiveStatusWaiting[] = u"在等待对方发送...";
inline constexpr char16_t kReceiveStatusStarted[] = u"接收已经开始了，请耐心...";
inline constexpr char16_t kReceiveStatusDone[] = u"接收完成";
inline constexpr char16_t kReceiveStatusBroken[] = u"连接中断，或对方退出！";
// The end when files could not be stored: some of them, or every one.
inline constexpr char16_t kReceiveStatusSomeFailed[] = u"接收结束，有文件未保存";
inline constexpr char16_t kReceiveStatusAllFailed[] = u"接收失败，文件未保存";
inline constexpr const char16_t* kReceiveStatusTexts[] = {kReceiveStatusReady,      kReceiveStatusWaiting,
                                                          kReceiveStatusStarted,    kReceiveStatusDone,
                                                          kReceiveStatusBroken,     kReceiveStatusSomeFailed,
                                                          kReceiveStatusAllFailed};
// The state of a file's row that could not be stored is why, short enough for the column
// (StoreFailureShortText, store_failure.h); the end's box says it in full.

class ReceiveDialogController {
 public:
  // `progress` is where the engine posts this dialog's WM_LAN_RECEIVE_PROGRESS.
  ReceiveDialogController(ITransferDialogWindow& window, std::shared_ptr<ILanProgressSink> progress)
      : m_window(window), m_progress(std::move(progress)), m_end(window) {}

  void OnInitDialog();
  // Fills the list, the counts and the caption; an empty offer leaves the window as created.
  void SetFileList(std::vector<offered_file_tag> rows);
  void SetDeviceManager(ILanTransferEngine* engine) { m_engine = engine; }
  // Asks the manager for the folder the offered files go to and shows it.
  void ShowReceiveFolder();

  // "接收" (and the Enter key): agrees once, while the link can still answer; an offer
  // that is gone ends the dialog with a box that says so.
  void OnAccept();
  // "拒绝" (and the Esc key): refuses, or ends the transfer, and ends the dialog.
  void OnRefuse();
  // The close box: asks first.
  void OnClose();
  // WM_LAN_RECEIVE_PROGRESS.
  LRESULT OnReceiveProgress(const LanProgress& progress);

  bool IsEnded() const { return m_end.IsEnded(); }
  const std::u16string& PeerAddress() const { return m_peerAddress; }
  const std::u16string& SenderName() const { return m_senderName; }
  const std::u16string& ReceiveFolder() const { return m_receiveFolder; }
  int FileCount() const { return m_fileCount; }
  // Files stored whole, and files that could not be stored, so far.
  int FilesReceived() const { return m_filesDone; }
  int FilesFailed() const { return m_filesFailed; }

 private:
  ITransferDialogWindow& m_window;
  std::shared_ptr<ILanProgressSink> m_progress;
  TransferDialogEnd m_end;  // progress may arrive while one of its boxes is open
  ILanTransferEngine* m_engine = nullptr;
  std::vector<offered_file_tag> m_rows;
  int m_fileCount = 0;
  std::u16string m_peerAddress;
  std::u16string m_senderName;
  std::u16string m_receiveFolder;
  uint64_t m_currentSize = 1;
  int m_filesDone = 0;  // stored whole: the count, the percentage and the bar say these
  int m_filesFailed = 0;
  std::u16string m_firstFailure;  // why the first file that failed was not stored
  bool m_currentFailed = false;
  int m_currentRow = 0;
  bool m_bAgreed = false;
};
