// A local user's own program for the hive tests: started by a root test, it becomes the
// user `uid` with the one supplementary group `gid` (the registry folder's), prints
// "ready", then reads commands on its current user's hive:
//   read KEY NAME         -> "value TEXT" or "none RESULT"
//   write KEY NAME TEXT   -> "ok" or "fail RESULT"
// and exits at the end of its input. KEY has no spaces; results are decimal.
#include <grp.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/reg/registry.h"

namespace {

std::string Read(const std::u16string& key, const std::u16string& name) {
  platform::RegistryKey opened;
  LONG rc = platform::RegistryKey::CurrentUser().Open(key.c_str(), platform::KEY_READ, &opened);
  char16_t text[256] = {};
  DWORD size = sizeof(text) - 2;
  if (rc == 0) rc = opened.QueryValue(name.c_str(), nullptr, reinterpret_cast<BYTE*>(text), &size);
  if (rc != 0) return "none " + std::to_string(rc);
  return "value " + platform::Utf16ToUtf8(text);
}

std::string Write(const std::u16string& key, const std::u16string& name, const std::u16string& text) {
  platform::RegistryKey created;
  LONG rc = platform::RegistryKey::CurrentUser().Create(key.c_str(), platform::KEY_ALL_ACCESS, &created);
  if (rc == 0) rc = created.SetString(name.c_str(), text.c_str());
  return rc == 0 ? "ok" : "fail " + std::to_string(rc);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const uid_t uid = uid_t(std::stoul(argv[1]));
  const gid_t gid = gid_t(std::stoul(argv[2]));
  if (::setgroups(1, &gid) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) return 3;
  std::cout << "ready" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string verb, key, name, text;
    in >> verb >> key >> name;
    std::getline(in >> std::ws, text);
    const std::u16string wideKey = platform::Utf8ToUtf16(key);
    const std::u16string wideName = platform::Utf8ToUtf16(name);
    if (verb == "read") std::cout << Read(wideKey, wideName) << std::endl;
    else if (verb == "write") std::cout << Write(wideKey, wideName, platform::Utf8ToUtf16(text)) << std::endl;
    else std::cout << "unknown" << std::endl;
  }
  return 0;
}
