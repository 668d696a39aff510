/*
 * Tests ReceivedFile, which writes a file that only gets its final name when it is committed.
 * Create takes a plain entry name in a folder, with an optional visible temporary name, and never
 * replaces anything already there. CreateOwn takes a full path, and its CommitReplacing swaps the
 * old file out whole. The calls go in order: Create or CreateOwn, then writing through Descriptor
 * or Write, with SyncWhileWriting optional, then Commit, CommitAs or CommitReplacing. A file
 * dropped before it commits leaves nothing behind. SyncFaultIo makes chosen sync steps fail, to
 * show that a failed sync never counts as a success.
 */
#include "platform/fs/received_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/last_error.h"
#include "tests/support/file_contents.h"
#include "tests/support/sync_fault_io.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

// The umask can only be read by setting it, so it is set to zero and put back at once. Mode checks
// then allow for the mask: 0640 under a mask of 077 gives 0600.
mode_t CurrentUmask() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(ReceivedFile, CreatesWithoutReplacingOrFollowingLinks) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::ReceivedFile file;
    // An empty temporary name means the file has no visible name until it commits.
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "new.txt", "", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "data", 4), 4);
    EXPECT_FALSE(testing_support::Exists(folder + "/new.txt"));  // not yet named
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/new.txt"), "data");

  platform::ReceivedFile file;
  // A name that is already taken is refused when the file is created, not only at commit.
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "new.txt", "", &file), platform::ERROR_FILE_EXISTS);
  // Each of these is empty, a dot entry or holds a slash, so none names an entry directly inside
  // the folder.
  for (const char* bad : {"", ".", "..", "../escape.txt", "sub/x.txt"}) {
    EXPECT_EQ(platform::ReceivedFile::Create(folder, bad, "", &file), platform::ERROR_INVALID_PARAMETER) << bad;
  }
  // A folder that is a link is refused; a dangling link in the folder counts as taken.
  ASSERT_EQ(symlink(folder.c_str(), (root / "linked").c_str()), 0);
  // The folder path is itself a link to a real folder, and it is still refused as not found.
  EXPECT_EQ(platform::ReceivedFile::Create(root / "linked", "x.txt", "", &file), platform::ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(symlink((root / "target.txt").c_str(), (folder + "/dangling.txt").c_str()), 0);
  // A dangling link makes the name count as taken, and the next check shows that nothing was
  // created at the link's target.
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "dangling.txt", "", &file), platform::ERROR_FILE_EXISTS);
  EXPECT_FALSE(testing_support::Exists(root / "target.txt"));

  // Another file taking the name meanwhile is not replaced; an uncommitted file is removed.
  {
    platform::ReceivedFile late;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "race.txt", "", &late), platform::ERROR_SUCCESS);
    testing_support::PutFile(folder + "/race.txt", "first");
    // The name was free at Create but taken before Commit; the other writer's file is kept, as the
    // next check confirms.
    EXPECT_EQ(late.Commit(), platform::ERROR_FILE_EXISTS);
  }
  EXPECT_EQ(testing_support::GetFile(folder + "/race.txt"), "first");
  // Three entries means the uncommitted race.txt left no temporary file when it went out of scope.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++entries;
  EXPECT_EQ(entries, 3u);  // new.txt, dangling.txt, race.txt
}

TEST(ReceivedFile, NamedTemporaryFileAndCommitUnderAnotherName) {
  testing_support::TempRoot root;
  const std::string folder = root / "user";
  fs::create_directories(folder);
  {
    platform::ReceivedFile file;
    // With a temporary name, the file is visible under that name while it is being written.
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "a.txt", "a.txt.part", &file), platform::ERROR_SUCCESS);
    EXPECT_TRUE(testing_support::Exists(folder + "/a.txt.part"));
    testing_support::PutFile(folder + "/a.txt", "taken meanwhile");
    // After a failed Commit the file can still be committed: CommitAs tries another name, under
    // the same one-entry rule as Create.
    EXPECT_EQ(file.Commit(), platform::ERROR_FILE_EXISTS);
    EXPECT_EQ(file.CommitAs("../b.txt"), platform::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(file.CommitAs("b.txt"), platform::ERROR_SUCCESS);
  }
  // The temporary name is gone once the file is committed under another name.
  EXPECT_FALSE(testing_support::Exists(folder + "/a.txt.part"));
  EXPECT_TRUE(testing_support::Exists(folder + "/b.txt"));
  EXPECT_EQ(testing_support::GetFile(folder + "/a.txt"), "taken meanwhile");

  // A planted link at the temporary name is neither followed nor replaced: another name is used.
  ASSERT_EQ(symlink((root / "elsewhere.txt").c_str(), (folder + "/c.txt.part").c_str()), 0);
  {
    platform::ReceivedFile file;
    // Create still succeeds although a link sits at the requested temporary name.
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "c.txt", "c.txt.part", &file), platform::ERROR_SUCCESS);
    ASSERT_EQ(write(file.Descriptor(), "c", 1), 1);
    EXPECT_EQ(file.Commit(), platform::ERROR_SUCCESS);
  }
  EXPECT_FALSE(testing_support::Exists(root / "elsewhere.txt"));
  EXPECT_EQ(testing_support::GetFile(folder + "/c.txt"), "c");
  platform::ReceivedFile file;
  // The temporary name must also be a plain entry name.
  EXPECT_EQ(platform::ReceivedFile::Create(folder, "d.txt", "sub/d.part", &file), platform::ERROR_INVALID_PARAMETER);
}

TEST(ReceivedFile, AnOwnFileReplacesItsPreviousVersionWhole) {
  testing_support::TempRoot root;
  const std::string folder = root / "own";
  fs::create_directories(folder);
  const std::string path = folder + "/state.txt";
  testing_support::PutFile(path, "old");
  struct stat before;
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  {
    platform::ReceivedFile file;
    // Mode 0600 is asked for; the file ends up with 0600 less the umask.
    ASSERT_EQ(platform::ReceivedFile::CreateOwn(path, 0600, &file), platform::ERROR_SUCCESS);
    ASSERT_TRUE(file.Write("new", 3));
    EXPECT_EQ(testing_support::GetFile(path), "old");  // untouched until committed
    EXPECT_EQ(file.CommitReplacing(), platform::ERROR_SUCCESS);
    // A file commits once only; a second CommitReplacing after success reports an invalid handle.
    EXPECT_EQ(file.CommitReplacing(), platform::ERROR_INVALID_HANDLE);
  }
  EXPECT_EQ(testing_support::GetFile(path), "new");
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new inode shows the entry was replaced by a new file, not rewritten in place.
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 0777, 0600u & ~CurrentUmask());

  // A link at the name is replaced, its target left alone.
  const std::string target = root / "target.txt";
  testing_support::PutFile(target, "precious");
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  {
    platform::ReceivedFile file;
    ASSERT_EQ(platform::ReceivedFile::CreateOwn(path, 0600, &file), platform::ERROR_SUCCESS);
    ASSERT_TRUE(file.Write("again", 5));
    EXPECT_EQ(file.CommitReplacing(), platform::ERROR_SUCCESS);
  }
  EXPECT_EQ(testing_support::GetFile(target), "precious");
  struct stat st;
  // lstat looks at the entry itself, which must now be a regular file and not the old link.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(testing_support::GetFile(path), "again");

  // A file given up leaves nothing; the folder holds the named file alone.
  {
    platform::ReceivedFile file;
    ASSERT_EQ(platform::ReceivedFile::CreateOwn(path, 0600, &file), platform::ERROR_SUCCESS);
    ASSERT_TRUE(file.Write("lost", 4));
  }
  EXPECT_EQ(testing_support::GetFile(path), "again");
  // Only state.txt remains, so the dropped file left no temporary behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"state.txt"});

  platform::ReceivedFile file;
  // Empty, ending in a slash, or ending in a dot entry: none of these has a final name to replace.
  for (const std::string& bad : {std::string(), folder + "/", folder + "/..", folder + "/."}) {
    EXPECT_EQ(platform::ReceivedFile::CreateOwn(bad, 0600, &file), platform::ERROR_INVALID_PARAMETER) << bad;
  }
  EXPECT_EQ(platform::ReceivedFile::CreateOwn(root / "missing/state.txt", 0600, &file), platform::ERROR_PATH_NOT_FOUND);
  // A folder part that is a regular file is reported as not found, the same as a missing folder.
  EXPECT_EQ(platform::ReceivedFile::CreateOwn(target + "/state.txt", 0600, &file), platform::ERROR_PATH_NOT_FOUND);
}

// A file that asks for it is synced as it grows, one that does not or stays short is
// synced at its commit alone; a failed start of the disk's write fails the write, and a
// failed sync, in the background or at the commit, fails the commit for good (a later
// sync of the file may not report it again) and leaves the old file.
TEST(ReceivedFile, ASyncThatFailedIsNeverTakenForDurable) {
  using Fail = testing_support::SyncFaultIo::Fail;
  // One byte more than two steps, so a file that asks for syncing crosses a step while it grows;
  // the short case stays one byte under a single step.
  constexpr size_t kLong = 2 * platform::BackgroundDataSync::kStep + 1;
  // EIO is expected as its translated code, while ENOSPC must come back as ERROR_DISK_FULL in
  // particular.
  const DWORD kIoError = platform::ErrorFromErrno(EIO);
  // fail and error choose which step SyncFaultIo breaks and with what errno. written says whether
  // every Write succeeds. committed is the expected commit result, or the last error after a
  // failed write. dataSynced says whether any data sync was reached.
  const struct {
    const char* name;
    bool syncWhileWriting;
    size_t size;
    Fail fail;
    int error;
    bool written;
    DWORD committed;
    bool dataSynced;
  } cases[] = {
      {"long, synced as it grows", true, kLong, Fail::Nothing, 0, true, platform::ERROR_SUCCESS, true},
      {"long, synced at the commit", false, kLong, Fail::Nothing, 0, true, platform::ERROR_SUCCESS, false},
      {"short", true, platform::BackgroundDataSync::kStep - 1, Fail::Nothing, 0, true, platform::ERROR_SUCCESS, false},
      {"a failed write-out start", true, kLong, Fail::WriteOutStart, EIO, false, kIoError, false},
      {"a failed sync while writing", true, kLong, Fail::DataSync, EIO, true, kIoError, true},
      {"a full disk at a sync while writing", true, kLong, Fail::DataSync, ENOSPC, true, platform::ERROR_DISK_FULL,
       true},
      {"a failed sync at the commit", false, kLong, Fail::FullSync, EIO, true, kIoError, false},
  };
  testing_support::TempRoot root;
  const std::string path = root / "state.bin";
  // Writes go out in pieces of at most 262144 bytes (1 << 18).
  const std::string piece(size_t(1) << 18, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the three-byte "old", so a size of 3 afterwards shows the old file was
    // kept.
    testing_support::PutFile(path, "old");
    testing_support::SyncFaultIo io(c.fail, c.error);
    {
      platform::ReceivedFile file;
      ASSERT_EQ(platform::ReceivedFile::CreateOwn(path, 0600, &file), platform::ERROR_SUCCESS);
      if (c.syncWhileWriting) file.SyncWhileWriting();
      bool written = true;
      for (size_t left = c.size; left > 0 && written;) {
        const size_t take = std::min(left, piece.size());
        written = file.Write(piece.data(), take);
        left -= take;
      }
      EXPECT_EQ(written, c.written);
      if (!written) {
        EXPECT_EQ(platform::GetLastError(), c.committed);
      }
      // After a failed write no commit is made here, but the repeated CommitReplacing below must
      // still return the write's error.
      const DWORD committed = written ? file.CommitReplacing() : c.committed;
      EXPECT_EQ(committed, c.committed);
      if (committed != platform::ERROR_SUCCESS) {
        EXPECT_EQ(file.CommitReplacing(), c.committed);  // and again
      }
    }
    // In the failed write-out start case the writes stop before any data sync is reached.
    EXPECT_EQ(io.DataSyncs() > 0, c.dataSynced);
    EXPECT_EQ(fs::file_size(path), c.committed == platform::ERROR_SUCCESS ? c.size : 3u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(root.Path())) ++entries;
    // Success or failure, only the named file is left in the folder.
    EXPECT_EQ(entries, 1u);
  }
}

TEST(ReceivedFile, AnOwnFileStaysItsWritersWhereAReceivedOneGoesToTheFolderOwner) {
  // Giving the folder to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  testing_support::TempRoot root;
  const std::string folder = root / "someone";
  fs::create_directories(folder);
  ASSERT_EQ(chown(folder.c_str(), 4321, 4321), 0);
  {
    platform::ReceivedFile own;
    ASSERT_EQ(platform::ReceivedFile::CreateOwn(folder + "/own.txt", 0640, &own), platform::ERROR_SUCCESS);
    EXPECT_EQ(own.CommitReplacing(), platform::ERROR_SUCCESS);
    platform::ReceivedFile received;
    ASSERT_EQ(platform::ReceivedFile::Create(folder, "received.txt", "", &received), platform::ERROR_SUCCESS);
    EXPECT_EQ(received.Commit(), platform::ERROR_SUCCESS);
  }
  struct stat own, received;
  ASSERT_EQ(stat((folder + "/own.txt").c_str(), &own), 0);
  ASSERT_EQ(stat((folder + "/received.txt").c_str(), &received), 0);
  // The own file stays with its writer (root, uid 0), while the received file goes to the folder's
  // owner, uid 4321.
  EXPECT_EQ(own.st_uid, 0u);
  EXPECT_EQ(own.st_mode & 0777, 0640u & ~CurrentUmask());
  EXPECT_EQ(received.st_uid, 4321u);
}

}  // namespace
