/*
 * Builds process entries from /proc. ReadEntry fills one from a process's folder: the owner comes
 * from the folder's owner, the executable's file identity from its exe link, and the bare name
 * from that link's target. List runs ReadEntry over every numeric folder and sorts by pid. Self
 * runs it on /proc/self and sets the real uid.
 */
#include "platform/proc/process_table.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

namespace platform {

namespace {

// Fills the entry of the process whose /proc folder is `folder`; false when it has gone.
bool ReadEntry(const std::string& folder, pid_t pid, ProcessEntry* entry) {
  struct stat info {};
  // A process that exits between readdir and here leaves no folder, so List skips it.
  if (::stat(folder.c_str(), &info) != 0) return false;
  entry->pid = pid;
  entry->uid = info.st_uid;
  struct stat exe {};
  if (::stat((folder + "/exe").c_str(), &exe) == 0) entry->exe = KeyOf(exe);
  char target[4096];
  // One byte is kept back, and since readlink does not terminate the target, the string is built
  // from the returned length n.
  const ssize_t n = ::readlink((folder + "/exe").c_str(), target, sizeof(target) - 1);
  if (n > 0) {
    std::string path(target, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    // The kernel appends " (deleted)" to the link target of an executable whose file was removed;
    // it is cut so the name matches the file's.
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole path is kept.
    entry->exeName = path.substr(path.find_last_of('/') + 1);
  }
  return true;
}

}  // namespace

std::vector<ProcessEntry> CSystemProcessTable::List() {
  std::vector<ProcessEntry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/proc"), ::closedir);
  if (!dir) return entries;
  while (dirent* d = ::readdir(dir.get())) {
    const std::string name = d->d_name;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    ProcessEntry entry;
    const long pid = std::strtol(name.c_str(), nullptr, 10);
    if (pid <= 0) continue;
    if (ReadEntry("/proc/" + name, static_cast<pid_t>(pid), &entry)) entries.push_back(entry);
  }
  std::sort(entries.begin(), entries.end(), [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
  return entries;
}

ProcessEntry CSystemProcessTable::Self() {
  ProcessEntry entry;
  ReadEntry("/proc/self", ::getpid(), &entry);
  entry.uid = ::getuid();
  return entry;
}

// A pid of 0 or below would make kill address a process group or every process, so it is refused.
bool CSystemProcessTable::Terminate(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

}  // namespace platform
