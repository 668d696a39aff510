/*
 * Lists the wired Ethernet adapters by walking a sysfs-style net folder. Each entry's attribute
 * files are read as short text and parsed, and the entry is kept only when every check passes. The
 * kept adapters are sorted by interface index, and no state lasts between calls.
 */
#include "platform/net/adapters.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>

#include "platform/base/last_error.h"

namespace platform {

namespace {

constexpr int kArpHardwareEther = 1;

// The first line of a small attribute file, without its newline.
bool ReadAttribute(const std::string& path, std::string& value) {
  // One read of at most 256 bytes. A longer attribute is cut there, a read broken by a signal is
  // tried again, and an empty file gives an empty value and true.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[256];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof(buffer));
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return false;
  value.assign(buffer, static_cast<size_t>(n));
  size_t eol = value.find('\n');
  if (eol != std::string::npos) value.resize(eol);
  return true;
}

bool ReadIntAttribute(const std::string& path, int& value) {
  std::string text;
  if (!ReadAttribute(path, text)) return false;
  // The whole text must be the number, so "" or "3 " fails, while "-1" parses.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat, so an entry that is a link counts as present whatever it points at.
  return ::lstat(path.c_str(), &st) == 0;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "aa:bb:cc:..." with exactly `length` bytes.
bool ParseHardwareAddress(const std::string& text, int length, std::vector<uint8_t>& bytes) {
  // Two hex digits per byte and a colon between bytes: a length of 6 needs 17 characters, and "1f"
  // gives 31.
  if (length <= 0 || text.size() != static_cast<size_t>(length) * 3 - 1) return false;
  bytes.clear();
  for (int i = 0; i < length; ++i) {
    size_t at = static_cast<size_t>(i) * 3;
    int hi = HexDigit(text[at]);
    int lo = HexDigit(text[at + 1]);
    if (hi < 0 || lo < 0) return false;
    if (i + 1 < length && text[at + 2] != ':') return false;
    bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
  }
  return true;
}

bool ReadAdapter(const std::string& root, const std::string& name, NetworkAdapter& adapter) {
  const std::string dir = root + "/" + name + "/";
  int type = 0;
  int length = 0;
  std::string address;
  if (!ReadIntAttribute(dir + "type", type) || type != kArpHardwareEther) return false;
  if (!Exists(dir + "device")) return false;
  if (Exists(dir + "wireless") || Exists(dir + "phy80211")) return false;
  // The index is written before the later checks, but the caller keeps the adapter only when this
  // answers true.
  if (!ReadIntAttribute(dir + "ifindex", adapter.index)) return false;
  if (!ReadIntAttribute(dir + "addr_len", length)) return false;
  if (!ReadAttribute(dir + "address", address)) return false;
  if (!ParseHardwareAddress(address, length, adapter.physicalAddress)) return false;
  adapter.name = name;
  return true;
}

}  // namespace

bool ListWiredEthernetAdapters(std::vector<NetworkAdapter>& adapters, const std::string& root) {
  adapters.clear();
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(root.c_str()), ::closedir);
  if (!dir) {
    SetLastErrorFromErrno();
    return false;
  }
  // An entry that fails any check is skipped silently. readdir gives no order, hence the sort
  // below.
  while (dirent* e = ::readdir(dir.get())) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    NetworkAdapter adapter;
    if (ReadAdapter(root, name, adapter)) adapters.push_back(std::move(adapter));
  }
  std::sort(adapters.begin(), adapters.end(),
            [](const NetworkAdapter& a, const NetworkAdapter& b) { return a.index < b.index; });
  return true;
}

}  // namespace platform
