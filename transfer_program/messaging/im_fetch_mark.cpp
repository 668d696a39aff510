#include "transfer_program/messaging/im_fetch_mark.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "transfer_program/messaging/im_json.h"
#include "transfer_program/messaging/im_login.h"

namespace {

class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

// The file's bytes; false when it is missing, not a regular file, a link or too long.
bool ReadSmallFile(const std::string& path, std::string* text) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  struct stat st;
  if (fd.Get() < 0 || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  char buffer[kFetchMarkMaxBytes + 1];
  size_t got = 0;
  while (got < sizeof(buffer)) {
    const ssize_t n = ::read(fd.Get(), buffer + got, sizeof(buffer) - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += size_t(n);
  }
  if (got > kFetchMarkMaxBytes) return false;
  text->assign(buffer, got);
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

bool ReadFetchRequest(std::string_view text, std::string* mark) {
  Json::Value root;
  if (!ReadJson(text, &root) || !root.isArray() || root.size() != 1) return false;
  const Json::Value& element = root[0];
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
  if (ReadSmallFile(path, &text) && ReadFetchRequest(text, &mark)) return BuildFetchRequest(mark);
  const std::string request(kDefaultFetchRequest);
  WriteFetchMarkFile(path, request);
  return request;
}

bool WriteFetchMarkFile(const std::string& path, std::string_view text) {
  if (path.empty()) return false;
  // A new name each time (O_CREAT | O_EXCL, mode 0600), never an existing file or link.
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_NOFOLLOW | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  if (!WriteAll(fd.Get(), text) || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}
