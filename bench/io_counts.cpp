/*
 * Counts the bytes the engine and SQLite write and the syncs they ask for, and reads a block
 * device's own counters. The engine side is CountingIo, put in place of the platform file seam: it
 * tags each descriptor as database or log by path and adds each successful write to g_engine. The
 * SQLite side is a copy of the default VFS whose xOpen puts a CountedFile, tagged by the open
 * flags, in front of the real VFS's file; its methods forward every call and add writes to
 * g_sqlite. CountingWrites installs both (the VFS is built once per process) and restores the
 * plain seam and the default VFS when it ends. The totals only grow, so callers subtract
 * snapshots.
 */
#include "bench/io_counts.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/fs/file_io.h"

namespace storage_bench {

namespace {

// The descriptor table stores these as unsigned char; kUnknown is 0, so the zero-initialised table
// starts with every descriptor unnamed.
enum Kind : unsigned char { kUnknown = 0, kOther = 1, kLog = 2, kInPlace = 3 };

struct Counters {
  std::atomic<double> log{0}, inPlace{0}, syncs{0};
  void Add(Kind kind, double bytes) {
    // Writes tagged kOther or kUnknown, such as SQLite files that are neither the main database
    // nor its WAL or journal, are counted nowhere.
    if (kind == kLog) log.fetch_add(bytes, std::memory_order_relaxed);
    else if (kind == kInPlace) inPlace.fetch_add(bytes, std::memory_order_relaxed);
  }
  // Each field is loaded on its own, so a snapshot taken while another thread writes may mix
  // moments.
  WriteCounts Get() const { return {log.load(), inPlace.load(), syncs.load()}; }
};

Counters g_engine, g_sqlite;

// ---- The engine ----

// The database file is the one the engine names "VantyxStorage.db"; every other file it
// writes (log, journals) counts as log.
Kind EngineKind(std::string_view path) {
  // The leading slash makes "/d/VantyxStorage.db" count as in place but "/d/MyVantyxStorage.db",
  // or a bare "VantyxStorage.db", as log.
  constexpr std::string_view kDataBase = "/VantyxStorage.db";
  return path.size() >= kDataBase.size() && path.substr(path.size() - kDataBase.size()) == kDataBase ? kInPlace
                                                                                                       : kLog;
}

class CountingIo final : public platform::FileIo {
 public:
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = platform::Posix().Open(path, flags, mode);
    // Descriptors of 4096 or more are not tagged; KindOf then counts their writes as log.
    if (fd >= 0 && size_t(fd) < m_kinds.size()) m_kinds[size_t(fd)].store(EngineKind(path));
    return fd;
  }
  ssize_t PRead(int fd, void* buffer, size_t count, off_t at) override {
    return platform::Posix().PRead(fd, buffer, count, at);
  }
  ssize_t PWrite(int fd, const void* bytes, size_t count, off_t at) override {
    const ssize_t written = platform::Posix().PWrite(fd, bytes, count, at);
    // Only bytes actually written count: a short write of 100 out of 4096 bytes adds 100, and a
    // failed one adds nothing.
    if (written > 0) g_engine.Add(KindOf(fd), double(written));
    return written;
  }
  int Sync(int fd, bool dataOnly) override {
    // The count comes before the call, so a sync that fails is counted too.
    g_engine.syncs.fetch_add(1, std::memory_order_relaxed);
    return platform::Posix().Sync(fd, dataOnly);
  }
  int Truncate(int fd, off_t length) override { return platform::Posix().Truncate(fd, length); }
  int Allocate(int fd, off_t at, off_t count) override { return platform::Posix().Allocate(fd, at, count); }
  int Rename(const char* from, const char* to) override { return platform::Posix().Rename(from, to); }
  int Unlink(const char* path) override { return platform::Posix().Unlink(path); }
  int Close(int fd) override {
    // Clearing the tag makes a later file that gets the same number be named afresh.
    if (fd >= 0 && size_t(fd) < m_kinds.size()) m_kinds[size_t(fd)].store(kUnknown);
    return platform::Posix().Close(fd);
  }
  // Forgets every descriptor: those opened while the layer was out are named on first use.
  void Forget() {
    // While the layer was out, descriptors may have been closed and their numbers reused for other
    // files, so old tags cannot be kept.
    for (auto& kind : m_kinds) kind.store(kUnknown);
  }

 private:
  // A descriptor opened before the layer went in is named by its path. Descriptors past
  // the table count as log, the way any file but the database does.
  Kind KindOf(int fd) {
    if (fd < 0 || size_t(fd) >= m_kinds.size()) return kLog;
    Kind kind = Kind(m_kinds[size_t(fd)].load());
    if (kind == kUnknown) {
      // The tag found from the path is cached; if readlink fails the path is empty and the file
      // counts as log.
      kind = EngineKind(PathOf(fd));
      m_kinds[size_t(fd)].store(kind);
    }
    return kind;
  }
  static std::string PathOf(int fd) {
    char path[4096];
    // readlink writes no terminating NUL, so the returned length bounds the string.
    const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path));
    return length > 0 ? std::string(path, size_t(length)) : std::string();
  }
  std::array<std::atomic<unsigned char>, 4096> m_kinds{};
};

CountingIo g_countingIo;

// ---- SQLite ----

// The real file lies right after this one in the memory SQLite gives the VFS.
struct CountedFile {
  // base must be the first member, since SQLite's sqlite3_file pointer is cast straight to a
  // CountedFile.
  sqlite3_file base;
  Kind kind;
  // This works because szOsFile makes SQLite allocate the real VFS's file right after this struct.
  sqlite3_file* Real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CountedFile* Counted(sqlite3_file* file) { return reinterpret_cast<CountedFile*>(file); }
sqlite3_file* Real(sqlite3_file* file) { return Counted(file)->Real(); }

sqlite3_vfs* g_realVfs = nullptr;
sqlite3_vfs g_countingVfs;
sqlite3_io_methods g_methods;

int Close(sqlite3_file* f) { return Real(f)->pMethods->xClose(Real(f)); }
int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return Real(f)->pMethods->xRead(Real(f), p, n, at); }
int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  const int rc = Real(f)->pMethods->xWrite(Real(f), p, n, at);
  // A successful write counts its full n bytes.
  if (rc == SQLITE_OK) g_sqlite.Add(Counted(f)->kind, double(n));
  return rc;
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) {
  g_sqlite.syncs.fetch_add(1, std::memory_order_relaxed);
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
  return Real(f)->pMethods->xShmMap(Real(f), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int remove) { return Real(f)->pMethods->xShmUnmap(Real(f), remove); }
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return Real(f)->pMethods->xFetch(Real(f), at, n, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), at, p); }

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  CountedFile* counted = Counted(file);
  // If the real open fails, pMethods stays null, which tells SQLite there is nothing to close.
  counted->base.pMethods = nullptr;
  counted->kind = (flags & SQLITE_OPEN_MAIN_DB) ? kInPlace : (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL)) ? kLog
                                                                                                                  : kOther;
  const int rc = g_realVfs->xOpen(g_realVfs, name, counted->Real(), flags, outFlags);
  if (rc == SQLITE_OK && counted->Real()->pMethods) {
    // The version comes from the real file so that SQLite calls only the method levels the real
    // file has.
    g_methods.iVersion = counted->Real()->pMethods->iVersion;
    counted->base.pMethods = &g_methods;
  }
  return rc;
}

void InstallSqliteVfs() {
  // The default VFS at install time is the one every call is forwarded to.
  g_realVfs = sqlite3_vfs_find(nullptr);
  g_methods = {3,     Close,    Read,   Write,      Truncate,          Sync,        FileSize,
               Lock,  Unlock,   CheckReservedLock,  FileControl,       SectorSize,  DeviceCharacteristics,
               ShmMap, ShmLock, ShmBarrier,         ShmUnmap,          Fetch,       Unfetch};
  // Everything but xOpen and the fields below is the real VFS's own (delete, access, randomness,
  // time).
  g_countingVfs = *g_realVfs;
  g_countingVfs.zName = "counting";
  g_countingVfs.pNext = nullptr;
  // With a real szOsFile of N, SQLite allocates sizeof(CountedFile) + N bytes per file, counted
  // part first.
  g_countingVfs.szOsFile = int(sizeof(CountedFile)) + g_realVfs->szOsFile;
  g_countingVfs.xOpen = Open;
  // Registered without becoming the default; CountingWrites makes it the default only while it
  // lives.
  sqlite3_vfs_register(&g_countingVfs, 0);
}

}  // namespace

WriteCounts operator-(const WriteCounts& a, const WriteCounts& b) {
  return {a.logBytes - b.logBytes, a.inPlaceBytes - b.inPlaceBytes, a.syncs - b.syncs};
}

CountingWrites::CountingWrites() {
  // A function-local static, so the VFS is built and registered on the first CountingWrites only.
  static const bool registered = [] {
    InstallSqliteVfs();
    return true;
  }();
  (void)registered;
  g_countingIo.Forget();
  platform::SetIoForTest(&g_countingIo);
  // Makes the counting VFS the default for connections opened without a VFS name.
  sqlite3_vfs_register(&g_countingVfs, 1);
}

CountingWrites::~CountingWrites() {
  platform::SetIoForTest(nullptr);
  // The counting VFS stays registered, so connections opened through it keep counting until they
  // close.
  sqlite3_vfs_register(g_realVfs, 1);
}

DeviceCounts ReadDeviceCounts(const std::string& folder) {
  DeviceCounts counts;
  struct stat status {};
  // Major number 0 marks a file system without a block device, such as tmpfs; known stays false.
  if (::stat(folder.c_str(), &status) != 0 || major(status.st_dev) == 0) return counts;
  std::ifstream in("/sys/dev/block/" + std::to_string(major(status.st_dev)) + ":" +
                   std::to_string(minor(status.st_dev)) + "/stat");
  // reads, merged, sectors, ms; writes, merged, sectors, ms; in flight, ms, ms; discards
  // (4 fields); flushes, ms.
  double fields[17] = {};
  int read = 0;
  while (read < 17 && in >> fields[read]) ++read;
  // Fewer than seven fields leaves no write sector count to read.
  if (read < 7) return counts;
  counts.writes = fields[4];
  // The kernel reports sectors of 512 bytes whatever the device's sector size: 2048 sectors are
  // 1,048,576 bytes.
  counts.bytes = fields[6] * 512;
  // Flushes is the sixteenth field, which older kernels do not report; it is then 0.
  counts.flushes = read >= 16 ? fields[15] : 0;
  counts.known = true;
  return counts;
}

DeviceCounts operator-(const DeviceCounts& a, const DeviceCounts& b) {
  return {a.writes - b.writes, a.bytes - b.bytes, a.flushes - b.flushes, a.known && b.known};
}

namespace {

// A descriptor of this process open on the file `status` describes, or -1.
int OpenDescriptorOf(const struct stat& status) {
  // Looks through this process's own descriptors for one already open on the file.
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    struct stat open {};
    // Skips the descriptor of the directory being read, which also shows up in the listing.
    if (fd == ::dirfd(folder) || ::fstat(fd, &open) != 0) continue;
    // Matching by device and inode finds the file whatever path it was opened by.
    if (open.st_dev == status.st_dev && open.st_ino == status.st_ino && S_ISREG(open.st_mode)) {
      found = fd;
      break;
    }
  }
  ::closedir(folder);
  return found;
}

}  // namespace

void SyncFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    struct stat status {};
    // Missing files are skipped.
    if (::stat(path.c_str(), &status) != 0) continue;
    const int held = OpenDescriptorOf(status);
    // The held descriptor is synced and left open, so the process keeps its locks.
    if (held >= 0) {
      ::fsync(held);
      continue;
    }
    // Not open here, so no lock of this process on it to lose.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    // A file that cannot be opened, a symbolic link among them, is skipped.
    if (fd < 0) continue;
    ::fsync(fd);
    ::close(fd);
  }
}

// Totals since the process started, over every CountingWrites so far.
WriteCounts EngineWrites() { return g_engine.Get(); }
WriteCounts SqliteWrites() { return g_sqlite.Get(); }

}  // namespace storage_bench
