// A member's process for the receive-folder tests: started by a root test, it becomes the
// user `uid` with the one supplementary group `gid` (the product group's stand-in), prints
// "ready", then answers, each path absolute:
//   receive ROOT SENDER NAME TEXT -> "stored FOLDER/NAME" (FOLDER below ROOT, the receive
//                                    folder, as the LAN receive stores a file) or "fail ERROR"
//   read PATH                 -> "text TEXT" or "fail ERRNO"
//   list PATH                 -> "names" and " A,B,..." (sorted) when there are any, or "fail ERRNO"
//   mkdir PATH MODE | chmod PATH MODE (octal) | rename FROM TO | rmdir PATH |
//   symlink TARGET PATH | put PATH TEXT      -> "ok" or "fail ERRNO"
// and exits at the end of its input.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"
#include "transfer_program/lan/receive_target.h"

namespace {

std::string Done(bool ok) { return ok ? "ok" : "fail " + std::to_string(errno); }

std::string Receive(const std::string& root, const std::string& sender, const std::string& name,
                    const std::string& text) {
  std::u16string folder = MakeReceiveComponent(platform::Utf8ToUtf16(sender), u"默认");
  if (std::u16string own = ChooseSenderFolder(root, folder); !own.empty()) folder = std::move(own);
  LanIncomingFile file;
  if (const DWORD error = file.Create(root, platform::Utf16ToUtf8(folder), name)) return "fail " + std::to_string(error);
  if (!file.Write(text.data(), text.size())) return "fail write";
  if (const DWORD error = file.Finish()) return "fail " + std::to_string(error);
  return "stored " + platform::Utf16ToUtf8(folder) + "/" + file.StoredName();
}

std::string Read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Done(false);
  char buffer[256];
  const ssize_t n = ::read(fd, buffer, sizeof(buffer));
  ::close(fd);
  return n < 0 ? Done(false) : "text " + std::string(buffer, size_t(n));
}

std::string List(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return Done(false);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  std::string text = "names";
  for (size_t i = 0; i < names.size(); ++i) text += (i ? "," : " ") + names[i];
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (!testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  return testing_support::ServeCommands([](const std::string& verb, const std::string& rest) -> std::string {
    std::istringstream in(rest);
    std::string first, second;
    in >> first >> second;
    std::string tail;
    std::getline(in >> std::ws, tail);
    const mode_t mode = mode_t(std::strtoul(second.c_str(), nullptr, 8));
    if (verb == "receive") {
      std::istringstream more(tail);
      std::string name, text;
      more >> name >> text;
      return Receive(first, second, name, text);
    }
    if (verb == "read") return Read(first);
    if (verb == "list") return List(first);
    if (verb == "mkdir") return Done(::mkdir(first.c_str(), mode) == 0 && ::chmod(first.c_str(), mode) == 0);
    if (verb == "chmod") return Done(::chmod(first.c_str(), mode) == 0);
    if (verb == "rename") return Done(::rename(first.c_str(), second.c_str()) == 0);
    if (verb == "rmdir") return Done(::rmdir(first.c_str()) == 0);
    if (verb == "symlink") return Done(::symlink(first.c_str(), second.c_str()) == 0);
    if (verb == "put") {
      std::ofstream out(first, std::ios::binary);
      out << second;
      return Done(bool(out));
    }
    return "unknown";
  });
}
