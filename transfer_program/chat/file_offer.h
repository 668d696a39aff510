// The sending side of a chat window up to the start of an upload: files picked in the
// dialog or dropped on the input box are listed, an offer thread hashes each file and
// offers it with one fn 13 message, and the server's answer gives each job its uuid and
// appcode: the receivers get a file message, and the upload starts.
//
// Offer (compact JSON, one per file):
//   [{"files":[{"filename":B64(name),"length":L,"md5":M}],"fn":13,"friendid":F,"gid":G}]
// File message (one per receiver, after the answer):
//   [{"fn":3,"params":[{"cmt":T,"content":[{"type":"2","value":{"appcode","filename",
//     "length","md5","percent":"0","uuid"}}],"receiver":R}]}]
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/file.h"
#include "transfer_program/chat/file_entry.h"
#include "transfer_program/chat/job_table.h"

// Who a chat window talks to.
struct CHAT_PARTY {
  int32_t friendId = -1;     // -1 in a group-send window
  std::string friendIdText;  // UTF-8
  int32_t group = -1;        // the group-send number; -1 in a friend's window
  bool isGroup = false;
  std::vector<uint32_t> members;  // group-send receivers
};

// What the offer needs of its chat window.
class IOfferWindow {
 public:
  virtual ~IOfferWindow() = default;
  // The paths chosen in the multi-select file dialog, in its order; nothing when cancelled.
  virtual std::optional<std::vector<std::u16string>> PickFiles() = 0;
  // An error message box with an OK button; must not block a worker.
  virtual void ShowError(const std::u16string& text) = 0;
  // Writes one messaging frame; true when it went out whole. Any thread.
  virtual bool SendJson(const std::string& text) = 0;
  // A message of the conversation: its rows stored, then its frame written, so an early
  // acknowledgement finds them; the rows go again when the frame did not go out. True when sent.
  virtual bool SendStoredMessage(const std::string& text) = 0;
};

// The file size; -1 when the file does not open for reading with read sharing.
int64_t GetFileLength(const std::string& path);
// 32 lower-case hexadecimal digits, or "" on any failure (a file that ends before its
// size was read counts as failed). Ends early, failed, when `stop` is requested.
std::string GetFileMd5(const std::string& path, std::stop_token stop = {});
// The digest of the next `size` bytes of an open file; "" when they cannot all be read.
std::string Md5OfFile(platform::File& file, uint64_t size, std::stop_token stop = {});

// The offer message of one file.
std::string OfferMessage(const std::string& name, const std::string& lengthText, const std::string& md5,
                         const CHAT_PARTY& party);
// The file message of one answered file to one receiver.
std::string FileMessage(const FileJob& answer, const std::string& receiver, const std::string& cmt);

class CFileOffer {
 public:
  static constexpr size_t kMd5ReadBytes = 4u << 20;

  // `jobs` and `window` outlive the offer (its threads use them).
  CFileOffer(JobTable& jobs, IOfferWindow& window, CHAT_PARTY party);
  // Stops and joins every offer thread.
  ~CFileOffer();
  CFileOffer(const CFileOffer&) = delete;
  CFileOffer& operator=(const CFileOffer&) = delete;

  // The file dialog: both file lists emptied, then the chosen files listed in order; the
  // first refused file ends the walk. False when the dialog was cancelled.
  bool ChooseFiles();
  // Dropped paths: both file lists emptied, refused files skipped.
  void ListDroppedFiles(const std::vector<std::u16string>& paths);
  // Starts an offer thread over a copy of the outgoing list (when it holds anything).
  void StartOffer();
  // The offers of `files`, one after another under the offer lock (the offer thread's body).
  void OfferFiles(const std::vector<FileEntry>& files, std::stop_token stop = {});
  // The server's answer (WM_UPLOAD_REQUEST 2); `now` is the time in seconds.
  void OnOfferAnswer(std::vector<FileJob> answer, int64_t now);

 private:
  enum class Source { Dialog, Drop };
  // False when the walk ends here.
  bool ListFile(const std::u16string& path, Source source);

  JobTable& m_jobs;
  IOfferWindow& m_window;
  const CHAT_PARTY m_party;
  std::mutex m_offerLock;
  struct OfferThread {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<OfferThread> m_threads;  // finished ones are joined at the next start
};
