/*
 * Runs one file upload on top of CTransferWorker, which owns the connection, the queue and the
 * message loop, and calls OnStart, OnReply, OnConnectionLost and OnEnd. A job starts by parsing
 * the file length and logging in. After a successful login the worker announces the file. Each
 * successful upload reply then names the next 1-based byte range, which is read from the local
 * file and sent with the command. After each block is sent, the following block of the same size
 * is read ahead, so the next request for it needs no read. Busy replies resend the last block
 * until a time window runs out.
 */
#include "transfer_program/chat/upload_worker.h"

#include <json/value.h>

#include <memory>

#include "platform/sync/clock.h"
#include "transfer_program/chat/transfer_json.h"

namespace {

const char kReadTimeoutText[] = "读文件超时";
const char kBusyTimeoutText[] =
    "上传超时，原因：服务器处理上传未完成,剩余块可能被其他线程锁定,请等待其他线程释放。";
const char kOpenFailedText[] = " 创建或打开失败";
// The notices and retry message the base class uses for link failures of an upload.
constexpr TRANSFER_LINK_REPORTS kUploadReports = {kNoticeUploadUnreachable, kNoticeUploadSendError,
                                                  kNoticeUploadSendTimeout, WM_UPLOAD_RETRY};
// The message numbers the base class dispatches for this worker.
constexpr TRANSFER_MESSAGES kUploadMessages = {WM_UPLOAD_START, WM_UPLOAD_RECONNECT, WM_UPLOAD_REPLY,
                                               WM_UPLOAD_STOP,  WM_UPLOAD_HOLD,      WM_UPLOAD_CLOSED};

// A block the server names: both bounds decimal, 1 <= s <= length, s <= e, and at most the
// largest block. The end may lie past the file; only the bytes that exist are sent.
bool BlockToSend(const std::string& s, const std::string& e, uint64_t length, uint64_t* start, uint64_t* end) {
  // Both bounds are 1-based byte positions: s = 1 and e = 4096 name the file's first 4096 bytes.
  if (!ParseDecimalText(s, kMaxFileLength, start) || !ParseDecimalText(e, kMaxFileLength, end)) return false;
  // start <= length keeps a block from beginning past the last byte; the size check means end -
  // start + 1 is at most kMaxBlockBytes.
  return *start >= 1 && *start <= length && *start <= *end && *end - *start < CUploadWorker::kMaxBlockBytes;
}

}  // namespace

CUploadWorker::CUploadWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                             const TRANSFER_PAUSES& pauses)
    : CTransferWorker(access, std::move(chatWindow), pauses, kUploadMessages, kUploadReports) {}

CUploadWorker::~CUploadWorker() { Stop(); }

CUploadWorker::Next CUploadWorker::OnStart(FileJob* job) {
  // A start message without a job changes nothing.
  if (!job) return Next::Wait;
  m_job = std::move(*job);
  m_busy = false;
  // Per-job state is reset, so a read-ahead left from an earlier job is never reused.
  m_aheadStart = 0;
  // Files of 4 GiB or more, and lengths that are no number, are refused as a failed transfer.
  if (ParseDecimalText(m_job.length, kMaxFileLength, &m_fileLength)) return ConnectAndLogin(false);
  PostProgress(WM_TRANSFER_SEND_PROGRESS, kProgressFailed);
  return Next::End;
}

void CUploadWorker::OnConnectionLost() {
  // The next successful upload reply reopens the file. Dropping the read-ahead makes the first
  // block after reconnection a fresh read.
  m_file.Close();
  m_aheadStart = 0;
}

void CUploadWorker::OnEnd() {
  m_file.Close();
  // Buffers are released when the job ends; aheadStart 0 means no read-ahead, since no block
  // starts at 0.
  m_block.reset();
  m_ahead.reset();
  m_aheadStart = 0;
}

CUploadWorker::Next CUploadWorker::ConnectAndLogin(bool reconnect) {
  switch (CTransferWorker::ConnectAndLogin(reconnect)) {
    case Login::Unreachable: return Next::Unreachable;
    case Login::Stopped: return Next::Stopped;
    case Login::Retry: return Next::Wait;
    case Login::Done: break;
  }
  // The command thread is started only after a completed login; a login to retry leaves the worker
  // waiting.
  m_client.start_command_thread();
  return Next::Wait;
}

CUploadWorker::Next CUploadWorker::OnReply(FileServerFrame* frame) {
  if (!frame) return Next::Wait;
  Json::Value reply;
  std::string fn;
  // Frames that are not a JSON object with a text fn, and unknown fn values, are ignored.
  if (!ReadTransferJsonObject(frame->command, &reply) || !JsonTextMember(reply, "fn", &fn)) return Next::Wait;
  if (fn == "login") return OnLoginReply(reply);
  if (fn == "upload") return OnUploadReply(reply);
  return Next::Wait;
}

CUploadWorker::Next CUploadWorker::OnLoginReply(const Json::Value& reply) {
  int64_t code = 0;
  // Code 0 announces the file, and 1 ends the job with the server's description as a notice. Code
  // 2 ends it silently, and any other code, or none, keeps waiting.
  if (!JsonIntegerMember(reply, "code", &code)) return Next::Wait;
  if (code == 0) {
    m_busy = false;
    Json::Value announce(Json::objectValue);
    announce["fn"] = "upload";
    announce["uuid"] = m_job.uuid;
    announce["md5"] = m_job.md5;
    announce["length"] = m_job.length;
    // The announcement carries no data; the server's reply names the first block.
    ReportSend(m_client.send_command(WriteJson(announce), nullptr, 0));
    return Next::Wait;
  }
  if (code == 1) {
    std::string desc;
    JsonTextMember(reply, "desc", &desc);
    PostTextNotice(kNoticeUploadText, desc);
    return Next::End;
  }
  return code == 2 ? Next::End : Next::Wait;
}

CUploadWorker::Next CUploadWorker::OnUploadReply(const Json::Value& reply) {
  std::string s, e, percent, uuid;
  // The percent is kept even from replies that fail the checks below, and it persists across
  // replies.
  if (JsonTextMember(reply, "percent", &percent)) m_lastPercent = percent;
  const Json::Value* block = reply.find("block", "block" + 5);
  if (block && block->isObject()) {
    JsonTextMember(*block, "s", &s);
    JsonTextMember(*block, "e", &e);
  }
  int64_t code = 0;
  if (!JsonIntegerMember(reply, "code", &code)) return Next::Wait;
  // Codes 1 and 2 act only on replies carrying this job's uuid; code 0 does not check it.
  const bool ours = JsonTextMember(reply, "uuid", &uuid) && uuid == m_job.uuid;
  switch (code) {
    case 0: {
      m_busy = false;
      // Only the exact text 10000 completes the job; any other value is posted as its leading
      // integer.
      if (m_lastPercent == "10000") {
        PostProgress(WM_TRANSFER_SEND_PROGRESS, kProgressComplete);
        return Next::End;
      }
      PostProgress(WM_TRANSFER_SEND_PROGRESS, LeadingInteger(m_lastPercent));
      // The file is opened at the first block, and again after a lost connection closed it.
      if (!m_file.IsOpen() &&
          !m_file.Open(m_job.localPath, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING)) {
        ShowMessageBox(m_job.fileName + kOpenFailedText);
        return Next::End;
      }
      // The bounds are kept as text, so a busy reply can resend the same block and the command
      // echoes the server's own bounds.
      m_job.blockStart = s;
      m_job.blockEnd = e;
      uint64_t start = 0, end = 0;
      // A reply without a usable block sends nothing; the job waits for the next message.
      if (!BlockToSend(s, e, m_fileLength, &start, &end)) return Next::Wait;
      return SendBlock(start, end);
    }
    case 1: {
      if (!ours) return Next::Wait;
      std::string desc;
      JsonTextMember(reply, "desc", &desc);
      PostTextNotice(kNoticeUploadText, desc);
      return Next::End;
    }
    case 2: {
      if (!ours) return Next::Wait;
      const uint64_t now = platform::GetTickCount64();
      // The first busy reply starts the window, and later ones resend until kBusyWindowMs has
      // passed since then, when the job ends. A code 0 reply or a new login resets it.
      if (!m_busy) {
        m_busy = true;
        m_busyStart = now;
      } else if (now - m_busyStart > kBusyWindowMs) {
        PostTextNotice(kNoticeUploadBusyTimeout, kBusyTimeoutText);
        return Next::End;
      }
      return Resend();
    }
    default:
      return Next::Wait;
  }
}

CUploadWorker::Next CUploadWorker::Resend() {
  uint64_t start = 0, end = 0;
  // Without an open file or a usable stored block there is nothing to resend.
  if (!m_file.IsOpen() || !BlockToSend(m_job.blockStart, m_job.blockEnd, m_fileLength, &start, &end))
    return Next::Wait;
  return SendBlock(start, end);
}

CUploadWorker::Next CUploadWorker::SendBlock(uint64_t start, uint64_t end) {
  // Bounds are inclusive: s = 1 and e = 4096 give 4096 bytes, read at offset 0.
  const size_t size = size_t(end - start + 1);
  // The buffer only grows; growing also drops the read-ahead buffer, which was sized to the old
  // capacity.
  if (m_blockCapacity < size) {
    m_block = std::make_unique_for_overwrite<uint8_t[]>(size);
    m_ahead.reset();
    m_aheadStart = 0;
    m_blockCapacity = size;
  }
  const uint64_t readStart = platform::GetTickCount64();
  DWORD done = 0;
  // The read-ahead is used only when it starts where this block starts and has its size, and it is
  // consumed either way.
  const bool readAhead = m_aheadStart == start && m_aheadSize == size;
  m_aheadStart = 0;
  if (readAhead) {
    std::swap(m_block, m_ahead);
    done = m_aheadDone;
  }
  // A failed read is retried until it succeeds, a stop is requested or kReadRetryMs has passed. A
  // block ending past the file yields fewer bytes in done, and only those are sent.
  while (!readAhead && !m_file.ReadAt(start - 1, m_block.get(), DWORD(size), &done)) {
    if (m_queue.StopRequested()) return Next::Stopped;
    if (platform::GetTickCount64() - readStart > kReadRetryMs) {
      PostTextNotice(kNoticeUploadText, kReadTimeoutText);
      return Next::End;
    }
  }
  Json::Value command(Json::objectValue);
  command["fn"] = "upload";
  command["block"]["s"] = m_job.blockStart;
  command["block"]["e"] = m_job.blockEnd;
  command["uuid"] = m_job.uuid;
  command["md5"] = m_job.md5;
  command["length"] = m_job.length;
  const int sent = m_client.send_command(WriteJson(command), m_block.get(), done);
  ReportSend(sent);
  // Only when send_command returns 0 and bytes remain past end is the next block of the same size
  // read into the spare buffer.
  if (sent == 0 && end < m_fileLength) ReadAhead(end + 1, size);
  return Next::Wait;
}

void CUploadWorker::ReadAhead(uint64_t start, size_t size) {
  if (!m_ahead) m_ahead = std::make_unique_for_overwrite<uint8_t[]>(m_blockCapacity);
  // A read that fails or returns nothing leaves aheadStart at 0, so SendBlock reads the block
  // itself.
  if (m_file.ReadAt(start - 1, m_ahead.get(), DWORD(size), &m_aheadDone) && m_aheadDone > 0) {
    m_aheadStart = start;
    m_aheadSize = size;
  }
}
