/*
 * Reads and writes the fetch-mark file. The read is bounded and refuses links, and a strict shape
 * check pulls out only the mark, from which the request is rebuilt. Any failure falls back to the
 * default request, which is written back through a file that replaces the old one on commit.
 */
#include "transfer_program/messaging/im_fetch_mark.h"

#include <fcntl.h>

#include <cerrno>

#include "platform/base/last_error.h"
#include "platform/fs/file_io.h"
#include "platform/fs/received_file.h"
#include "platform/fs/unique_fd.h"
#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_login.h"

namespace {

// The file's bytes; false when it is missing, not a regular file, a link or too long.
bool ReadSmallFile(const std::string& path, std::string* text) {
  // O_NOFOLLOW refuses a link at the name, and O_NONBLOCK keeps the open from waiting on a FIFO,
  // which the regular-file check then rejects.
  platform::UniqueFd fd(platform::Io().Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0));
  struct stat st;
  if (!fd.Valid() || platform::Io().Stat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // One byte beyond the limit is read so an oversize file can be told apart: a 4097-byte file
  // fills the buffer and fails the check below, while a 4096-byte file passes.
  char buffer[kFetchMarkMaxBytes + 1];
  size_t got = 0;
  while (got < sizeof(buffer)) {
    // Each read is at an explicit offset; EINTR is retried, and any other error fails the whole
    // read.
    const ssize_t n = platform::Io().PRead(fd.Get(), buffer + got, sizeof(buffer) - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > kFetchMarkMaxBytes) return false;
  text->assign(buffer, got);
  return true;
}

}  // namespace

bool ReadFetchRequest(std::string_view text, std::string* mark) {
  Json::Value root;
  if (!ReadJson(text, &root) || !root.isArray() || root.size() != 1) return false;
  const Json::Value& element = root[0];
  // Exactly two members are allowed and both must be fn and mt, so any extra or different key
  // fails. A string "1" for fn is refused here.
  if (!element.isObject() || element.size() != 2) return false;
  const Json::Value& fn = element["fn"];
  const Json::Value& mt = element["mt"];
  if (!IsJsonInteger(fn) || JsonIntegerToInt32(fn) != 1 || !mt.isString()) return false;
  *mark = mt.asString();
  return true;
}

std::string LoadFetchRequest(const std::string& path) {
  std::string text;
  std::string mark;
  // The returned request is rebuilt from the mark, not copied from the file's text.
  if (ReadSmallFile(path, &text) && ReadFetchRequest(text, &mark)) return BuildFetchRequest(mark);
  const std::string request(kDefaultFetchRequest);
  // The write's result is ignored; if the write fails, the default request exists in memory only.
  WriteFetchMarkFile(path, request);
  return request;
}

bool WriteFetchMarkFile(const std::string& path, std::string_view text) {
  if (path.empty()) return false;
  platform::ReceivedFile file;
  return platform::ReceivedFile::CreateOwn(path, 0600, &file) == platform::ERROR_SUCCESS &&
         file.Write(text.data(), text.size()) && file.CommitReplacing() == platform::ERROR_SUCCESS;
}
