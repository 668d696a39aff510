/*
 * Stands in as the platform's file I/O while it lives. It passes every call to platform::Posix()
 * and records calls on regular files below one folder in a single history, taken under m_lock:
 * opens, writes, truncations, allocations, syncs, renames and removals. Write failures, sync
 * failures and a full disk can be injected. Each file gets an index into m_bases, its bytes when
 * first seen; m_names maps names to these indexes and m_fds maps descriptors. Replay turns a
 * history prefix into names and per-file operation states, which PendingAt, StatesAt and
 * Materialize use to list and build the folders a crash there could leave.
 */
#include "tests/support/fault_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "platform/fs/unique_fd.h"

namespace testing_support {

namespace {

using Names = std::map<std::string, size_t>;

// Strictly below: with folder "/a/b", "/a/b/c" counts, while "/a/b" and "/a/bc" don't.
bool IsBelow(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Removes a name and, were it a folder, every name below it.
void EraseNames(Names& names, const std::string& name) {
  names.erase(name);
  // Names starting with name + "/" sort in one run from this bound, so the loop stops at the first
  // name outside it.
  for (auto it = names.lower_bound(name + "/"); it != names.end() && IsBelow(it->first, name);) it = names.erase(it);
}

// rename(2) on the names: `to` is replaced, and a folder takes the names below it along.
void MoveNames(Names& names, const std::string& from, const std::string& to) {
  if (from == to) return;
  // Source entries are collected under their new names before the target and its subtree are
  // erased, as a replacing rename drops them; moving "d" to "e" turns "d/x" into "e/x".
  std::vector<std::pair<std::string, size_t>> moved;
  if (auto it = names.find(from); it != names.end()) {
    moved.emplace_back(to, it->second);
    names.erase(it);
  }
  for (auto it = names.lower_bound(from + "/"); it != names.end() && IsBelow(it->first, from);) {
    moved.emplace_back(to + it->first.substr(from.size()), it->second);
    it = names.erase(it);
  }
  EraseNames(names, to);
  for (auto& [name, file] : moved) names[name] = file;
}

bool IsDataOperation(const FaultFileIo::Event& e) {
  using Kind = FaultFileIo::Kind;
  // An open with truncation counts as a data operation because it empties the file.
  return e.kind == Kind::Write || e.kind == Kind::Truncate || e.kind == Kind::Allocate ||
         (e.kind == Kind::Open && e.truncated);
}

// index counts only a file's operations not yet durable: Single(k) lands that one alone, Prefix(k)
// the first k.
bool Lands(const FaultFileIo::Pick& pick, size_t index) {
  using Mode = FaultFileIo::Pick::Mode;
  switch (pick.mode) {
    case Mode::None:
      return false;
    case Mode::All:
      return true;
    case Mode::Single:
      return index == pick.k;
    case Mode::Prefix:
      return index < pick.k;
  }
  return false;
}

std::shared_ptr<const std::string> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::make_shared<const std::string>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteAll(int fd, const std::string& bytes, uint64_t at) {
  // Partial writes continue at the next offset and EINTR retries; a write of zero bytes counts as
  // failure.
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Applies one recorded data operation to a rebuilt file.
bool Apply(int fd, const FaultFileIo::Event& e) {
  using Kind = FaultFileIo::Kind;
  switch (e.kind) {
    case Kind::Write:
      return WriteAll(fd, *e.bytes, e.offset);
    case Kind::Truncate:
      return ::ftruncate(fd, static_cast<off_t>(e.length)) == 0;
    case Kind::Allocate: {
      struct stat st;
      if (::fstat(fd, &st) != 0) return false;
      // Allocation only grows the file: on 1000 bytes, offset 4096 and length 4096 extend it to
      // 8192, while a range inside the file changes nothing.
      uint64_t end = e.offset + e.length;
      return end <= uint64_t(st.st_size) || ::ftruncate(fd, static_cast<off_t>(end)) == 0;
    }
    case Kind::Open:
      return !e.truncated || ::ftruncate(fd, 0) == 0;
    // Syncs and other non-data events change no bytes.
    default:
      return true;
  }
}

// `path` with a leading "/proc/self/fd/N" (a folder the engine holds open) replaced by
// where that folder is.
std::string ThroughHeldFolder(const std::string& path) {
  // "/proc/self/fd/7/db" becomes the target of the link "/proc/self/fd/7" plus "/db"; an
  // unreadable link leaves the path as it was.
  const std::string prefix = "/proc/self/fd/";
  if (path.compare(0, prefix.size(), prefix) != 0) return path;
  const size_t slash = path.find('/', prefix.size());
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::read_symlink(path.substr(0, slash), ec);
  if (ec) return path;
  return slash == std::string::npos ? folder.string() : folder.string() + path.substr(slash);
}

}  // namespace

struct FaultFileIo::Timeline {
  // Pending means not synced yet and Durable means a later sync of its file succeeded. Doubtful
  // means that sync failed, so the operation may or may not have landed and is still offered as
  // pending.
  enum class State { Pending, Durable, Doubtful };
  struct Ops {
    std::vector<size_t> all;    // history indexes of the file's data operations
    std::vector<State> states;  // per operation
  };
  // Name to file index at the cut.
  Names names;
  Names syncedNames;  // as at the folder's last sync
  std::map<size_t, Ops> files;
};

FaultFileIo::FaultFileIo(const std::string& folder) {
  std::error_code ec;
  // The folder is made absolute and normalized as Watched does with paths, and trailing slashes
  // go, so prefix matching lines up.
  m_folder = std::filesystem::absolute(folder, ec).lexically_normal().string();
  while (!m_folder.empty() && m_folder.back() == '/') m_folder.pop_back();
  struct stat st;
  // Device and inode let Sync recognise the folder itself by descriptor; IsWatchedFolder matches
  // only with a nonzero inode.
  if (::stat(m_folder.c_str(), &st) == 0) {
    m_folderDevice = st.st_dev;
    m_folderInode = st.st_ino;
  }
  // From here on, platform file calls come to this object until the destructor clears it.
  platform::SetIoForTest(this);
}

FaultFileIo::~FaultFileIo() { platform::SetIoForTest(nullptr); }

void FaultFileIo::FailWrite(size_t nth, int error, Repeat repeat) {
  std::lock_guard lock(m_lock);
  // Counting restarts at 0; see WriteFails for how nth is reached.
  m_writeFault = {true, nth, 0, error, repeat};
}

void FaultFileIo::FailSync(size_t nth) {
  std::lock_guard lock(m_lock);
  m_syncFault = {true, nth, 0};
}

void FaultFileIo::Disarm() {
  std::lock_guard lock(m_lock);
  m_writeFault = {};
  m_syncFault = {};
  // Clearing m_diskFull also ends the growth failures of Truncate and Allocate.
  m_diskFull = 0;
}

size_t FaultFileIo::WritesSeen() const {
  std::lock_guard lock(m_lock);
  return m_writesSeen;
}

size_t FaultFileIo::SyncsSeen() const {
  std::lock_guard lock(m_lock);
  return m_syncsSeen;
}

bool FaultFileIo::Fired() const {
  std::lock_guard lock(m_lock);
  return m_fired;
}

std::vector<FaultFileIo::Event> FaultFileIo::History() const {
  std::lock_guard lock(m_lock);
  return m_history;
}

size_t FaultFileIo::HistorySize() const {
  std::lock_guard lock(m_lock);
  return m_history.size();
}

std::vector<size_t> FaultFileIo::SyncPoints() const {
  std::lock_guard lock(m_lock);
  // Each cut is the index just past a Sync, so Replay(cut) includes that sync; a history of Open,
  // Write, Sync gives cut 3.
  std::vector<size_t> cuts;
  for (size_t i = 0; i < m_history.size(); ++i)
    if (m_history[i].kind == Kind::Sync) cuts.push_back(i + 1);
  return cuts;
}

// Callers hold m_lock. Unlink and rename change only names and leave a file's operations in files.
FaultFileIo::Timeline FaultFileIo::Replay(size_t cut) const {
  using State = Timeline::State;
  Timeline t;
  for (size_t i = 0; i < cut && i < m_history.size(); ++i) {
    const Event& e = m_history[i];
    switch (e.kind) {
      case Kind::Open:
        t.names[e.path] = e.file;
        // A file on disk before recording began has a name the folder already held; a created one
        // enters syncedNames only at a FolderSync.
        if (e.existing) t.syncedNames[e.path] = e.file;
        break;
      case Kind::Sync:
        // A successful sync makes all its file's earlier data operations durable.
        for (State& s : t.files[e.file].states)
          if (s == State::Pending) s = State::Durable;
        break;
      case Kind::SyncFailed:
        for (State& s : t.files[e.file].states)
          if (s == State::Pending) s = State::Doubtful;
        break;
      case Kind::FolderSync:
        t.syncedNames = t.names;
        break;
      case Kind::Unlink:
        EraseNames(t.names, e.path);
        break;
      case Kind::Rename:
        MoveNames(t.names, e.path, e.to);
        break;
      default:
        break;
    }
    // The data operation joins its file after the switch, so an open with truncation has already
    // bound its name.
    if (IsDataOperation(e)) {
      t.files[e.file].all.push_back(i);
      t.files[e.file].states.push_back(State::Pending);
    }
  }
  return t;
}

std::map<std::string, std::vector<size_t>> FaultFileIo::PendingAt(size_t cut) const {
  std::lock_guard lock(m_lock);
  Timeline t = Replay(cut);
  std::map<std::string, std::vector<size_t>> pending;
  // Files with no name at the cut are skipped; the listed indexes are positions in the history.
  for (const auto& [name, file] : t.names) {
    const Timeline::Ops& ops = t.files[file];
    for (size_t i = 0; i < ops.all.size(); ++i)
      if (ops.states[i] != Timeline::State::Durable) pending[name].push_back(ops.all[i]);
  }
  return pending;
}

bool FaultFileIo::Materialize(size_t cut, const Choice& choice, const std::string& folder) const {
  std::lock_guard lock(m_lock);
  Timeline t = Replay(cut);
  // namesAsSynced builds the names the folder had at its last sync, undoing later renames and new
  // names.
  for (const auto& [name, file] : choice.namesAsSynced ? t.syncedNames : t.names) {
    const std::string path = folder + "/" + name;
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // Every file starts from its base, the bytes it held when first seen.
    if (!fd || !WriteAll(fd.Get(), *m_bases[file], 0)) return false;
    const Timeline::Ops& ops = t.files[file];
    // A file's picks go by the name it has at the cut.
    const Pick* pick = &choice.others;
    // The pick is looked up by the file's name at the cut, even under synced names; a file without
    // one uses others.
    for (const auto& [now, same] : t.names)
      if (same == file) {
        if (auto named = choice.files.find(now); named != choice.files.end()) pick = &named->second;
        break;
      }
    for (size_t i = 0, pending = 0; i < ops.all.size(); ++i) {
      // Durable operations always land and pending counts only the rest: with states Durable,
      // Pending, Doubtful and Prefix(1), the first two land and the third doesn't.
      const bool lands = ops.states[i] == Timeline::State::Durable || Lands(*pick, pending++);
      if (lands && !Apply(fd.Get(), m_history[ops.all[i]])) return false;
    }
  }
  return true;
}

std::vector<FaultFileIo::CrashState> FaultFileIo::StatesAt(size_t cut) const {
  // The first state is the bare one, with every pending operation lost.
  std::vector<CrashState> states{{"nothing pending landed", {}}};
  auto pending = PendingAt(cut);
  for (const auto& [name, ops] : pending) {
    const size_t n = ops.size();
    const std::string of = " of " + std::to_string(n) + " pending";
    // Each file alone gets 2n - 1 states; "db" with 3 pending gives first 1, first 2, all, only #1
    // and only #2.
    for (size_t k = 1; k <= n; ++k) {
      Choice c;
      c.files[name] = Pick::Prefix(k);
      states.push_back({name + (k == n ? ": all" : ": first " + std::to_string(k)) + of, c});
    }
    // Pending operation 0 alone is the prefix of one.
    for (size_t k = 1; k < n; ++k) {
      Choice c;
      c.files[name] = Pick::Single(k);
      states.push_back({name + ": only #" + std::to_string(k) + of, c});
    }
  }
  // With a single pending file, its own "all" state already covers this.
  if (pending.size() > 1) states.push_back({"every file: all pending landed", {Pick::All(), {}}});
  bool namesChanged = false;
  {
    // PendingAt took m_lock itself, so the lock is taken again here in its own scope.
    std::lock_guard lock(m_lock);
    const Timeline t = Replay(cut);
    namesChanged = t.names != t.syncedNames;
  }
  if (namesChanged) {
    states.push_back({"names as at the folder's last sync: nothing pending landed", {Pick::None(), {}, true}});
    states.push_back({"names as at the folder's last sync: all pending landed", {Pick::All(), {}, true}});
  }
  return states;
}

bool FaultFileIo::Watched(const char* path, std::string* name) const {
  std::error_code ec;
  // With m_folder "/t/data", "/t/data/db/" gives the name "db"; the folder itself and paths
  // outside it are not watched.
  std::string full = std::filesystem::absolute(ThroughHeldFolder(path), ec).lexically_normal().string();
  if (ec || !IsBelow(full, m_folder)) return false;
  *name = full.substr(m_folder.size() + 1);
  while (!name->empty() && name->back() == '/') name->pop_back();
  return !name->empty();
}

std::string FaultFileIo::Absolute(const std::string& name) const { return m_folder + "/" + name; }

size_t FaultFileIo::AddFile(std::shared_ptr<const std::string> base) {
  // A null base, for a created file, becomes an empty string; the returned index is the file's
  // identity.
  m_bases.push_back(base ? std::move(base) : std::make_shared<const std::string>());
  return m_bases.size() - 1;
}

// Caller holds m_lock. An unknown regular file on disk gets its current bytes as base and an Open
// event marked existing, so Replay counts its name as synced.
bool FaultFileIo::FileAt(const std::string& name, size_t* file) {
  if (auto it = m_names.find(name); it != m_names.end()) {
    *file = it->second;
    return true;
  }
  struct stat st;
  if (::stat(Absolute(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *file = AddFile(ReadAll(Absolute(name)));
  m_names[name] = *file;
  Event e;
  e.kind = Kind::Open;
  e.file = *file;
  e.path = name;
  e.existing = true;
  Record(std::move(e));
  return true;
}

bool FaultFileIo::IsWatchedFolder(int fd) const {
  struct stat st;
  return m_folderInode != 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == m_folderDevice &&
         st.st_ino == m_folderInode;
}

bool FaultFileIo::WatchedFd(int fd, size_t* file) const {
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return false;
  *file = it->second;
  return true;
}

void FaultFileIo::Record(Event event) { m_history.push_back(std::move(event)); }

bool FaultFileIo::WriteFails(int* error) {
  ++m_writesSeen;
  // seen is counted before the comparison, so nth 3 lets two writes through and fails the third,
  // and nth 0 or 1 fails the first.
  if (!m_writeFault.armed || ++m_writeFault.seen < m_writeFault.nth) return false;
  // Once disarms after firing. Any other Repeat keeps failing every later write, and ENOSPC or
  // EDQUOT also mark the disk full for Truncate and Allocate.
  if (m_writeFault.repeat == Repeat::Once) m_writeFault.armed = false;
  else if (m_writeFault.error == ENOSPC || m_writeFault.error == EDQUOT) m_diskFull = m_writeFault.error;
  m_fired = true;
  *error = m_writeFault.error;
  return true;
}

// Calls on watched files run under the lock, real call included, so that the history
// holds them in the order the file system saw them.

int FaultFileIo::Open(const char* path, int flags, mode_t mode) {
  std::string name;
  if (!Watched(path, &name)) {
    int fd = platform::Posix().Open(path, flags, mode);
    if (fd >= 0) {
      int saved = errno;
      std::lock_guard lock(m_lock);
      // This number may have belonged to a watched file closed outside Close, so any old mapping
      // is dropped; errno is kept as the real open left it.
      m_fds.erase(fd);
      errno = saved;
    }
    return fd;
  }
  std::lock_guard lock(m_lock);
  struct stat before;
  // Existence is checked before the open, which may create the file.
  const bool existed = ::stat(path, &before) == 0;
  const bool known = m_names.count(name) != 0;
  // The bytes it holds now are its synced base, taken before O_TRUNC can empty it.
  std::shared_ptr<const std::string> snapshot;
  if (existed && !known && S_ISREG(before.st_mode)) snapshot = ReadAll(path);

  int fd = platform::Posix().Open(path, flags, mode);
  if (fd < 0) return fd;
  int saved = errno;
  m_fds.erase(fd);
  struct stat now;
  // Opened folders and other non-regular files pass through unrecorded.
  if (::fstat(fd, &now) != 0 || !S_ISREG(now.st_mode)) {
    errno = saved;
    return fd;
  }
  Event e;
  e.kind = Kind::Open;
  e.path = name;
  e.created = !existed;
  // Truncation counts only on an existing file opened for writing.
  e.truncated = existed && (flags & O_TRUNC) && (flags & O_ACCMODE) != O_RDONLY;
  e.existing = existed && !known;
  // A created or unknown file gets a new index with an empty or snapshot base; a known one keeps
  // its index and history.
  e.file = e.created || !known ? AddFile(e.created ? nullptr : std::move(snapshot)) : m_names[name];
  m_names[name] = e.file;
  m_fds[fd] = e.file;
  Record(std::move(e));
  errno = saved;
  return fd;
}

ssize_t FaultFileIo::PRead(int fd, void* buffer, size_t count, off_t at) {
  return platform::Posix().PRead(fd, buffer, count, at);
}

ssize_t FaultFileIo::PWrite(int fd, const void* bytes, size_t count, off_t at) {
  std::unique_lock lock(m_lock);
  size_t file;
  if (!WatchedFd(fd, &file)) {
    lock.unlock();
    return platform::Posix().PWrite(fd, bytes, count, at);
  }
  // A failing write returns before the real call, so nothing reaches the disk.
  if (int error; WriteFails(&error)) {
    errno = error;
    return -1;
  }
  ssize_t n = platform::Posix().PWrite(fd, bytes, count, at);
  if (n > 0) {
    int saved = errno;
    Event e;
    e.kind = Kind::Write;
    e.file = file;
    e.offset = uint64_t(at);
    e.length = uint64_t(n);
    // Only the n bytes actually written are copied, so a short write records a short event and a
    // write of nothing records nothing.
    e.bytes = std::make_shared<const std::string>(static_cast<const char*>(bytes), size_t(n));
    Record(std::move(e));
    errno = saved;
  }
  return n;
}

int FaultFileIo::Sync(int fd, bool dataOnly) {
  std::unique_lock lock(m_lock);
  size_t file;
  if (!WatchedFd(fd, &file)) {
    // A sync on the watched folder itself logs a FolderSync when it succeeds, which fixes the
    // synced names in Replay.
    if (!IsWatchedFolder(fd)) {
      lock.unlock();
      return platform::Posix().Sync(fd, dataOnly);
    }
    int r = platform::Posix().Sync(fd, dataOnly);
    if (r == 0) {
      Event e;
      e.kind = Kind::FolderSync;
      Record(std::move(e));
    }
    return r;
  }
  ++m_syncsSeen;
  // The sync fault fires once, at the nth watched sync, and skips the real sync; Replay then marks
  // the file's pending operations Doubtful.
  if (m_syncFault.armed && ++m_syncFault.seen >= m_syncFault.nth) {
    m_syncFault.armed = false;
    m_fired = true;
    Event e;
    e.kind = Kind::SyncFailed;
    e.file = file;
    Record(std::move(e));
    errno = EIO;
    return -1;
  }
  int r = platform::Posix().Sync(fd, dataOnly);
  if (r == 0) {
    Event e;
    e.kind = Kind::Sync;
    e.file = file;
    Record(std::move(e));
  }
  return r;
}

int FaultFileIo::Truncate(int fd, off_t length) {
  std::unique_lock lock(m_lock);
  size_t file;
  if (!WatchedFd(fd, &file)) {
    lock.unlock();
    return platform::Posix().Truncate(fd, length);
  }
  struct stat st;
  // A full disk fails only truncations that grow the file; shrinking still works.
  if (m_diskFull && ::fstat(fd, &st) == 0 && length > st.st_size) {
    m_fired = true;
    errno = m_diskFull;
    return -1;
  }
  int r = platform::Posix().Truncate(fd, length);
  if (r == 0) {
    Event e;
    e.kind = Kind::Truncate;
    e.file = file;
    e.length = uint64_t(length);
    Record(std::move(e));
  }
  return r;
}

int FaultFileIo::Allocate(int fd, off_t at, off_t count) {
  std::unique_lock lock(m_lock);
  size_t file;
  if (!WatchedFd(fd, &file)) {
    lock.unlock();
    return platform::Posix().Allocate(fd, at, count);
  }
  if (m_diskFull) {
    m_fired = true;
    // The error number itself is returned, not -1 with errno.
    return m_diskFull;
  }
  int r = platform::Posix().Allocate(fd, at, count);
  if (r == 0) {
    Event e;
    e.kind = Kind::Allocate;
    e.file = file;
    e.offset = uint64_t(at);
    e.length = uint64_t(count);
    Record(std::move(e));
  }
  return r;
}

int FaultFileIo::Rename(const char* from, const char* to) { return Move(from, to, false); }

int FaultFileIo::RenameNoReplace(const char* from, const char* to) { return Move(from, to, true); }

int FaultFileIo::Move(const char* from, const char* to, bool noReplace) {
  auto rename = [&] {
    return noReplace ? platform::Posix().RenameNoReplace(from, to) : platform::Posix().Rename(from, to);
  };
  std::string fromName, toName;
  const bool fromWatched = Watched(from, &fromName);
  const bool toWatched = Watched(to, &toName);
  if (!fromWatched && !toWatched) return rename();

  std::lock_guard lock(m_lock);
  size_t file;
  // A file made outside the layer is taken as it is before it moves.
  if (fromWatched && toWatched) FileAt(fromName, &file);
  int r = rename();
  if (r != 0) return r;
  Event e;
  if (fromWatched && toWatched) {
    e.kind = Kind::Rename;
    e.path = fromName;
    e.to = toName;
    MoveNames(m_names, fromName, toName);
    Record(std::move(e));
    return 0;
  }
  // Moving out of the folder is a removal; moving in, a file first seen as it is now.
  e.kind = Kind::Unlink;
  // Moving in from outside records an Unlink of the replaced target, then FileAt reads the arrived
  // file as existing: renaming "/tmp/x" onto the folder's "db" gives Unlink "db", then an existing
  // Open of "db".
  e.path = fromWatched ? fromName : toName;
  EraseNames(m_names, e.path);
  Record(std::move(e));
  if (toWatched) FileAt(toName, &file);
  return 0;
}

int FaultFileIo::Unlink(const char* path) {
  std::string name;
  if (!Watched(path, &name)) return platform::Posix().Unlink(path);
  std::lock_guard lock(m_lock);
  int r = platform::Posix().Unlink(path);
  // Names change only when the real unlink succeeds.
  if (r == 0) {
    EraseNames(m_names, name);
    Event e;
    e.kind = Kind::Unlink;
    e.path = name;
    Record(std::move(e));
  }
  return r;
}

int FaultFileIo::Close(int fd) {
  {
    std::lock_guard lock(m_lock);
    // The mapping goes before the real close, so a number another thread's open reuses right after
    // keeps its fresh mapping.
    m_fds.erase(fd);
  }
  return platform::Posix().Close(fd);
}

// Picks a few crash states for one turn of a loop: a killed process whose writes all landed, one
// state rotated by turn, and on odd turns the first names-as-synced state.
std::vector<FaultFileIo::CrashState> KilledAndOneCut(const std::vector<FaultFileIo::CrashState>& states,
                                                     size_t turn) {
  FaultFileIo::CrashState killed{"killed: every write landed", {}};
  killed.choice.others = FaultFileIo::Pick::All();
  // With 5 states, turn 3 takes 21 % 5 = 1; StatesAt always returns at least one state.
  std::vector<FaultFileIo::CrashState> kept{killed, states[turn * 7 % states.size()]};
  auto lost = std::find_if(states.begin(), states.end(),
                           [](const FaultFileIo::CrashState& state) { return state.choice.namesAsSynced; });
  if (turn % 2 == 1 && lost != states.end()) kept.push_back(*lost);
  return kept;
}

void RestoreInPlace(const std::string& state, const std::string& live) {
  namespace fs = std::filesystem;
  // Makes live match state at the top level: live entries missing from state are removed, then
  // each state entry is copied over; the live folder itself stays.
  for (const fs::directory_entry& entry : fs::directory_iterator(live))
    if (!fs::exists(fs::path(state) / entry.path().filename())) fs::remove(entry.path());
  for (const fs::directory_entry& entry : fs::directory_iterator(state))
    fs::copy_file(entry.path(), fs::path(live) / entry.path().filename(), fs::copy_options::overwrite_existing);
}

}  // namespace testing_support
