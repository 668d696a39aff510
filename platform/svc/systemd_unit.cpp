#include "platform/svc/systemd_unit.h"

#include <sys/stat.h>

#include "platform/base/convert.h"
#include "platform/fs/roots.h"

namespace platform {

namespace {

// A second line of defence around the root service, as far as its job allows. It writes
// /var/lib/vantyx, /run/vantyx and users' homes (so ProtectHome stays off), reaches the
// network, resolves names and users, and starts shutdown. Its capabilities:
//   CAP_SETUID CAP_SETGID  setfsuid, setfsgid and setgroups: file access as an account's owner
//   CAP_CHOWN              hands a file or folder it made to its owner, keeps a hive's owner
//   CAP_DAC_READ_SEARCH    reads users' owner-only hives to find an account's owner
//   CAP_SYS_BOOT           shutdown asks logind, which lets a caller holding it power off
// Everything it shares with users is reached through the product group, so it needs no
// CAP_DAC_OVERRIDE or CAP_FOWNER; it binds no port below 1024 and signals only its own
// children. Netlink is for the C library's interface queries. Every system call it makes
// (its file identity, chown, flock, rename without replace, spawn) lies in the
// @system-service set; one outside it fails with EPERM rather than killing the service.
constexpr char kSystemdConfinement[] =
    "NoNewPrivileges=yes\n"
    "ProtectSystem=full\n"
    "PrivateTmp=yes\n"
    "PrivateDevices=yes\n"
    "PrivateMounts=yes\n"
    "ProtectKernelTunables=yes\n"
    "ProtectKernelModules=yes\n"
    "ProtectKernelLogs=yes\n"
    "ProtectControlGroups=yes\n"
    "ProtectClock=yes\n"
    "ProtectHostname=yes\n"
    "ProtectProc=invisible\n"
    "RestrictSUIDSGID=yes\n"
    "RestrictRealtime=yes\n"
    "RestrictNamespaces=yes\n"
    "LockPersonality=yes\n"
    "MemoryDenyWriteExecute=yes\n"
    "SystemCallArchitectures=native\n"
    "SystemCallFilter=@system-service\n"
    "SystemCallErrorNumber=EPERM\n"
    "RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK\n"
    "CapabilityBoundingSet=CAP_SETUID CAP_SETGID CAP_CHOWN CAP_DAC_READ_SEARCH CAP_SYS_BOOT\n";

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

// One path of a path list: double-quoted with the C escapes, "%" doubled (no specifiers).
std::string QuotePath(const std::string& path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') out += c;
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
  // Every wait of the service on what a member can hold ends within a second of a stop,
  // and the service is gone within 5 s of SIGTERM: a stop that takes longer is a fault,
  // ended by SIGKILL.
  unit += "TimeoutStopSec=10\n";
  unit += "User=root\n";
  unit += std::string("Group=") + kProductGroup + "\n";
  unit += "UMask=0007\n";
  unit += kSystemdConfinement;
  // The modules' log files live beside the program, which may lie below /usr.
  const std::string folder = record.imagePath.substr(0, record.imagePath.rfind('/'));
  if (!folder.empty()) unit += "ReadWritePaths=" + QuotePath("-" + folder) + "\n";
  unit += "\n";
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
