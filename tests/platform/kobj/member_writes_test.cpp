// What a member of the product group can do to the files of the named objects it shares
// with root's service: write anything into them, cut them, hold their bytes. Each costs
// at most a wrong answer or a bounded wait; no process dies of it, no process follows
// anything it finds in them, and nobody removes, splits or refuses a held object for
// what its bytes say.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "platform/base/convert.h"
#include "platform/base/last_error.h"
#include "platform/sync/root_wait.h"
#include "platform/fs/roots.h"
#include "platform/fs/unique_fd.h"
#include "platform/kobj/change_word.h"
#include "platform/kobj/named_event.h"
#include "platform/kobj/named_mutex.h"
#include "platform/kobj/object_directory.h"
#include "platform/kobj/object_plants.h"
#include "tests/support/child_process.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

using platform::NamedEvent;
using platform::NamedMutex;
using platform::WAIT_ABANDONED;
using platform::WAIT_OBJECT_0;
using platform::WAIT_TIMEOUT;
using testing_support::Ask;
using testing_support::ChildProcess;

namespace {

using Clock = std::chrono::steady_clock;

class MemberWritesTest : public ::testing::Test {
 protected:
  static std::string PathOf(std::u16string_view name) {
    return platform::KernelObjectDirectory() + "/" + platform::KernelObjectFileName(name);
  }
  // The object's file as a member opens it: a description of its own.
  static platform::UniqueFd OpenAsMember(std::u16string_view name) {
    return platform::UniqueFd(::open(PathOf(name).c_str(), O_RDWR | O_CLOEXEC));
  }
  static void Cut(const std::string& path, off_t length) { ASSERT_EQ(::truncate(path.c_str(), length), 0) << path; }
  static void WriteGarbage(int fd) {
    std::mt19937 random(7);
    std::string bytes(4096, '\0');
    for (char& c : bytes) c = char(random());
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  static bool HoldByte(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  }

  testing_support::TempRoot m_root;
};

ChildProcess StartHelper() { return testing_support::StartReadyHelper("kobj_helper"); }

}  // namespace

// The mutex's state is the kernel's lock on a byte: garbage over the whole file while a
// thread owns it neither crashes the owner's release nor lets anyone else in.
TEST_F(MemberWritesTest, GarbageOverAnOwnedMutexCostsAtMostAWrongAbandonment) {
  const std::u16string name = u"Global\\ServiceStorage-Vantyx-garbage";
  auto mutex = NamedMutex::OpenOrCreate(name);
  ASSERT_TRUE(mutex);
  ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0);
  platform::UniqueFd member = OpenAsMember(name);
  ASSERT_TRUE(member);
  WriteGarbage(member.Get());
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-garbage"), "opened");
  auto other = NamedMutex::OpenExisting(name);
  ASSERT_TRUE(other);
  std::thread([&] { EXPECT_EQ(other->Lock(50), WAIT_TIMEOUT); }).join();
  EXPECT_TRUE(mutex->Unlock());
  const std::string answer = Ask(child, "lock");
  EXPECT_TRUE(answer == "locked 0" || answer == "locked 128") << answer;
  EXPECT_EQ(Ask(child, "unlock"), "unlocked");
  EXPECT_EQ(mutex->Lock(), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex->Unlock());
}

// Every kind of object, and the wake word they share, cut to nothing and to a few bytes
// while this process and a child use them: nobody dies, and a raise after the cut still
// reaches the child.
TEST_F(MemberWritesTest, CutObjectFilesKillNobodyAndRaisesStillArrive) {
  const std::u16string event = u"Global\\EventDistacher-a-ServiceStorageEventSMS";
  const std::u16string counter = u"Global\\cut-counter";
  const std::u16string mutexName = u"Global\\ServiceStorage-Vantyx-cut";
  struct Cut {
    const char* label;
    std::string path;
    off_t length;
  };
  auto raised = NamedEvent::OpenOrCreate(event);
  auto word = platform::ChangeWord::OpenOrCreate(counter);
  auto mutex = NamedMutex::OpenOrCreate(mutexName);
  ASSERT_TRUE(raised && word && mutex);
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "event Global\\EventDistacher-a-ServiceStorageEventSMS"), "opened");
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-cut"), "opened");
  const Cut cuts[] = {
      {"the event's file", PathOf(event), 0},
      {"the event's file, a few bytes left", PathOf(event), 70},
      {"the counter's file", PathOf(counter), 0},
      {"the mutex's file", PathOf(mutexName), 0},
      {"the wake word", platform::KernelObjectDirectory() + "/wake", 0},
  };
  for (const Cut& c : cuts) {
    SCOPED_TRACE(c.label);
    word->Bump();
    const uint64_t before = word->Load();
    MemberWritesTest::Cut(c.path, c.length);
    raised->Set();  // may go nowhere: the page it wrote was cut
    raised->Set();  // the file is mapped again: shared once more
    EXPECT_EQ(Ask(child, "wait 20000"), "signalled");
    EXPECT_EQ(Ask(child, "reset"), "done");
    raised->Reset();
    const uint64_t after = word->Load();
    if (c.path == PathOf(counter)) {
      EXPECT_NE(after, before);  // moved on, never back to a value seen before the cut
    } else {
      EXPECT_EQ(after, before);
    }
    ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0);
    EXPECT_TRUE(mutex->Unlock());
    EXPECT_EQ(Ask(child, "lock"), "locked 0");
    EXPECT_EQ(Ask(child, "unlock"), "unlocked");
  }
  // Opened afresh while the cut files are held: each is an object again.
  EXPECT_TRUE(NamedEvent::OpenExisting(event));
  EXPECT_TRUE(NamedMutex::OpenExisting(mutexName));
}

// A member holding an object's guard byte (planted before the start, or on the file of a
// running object) makes an open give up after a bounded wait, naming the holder; closing
// a handle meanwhile does not wait for it either.
TEST_F(MemberWritesTest, AHeldGuardEndsTheWaitAndTheCloseGoesOn) {
  const std::u16string name = u"Global\\ServiceManagerStorage-Vantyx";
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceManagerStorage-Vantyx"), "created");
  platform::UniqueFd member = OpenAsMember(name);
  ASSERT_TRUE(member);
  ASSERT_TRUE(HoldByte(member.Get(), 0));

  // As root's service or command the wait ends within a second; a user's within five.
  const bool root = ::geteuid() == 0;
  if (root) platform::BoundThisRootCommandsWaits();
  const auto start = Clock::now();
  platform::SetLastError(0);
  EXPECT_FALSE(NamedMutex::OpenExisting(name));
  const auto waited = Clock::now() - start;
  if (root) ::unsetenv(platform::kRootCommandVariable);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_TIMEOUT);
  // Ended, not waited for ever: the bound is the guard's, and naming the holder then walks
  // every process's descriptors in /proc, which a loaded machine makes slow; the time is not
  // what this test measures.
  EXPECT_LT(waited, testing_support::kPatience);

  // The child's close does not wait for the guard: it leaves the file behind.
  EXPECT_EQ(Ask(child, "close"), "closed");
  member.Reset();  // the member lets go: the left file is initialised by the next creator
  auto fresh = NamedMutex::OpenOrCreate(name);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
  EXPECT_EQ(fresh->Lock(), WAIT_OBJECT_0);
  EXPECT_TRUE(fresh->Unlock());
}

// The holder of a mutex is the process whose description holds the owner byte, whatever
// the file says.
TEST_F(MemberWritesTest, TheHolderIsTheProcessTheKernelNames) {
  ChildProcess child = StartHelper();
  ASSERT_EQ(Ask(child, "mutex Global\\ServiceStorage-Vantyx-holder"), "created");
  auto mutex = NamedMutex::OpenExisting(u"Global\\ServiceStorage-Vantyx-holder");
  ASSERT_TRUE(mutex);
  long pid = 0, uid = 0;
  mutex->Holder(&pid, &uid);
  EXPECT_EQ(pid, -1);
  ASSERT_EQ(Ask(child, "lock"), "locked 0");
  platform::UniqueFd member = OpenAsMember(u"Global\\ServiceStorage-Vantyx-holder");
  WriteGarbage(member.Get());
  mutex->Holder(&pid, &uid, {}, std::chrono::seconds(30));  // generous: a loaded machine does not decide the name
  EXPECT_EQ(pid, long(child.Pid()));
  EXPECT_EQ(uid, long(::getuid()));
}

// A thread that ends owning a mutex leaves it abandoned to the next thread of its
// process, as a killed process leaves it to the next process.
TEST_F(MemberWritesTest, AThreadThatEndsOwningAMutexLeavesItAbandoned) {
  auto mutex = NamedMutex::OpenOrCreate(u"Global\\ServiceStorage-Vantyx-thread");
  ASSERT_TRUE(mutex);
  std::thread([&] { ASSERT_EQ(mutex->Lock(), WAIT_OBJECT_0); }).join();
  EXPECT_EQ(mutex->Lock(5000), WAIT_ABANDONED);
  EXPECT_TRUE(mutex->Unlock());
  EXPECT_EQ(mutex->Lock(0), WAIT_OBJECT_0);
  EXPECT_TRUE(mutex->Unlock());
}

namespace {

// What a member writes over the header of a live object's file, through a description of
// its own, before it lets go.
struct HeaderAct {
  const char* what;
  off_t at;
  std::string (*bytes)(const std::string& file);  // from the file's bytes before
};

const HeaderAct kHeaderActs[] = {
    {"a unit of the name", 128,
     [](const std::string& file) { return std::string{char(file.at(128) ^ 1), file.at(129)}; }},
    {"the kind", 4,
     [](const std::string& file) { return std::string{char(file.at(4) == 1 ? 2 : 1), 0, 0, 0}; }},
    {"garbage over the magic", 0, [](const std::string&) { return std::string("\xde\xad\xbe\xef", 4); }},
    {"the earlier version's magic", 0, [](const std::string&) { return std::string("VKOB", 4); }},
};

// The live objects the acts are made on: a mutex another program owns, and a change word
// another program has bumped.
enum class Target { kOwnedMutex, kChangeWord };

uint64_t Number(const std::string& text) { return std::stoull(text.substr(text.find_last_of(' ') + 1)); }

}  // namespace

// Each act on a held object, then root's pass and fresh opens (root's own, as this test
// runs, and another program's): the file keeps its place and is the one object still, so
// no second program owns the mutex its owner owns, no value a holder acknowledged goes
// back, and the opens work at once (within 5 s of the act).
TEST_F(MemberWritesTest, HeaderActsOnAHeldObjectNeitherSplitNorRefuseIt) {
  for (const Target target : {Target::kOwnedMutex, Target::kChangeWord}) {
    for (const HeaderAct& act : kHeaderActs) {
      const bool mutex = target == Target::kOwnedMutex;
      SCOPED_TRACE(std::string(mutex ? "an owned mutex: " : "a change word: ") + act.what);
      const std::string name = std::string(mutex ? "Global\\ServiceManagerStorage-Vantyx" : "Global\\VantyxStorageChange-1-2");
      const std::u16string wide = platform::Utf8ToUtf16(name);
      const std::string verb = mutex ? "mutex " : "word ";
      ChildProcess owner = StartHelper();
      ASSERT_EQ(Ask(owner, verb + name), "created");
      uint64_t acknowledged = 0;
      if (mutex) {
        ASSERT_EQ(Ask(owner, "lock"), "locked 0");
      } else {
        for (int i = 0; i < 3; ++i) acknowledged = Number(Ask(owner, "bump"));
      }
      struct stat before {};
      ASSERT_EQ(::stat(PathOf(wide).c_str(), &before), 0);
      {
        platform::UniqueFd member = OpenAsMember(wide);
        ASSERT_TRUE(member);
        std::string file(4096, '\0');
        ASSERT_EQ(::pread(member.Get(), file.data(), file.size(), 0), ssize_t(file.size()));
        const std::string bytes = act.bytes(file);
        ASSERT_EQ(::pwrite(member.Get(), bytes.data(), bytes.size(), act.at), ssize_t(bytes.size()));
      }  // the member lets go
      const auto acted = Clock::now();

      platform::ObjectPlantPasses().Run();  // root's pass (nothing for a process that is not root)
      struct stat after {};
      ASSERT_EQ(::stat(PathOf(wide).c_str(), &after), 0) << "the held file was removed";
      EXPECT_EQ(after.st_ino, before.st_ino) << "the held file was replaced";

      ChildProcess other = StartHelper();
      EXPECT_EQ(Ask(other, verb + name), "opened");
      if (mutex) {
        auto own = NamedMutex::OpenOrCreate(wide);
        ASSERT_TRUE(own) << platform::GetLastError();
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
        EXPECT_LT(Clock::now() - acted, std::chrono::seconds(5));
        std::thread([&] { EXPECT_EQ(own->Lock(50), WAIT_TIMEOUT) << "a second program owns the mutex"; }).join();
        EXPECT_EQ(Ask(other, "lock 50"), "locked " + std::to_string(WAIT_TIMEOUT)) << "a second program owns the mutex";
        EXPECT_EQ(Ask(owner, "unlock"), "unlocked");
        EXPECT_EQ(Ask(other, "lock 20000"), "locked 0");  // the owner's release reaches it
        EXPECT_EQ(Ask(other, "unlock"), "unlocked");
      } else {
        auto own = platform::ChangeWord::OpenOrCreate(wide);
        ASSERT_TRUE(own) << platform::GetLastError();
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_ALREADY_EXISTS);
        EXPECT_LT(Clock::now() - acted, std::chrono::seconds(5));
        EXPECT_GE(own->Load(), acknowledged) << "the word went back";
        EXPECT_GE(Number(Ask(other, "load")), acknowledged) << "the word went back";
        // One word still: what its first holder bumps, the later openers see.
        const uint64_t bumped = Number(Ask(owner, "bump"));
        EXPECT_GE(own->Load(), bumped);
        EXPECT_GE(Number(Ask(other, "load")), bumped);
      }
      EXPECT_EQ(Ask(other, "close"), "closed");
      EXPECT_EQ(Ask(owner, "close"), "closed");
    }
  }
}
