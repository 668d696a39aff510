/*
 * Receives one offered file from the file server range by range into a partial file, checks it
 * against the offered MD5, and commits it under a numbered name. Begin parses the length, seeds
 * CoveredRanges with the bytes already present, then logs in; OnReply routes login and download
 * replies. Each accepted block moves blockStart and blockEnd (1-based, inclusive) to the next
 * range, requests it, writes the block at its offset, records it in m_received and feeds it to the
 * running digest. Complete runs once the covered total equals the length; FailStore abandons the
 * partial and reports why.
 */
#include "transfer_program/chat/download_worker.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/crypto/md5.h"
#include "platform/fs/file_io.h"
#include "platform/sync/clock.h"
#include "transfer_program/chat/transfer_json.h"
#include "transfer_program/shell/store_failure.h"

namespace {

const char kWriteTimeoutText[] = "写文件超时";
const char kBlockTimeoutText[] = "下载超时，原因：文件不存在，或不完整，或服务器的上传端数据未上来。";
const char kOpenFailedText[] = " 创建或打开失败";
const char kStoreFailedText[] = "接收失败：";
constexpr TRANSFER_LINK_REPORTS kDownloadReports = {kNoticeDownloadUnreachable, kNoticeDownloadSendError,
                                                    kNoticeDownloadSendTimeout, WM_DOWNLOAD_RETRY};
constexpr TRANSFER_MESSAGES kDownloadMessages = {WM_DOWNLOAD_START, WM_DOWNLOAD_RECONNECT, WM_DOWNLOAD_REPLY,
                                                 WM_DOWNLOAD_STOP,  WM_DOWNLOAD_HOLD,      WM_DOWNLOAD_CLOSED};
// The most the digest reads back from the partial at once.
constexpr uint64_t kReadBackBytes = 1 << 20;

// Write errors that waiting does not mend: the file fails at once with its reason.
bool IsLastingWriteError(int error) {
  // Any other error, and a write of zero bytes, is retried by OnBlock until kWriteRetryMs has
  // passed.
  switch (error) {
    case ENOSPC: case EDQUOT: case EFBIG: case EROFS: case EACCES: case EPERM: case EIO: case EBADF: return true;
    default: return false;
  }
}

// Text that is not a decimal number, or is above kMaxFileLength, gives 0, which OnBlock's start >=
// 1 check rejects.
uint64_t NumberOrZero(const std::string& text) {
  uint64_t value = 0;
  return ParseDecimalText(text, kMaxFileLength, &value) ? value : 0;
}

}  // namespace

// Ranges are half-open [start, end), disjoint and keyed by start, and touching ranges merge.
// Example: holding [0,10) and [20,30), Add(10,20) steps back to [0,10) because its end 10 >= 10,
// absorbs both, and leaves [0,30) with total 30.
void CoveredRanges::Add(uint64_t start, uint64_t end) {
  if (start >= end) return;
  auto it = m_ranges.upper_bound(start);
  if (it != m_ranges.begin() && std::prev(it)->second >= start) --it;
  while (it != m_ranges.end() && it->first <= end) {
    start = std::min(start, it->first);
    end = std::max(end, it->second);
    // Each absorbed range leaves the total before the merged range is added once, so overlaps are
    // never counted twice.
    m_total -= it->second - it->first;
    it = m_ranges.erase(it);
  }
  m_ranges.emplace(start, end);
  m_total += end - start;
}

// Returns the uncovered bytes of [start, end). Example: holding [0,30), Missing(25,40) is 15 - 5 =
// 10.
uint64_t CoveredRanges::Missing(uint64_t start, uint64_t end) const {
  if (start >= end) return 0;
  uint64_t covered = 0;
  auto it = m_ranges.upper_bound(start);
  // The previous range may overlap start. One that ends before start adds nothing because from >=
  // to.
  if (it != m_ranges.begin()) --it;
  for (; it != m_ranges.end() && it->first < end; ++it) {
    const uint64_t from = std::max(start, it->first), to = std::min(end, it->second);
    if (from < to) covered += to - from;
  }
  return end - start - covered;
}

uint64_t CoveredRanges::PrefixEnd() const {
  // Everything before the returned offset is contiguous from byte 0; without a range at 0 the
  // result is 0.
  return !m_ranges.empty() && m_ranges.begin()->first == 0 ? m_ranges.begin()->second : 0;
}

CDownloadWorker::CDownloadWorker(const FILE_SERVER_ACCESS& access, std::shared_ptr<ITransferWindow> chatWindow,
                                 const TRANSFER_PAUSES& pauses)
    : CTransferWorker(access, std::move(chatWindow), pauses, kDownloadMessages, kDownloadReports) {}

CDownloadWorker::~CDownloadWorker() {
  Stop();
  m_file.Keep();
}

CDownloadWorker::Next CDownloadWorker::OnStart(FileJob* job) {
  m_waiting = false;
  // A null job waits for the next start.
  return job ? Begin(std::move(*job)) : Next::Wait;
}

CDownloadWorker::Next CDownloadWorker::Begin(FileJob job) {
  m_job = std::move(job);
  // Files of 4 GiB or more, and lengths that are no number, are refused as a failed transfer.
  if (!ParseDecimalText(m_job.length, kMaxFileLength, &m_length)) {
    PostProgress(WM_TRANSFER_RECEIVE_PROGRESS, kProgressFailed);
    return Next::End;
  }
  m_received.Clear();
  // bytesPresent is clamped to [0, length]: a negative value covers nothing, and 500 present of a
  // 300-byte file covers [0,300), so the login reply completes at once.
  m_received.Add(0, std::min<uint64_t>(uint64_t(std::max<int64_t>(m_job.bytesPresent, 0)), m_length));
  // The digest restarts empty and is rebuilt from disk when a block needs it.
  m_digest.reset();
  m_digested = 0;
  return ConnectAndLogin();
}

CDownloadWorker::Next CDownloadWorker::ConnectAndLogin() {
  // Only a finished login starts the data thread; a retry waits for the next message.
  switch (CTransferWorker::ConnectAndLogin(false)) {
    case Login::Unreachable: return Next::Unreachable;
    case Login::Stopped: return Next::Stopped;
    case Login::Retry: return Next::Wait;
    case Login::Done: break;
  }
  m_client.start_data_thread();
  return Next::Wait;
}

int CDownloadWorker::Request() {
  Json::Value range(Json::objectValue);
  range["e"] = m_job.blockEnd;
  range["s"] = m_job.blockStart;
  Json::Value command(Json::objectValue);
  command["fn"] = "download";
  command["list"].append(range);
  command["uuid"] = m_job.uuid;
  const uint64_t s = NumberOrZero(m_job.blockStart), e = NumberOrZero(m_job.blockEnd);
  // The range is inclusive: s "1" and e "100" ask for 100 bytes. An e below s gives 0, so
  // OnBlock's limit becomes the slack alone.
  m_requestedBytes = e >= s ? e - s + 1 : 0;
  const int rc = m_client.send_command(WriteJson(command), nullptr, 0);
  // The send result goes back to OnBlock, which posts progress only for 0.
  ReportSend(rc);
  return rc;
}

DWORD CDownloadWorker::OpenPartial() {
  std::string name;
  platform::HeldFolder folder;
  // A file name that is not already its own received base name is refused as an invalid parameter.
  if (!ReceivedBaseName(m_job.fileName, &name) || name != m_job.fileName) return platform::ERROR_INVALID_PARAMETER;
  if (const DWORD opened = folder.Open(m_job.localPath); opened != platform::ERROR_SUCCESS) return opened;
  const std::string partial = ReceivePartialName(name, ReceiveOfferTag(m_job));
  // An existing partial is resumed. Only file-not-found falls through to creating a new one; any
  // other result is returned as it is.
  const DWORD resumed = platform::ReceivedFile::Resume(folder, name, partial, &m_file);
  if (resumed != platform::ERROR_FILE_NOT_FOUND) return resumed;
  return platform::ReceivedFile::Create(folder, name, partial, &m_file);
}

CDownloadWorker::Next CDownloadWorker::FailStore(DWORD why) {
  m_file.Abandon();
  const std::u16string reason = StoreFailureText(why);
  TraceOutput(TRACE_LOGFILE | TRACE_TIME, TRACE_LEVEL_ALWAYS, u"CDownloadWorker: %s/%s 未能保存：%s (%u)\r\n",
              platform::Utf8ToUtf16(m_job.localPath), platform::Utf8ToUtf16(m_job.fileName), reason, why);
  PostProgress(WM_TRANSFER_RECEIVE_PROGRESS, kProgressFailed);
  PostTextNotice(kNoticeDownloadText, kStoreFailedText + platform::Utf16ToUtf8(reason));
  return Next::End;
}

// The MD5 is checked only when the offered text has exactly two characters per digest byte;
// otherwise MatchesOfferedMd5 counts as a match.
bool CDownloadWorker::ChecksMd5() const { return m_job.md5.size() == 2 * platform::kMd5DigestSize; }

// Reads [m_digested, end) back in chunks of at most 1 MiB. A read error or an early end of file
// drops the digest, so its next use starts from byte 0.
bool CDownloadWorker::DigestFromDisk(uint64_t end) {
  if (!m_digest) {
    m_digest.emplace();
    m_digested = 0;
  }
  while (m_digested < end) {
    FrameBytes buffer(size_t(std::min<uint64_t>(kReadBackBytes, end - m_digested)));
    const ssize_t n = platform::Io().PRead(m_file.Descriptor(), buffer.data(), buffer.size(), off_t(m_digested));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_digest.reset();
      return false;
    }
    buffer.resize(size_t(n));
    m_digest->Append(std::move(buffer));
    m_digested += uint64_t(n);
  }
  return true;
}

void CDownloadWorker::DigestWritten(uint64_t offset, FrameBytes bytes) {
  const size_t count = bytes.size();
  if (!ChecksMd5() || count == 0) return;
  // Bytes already digested were overwritten, so the digest starts over from 0.
  if (m_digest && offset < m_digested) m_digest.reset();  // what it holds was written again
  if (!m_digest) {
    m_digest.emplace();
    m_digested = 0;
  }
  // What lies before the block is read back only when all of it is on disk.
  if (offset > m_digested && (m_received.PrefixEnd() < offset || !DigestFromDisk(offset))) return;
  m_digest->Append(std::move(bytes));
  m_digested += count;
}

bool CDownloadWorker::MatchesOfferedMd5() {
  if (!ChecksMd5()) return true;
  BYTE digest[platform::kMd5DigestSize] = {};
  // Whatever tail has not been digested yet is read from disk first.
  if (!DigestFromDisk(m_length)) return false;
  if (!m_digest->Final(digest)) {
    // A step of the running digest failed: the whole partial is read back once.
    m_digest.reset();
    if (!DigestFromDisk(m_length) || !m_digest->Final(digest)) {
      m_digest.reset();
      return false;
    }
  }
  m_digest.reset();
  std::string offered = m_job.md5;
  // The offered text is lowercased before it is compared with Md5Text of the digest.
  for (char& c : offered) c = char(std::tolower(uint8_t(c)));
  return offered == platform::Md5Text(digest);
}

CDownloadWorker::Next CDownloadWorker::Complete() {
  // A job that ends without a block (all present before the start, or an empty file)
  // finishes its kept partial, or a new empty one.
  if (!m_file.IsOpen()) {
    if (const DWORD opened = OpenPartial(); opened != platform::ERROR_SUCCESS) return FailStore(opened);
  }
  if (!MatchesOfferedMd5()) {
    // A mismatch abandons the partial and posts only the failed progress, with no notice text.
    m_file.Abandon();
    PostProgress(WM_TRANSFER_RECEIVE_PROGRESS, kProgressFailed);
    return Next::End;
  }
  const std::string name = m_file.Name();
  // A file that cannot be made durable or named (a full disk) is failed, not kept.
  const DWORD named =
      m_file.CommitNumbered([&name](int n) { return NumberedReceiveName(name, n); }, 1, kMaxNameCounter);
  if (named != platform::ERROR_SUCCESS) return FailStore(named);
  m_file.Keep();
  PostProgress(WM_TRANSFER_RECEIVE_PROGRESS, kProgressComplete);
  return Next::End;
}

CDownloadWorker::Next CDownloadWorker::OnReply(FileServerFrame* frame) {
  if (!frame) return Next::Wait;
  Json::Value reply;
  std::string fn;
  // Replies that do not parse or have no fn, and unknown fn values, keep the worker waiting.
  if (!ReadTransferJsonObject(frame->command, &reply) || !JsonTextMember(reply, "fn", &fn)) return Next::Wait;
  if (fn == "login") return OnLoginReply(reply);
  if (fn == "download") return OnDownloadReply(reply, frame->data);
  return Next::Wait;
}

CDownloadWorker::Next CDownloadWorker::OnLoginReply(const Json::Value& reply) {
  int64_t code = 0;
  if (!JsonIntegerMember(reply, "code", &code)) return Next::Wait;
  if (code == 0) {
    m_waiting = false;
    // When everything is already present, the job completes without any request.
    if (m_received.Total() == m_length) return Complete();
    Request();
    return Next::Wait;
  }
  // Code 1 shows the server's desc and ends, code 2 ends without a notice, and any other code
  // waits.
  if (code == 1) {
    std::string desc;
    JsonTextMember(reply, "desc", &desc);
    PostTextNotice(kNoticeDownloadText, desc);
    return Next::End;
  }
  return code == 2 ? Next::End : Next::Wait;
}

CDownloadWorker::Next CDownloadWorker::OnDownloadReply(const Json::Value& reply, FrameBytes& data) {
  std::string s, e, uuid;
  static constexpr char kBlock[] = "block";
  // The block is optional; a missing s or e stays empty, parses as 0, and the block is rejected.
  const Json::Value* block = reply.find(kBlock, kBlock + sizeof(kBlock) - 1);
  if (block && block->isObject()) {
    JsonTextMember(*block, "s", &s);
    JsonTextMember(*block, "e", &e);
  }
  int64_t code = 0;
  if (!JsonIntegerMember(reply, "code", &code)) return Next::Wait;
  // m_waiting is cleared by any code 0 before the uuid is checked.
  if (code == 0) m_waiting = false;
  if (code < 0 || code > 2) return Next::Wait;
  // Replies for another uuid are ignored.
  if (!JsonTextMember(reply, "uuid", &uuid) || uuid != m_job.uuid) return Next::Wait;
  if (code == 0) return OnBlock(s, e, data);
  if (code == 1) {
    std::string desc;
    JsonTextMember(reply, "desc", &desc);
    PostTextNotice(kNoticeDownloadText, desc);
    return Next::End;
  }
  // The first code 2 starts the wait clock. A later one more than kBlockWaitMs after it ends the
  // job; otherwise the same range is asked for again.
  const uint64_t now = platform::GetTickCount64();
  if (!m_waiting) {
    m_waiting = true;
    m_waitStart = now;
  } else if (now - m_waitStart > kBlockWaitMs) {
    PostTextNotice(kNoticeDownloadTimeout, kBlockTimeoutText);
    return Next::End;
  }
  Request();
  return Next::Wait;
}

CDownloadWorker::Next CDownloadWorker::OnBlock(const std::string& s, const std::string& e,
                                               FrameBytes& data) {
  const uint64_t start = NumberOrZero(s), end = NumberOrZero(e);
  // A block arriving after every byte is present just completes the job.
  if (m_received.Total() == m_length) return Complete();
  // Only a block inside the file, carrying no more than was asked for (and some slack), is
  // written; anything else is dropped without a new request.
  const bool accepted = start >= 1 && start <= end && end <= m_length && data.size() <= m_requestedBytes + kDownloadDataSlack;
  // The range moves on only when the block starts where the request did. Example: length 1000, s
  // "1", e "400" gives next 401 and blockEnd min(400 + kRangeBytes, 1000).
  if (accepted && s == m_job.blockStart) {
    const uint64_t next = std::min(end + 1, m_length);
    m_job.blockStart = std::to_string(next);
    m_job.blockEnd = std::to_string(std::min(next + kRangeBytes - 1, m_length));
  }
  // The partial is opened even for a block that is then dropped, so an open failure is reported
  // first.
  if (!m_file.IsOpen()) {
    if (const DWORD opened = OpenPartial(); opened != platform::ERROR_SUCCESS) {
      ShowMessageBox(m_job.fileName + kOpenFailedText);
      return FailStore(opened);
    }
  }
  if (!accepted) return Next::Wait;
  const uint64_t offset = start - 1;
  // The count is clipped to the bytes left in the file.
  const size_t count = size_t(std::min<uint64_t>(data.size(), m_length - offset));
  const bool completes = m_received.Total() + m_received.Missing(offset, offset + count) == m_length;
  // The next range is requested before the write, and not at all when this block completes the
  // file.
  const int requested = completes ? -1 : Request();
  size_t written = 0;
  const uint64_t firstTry = platform::GetTickCount64();
  while (written < count) {
    const ssize_t n = platform::Io().PWrite(m_file.Descriptor(), data.data() + written, count - written, off_t(offset + written));
    if (n > 0) {
      written += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Lasting errors fail the file at once; other failures retry until a stop request or
    // kWriteRetryMs.
    if (n < 0 && IsLastingWriteError(errno)) return FailStore(platform::ErrorFromErrno(errno));
    if (m_queue.StopRequested()) return Next::Stopped;
    if (platform::GetTickCount64() - firstTry > kWriteRetryMs) {
      PostTextNotice(kNoticeDownloadText, kWriteTimeoutText);
      return Next::End;
    }
  }
  m_received.Add(offset, offset + written);
  if (!completes && requested == 0)
    PostProgress(WM_TRANSFER_RECEIVE_PROGRESS, ReceiveProgress(m_received.Total(), m_length));
  // The data is trimmed to what was written and handed to the digest without a copy.
  data.resize(written);
  DigestWritten(offset, std::move(data));
  return completes ? Complete() : Next::Wait;
}
