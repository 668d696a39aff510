#include "storage/engine/log/database_files.h"

#include <cerrno>
#include <vector>

#include "common/trace/trace.h"
#include "platform/base/convert.h"
#include "platform/fs/file_io.h"
#include "platform/fs/folders.h"
#include "storage/engine/log/redo_log.h"
#include "storage/engine/log/write_journal.h"

namespace {

bool IsAccountMarkName(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + kAccountMarkDigits || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < entry.size(); ++i)
    if (!((entry[i] >= '0' && entry[i] <= '9') || (entry[i] >= 'a' && entry[i] <= 'f'))) return false;
  return true;
}

// Marks are files: whatever else lies at a mark's name (a member's folder, a link) is no
// mark and stays where it is.
bool IsFile(const std::string& path) {
  struct stat st;
  return platform::LinkStatPath(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The log's, the journals' and the marks' paths beside `database`, and what they become
// beside `to` (empty when removing).
struct Follower {
  std::string from;
  std::string to;
};

std::vector<Follower> Followers(const std::string& database, const std::string& to) {
  std::vector<Follower> followers;
  followers.push_back({RedoLogPath(database), to.empty() ? std::string() : RedoLogPath(to)});
  std::vector<std::string> journals;
  (void)CWriteJournal::Names(database, &journals);
  const auto [folder, name] = platform::SplitPath(database);
  for (const std::string& journal : journals)
    followers.push_back(
        {folder + "/" + journal, to.empty() ? std::string() : CWriteJournal::Renamed(journal, database, to)});
  std::vector<std::string> entries;
  const std::string marks = name + kAccountMarkInfix;
  if (platform::Io().List(folder.c_str(), &entries) == 0)
    for (const std::string& entry : entries)
      if (IsAccountMarkName(entry, marks) && IsFile(folder + "/" + entry))
        followers.push_back({folder + "/" + entry, to.empty() ? std::string() : to + entry.substr(name.size())});
  return followers;
}

void TraceLeft(const std::string& path) {
  const std::u16string shown = platform::Utf8ToUtf16(path);
  TraceOutput(TRACE_LOGFILE, TRACE_LEVEL_ALWAYS, u"%s did not follow its database, errno %d\r\n", shown.c_str(), errno);
}

void UnlinkAll(const std::vector<Follower>& followers) {
  for (const Follower& f : followers)
    if (platform::Io().Unlink(f.from.c_str()) != 0 && errno != ENOENT) TraceLeft(f.from);
}

}  // namespace

void RemoveDatabaseCompanions(const std::string& path) {
  try {
    UnlinkAll(Followers(path, std::string()));
  } catch (const std::bad_alloc&) {
    // Left; they are judged at the first open as any others are.
  }
}

HRESULT MoveDatabaseFiles(const std::string& from, const std::string& to) {
  if (from.empty()) return E_FAIL;
  std::vector<Follower> followers;
  try {
    followers = Followers(from, to);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (to.empty()) {
    // The log and journals first: a database left by a failure here still opens whole.
    UnlinkAll(followers);
    const bool removed = platform::Io().Unlink(from.c_str()) == 0;
    (void)SyncFolderOf(from);
    return removed ? S_OK : E_FAIL;
  }
  if (platform::Io().RenameNoReplace(from.c_str(), to.c_str()) != 0) return E_FAIL;
  for (const Follower& f : followers)
    if (platform::Io().RenameNoReplace(f.from.c_str(), f.to.c_str()) != 0 && errno != ENOENT) TraceLeft(f.from);
  (void)SyncFolderOf(to);
  if (platform::SplitPath(from).folder != platform::SplitPath(to).folder) (void)SyncFolderOf(from);
  return S_OK;
}
