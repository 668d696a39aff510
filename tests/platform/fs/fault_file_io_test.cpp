// The test file layer: what it records below its folder, the faults it injects, and the
// states it rebuilds from a cut of its history.
#include "tests/support/fault_file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/file_io.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::FaultFileIo;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;
using Files = std::map<std::string, std::string>;
using Pick = FaultFileIo::Pick;

namespace {

// Opens through platform::Io(), so the layer sees the open and records it when the file is below
// the watched folder. The file is always opened read-write, with O_CREAT by default and any extra
// flags added.
int OpenThrough(const std::string& path, int flags = O_CREAT) {
  return platform::Io().Open(path.c_str(), O_RDWR | O_CLOEXEC | flags, 0600);
}

// Positional write through the layer. The rows below expect it to return the byte count, or -1
// with errno set when an armed fault fires.
ssize_t WriteThrough(int fd, off_t at, const std::string& text) {
  return platform::Io().PWrite(fd, text.data(), text.size(), at);
}

// Every regular file below `folder`, by relative name.
Files ReadTree(const std::string& folder) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[entry.path().lexically_relative(folder).string()] = GetFile(entry.path().string());
  return files;
}

// The files of one state, rebuilt into a fresh folder below the root.
Files State(const TempRoot& root, const FaultFileIo& io, size_t cut, const FaultFileIo::Choice& choice) {
  // One counter shared by every call gives each rebuilt state its own folder, so no state can see
  // files left by an earlier one.
  static int s_next = 0;
  const std::string folder = root / ("state" + std::to_string(s_next++));
  // These are EXPECT rather than ASSERT because a fatal gtest assertion cannot be used in a
  // function that returns a value. After a failure, ReadTree still runs on whatever exists.
  EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_TRUE(io.Materialize(cut, choice, folder));
  return ReadTree(folder);
}

// A run of n zero bytes, which is the fill left when a truncate or an allocation extends a file.
std::string Z(size_t n) { return std::string(n, '\0'); }

// Syncs a folder through the layer, on a descriptor opened past it (as the engine holds one).
int SyncFolder(const std::string& folder) {
  // The layer never saw this descriptor opened, so at the Sync call it must tell from the
  // descriptor alone which folder it names.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int r = platform::Io().Sync(fd, false);
  ::close(fd);
  return r;
}

}  // namespace

TEST(FaultFileIo, RebuildsEachStateAPowerCutMayLeave) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "db").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root / "db/wal").c_str(), 0700), 0);
  PutFile(root / "db/wal/log", "previous");  // there before the layer saw it
  // The layer watches only below db. The log written before the layer existed is taken as already
  // durable, which is why "previous" appears wherever the log's pending work did not land.
  FaultFileIo io(root / "db");

  int db = OpenThrough(root / "db/data");
  ASSERT_GE(db, 0);
  ASSERT_EQ(WriteThrough(db, 0, "AAAAAAAA"), 8);
  ASSERT_EQ(platform::Io().Sync(db, true), 0);
  // A full sync of data adds exactly one sync point, placed at the current end of the history.
  ASSERT_EQ(io.SyncPoints(), std::vector<size_t>{io.HistorySize()});
  ASSERT_EQ(SyncFolder(root / "db"), 0);  // the new name too
  // synced marks the cut after both the contents of data and its name are durable.
  const size_t synced = io.HistorySize();

  // The O_TRUNC is recorded as a pending operation of its own on the log, separate from the write
  // that follows it.
  int log = OpenThrough(root / "db/wal/log", O_TRUNC);
  ASSERT_GE(log, 0);
  ASSERT_EQ(WriteThrough(log, 0, "new"), 3);
  // Three operations on data are now pending: BB over bytes 2 and 3, a shrink to 6 bytes, then an
  // allocation out to 10 bytes.
  ASSERT_EQ(WriteThrough(db, 2, "BB"), 2);
  ASSERT_EQ(platform::Io().Truncate(db, 6), 0);
  ASSERT_EQ(platform::Io().Allocate(db, 0, 10), 0);
  const size_t end = io.HistorySize();

  // Before the pending operations, only the synced bytes of the file seen so far.
  EXPECT_TRUE(io.PendingAt(synced).empty());
  // With nothing pending at this cut, only one state exists.
  ASSERT_EQ(io.StatesAt(synced).size(), 1u);
  EXPECT_EQ(State(root, io, synced, io.StatesAt(synced)[0].choice), (Files{{"data", "AAAAAAAA"}}));

  EXPECT_EQ(io.PendingAt(end).at("data").size(), 3u);
  EXPECT_EQ(io.PendingAt(end).at("wal/log").size(), 2u);  // the O_TRUNC, then the write
  struct Row {
    std::string description;
    std::string data;
    std::string log;
  };
  // Each file's pending list is tried while the other file keeps its synced form: first every
  // prefix, then each single operation alone (the # numbers count from zero), and last everything.
  // For data, BB gives AABBAAAA, the truncate then gives AABBAA, and the allocation adds four
  // zeros. The truncate alone gives AAAAAA, and the allocation alone on the 8-byte file adds two
  // zeros. For the log, the truncate alone gives empty, and the write alone over "previous" gives
  // "newvious".
  const std::vector<Row> rows = {
      {"nothing pending landed", "AAAAAAAA", "previous"},
      {"data: first 1 of 3 pending", "AABBAAAA", "previous"},
      {"data: first 2 of 3 pending", "AABBAA", "previous"},
      {"data: all of 3 pending", "AABBAA" + Z(4), "previous"},
      {"data: only #1 of 3 pending", "AAAAAA", "previous"},
      {"data: only #2 of 3 pending", "AAAAAAAA" + Z(2), "previous"},
      {"wal/log: first 1 of 2 pending", "AAAAAAAA", ""},
      {"wal/log: all of 2 pending", "AAAAAAAA", "new"},
      {"wal/log: only #1 of 2 pending", "AAAAAAAA", "newvious"},
      {"every file: all pending landed", "AABBAA" + Z(4), "new"},
  };
  const auto states = io.StatesAt(end);
  // The layer must offer exactly these states, in this order and with these descriptions.
  ASSERT_EQ(states.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].description);
    EXPECT_EQ(states[i].description, rows[i].description);
    EXPECT_EQ(State(root, io, end, states[i].choice), (Files{{"data", rows[i].data}, {"wal/log", rows[i].log}}));
  }
  // Every pending operation landed is what the live file system holds.
  EXPECT_EQ(State(root, io, end, {Pick::All(), {}}), ReadTree(root / "db"));
  platform::Io().Close(db);
  platform::Io().Close(log);
}

TEST(FaultFileIo, NamesWaitForTheFolderSyncAndAFailedSyncLeavesItsWritesPending) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "db").c_str(), 0700), 0);
  FaultFileIo io(root / "db");
  auto& fs = platform::Io();

  int a = OpenThrough(root / "db/a");
  ASSERT_EQ(WriteThrough(a, 0, "1"), 1);
  // The file sync makes a's byte durable, but not its new name, which waits for a sync of the
  // folder itself.
  ASSERT_EQ(fs.Sync(a, false), 0);
  const size_t unnamed = io.HistorySize();
  ASSERT_EQ(SyncFolder(root / "db"), 0);
  ASSERT_EQ(SyncFolder(root.Path()), 0);  // not the watched folder: not recorded
  const size_t named = io.HistorySize();
  // Only the sync of db is recorded, and it adds exactly one history entry.
  EXPECT_EQ(named, unnamed + 1);
  int b = OpenThrough(root / "db/b");
  ASSERT_EQ(WriteThrough(b, 0, "B"), 1);
  ASSERT_EQ(fs.Sync(b, false), 0);
  // No folder sync follows this rename, so states at the end may still show the old name a.
  ASSERT_EQ(fs.Rename((root / "db/a").c_str(), (root / "db/z").c_str()), 0);
  ASSERT_EQ(WriteThrough(b, 0, "C"), 1);
  // Arms a failure for the next sync only, so the sync after it passes.
  io.FailSync(1);
  EXPECT_EQ(fs.Sync(b, false), -1);
  ASSERT_EQ(fs.Sync(b, false), 0);  // says it is done, yet "C" may be lost
  const size_t end = io.HistorySize();

  // Before the folder's sync, the new name may be gone.
  auto states = io.StatesAt(unnamed);
  // At the unnamed cut there are three states. The middle one keeps names as at db's last folder
  // sync, before a was named, so no file appears.
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[1].description, "names as at the folder's last sync: nothing pending landed");
  EXPECT_EQ(State(root, io, unnamed, states[1].choice), Files{});
  // Once the folder is synced there is nothing left to choose, so there is a single state.
  EXPECT_EQ(io.StatesAt(named).size(), 1u);

  // The write of C is the only operation still pending on b: the sync that passed after the
  // failure did not make it durable.
  EXPECT_EQ(io.PendingAt(end).at("b").size(), 1u);
  states = io.StatesAt(end);
  ASSERT_EQ(states.size(), 4u);
  // The first two states keep the current names, with C either lost or landed, and a under its new
  // name z. The last two keep names as at the folder sync, when only a existed, so b and the
  // rename vanish whatever landed.
  EXPECT_EQ(State(root, io, end, states[0].choice), (Files{{"b", "B"}, {"z", "1"}}));
  EXPECT_EQ(State(root, io, end, states[1].choice), (Files{{"b", "C"}, {"z", "1"}}));
  EXPECT_EQ(State(root, io, end, states[2].choice), (Files{{"a", "1"}}));
  EXPECT_EQ(states[3].description, "names as at the folder's last sync: all pending landed");
  EXPECT_EQ(State(root, io, end, states[3].choice), (Files{{"a", "1"}}));
  for (int fd : {a, b}) fs.Close(fd);
}

TEST(FaultFileIo, FailsTheArmedWriteOrSyncWithoutReachingTheFile) {
  struct Row {
    const char* name;
    std::function<void(FaultFileIo&)> arm;
    bool syncs;                // the calls are syncs, else one-byte writes at offsets 0, 1, 2
    std::vector<int> results;  // per call: 0 when it passes, else its errno
    bool fullDisk;             // growing and allocating fail too
  };
  // With FromThenOn every later write fails too, while a plain FailWrite fires once. The number
  // says which call of that kind fails, counting from one.
  const std::vector<Row> rows = {
      {"ENOSPC from the 2nd write on",
       [](FaultFileIo& io) { io.FailWrite(2, ENOSPC, FaultFileIo::Repeat::FromThenOn); },
       false,
       {0, ENOSPC, ENOSPC},
       true},
      {"EDQUOT from the 2nd write on",
       [](FaultFileIo& io) { io.FailWrite(2, EDQUOT, FaultFileIo::Repeat::FromThenOn); },
       false,
       {0, EDQUOT, EDQUOT},
       true},
      {"EIO on the 2nd write, once", [](FaultFileIo& io) { io.FailWrite(2, EIO); }, false, {0, EIO, 0}, false},
      {"EIO on the 2nd sync, once", [](FaultFileIo& io) { io.FailSync(2); }, true, {0, EIO, 0}, false},
  };
  TempRoot root;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Row& row = rows[r];
    SCOPED_TRACE(row.name);
    const std::string folder = root / ("row" + std::to_string(r));
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    FaultFileIo io(folder);
    int fd = OpenThrough(folder + "/f");
    ASSERT_GE(fd, 0);
    if (row.syncs) {
      // Sync rows need a byte in the file to sync, and that byte stays the expected content.
      ASSERT_EQ(WriteThrough(fd, 0, "s"), 1);
    }
    const size_t writesBefore = io.WritesSeen();
    row.arm(io);
    // Arming alone must not count as firing.
    EXPECT_FALSE(io.Fired());

    std::string expected = row.syncs ? "s" : "";
    size_t passed = 0;
    for (size_t i = 0; i < row.results.size(); ++i) {
      errno = 0;
      // Sync calls alternate the second argument, true on even calls, so both forms meet the armed
      // failure.
      long result =
          row.syncs ? platform::Io().Sync(fd, i % 2 == 0) : WriteThrough(fd, off_t(i), std::string(1, 'a' + i));
      if (row.results[i] == 0) {
        EXPECT_EQ(result, row.syncs ? 0 : 1) << "call " << i;
        ++passed;
        if (!row.syncs) {
          // A passing write after a failed one leaves a zero byte in the gap. For example, with
          // EIO once: "a" lands at 0, the write at 1 fails, and "c" at 2 gives a, NUL, c.
          expected.resize(i, '\0');
          expected += char('a' + i);
        }
      } else {
        EXPECT_EQ(result, -1) << "call " << i;
        EXPECT_EQ(errno, row.results[i]) << "call " << i;
      }
    }
    EXPECT_TRUE(io.Fired());
    EXPECT_EQ(GetFile(folder + "/f"), expected);
    // Failed writes still count as seen, but only the ones that pass reach the history, as the
    // count below checks.
    EXPECT_EQ(io.WritesSeen() - writesBefore, row.syncs ? 0 : row.results.size());
    EXPECT_EQ(io.SyncsSeen(), row.syncs ? row.results.size() : 0);
    size_t recorded = 0;
    for (const auto& e : io.History())
      recorded += e.kind == (row.syncs ? FaultFileIo::Kind::Sync : FaultFileIo::Kind::Write);
    EXPECT_EQ(recorded, passed);

    errno = 0;
    // While a full-disk row is still armed, growing the file by truncate fails with the same
    // errno. Allocate instead returns that error as its value. In the EIO rows the single fault is
    // already spent, so both calls pass.
    EXPECT_EQ(platform::Io().Truncate(fd, 100), row.fullDisk ? -1 : 0);
    if (row.fullDisk) {
      EXPECT_EQ(errno, row.results.back());
    }
    EXPECT_EQ(platform::Io().Allocate(fd, 0, 200), row.fullDisk ? row.results.back() : 0);
    // Once disarmed, writes, syncs and allocation pass again, and allocating to 300 bytes grows
    // the file to exactly that size.
    io.Disarm();
    EXPECT_EQ(WriteThrough(fd, 0, "z"), 1);
    EXPECT_EQ(platform::Io().Sync(fd, false), 0);
    EXPECT_EQ(platform::Io().Allocate(fd, 0, 300), 0);
    EXPECT_EQ(GetFile(folder + "/f").size(), 300u);
    platform::Io().Close(fd);
  }
}

TEST(FaultFileIo, LeavesFilesOutsideItsFolderAloneAndUnrecorded) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "db").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root / "dbx").c_str(), 0700), 0);
  FaultFileIo io(root / "db");
  io.FailWrite(1, EIO, FaultFileIo::Repeat::FromThenOn);
  io.FailSync(1);

  // A watched file's descriptor closed behind the layer's back, then reused outside.
  int reused = OpenThrough(root / "db/watched");
  ASSERT_GE(reused, 0);
  ::close(reused);
  const size_t seen = io.HistorySize();

  // Three paths outside db: one beside it, one that names db in its text but leaves again through
  // .., and one in dbx, whose name starts with db.
  for (const std::string& path : {root / "outside", root / "db/../outside2", root / "dbx/file"}) {
    SCOPED_TRACE(path);
    int fd = OpenThrough(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(WriteThrough(fd, 0, "outside"), 7);
    EXPECT_EQ(platform::Io().Truncate(fd, 5), 0);
    EXPECT_EQ(platform::Io().Sync(fd, false), 0);
    EXPECT_EQ(platform::Io().Close(fd), 0);
    EXPECT_EQ(GetFile(path), "outsi");
  }
  // Renaming and removing between outside folders is ignored as well, and no armed fault fires.
  ASSERT_EQ(platform::Io().Rename((root / "outside").c_str(), (root / "dbx/moved").c_str()), 0);
  ASSERT_EQ(platform::Io().Unlink((root / "dbx/moved").c_str()), 0);
  EXPECT_FALSE(io.Fired());
  EXPECT_EQ(io.WritesSeen(), 0u);
  EXPECT_EQ(io.SyncsSeen(), 0u);
  // The history ends where it stood after the watched open, so no outside operation was recorded.
  EXPECT_EQ(io.HistorySize(), seen);
}

TEST(FaultFileIo, FollowsRenamesAndRemovals) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "db").c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((root / "db/sub").c_str(), 0700), 0);
  FaultFileIo io(root / "db");
  auto& fs = platform::Io();

  int f = OpenThrough(root / "db/f");
  ASSERT_EQ(WriteThrough(f, 0, "F"), 1);
  int a = OpenThrough(root / "db/a");
  ASSERT_EQ(WriteThrough(a, 0, "1"), 1);
  ASSERT_EQ(fs.Sync(a, false), 0);
  int b = OpenThrough(root / "db/b");
  ASSERT_EQ(WriteThrough(b, 0, "2"), 1);
  ASSERT_EQ(fs.Sync(b, false), 0);
  // b's contents are synced and its descriptor closed, which frees the number for reuse below.
  ASSERT_EQ(fs.Close(b), 0);

  // a moves into sub, b is removed, f leaves the watched folder, and incoming arrives from outside
  // as d.
  ASSERT_EQ(fs.Rename((root / "db/a").c_str(), (root / "db/sub/c").c_str()), 0);
  ASSERT_EQ(fs.Unlink((root / "db/b").c_str()), 0);
  ASSERT_EQ(fs.Rename((root / "db/f").c_str(), (root / "f-out").c_str()), 0);
  PutFile(root / "incoming", "in");
  // d arrives already whole, so it shows its full contents in every state and has nothing pending.
  ASSERT_EQ(fs.Rename((root / "incoming").c_str(), (root / "db/d").c_str()), 0);
  ASSERT_EQ(WriteThrough(a, 0, "X"), 1);  // through the old name's descriptor
  int e = OpenThrough(root / "db/e");     // may take b's descriptor number
  ASSERT_EQ(WriteThrough(e, 0, "E"), 1);
  ASSERT_EQ(WriteThrough(f, 1, "G"), 1);  // moved out: in no state
  const size_t end = io.HistorySize();

  const auto pending = io.PendingAt(end);
  // Only sub/c, with the X written after its last sync, and e have pending work. f's write after
  // it left counts for no file.
  EXPECT_EQ(pending.size(), 2u);
  EXPECT_EQ(pending.count("sub/c"), 1u);
  EXPECT_EQ(pending.count("e"), 1u);
  // An empty choice lands nothing pending: e exists but is empty, and sub/c keeps its synced 1.
  // Picking All matches the live tree, and a per-file pick can land e's write alone.
  EXPECT_EQ(State(root, io, end, {}), (Files{{"d", "in"}, {"e", ""}, {"sub/c", "1"}}));
  EXPECT_EQ(State(root, io, end, {Pick::All(), {}}), (Files{{"d", "in"}, {"e", "E"}, {"sub/c", "X"}}));
  EXPECT_EQ(State(root, io, end, {Pick::None(), {{"e", Pick::All()}}}),
            (Files{{"d", "in"}, {"e", "E"}, {"sub/c", "1"}}));
  EXPECT_EQ(ReadTree(root / "db"), (Files{{"d", "in"}, {"e", "E"}, {"sub/c", "X"}}));
  // f-out holds both F and G, since the write made after the move still reached the real file.
  EXPECT_EQ(GetFile(root / "f-out"), "FG");
  for (int fd : {a, e, f}) fs.Close(fd);
}

TEST(FaultFileIo, RecordsWritesFromSeveralThreadsInOneOrder) {
  TempRoot root;
  ASSERT_EQ(::mkdir((root / "db").c_str(), 0700), 0);
  FaultFileIo io(root / "db");
  // Four threads each write 200 blocks of 16 bytes to their own file, with a full sync after every
  // 50th write. That makes 800 writes and 16 sync points in all.
  constexpr int kThreads = 4, kWrites = 200, kSyncEvery = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&root, t] {
      int fd = OpenThrough(root / ("db/t" + std::to_string(t)));
      for (int i = 0; i < kWrites; ++i) {
        WriteThrough(fd, off_t(i) * 16, std::string(16, char('a' + (t + i) % 26)));
        if ((i + 1) % kSyncEvery == 0) platform::Io().Sync(fd, true);
      }
      platform::Io().Close(fd);
    });
  for (auto& t : threads) t.join();

  EXPECT_EQ(io.WritesSeen(), size_t(kThreads * kWrites));
  EXPECT_EQ(io.SyncPoints().size(), size_t(kThreads * kWrites / kSyncEvery));
  // Each thread's 200th write is followed by a sync, so nothing is pending and the rebuilt state
  // must match the disk.
  EXPECT_TRUE(io.PendingAt(io.HistorySize()).empty());
  EXPECT_EQ(State(root, io, io.HistorySize(), {}), ReadTree(root / "db"));
}
