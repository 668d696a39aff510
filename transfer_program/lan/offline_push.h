// Pushing files through the sync service to an associated device that is not on the local
// network: the checks of the chosen files, the upload request of one file and the upload
// worker of one push dialog.
//
// The request of one file: POST "/pc/file/upload" on the sync host, header
// "Content-Type: multipart/form-data; boundary=" B, with B = 27 '-' + "7b4a6d158c9", and a
// body of CR LF ended lines, texts in UTF-8:
//   "--" B / Content-Disposition: form-data; name="username" / "" / user name
//   "--" B / Content-Disposition: form-data; name="passwd"   / "" / password
//   "--" B / Content-Disposition: form-data; name="id"       / "" / target id
//   "--" B / Content-Disposition: form-data; name="upload"; filename="<encoded name>"
//          / Content-Type: application/octet-stream / ""
//   the file's bytes, CR LF, "--" B "--" CR LF
// The three values go in as they are (the service parses them so); the file name is form
// encoded. The head and the tail are held in memory, the file is streamed in 64 KiB pieces
// with a pause after each, and the declared length is exact. The body holds the password:
// it is never traced. A reply (at most 64 KiB) that contains "1" is a refusal.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/types.h"
#include "platform/desktop/messages.h"
#include "platform/sync/thread_event.h"
#include "transfer_program/lan/sync_service.h"
#include "transfer_program/shell/window_message.h"

// WM_USER + 891 to the push dialog: wParam the kind, lParam its value.
constexpr UINT WM_PFTS_PROGRESS = 0x77B;

enum PftsKind : WPARAM {
  PFTS_FILE_BEGINS = 0,   // lParam the row
  PFTS_BYTES_SENT = 1,    // lParam the bytes of the current file sent so far
  PFTS_ALL_DONE = 2,      // lParam 0
  PFTS_FILES_DONE = 3,    // lParam the files done
  // The worker posts what the dialog shows instead of setting the texts itself:
  PFTS_UPLOAD_BEGINS = 5,  // status "上传已经开始..."
  PFTS_FILE_FAILED = 6,    // lParam the row; the button reads "重新上传"
};

struct PftsProgress {
  static constexpr UINT kId = WM_PFTS_PROGRESS;
  PftsKind kind = PFTS_FILE_BEGINS;
  LPARAM value = 0;
  PackedMessage Pack() const { return {kId, kind, value}; }
  static PftsProgress Unpack(WPARAM wParam, LPARAM lParam) { return {PftsKind(wParam), lParam}; }
};

inline constexpr uint64_t kOfflinePushMaxBytes = 20971520;  // 20 MiB; exactly that passes
inline constexpr size_t kUploadPieceBytes = 65536;
inline constexpr size_t kUploadReplyMaxBytes = 64 * 1024;
inline constexpr char kUploadBoundary[] = "---------------------------7b4a6d158c9";

// The files of one push: their folder and their names, in the chooser's order.
struct OfflinePushChoice {
  std::u16string folder;  // without a trailing '/'
  std::vector<std::u16string> names;
};

// OnOfflinePushFile's checks of the chosen paths. A path without '/' is skipped; the first
// kept path gives the folder. A file that cannot be opened, is empty or is larger than
// 20 MiB stops everything: false with the message for the box.
bool CheckOfflinePushFiles(const std::vector<std::u16string>& paths, OfflinePushChoice* choice,
                           std::u16string* message);

// "%d B" below 1 KiB, "%.2f KB", "%.2f MB" below 1 GiB, "%.2f GB".
std::u16string OfflinePushSizeText(uint64_t size);
// The size of folder/name; 0 when it cannot be read.
uint64_t OfflinePushFileSize(const std::u16string& folder, const std::u16string& name);

// The text before and after the file's bytes.
struct UploadTexts {
  std::string head;
  std::string tail;
};
UploadTexts BuildUploadTexts(std::string_view userName, std::string_view password, std::string_view targetId,
                             std::string_view fileNameUtf8);

// Where the worker's posts go (the dialog's thread); posting never waits.
class IOfflinePushSink {
 public:
  virtual ~IOfflinePushSink() = default;
  virtual void PostProgress(const PftsProgress& progress) = 0;
  // A message box nobody waits for ("打开文件失败!", a transport error text).
  virtual void PostNotice(const std::u16string& text) = 0;
};

struct OfflinePushJob {
  OfflinePushChoice files;
  std::u16string targetId;  // decimal id of the associated device
  std::string userName;     // UTF-8, as typed at login
  std::string password;
};

class COfflinePushWorker {
 public:
  // `piecePauseMs`: the pause after each 64 KiB piece (100; tests 0).
  COfflinePushWorker(IOfflinePushSink& sink, DWORD piecePauseMs = 100);
  ~COfflinePushWorker();  // Stop()
  COfflinePushWorker(const COfflinePushWorker&) = delete;
  COfflinePushWorker& operator=(const COfflinePushWorker&) = delete;

  // UpLoadFile2ServerThread from the first file; false when a worker runs or cannot start.
  bool Start(const OfflinePushJob& job, const SyncServiceTarget& target);
  // Sets the stop flag and waits for the worker: it ends within one piece (or, while it
  // waits for the reply, at the next check of the transfer). The flag is then cleared.
  void Stop();
  bool IsRunning() const { return m_bRunning.load(); }
  bool WasStarted() const { return m_bStarted; }

  // One file: true when the service took it (status 200 and a reply without "1").
  bool SendFile2Server(const OfflinePushJob& job, const SyncServiceTarget& target, size_t index);

 private:
  void Run(OfflinePushJob job, SyncServiceTarget target);
  // The pause after a piece; false when the stop flag was set.
  bool PausePiece();

  IOfflinePushSink& m_sink;
  const DWORD m_piecePauseMs;
  std::mutex m_lock;  // the thread object
  std::thread m_thread;
  bool m_bStarted = false;
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bStop{false};
  platform::Event m_stopEvent{true, false};
};
