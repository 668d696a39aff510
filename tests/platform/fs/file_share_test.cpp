// Share modes between openers, in one process and across processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/base/last_error.h"
#include "platform/fs/file.h"
#include "platform/fs/share_mode.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using namespace platform;
using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

constexpr DWORD RW = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The combinations the matrices try: three accesses and four shares give 12 per opener and 144
// ordered pairs.
constexpr DWORD kAccesses[] = {GENERIC_READ, GENERIC_WRITE, RW};
constexpr DWORD kShares[] = {0, FILE_SHARE_READ, FILE_SHARE_WRITE, SHARE_ALL};

// The original platform's rule: each opener's access must be shared by the other.
bool Compatible(DWORD access1, DWORD share1, DWORD access2, DWORD share2) {
  // Take RW shared R against R shared RW. The first opener's W needs the second to share W, which
  // it does, and the second's R needs the first to share R, which it does, so both open. Against R
  // shared R, the W goes unshared and the pair conflicts.
  auto allows = [](DWORD access, DWORD share) {
    return (!(access & GENERIC_READ) || (share & FILE_SHARE_READ)) &&
           (!(access & GENERIC_WRITE) || (share & FILE_SHARE_WRITE));
  };
  return allows(access2, share1) && allows(access1, share2);
}

// Builds text such as RW/share:R for failure messages.
std::string Describe(DWORD access, DWORD share) {
  std::string s = (access & GENERIC_READ) ? "R" : "";
  if (access & GENERIC_WRITE) s += "W";
  s += "/share:";
  if (share & FILE_SHARE_READ) s += "R";
  if (share & FILE_SHARE_WRITE) s += "W";
  return s;
}

// Keeps a file open in a separate helper process, driven line by line, so the share rules can be
// checked across processes.
class Holder {
 public:
  // Waits for the ready line so no command is sent before the helper reads its input.
  Holder() : m_child(ChildProcess::Start("file_share_helper")) { EXPECT_TRUE(m_child.WaitForLine("ready")); }
  // "ok" or "fail N".
  std::string Open(const std::string& path, DWORD access, DWORD share, DWORD disposition) {
    m_child.WriteLine("open " + std::to_string(access) + " " + std::to_string(share) + " " +
                      std::to_string(disposition) + " " + path);
    // A missing reply becomes "no answer", which matches neither "ok" nor any failure line.
    return m_child.ReadLine().value_or("no answer");
  }
  void Close() {
    m_child.WriteLine("close");
    EXPECT_EQ(m_child.ReadLine().value_or(""), "closed");
  }
  // SIGKILL gives the helper no chance to close its file, so any later admission shows the release
  // comes from the process ending. The status confirms the helper died by a signal.
  void Kill() {
    m_child.Kill(SIGKILL);
    int status = m_child.Wait();
    EXPECT_TRUE(WIFSIGNALED(status));
  }

 private:
  ChildProcess m_child;
};

// The exact line the helper prints for a sharing violation.
const std::string kViolation = "fail " + std::to_string(ERROR_SHARING_VIOLATION);

}  // namespace

TEST(FileShare, MatrixInOneProcess) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  for (DWORD a1 : kAccesses)
    for (DWORD s1 : kShares)
      for (DWORD a2 : kAccesses)
        for (DWORD s2 : kShares) {
          // Both File objects are declared inside the loop, so every pair starts from new objects.
          File first, second;
          ASSERT_TRUE(first.Open(path, a1, s1, OPEN_EXISTING));
          bool want = Compatible(a1, s1, a2, s2);
          bool got = second.Open(path, a2, s2, OPEN_EXISTING);
          EXPECT_EQ(got, want) << Describe(a1, s1) << " then " << Describe(a2, s2);
          if (!got) {
            // A refusal must report a sharing violation rather than some other error.
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
          }
        }
}

TEST(FileShare, MatrixAcrossProcesses) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  Holder holder;
  for (DWORD a1 : kAccesses)
    for (DWORD s1 : kShares) {
      // The helper opens first in every round and closes before the next, so this process always
      // opens second.
      ASSERT_EQ(holder.Open(path, a1, s1, OPEN_EXISTING), "ok");
      for (DWORD a2 : kAccesses)
        for (DWORD s2 : kShares) {
          File second;
          bool want = Compatible(a1, s1, a2, s2);
          bool got = second.Open(path, a2, s2, OPEN_EXISTING);
          EXPECT_EQ(got, want) << "other process " << Describe(a1, s1) << ", this one " << Describe(a2, s2);
          if (!got) {
            EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
          }
        }
      holder.Close();
    }
}

TEST(FileShare, TheOtherProcessIsRefusedToo) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  File mine;
  // This writer shares read only, so another opener is admitted only if it reads and in turn
  // shares write.
  ASSERT_TRUE(mine.Open(path, RW, FILE_SHARE_READ, OPEN_EXISTING));
  Holder other;
  EXPECT_EQ(other.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING), "ok");
  other.Close();
  EXPECT_EQ(other.Open(path, GENERIC_WRITE, SHARE_ALL, OPEN_EXISTING), kViolation);
  // Read access that does not share writing conflicts with this writer.
  EXPECT_EQ(other.Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING), kViolation);
  mine.Close();
  // With this process's handle closed, even an exclusive writer in the other process gets in.
  EXPECT_EQ(other.Open(path, GENERIC_WRITE, 0, OPEN_EXISTING), "ok");
}

// File::Open ends the truncation before it returns, so the window is held open here with
// the share-mode calls themselves.
TEST(FileShare, AnOpenerEmptyingTheFileRefusesOthersUntilItIsDone) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  // emptying asks to truncate, which must refuse every other opener until EndShareModeTruncation,
  // even though it shares everything.
  const ShareModeRequest emptying{.read = true, .write = true, .shareRead = true, .shareWrite = true, .truncate = true};
  const ShareModeRequest sharing{.read = true, .write = false, .shareRead = true, .shareWrite = true};
  const int truncating = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(truncating, 0);
  ASSERT_EQ(AcquireShareMode(truncating, emptying), ERROR_SUCCESS);

  int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A reader that shares everything is still refused while the truncation is open.
  EXPECT_EQ(AcquireShareMode(other, sharing), ERROR_SHARING_VIOLATION);
  ::close(other);

  // After the truncation ends, only the plain share modes apply, and these two are compatible.
  EndShareModeTruncation(truncating);
  other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_EQ(AcquireShareMode(other, sharing), ERROR_SUCCESS);
  ::close(other);
  ::close(truncating);
}

TEST(FileShare, CreateAnewIsRefusedWhileAnotherProcessHoldsTheFile) {
  TempRoot root;
  std::string path = root / "db";
  PutFile(path, "precious");
  Holder holder;
  // Even a holder that shares everything keeps its file from being emptied.
  ASSERT_EQ(holder.Open(path, RW, SHARE_ALL, OPEN_EXISTING), "ok");
  File f;
  // CREATE_ALWAYS and TRUNCATE_EXISTING would both empty the file, so both are refused and the
  // contents stay.
  EXPECT_FALSE(f.Open(path, RW, SHARE_ALL, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(f.Open(path, RW, SHARE_ALL, TRUNCATE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(GetFile(path), "precious");
  // Opening without emptying is still governed by the share modes alone.
  ASSERT_TRUE(f.Open(path, RW, SHARE_ALL, OPEN_ALWAYS));
  f.Close();

  holder.Close();
  // With no other holder, CREATE_ALWAYS on an existing file succeeds, empties it, and reports
  // ERROR_ALREADY_EXISTS as the last error.
  ASSERT_TRUE(f.Open(path, RW, FILE_SHARE_WRITE, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetFile(path), "");
}

TEST(FileShare, CreateAnewIsAllowedOnceTheHolderIsKilled) {
  TempRoot root;
  std::string path = root / "db";
  PutFile(path, "precious");
  Holder holder;
  ASSERT_EQ(holder.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING), "ok");
  File f;
  EXPECT_FALSE(f.Open(path, RW, SHARE_ALL, CREATE_ALWAYS));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Killing the holder frees the file, so recreating it now succeeds and empties it.
  holder.Kill();
  ASSERT_TRUE(f.Open(path, RW, SHARE_ALL, CREATE_ALWAYS));
  EXPECT_EQ(GetFile(path), "");
}

TEST(FileShare, CreateAnewInTheOtherProcessIsRefusedWhileThisOneHoldsTheFile) {
  TempRoot root;
  std::string path = root / "db";
  PutFile(path, "precious");
  File mine;
  ASSERT_TRUE(mine.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  Holder other;
  EXPECT_EQ(other.Open(path, RW, SHARE_ALL, CREATE_ALWAYS), kViolation);
  EXPECT_EQ(GetFile(path), "precious");
  mine.Close();
  EXPECT_EQ(other.Open(path, RW, SHARE_ALL, CREATE_ALWAYS), "ok");
  EXPECT_EQ(GetFile(path), "");
}

TEST(FileShare, AnExclusiveHolderThatIsKilledReleasesTheFile) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  Holder holder;
  ASSERT_EQ(holder.Open(path, RW, 0, OPEN_EXISTING), "ok");
  File f;
  EXPECT_FALSE(f.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  holder.Kill();
  // After the kill, even an exclusive open is admitted.
  EXPECT_TRUE(f.Open(path, RW, 0, OPEN_EXISTING));
}

// A spawned child must not inherit a handle, which would keep its share locks alive.
TEST(FileShare, ChildrenDoNotInheritHandles) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  File mine;
  ASSERT_TRUE(mine.Open(path, RW, 0, OPEN_EXISTING));
  Holder child;  // started while the exclusive handle is open
  EXPECT_EQ(child.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING), kViolation);
  mine.Close();
  // Closing here frees the file for the child only if the child holds no copy of the handle.
  EXPECT_EQ(child.Open(path, RW, 0, OPEN_EXISTING), "ok");
}

TEST(FileShare, ReopeningTheSameObjectDropsItsOldLocks) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  File f;
  ASSERT_TRUE(f.Open(path, RW, 0, OPEN_EXISTING));
  // The second open on f succeeds although the first was exclusive. After Close nothing from
  // either open remains, as g then gets in.
  ASSERT_TRUE(f.Open(path, RW, 0, OPEN_EXISTING));
  File g;
  EXPECT_FALSE(g.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
  f.Close();
  EXPECT_TRUE(g.Open(path, GENERIC_READ, SHARE_ALL, OPEN_EXISTING));
}

// Two conflicting openers racing: either may be refused, but never both admitted.
TEST(FileShare, RacingExclusiveOpenersAreNeverBothAdmitted) {
  TempRoot root;
  std::string path = root / "f";
  PutFile(path, "data");
  int bothAdmitted = 0, someAdmitted = 0;
  for (int round = 0; round < 300; ++round) {
    File a, b;
    std::atomic<int> ready{0};
    bool okA = false, okB = false;
    // Each thread spins until both have arrived, so the two opens start as close together as
    // possible.
    auto race = [&](File& f, bool& ok) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      // Both threads want write and share only read, so they conflict and at most one may be
      // admitted.
      ok = f.Open(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    };
    std::thread ta(race, std::ref(a), std::ref(okA));
    std::thread tb(race, std::ref(b), std::ref(okB));
    ta.join();
    tb.join();
    bothAdmitted += okA && okB;
    someAdmitted += okA || okB;
  }
  EXPECT_EQ(bothAdmitted, 0);
  // At least one admission over 300 rounds shows the opens do not simply refuse both every time.
  EXPECT_GT(someAdmitted, 0);
}
