// A local user's own program for the hive tests: started by a root test, it becomes the
// user `uid` with the one supplementary group `gid` (the registry folder's), prints
// "ready", then reads commands on its current user's hive:
//   read KEY NAME         -> "value TEXT" or "none RESULT"
//   write KEY NAME TEXT   -> "ok" or "fail RESULT"
// and exits at the end of its input. KEY has no spaces; results are decimal.
#include <sstream>
#include <string>

#include "platform/base/convert.h"
#include "platform/reg/registry.h"
#include "tests/support/group_member.h"
#include "tests/support/helper_loop.h"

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
  if (!testing_support::BecomeUserOfArguments(argc, argv)) return 3;
  return testing_support::ServeCommands([](const std::string& verb, const std::string& rest) -> std::string {
    std::istringstream in(rest);
    std::string key, name, text;
    in >> key >> name;
    std::getline(in >> std::ws, text);
    const std::u16string wideKey = platform::Utf8ToUtf16(key);
    const std::u16string wideName = platform::Utf8ToUtf16(name);
    if (verb == "read") return Read(wideKey, wideName);
    if (verb == "write") return Write(wideKey, wideName, platform::Utf8ToUtf16(text));
    return "unknown";
  });
}
