/*
 * Checks the files chosen for an offline push and uploads them one by one on a worker thread, each
 * as one multipart POST through the platform HTTP client. Start launches Run on its own thread,
 * and Run calls SendFile2Server for each name in order. SendFile2Server opens the file, builds the
 * head and tail texts and hands an UploadBody to the client as its body reader. After each piece
 * the body posts the bytes sent and pauses on the stop event, so Stop, which sets m_bStop and the
 * event, is seen within one piece. Progress and notices go only to the sink, and the first file
 * that fails ends the run.
 */
#include "transfer_program/lan/offline_push.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "platform/base/convert.h"
#include "platform/base/format.h"
#include "platform/debug/debug_output.h"
#include "platform/fs/file.h"
#include "platform/net/http_client.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

void Trace(std::u16string_view line) { platform::OutputDebugString(line); }

// Joins with '/' and converts to UTF-8, the form the platform::File paths take here.
std::string JoinPath(const std::u16string& folder, const std::u16string& name) {
  return platform::Utf16ToUtf8(folder + u"/" + name);
}

// The file's length through an open handle; false when it cannot be opened or read.
bool OpenedLength(platform::File& file, const std::string& path, DWORD share, uint64_t* length) {
  // Open and GetLength run in that order and stop at the first failure, so `length` is only
  // written for a file that opened.
  return file.Open(path, platform::GENERIC_READ, share, platform::OPEN_EXISTING) && file.GetLength(length);
}

// The request body: head, exactly `declared` bytes of the file, tail. A file that ends
// early or holds more than it did when the length was declared fails the body, so the
// service never takes a file that changed while it went out.
class UploadBody {
 public:
  // The buffer must hold kUploadPieceBytes, because ReadPiece reads up to that many bytes into it.
  UploadBody(const UploadTexts& texts, platform::File& file, uint64_t fileLength, std::unique_ptr<char[]> buffer)
      : m_texts(texts), m_file(file), m_fileLength(fileLength), m_buffer(std::move(buffer)) {}

  // Reads the next piece into the buffer; false when the file ended or failed.
  bool ReadPiece() {
    const uint64_t left = m_fileLength - m_fileRead;
    // `want` is never more than the piece size, so the DWORD cast cannot truncate; a 150000-byte
    // file is read as 65536, 65536 and 18928.
    const DWORD want = DWORD(left < kUploadPieceBytes ? left : kUploadPieceBytes);
    DWORD got = 0;
    // A short read means the file shrank after its length was declared, so the piece fails and
    // Fill ends the body.
    if (!m_file.Read(m_buffer.get(), want, &got) || got != want) return false;
    m_fileRead += got;
    m_bufferAt = 0;
    m_bufferEnd = got;
    return true;
  }

  // After the declared length the file must be at its end.
  bool AtEnd() {
    char extra = 0;
    DWORD more = 0;
    // A read that succeeds with zero bytes is the only sign of a clean end; any extra byte means
    // the file grew.
    return m_file.Read(&extra, 1, &more) && more == 0;
  }

  // Fills up to `size` bytes; 0 ends the body early (stop, or a changed file).
  size_t Fill(char* out, size_t size, const std::function<bool()>& piece) {
    size_t written = 0;
    while (written < size) {
      if (m_headAt < m_texts.head.size()) {
        written += Take(m_texts.head, m_headAt, out + written, size - written);
      } else if (m_bufferAt < m_bufferEnd) {
        const size_t n = std::min(size - written, m_bufferEnd - m_bufferAt);
        std::memcpy(out + written, m_buffer.get() + m_bufferAt, n);
        m_bufferAt += n;
        written += n;
      } else if (m_fileRead < m_fileLength) {
        // A new piece is read only at the start of a call with nothing written yet, so a 0 return
        // never throws away bytes already copied into `out`.
        if (written > 0) break;  // hand out what is ready before the next piece
        if (!piece() || !ReadPiece()) return 0;
        // m_onPiece must be set before the body is read, because calling an empty std::function
        // throws; its false return cancels the body.
        if (!m_onPiece(m_fileRead)) return 0;
      } else if (m_tailAt < m_texts.tail.size()) {
        // The end check runs once, after the head and all declared file bytes have gone and before
        // the first tail byte.
        if (m_tailAt == 0 && !m_endChecked) {
          m_endChecked = true;
          if (!AtEnd()) return 0;  // it grew
        }
        written += Take(m_texts.tail, m_tailAt, out + written, size - written);
      } else {
        // Everything has been handed out, so the call returns what it has; a later call returns 0,
        // which ends the body.
        break;
      }
    }
    return written;
  }

  std::function<bool(uint64_t sent)> m_onPiece;

 private:
  // Callers only call this while `at` is below the text's size, so the subtraction cannot wrap.
  static size_t Take(const std::string& text, size_t& at, char* out, size_t size) {
    const size_t n = std::min(size, text.size() - at);
    std::memcpy(out, text.data() + at, n);
    at += n;
    return n;
  }

  const UploadTexts& m_texts;
  platform::File& m_file;
  const uint64_t m_fileLength;
  std::unique_ptr<char[]> m_buffer;
  uint64_t m_fileRead = 0;
  size_t m_headAt = 0;
  size_t m_tailAt = 0;
  size_t m_bufferAt = 0;
  size_t m_bufferEnd = 0;
  bool m_endChecked = false;
};

}  // namespace

// An empty list, or one whose paths all lack '/', returns true with no names. On failure the names
// are cleared, but the folder already taken from the first kept path stays.
bool CheckOfflinePushFiles(const std::vector<std::u16string>& paths, OfflinePushChoice* choice,
                           std::u16string* message) {
  choice->folder.clear();
  choice->names.clear();
  message->clear();
  bool first = true;
  for (const std::u16string& path : paths) {
    const size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) continue;
    const std::u16string name = path.substr(slash + 1);
    if (first) choice->folder = path.substr(0, slash);
    first = false;
    platform::File file;
    uint64_t length = 0;
    // A share mode of 0 is passed, so a file that another process holds open fails here and gets
    // the "in use or damaged" message.
    if (!OpenedLength(file, platform::Utf16ToUtf8(path), 0, &length)) {
      *message = name + u", 或在其它地方正在被使用，或被损坏。";
      choice->names.clear();
      return false;
    }
    // The bound is inclusive: a file of exactly 20971520 bytes passes, and one more byte is
    // refused.
    if (length == 0 || length > kOfflinePushMaxBytes) {
      *message = name + u" 可能大于20M，或为0字节，\r\n\r\n请推送大于0字节小于20M的文件。";
      choice->names.clear();
      return false;
    }
    choice->names.push_back(name);
  }
  return true;
}

// For example, 1536 gives "1.50 KB" and 1048576 gives "1.00 MB"; below 1024 the count is printed
// whole.
std::u16string OfflinePushSizeText(uint64_t size) {
  if (size < 1024) return platform::Format(u"%d B", int(size));
  if (size < 1048576) return platform::Format(u"%.2f KB", double(size) / 1024);
  if (size < 1073741824) return platform::Format(u"%.2f MB", double(size) / 1048576);
  return platform::Format(u"%.2f GB", double(size) / 1073741824);
}

uint64_t OfflinePushFileSize(const std::u16string& folder, const std::u16string& name) {
  platform::File file;
  uint64_t length = 0;
  // Read and write sharing is allowed, so a file open elsewhere still reports its size. An empty
  // file and an unreadable one both give 0.
  if (!OpenedLength(file, JoinPath(folder, name), platform::FILE_SHARE_READ | platform::FILE_SHARE_WRITE, &length)) {
    return 0;
  }
  return length;
}

UploadTexts BuildUploadTexts(std::string_view userName, std::string_view password, std::string_view targetId,
                             std::string_view fileNameUtf8) {
  // Each field is the boundary line, its disposition line, an empty line, the raw value and CR LF.
  // Only the file name is encoded.
  const std::string b = std::string("--") + kUploadBoundary + "\r\n";
  auto field = [&b](std::string_view name, std::string_view value) {
    return b + "Content-Disposition: form-data; name=\"" + std::string(name) + "\"\r\n\r\n" + std::string(value) +
           "\r\n";
  };
  UploadTexts texts;
  texts.head = field("username", userName) + field("passwd", password) + field("id", targetId) + b +
               "Content-Disposition: form-data; name=\"upload\"; filename=\"" + UrlEncode(fileNameUtf8) +
               "\"\r\nContent-Type: application/octet-stream\r\n\r\n";
  // The leading CR LF ends the file's bytes. The closing boundary carries the extra "--".
  texts.tail = std::string("\r\n--") + kUploadBoundary + "--\r\n";
  return texts;
}

COfflinePushWorker::COfflinePushWorker(IOfflinePushSink& sink, DWORD piecePauseMs)
    : m_sink(sink), m_piecePauseMs(piecePauseMs) {}

COfflinePushWorker::~COfflinePushWorker() { Stop(); }

bool COfflinePushWorker::Start(const OfflinePushJob& job, const SyncServiceTarget& target) {
  std::lock_guard<std::mutex> hold(m_lock);
  // m_bRunning is set before the thread starts, under the lock, so a second Start during startup
  // returns false. A thread that has finished but is still joinable is joined first.
  if (m_bRunning.load()) return false;
  if (m_thread.joinable()) m_thread.join();
  m_bStop.store(false);
  m_stopEvent.Reset();
  m_bRunning.store(true);
  try {
    m_thread = std::thread(&COfflinePushWorker::Run, this, job, target);
  } catch (...) {
    m_bRunning.store(false);
    return false;
  }
  m_bStarted = true;
  return true;
}

void COfflinePushWorker::Stop() {
  // The join happens under the lock, which is safe only because Run and its callbacks never lock
  // m_lock.
  std::lock_guard<std::mutex> hold(m_lock);  // the worker never takes it
  m_bStop.store(true);
  m_stopEvent.Set();
  if (m_thread.joinable()) m_thread.join();
  // The flag and the event are cleared after the join, so a later direct SendFile2Server call does
  // not see an old stop.
  m_bStop.store(false);
  m_stopEvent.Reset();
}

bool COfflinePushWorker::PausePiece() {
  if (m_bStop.load()) return false;
  // The wait returns early when Stop sets the event. With a pause of 0 there is no wait, only the
  // flag checks.
  if (m_piecePauseMs) m_stopEvent.Wait(m_piecePauseMs);
  return !m_bStop.load();
}

void COfflinePushWorker::Run(OfflinePushJob job, SyncServiceTarget target) {
  struct Done {
    std::atomic<bool>& running;
    // Clears m_bRunning on every way out of Run, including the early return after a failed file.
    ~Done() { running.store(false); }
  } done{m_bRunning};

  m_sink.PostProgress({PFTS_UPLOAD_BEGINS, 0});
  const size_t count = job.files.names.size();
  for (size_t i = 0; i < count; ++i) {
    m_sink.PostProgress({PFTS_FILE_BEGINS, LPARAM(i)});
    if (!SendFile2Server(job, target, i)) {
      // The failed file's row goes to the dialog, and the rest of the files are not tried.
      m_sink.PostProgress({PFTS_FILE_FAILED, LPARAM(i)});
      return;
    }
    m_sink.PostProgress({PFTS_FILES_DONE, LPARAM(i + 1)});
  }
  m_sink.PostProgress({PFTS_FILES_DONE, LPARAM(count)});
  m_sink.PostProgress({PFTS_ALL_DONE, 0});
}

bool COfflinePushWorker::SendFile2Server(const OfflinePushJob& job, const SyncServiceTarget& target, size_t index) {
  if (index >= job.files.names.size()) return false;
  std::string url;
  if (!BuildSyncServiceUrl(target, kUploadPath, &url)) {
    Trace(u"CPftsDlg::SendFile2Server()--AfxParseURL failed.\n");
    return false;
  }
  const std::u16string& name = job.files.names[index];
  platform::File file;
  uint64_t length = 0;
  if (!OpenedLength(file, JoinPath(job.files.folder, name), platform::FILE_SHARE_READ, &length)) {
    m_sink.PostNotice(u"打开文件失败!");
    return false;
  }
  // The limit is checked again at send time against the length read now.
  if (length > kOfflinePushMaxBytes) return false;  // grew past the limit since it was chosen
  // The nothrow form yields null instead of throwing, so the failure can be shown as a notice.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kUploadPieceBytes]);
  if (!buffer) {
    m_sink.PostNotice(u"分配内存失败。");
    return false;
  }

  const UploadTexts texts = BuildUploadTexts(job.userName, job.password, platform::Utf16ToUtf8(job.targetId),
                                             platform::Utf16ToUtf8(name));
  UploadBody body(texts, file, length, std::move(buffer));
  // `sent` counts only file bytes, not head bytes. For a 150000-byte file the posts are 65536,
  // 131072 and 150000.
  body.m_onPiece = [this](uint64_t sent) {
    m_sink.PostProgress({PFTS_BYTES_SENT, LPARAM(sent)});
    return PausePiece();
  };
  const std::function<bool()> beforePiece = [this] { return !m_bStop.load(); };

  platform::HttpRequest request;
  request.method = platform::HttpRequest::Method::Post;
  request.url = url;
  request.userAgent = target.agent;
  request.followRedirects = false;
  request.headers.push_back(std::string("Content-Type: multipart/form-data; boundary=") + kUploadBoundary);
  // The declared length is exact, so Fill must yield exactly this many bytes; a changed file ends
  // the body early rather than sending more or fewer.
  request.bodyLength = texts.head.size() + length + texts.tail.size();
  // The lambda captures `body` and `beforePiece` by reference; both live in this frame until
  // PerformHttpRequest returns.
  request.bodyReader = [&body, &beforePiece](void* out, size_t size) {
    return body.Fill(static_cast<char*>(out), size, beforePiece);
  };
  request.cancel = [this] { return m_bStop.load(); };

  std::string reply;
  const platform::HttpResult result =
      platform::PerformHttpRequest(request, [&](long, const uint8_t* data, size_t size) {
        // The bound is written as a subtraction so it cannot overflow, since reply.size() never
        // exceeds the maximum. Returning false stops the reception.
        if (m_bStop.load() || size > kUploadReplyMaxBytes - reply.size()) return false;
        reply.append(reinterpret_cast<const char*>(data), size);
        return true;
      });
  // The stop is checked first, so a stopped upload posts no error notice.
  if (m_bStop.load()) return false;
  if (result.outcome == platform::HttpOutcome::OpenFailed || result.outcome == platform::HttpOutcome::ReceiveFailed) {
    std::u16string text = platform::Utf8ToUtf16(result.error);
    // The error text is cut to 260 UTF-16 units for the box.
    if (text.size() > 260) text.resize(260);
    m_sink.PostNotice(text);
    return false;
  }
  if (result.outcome != platform::HttpOutcome::Ok || result.status != 200) return false;
  // Any '1' anywhere in the reply refuses the file: "0" and an empty reply pass, while "1" and
  // "10" do not.
  return reply.find('1') == std::string::npos;
}
