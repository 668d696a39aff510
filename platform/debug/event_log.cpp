/*
 * Implements the event-log functions with two backends chosen at each report by MachineRoot. With
 * a root, each entry is one tab-separated line appended to a file under that root; without one,
 * each entry is a single datagram to the local syslog socket. A handle is a heap EventSource
 * holding the cleaned UTF-8 ident: RegisterEventSourceW allocates it, ReportEventW reads it,
 * DeregisterEventSource deletes it, and ReportToEventLog runs all three for one entry. Clean
 * strips tabs and line breaks from every string, which keeps each file entry on one line and lets
 * ReadEventLog split it on tabs.
 */
#include "platform/debug/event_log.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/fs/made_folder.h"
#include "platform/fs/roots.h"

namespace platform {

// The state behind a handle: the source name, already cleaned and converted to UTF-8.
struct EventSource {
  std::string ident;
};

namespace {

// Trailing line breaks are dropped; inner ones and tabs become blanks.
std::string Clean(std::u16string_view text) {
  // For example, "a\tb\r\n" loses its trailing "\r\n" and becomes "a b".
  std::string s = Utf16ToUtf8(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

bool MakeFolders(const std::string& path) {
  // Parent levels are made first; a folder that already exists counts as success through EEXIST.
  return MakeLevelsAbove(path, 0750) && (::mkdir(path.c_str(), 0750) == 0 || errno == EEXIST);
}

bool AppendToFile(const std::string& line) {
  const std::string path = EventLogFilePath();
  // The folder is the part of the path before its last '/'.
  if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
  // O_NOFOLLOW refuses a symbolic link as the final path component, and O_APPEND places every
  // write at the current end of the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return false;
  // One write per entry: appends of several processes never interleave inside a line.
  const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return ok;
}

// One datagram to the local syslog socket, so that every source keeps its own ident
// without the process-wide openlog state.
bool SendToSyslog(const std::string& ident, WORD type, const std::string& message) {
  // Error maps to LOG_ERR and warning to LOG_WARNING; information and every other type map to
  // LOG_INFO.
  const int severity = type == EVENTLOG_ERROR_TYPE ? LOG_ERR : type == EVENTLOG_WARNING_TYPE ? LOG_WARNING : LOG_INFO;
  std::ostringstream packet;
  // The priority is facility ORed with severity: LOG_DAEMON (24) with LOG_ERR (3) gives
  // "<27>ident[pid]: message".
  packet << '<' << (LOG_DAEMON | severity) << '>' << ident << '[' << ::getpid() << "]: " << message;
  const std::string bytes = packet.str();
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, "/dev/log", sizeof(addr.sun_path) - 1);
  // MSG_NOSIGNAL keeps a failed send from raising SIGPIPE; any short or failed send reports false.
  const bool ok = ::sendto(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&addr),
                           sizeof(addr)) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

}  // namespace

std::string EventLogFilePath() { return MachineRoot() + "/var/log/vantyx/eventlog"; }

HEVENTSOURCE RegisterEventSourceW(const WCHAR* server, const WCHAR* source) {
  // A non-null server is refused, as is a null or empty source, and each sets
  // ERROR_INVALID_PARAMETER.
  if (server || !source || !*source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A failed allocation returns null without setting the last error.
  return new (std::nothrow) EventSource{Clean(source)};
}

BOOL ReportEventW(HEVENTSOURCE source, WORD type, WORD, DWORD, const void*, WORD stringCount, DWORD,
                  const WCHAR** strings, const void*) {
  // The string array may be null only when the count is zero; a null entry within it becomes an
  // empty string.
  if (!source || (stringCount && !strings)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<std::string> parts;
  for (WORD n = 0; n < stringCount; ++n) parts.push_back(strings[n] ? Clean(strings[n]) : std::string());
  if (!MachineRoot().empty()) {
    // With ident "app", type 1 and strings "x" and "y", the line is "app\t1\tx\ty\n".
    std::string line = source->ident + '\t' + std::to_string(type);
    for (const std::string& p : parts) line += '\t' + p;
    return AppendToFile(line + '\n') ? 1 : 0;
  }
  std::string message;
  // The strings are joined with ": ", so "x" and "y" become "x: y".
  for (const std::string& p : parts) message += (message.empty() ? "" : ": ") + p;
  return SendToSyslog(source->ident, type, message) ? 1 : 0;
}

BOOL DeregisterEventSource(HEVENTSOURCE source) {
  // Deleting null does nothing, and the result is always 1.
  delete source;
  return 1;
}

bool ReportToEventLog(const WCHAR* source, WORD type, std::initializer_list<const WCHAR*> strings) {
  const HEVENTSOURCE handle = RegisterEventSourceW(nullptr, source);
  if (!handle) return false;
  // Copying into the vector gives the non-const array of pointers that ReportEventW's parameter
  // type takes.
  std::vector<const WCHAR*> parts(strings);
  const BOOL reported =
      ReportEventW(handle, type, 0, 0, nullptr, static_cast<WORD>(parts.size()), 0, parts.data(), nullptr);
  DeregisterEventSource(handle);
  return reported != 0;
}

std::vector<EventLogEntry> ReadEventLog() {
  std::vector<EventLogEntry> entries;
  if (MachineRoot().empty()) return entries;
  std::ifstream in(EventLogFilePath());
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream split(line);
    for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
    // getline drops the empty field after a trailing tab; this restores it, so "a\t1\t" yields
    // three fields, the last one empty.
    if (line.back() == '\t') fields.emplace_back();
    // A line without both a source and a type is skipped.
    if (fields.size() < 2) continue;
    EventLogEntry e;
    e.source = Utf8ToUtf16(fields[0]);
    // atoi turns a non-numeric type field into 0.
    e.type = static_cast<WORD>(std::atoi(fields[1].c_str()));
    for (size_t n = 2; n < fields.size(); ++n) e.strings.push_back(Utf8ToUtf16(fields[n]));
    entries.push_back(std::move(e));
  }
  return entries;
}

}  // namespace platform
