#include "platform/svc/systemd_unit.h"

#include <sys/stat.h>

#include "platform/base/convert.h"
#include "platform/fs/roots.h"

namespace platform {

namespace {

// One argument of ExecStart: double-quoted, with the C escapes of the unit syntax, and
// "%" and "$" doubled so that systemd expands nothing.
std::string QuoteArgument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%' || c == '$') out += c;
    out += c;
  }
  return out + "\"";
}

std::string OneLine(std::u16string_view text) {
  std::string s = Utf16ToUtf8(text);
  for (char& c : s)
    if (c == '\n' || c == '\r') c = ' ';
  return s;
}

}  // namespace

std::string SystemdUnitText(const ServiceRecord& record) {
  std::string unit;
  unit += "[Unit]\n";
  unit += "Description=" + OneLine(record.displayName) + "\n";
  unit += "After=network-online.target\nWants=network-online.target\n\n";
  unit += "[Service]\nType=simple\n";
  unit += "ExecStart=" + QuoteArgument(record.imagePath) + "\n";
  unit += "Environment=VANTYX_SERVICE_NAME=" + OneLine(record.name) + "\n";
  unit += "Restart=on-failure\nRestartSec=5\n";
  unit += "User=root\n";
  unit += std::string("Group=") + kProductGroup + "\n";
  unit += "UMask=0007\n\n";
  unit += "[Install]\n";
  unit += record.startType == SERVICE_AUTO_START ? "WantedBy=multi-user.target\n" : "";
  return unit;
}

std::string SystemdUnitPath(const std::u16string& name) {
  return MachineRoot() + "/etc/systemd/system/" + Utf16ToUtf8(name) + ".service";
}

bool MachineRunsSystemd() {
  struct stat st {};
  return MachineRoot().empty() && ::lstat("/run/systemd/system", &st) == 0 && S_ISDIR(st.st_mode);
}

bool RunSystemctl(IProcessLauncher& launcher, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"systemctl"};
  argv.insert(argv.end(), args.begin(), args.end());
  int code = -1;
  return launcher.Run("/usr/bin/systemctl", argv, true, &code) && code == 0;
}

}  // namespace platform
