/*
 * Lists files that are picked or dropped for sending, then hashes each listed file on an offer
 * thread, records it as a send job and sends its offer message. The server's answer gives each
 * matching job its uuid and appcode, sends the file message to each receiver and starts the
 * upload. File lists and send jobs live in the JobTable, and send jobs are read and changed only
 * under its send lock. Each offer thread works on its own copy of the outgoing list and runs
 * behind the offer lock.
 */
#include "transfer_program/chat/file_offer.h"

#include <memory>

#include "common/text/base64.h"
#include "platform/crypto/md5.h"
#include "platform/fs/file.h"
#include "platform/fs/folders.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/shell/text_conversion.h"

namespace {

// Appended to the file's name in the error box shown for a refused file.
constexpr char16_t kRefusedText[] = u", 或在其它地方正在被使用，或被损坏，或0字节。";

using Guard = std::lock_guard<platform::CriticalSection>;

std::string Base64Of(const std::string& bytes) { return Base64Encode(bytes.data(), bytes.size()); }

}  // namespace

int64_t GetFileLength(const std::string& path) {
  platform::File file;
  // Opened with read sharing only; a failed open or a failed length read both give -1.
  if (!file.Open(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING)) return -1;
  uint64_t length = 0;
  if (!file.GetLength(&length)) return -1;
  return int64_t(length);
}

std::string GetFileMd5(const std::string& path, std::stop_token stop) {
  platform::File file;
  if (!file.Open(path, platform::GENERIC_READ, platform::FILE_SHARE_READ, platform::OPEN_EXISTING)) return {};
  uint64_t size = 0;
  if (!file.GetLength(&size) || size > kMaxFileLength) return {};
  return Md5OfFile(file, size, stop);
}

std::string Md5OfFile(platform::File& file, uint64_t size, std::stop_token stop) {
  platform::Md5Context md5;
  // One 4 MiB buffer is reused for every read; it is not zero-filled, since only the bytes each
  // read returns are hashed.
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(CFileOffer::kMd5ReadBytes);
  uint64_t total = 0;
  // Reads until exactly `size` bytes are hashed, and a stop request between reads abandons the
  // digest.
  while (total != size) {
    if (stop.stop_requested()) return {};
    DWORD done = 0;
    if (!file.Read(buffer.get(), DWORD(CFileOffer::kMd5ReadBytes), &done)) return {};
    // A file that shrank while it was read ends here instead of spinning.
    if (done == 0) return {};
    if (!md5.Update(buffer.get(), done)) return {};
    total += done;
  }
  BYTE digest[platform::kMd5DigestSize];
  if (!md5.Final(digest)) return {};
  return platform::Md5Text(digest);
}

std::string OfferMessage(const std::string& name, const std::string& lengthText, const std::string& md5,
                         const CHAT_PARTY& party) {
  Json::Value file(Json::objectValue);
  // The name is sent Base64-encoded, while the length stays decimal text.
  file["filename"] = Base64Of(name);
  file["length"] = lengthText;
  file["md5"] = md5;
  Json::Value offer(Json::objectValue);
  offer["files"].append(file);
  offer["fn"] = int(IM_FN_FILE_OFFER);
  offer["friendid"] = std::to_string(party.friendId);
  offer["gid"] = std::to_string(party.group);
  Json::Value message(Json::arrayValue);
  message.append(offer);
  return WriteJson(message);
}

std::string FileMessage(const FileJob& answer, const std::string& receiver, const std::string& cmt) {
  Json::Value value(Json::objectValue);
  value["appcode"] = answer.appcode;
  value["filename"] = answer.fileName;
  value["length"] = answer.length;
  value["md5"] = answer.md5;
  value["percent"] = "0";
  value["uuid"] = answer.uuid;
  Json::Value item(Json::objectValue);
  item["type"] = "2";
  item["value"] = value;
  Json::Value param(Json::objectValue);
  param["cmt"] = cmt;
  param["content"].append(item);
  param["receiver"] = receiver;
  Json::Value message(Json::objectValue);
  message["fn"] = int(IM_FN_CHAT_MESSAGE);
  message["params"].append(param);
  Json::Value frame(Json::arrayValue);
  frame.append(message);
  return WriteJson(frame);
}

CFileOffer::CFileOffer(JobTable& jobs, IOfferWindow& window, CHAT_PARTY party)
    : m_jobs(jobs), m_window(window), m_party(std::move(party)) {}

CFileOffer::~CFileOffer() {
  // Every stop is requested before any join, so the threads wind down together instead of one
  // after another.
  for (auto& offer : m_threads) offer.thread.request_stop();
  m_threads.clear();  // joins
}

bool CFileOffer::ListFile(const std::u16string& widePath, Source source) {
  const std::string path = WideToUtf8(widePath);
  const std::string name = platform::SplitPath(path).name;
  const int64_t length = GetFileLength(path);
  // From the dialog a length below 4 GiB is listed; a drop also refuses 2 GiB and more,
  // the low 32 bits read as a signed number.
  const bool refused = length <= 0 || uint64_t(length) > kMaxFileLength ||
                       (source == Source::Drop && int32_t(uint32_t(length)) <= 0);
  if (refused) {
    m_window.ShowError(Utf8ToWide(name) + kRefusedText);
    // A refusal from the dialog returns false, which ends ChooseFiles' walk; a drop returns true.
    return source == Source::Drop;
  }
  // A path with no '/' is neither listed nor refused.
  if (path.find('/') == std::string::npos) return true;
  FileEntry entry;
  entry.path = path;
  entry.name = name;
  entry.jobId = m_jobs.NextJobId();
  entry.size = uint32_t(length);
  m_jobs.Outgoing().push_back(std::move(entry));
  return true;
}

bool CFileOffer::ChooseFiles() {
  m_jobs.ClearFileLists();
  const auto paths = m_window.PickFiles();
  if (!paths) return false;
  for (const auto& path : *paths)
    if (!ListFile(path, Source::Dialog)) break;
  return true;
}

void CFileOffer::ListDroppedFiles(const std::vector<std::u16string>& paths) {
  m_jobs.ClearFileLists();
  for (const auto& path : paths) ListFile(path, Source::Drop);
}

void CFileOffer::StartOffer() {
  if (m_jobs.Outgoing().empty()) return;
  // Finished threads are dropped here, and their jthread destructors join them.
  std::erase_if(m_threads, [](const OfferThread& t) { return t.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The lambda holds a copy of the outgoing list, so a later choose or drop that empties the list
  // leaves this offer unchanged.
  std::jthread thread([this, done, files = m_jobs.Outgoing()](std::stop_token stop) {
    OfferFiles(files, stop);
    done->store(true);
  });
  m_threads.push_back({std::move(done), std::move(thread)});
}

void CFileOffer::OfferFiles(const std::vector<FileEntry>& files, std::stop_token stop) {
  // Held for the whole walk, so two offer threads never interleave their offers.
  std::lock_guard<std::mutex> offer(m_offerLock);
  for (const FileEntry& entry : files) {
    if (stop.stop_requested()) return;
    {
      Guard g(m_jobs.SendLock());
      bool known = false;
      // A file that is already a send job under the same path is skipped.
      for (const FileJob& job : m_jobs.SendJobs()) known = known || job.localPath == entry.path;
      if (known) continue;
    }
    const int64_t length = GetFileLength(entry.path);
    // A file whose length cannot be read is offered with length 4294967295.
    const std::string lengthText = std::to_string(length < 0 ? 0xFFFFFFFFu : uint32_t(length));
    const std::string md5 = GetFileMd5(entry.path, stop);
    if (stop.stop_requested()) return;
    FileJob job;
    job.localPath = entry.path;
    job.fileName = entry.name;
    job.length = lengthText;
    job.md5 = md5;
    job.jobId = entry.jobId;
    {
      Guard g(m_jobs.SendLock());
      // Checked again under the lock after hashing: a send job with the same digest, from any
      // path, causes this file to be skipped.
      if (m_jobs.FindSendJobByMd5(md5)) continue;
      m_jobs.SendJobs().push_back(std::move(job));
    }
    m_jobs.PostNotice(kNoticeOfferSent, entry.jobId);
    m_window.SendJson(OfferMessage(entry.name, lengthText, md5, m_party));
  }
}

void CFileOffer::OnOfferAnswer(std::vector<FileJob> answer, int64_t now) {
  // Only the low 32 bits of `now` are used, read as signed: 5000000000 gives "705032704".
  const std::string cmt = std::to_string(int32_t(uint32_t(uint64_t(now))));
  for (const FileJob& element : answer) {
    int32_t jobId = 0;
    {
      Guard g(m_jobs.SendLock());
      // An answered file whose digest matches no send job is skipped.
      FileJob* job = m_jobs.FindSendJobByMd5(element.md5);
      if (!job) continue;
      jobId = job->jobId;
      auto send = [&](const std::string& receiver) {
        const std::string text = FileMessage(element, receiver, cmt);
        m_window.SendStoredMessage(text);
      };
      // A friend window sends one file message, while a group-send window sends one to each
      // member.
      if (!m_party.isGroup) {
        send(m_party.friendIdText);
      } else {
        for (uint32_t member : m_party.members) send(std::to_string(member));
      }
      // Set under the send lock before StartUpload, which runs after the lock is released.
      job->uuid = element.uuid;
      job->appcode = element.appcode;
    }
    m_jobs.StartUpload(jobId);
  }
}
