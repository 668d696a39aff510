/*
 * Tests the helpers that decide where a received file is written. ReceivedBaseName reduces an
 * offered name to a single path component. GetUniqueFilePath picks a free name in the save folder,
 * continues only the offer's own partial file, and reserves its choice by leaving that partial in
 * place. PrepareReceiveTargets applies this once to each job, and ReleaseReceiveTarget removes
 * reservations that are still empty. TargetsTest gives each test a fresh "save" folder under a
 * temporary root, plants files with Put, and measures them with lstat so that links are never
 * followed. The last tests cover progress in hundredths of a percent and the cutting of notice
 * text.
 */
#include "transfer_program/chat/receive_targets.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/text/base64.h"
#include "platform/crypto/md5.h"
#include "tests/fakes/fake_file_server.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/chat/job_table.h"
#include "transfer_program/chat/worker_factory.h"

using testing_support::RecordingWindow;

namespace {

class TargetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = m_root / "save";
    ::mkdir(m_folder.c_str(), 0700);
  }
  // Only uuid, md5 and length are set, and md5 and length are the same for every call. Tags for
  // two uuids therefore differ, which lets the tests name one offer's own partial and another
  // offer's partial.
  static std::string Tag(const std::string& uuid) {
    FileJob job;
    job.uuid = uuid;
    job.md5 = "0123456789abcdef0123456789abcdef";
    job.length = "100";
    return ReceiveOfferTag(job);
  }
  static std::string Partial(const std::string& name, const std::string& tag) { return ReceivePartialName(name, tag); }
  // The size of a regular file in the folder, -1 when there is none.
  int64_t Size(const std::string& name) {
    struct stat st {};
    // lstat makes a symlink report itself rather than its target. A directory, fifo or link counts
    // as absent and gives -1.
    return ::lstat((m_folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) ? int64_t(st.st_size) : -1;
  }
  void Put(const std::string& name, size_t size) {
    // Writes `size` bytes of 'x', truncating any earlier file of that name.
    std::ofstream(m_folder + "/" + name, std::ios::binary) << std::string(size, 'x');
  }
  bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  testing_support::TempRoot m_root;
  std::string m_folder;
};

}  // namespace

TEST(ReceivedBaseName, KeepsOneNameOfTheOfferedText) {
  // In each row, everything up to the last '/' or '\\' is dropped and control characters such as
  // \a, \t and \x7f are removed. A name that ends up empty, ".", or ".." is refused. The two
  // checks after the loop put the limit at 255 bytes: 255 passes and 256 is refused.
  const struct {
    const char* offered;
    bool ok;
    const char* name;
  } cases[] = {
      {"report.pdf", true, "report.pdf"},      {"../x", true, "x"},      {"a/b", true, "b"},
      {"a\\..\\..\\c.txt", true, "c.txt"},     {"", false, ""},          {".", false, ""},
      {"..", false, ""},                       {"x/..", false, ""},      {"dir/", false, ""},
      {"bell\a\tname\x7f.txt", true, "bellname.txt"},                    {"\n\r", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    std::string name;
    EXPECT_EQ(ReceivedBaseName(c.offered, &name), c.ok);
    if (c.ok) {
      EXPECT_EQ(name, c.name);
    }
  }
  std::string name;
  EXPECT_TRUE(ReceivedBaseName(std::string(255, 'n'), &name));
  EXPECT_FALSE(ReceivedBaseName(std::string(256, 'n'), &name));
}

// Own: a partial of the offer being settled; other: a partial kept for another offer.
TEST_F(TargetsTest, OnlyTheOffersOwnPartialIsContinuedAndNoNameIsShared) {
  const std::string own = Tag("u1"), other = Tag("u2");
  // Each row lists the files planted before the call, the name expected, and the value expected in
  // `existing` (-1 for a fresh target). The offer's own partial is continued only when it is no
  // longer than the offered 100 bytes. A user's file of any size, a too-long own partial, or
  // another offer's partial makes the counter move on. In the counter row, a.txt, a(1) (held by
  // another offer) and a(2).txt are all passed over, and a(3).txt is chosen with 30 bytes. The
  // counter goes before the last dot, or in front when the name has no dot.
  const struct {
    const char* row;
    const char* name;
    std::vector<std::pair<std::string, size_t>> present;
    std::string expected;
    int64_t existing;
  } cases[] = {
      {"nothing there", "a.txt", {}, "a.txt", -1},
      {"the user's shorter file", "a.txt", {{"a.txt", 40}}, "a(1).txt", -1},
      {"a complete file", "a.txt", {{"a.txt", 100}}, "a(1).txt", -1},
      {"own partial", "a.txt", {{Partial("a.txt", own), 40}}, "a.txt", 40},
      {"own partial, complete", "a.txt", {{Partial("a.txt", own), 100}}, "a.txt", 100},
      {"own partial, too long", "a.txt", {{Partial("a.txt", own), 150}}, "a(1).txt", -1},
      {"another offer's partial", "a.txt", {{Partial("a.txt", other), 40}}, "a(1).txt", -1},
      {"own partial under a counter",
       "a.txt",
       {{"a.txt", 150}, {Partial("a(1).txt", other), 0}, {"a(2).txt", 30}, {Partial("a(3).txt", own), 30}},
       "a(3).txt",
       30},
      {"two dots", "archive.tar.gz", {{"archive.tar.gz", 100}}, "archive.tar(1).gz", -1},
      {"no dot", "README", {{"README", 100}}, "(1)README", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // The folder is rebuilt for each row so that one row's reservation cannot affect the next row.
    testing_support::RemoveTree(m_folder);
    ::mkdir(m_folder.c_str(), 0700);
    for (const auto& [name, size] : c.present) Put(name, size);
    int64_t existing = 0;
    // The folder is passed here with a trailing slash. The other tests pass it without one and
    // expect the same single slash in the result.
    EXPECT_EQ(GetUniqueFilePath(m_folder + "/", c.name, 100, own, &existing), m_folder + "/" + c.expected);
    EXPECT_EQ(existing, c.existing);
    // The target is reserved by the offer's partial; what the user keeps is never touched.
    EXPECT_EQ(Size(Partial(c.expected, own)), c.existing < 0 ? 0 : c.existing);
    for (const auto& [name, size] : c.present) EXPECT_EQ(Size(name), int64_t(size)) << name;
  }
}

TEST_F(TargetsTest, TwoOffersOfOneNameNeverShareATarget) {
  int64_t existing = 0;
  // The first call leaves a reservation partial on same.bin, so a second offer with another tag is
  // moved to same(1).bin. Calling again with u1 finds its own empty partial and gets same.bin
  // back.
  EXPECT_EQ(GetUniqueFilePath(m_folder, "same.bin", 100, Tag("u1"), &existing), m_folder + "/same.bin");
  EXPECT_EQ(GetUniqueFilePath(m_folder, "same.bin", 100, Tag("u2"), &existing), m_folder + "/same(1).bin");
  // Settled again, each offer finds its own target.
  EXPECT_EQ(GetUniqueFilePath(m_folder, "same.bin", 100, Tag("u1"), &existing), m_folder + "/same.bin");
  EXPECT_EQ(GetUniqueFilePath(m_folder, "same(1).bin", 100, Tag("u2"), &existing), m_folder + "/same(1).bin");

  // At the same moment from many threads (as from several chat windows): all different.
  constexpr int kThreads = 8;
  std::vector<std::string> targets(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // Each thread uses its own tag and writes only its own slot in targets, so the vector needs no
    // lock. Eight distinct non-empty results show that the reservations never collided.
    threads.emplace_back([&, i] {
      int64_t present = 0;
      targets[i] = GetUniqueFilePath(m_folder, "race.bin", 100, Tag("r" + std::to_string(i)), &present);
    });
  }
  for (std::thread& t : threads) t.join();
  const std::set<std::string> distinct(targets.begin(), targets.end());
  EXPECT_EQ(distinct.size(), size_t(kThreads));
  EXPECT_EQ(distinct.count(""), 0u);
}

// A symlink, a second hard link, a directory and a fifo each count as taken, never continued,
// whether they sit under the plain name or under the offer's own partial name. Each name therefore
// moves to "(1)" with existing set to -1, and data.bin keeps its 10 bytes.
TEST_F(TargetsTest, OnlyARegularFileOfOneLinkIsContinued) {
  Put("data.bin", 10);
  const std::string tag = Tag("u1");
  ASSERT_EQ(::symlink((m_folder + "/data.bin").c_str(), (m_folder + "/link.bin").c_str()), 0);
  ASSERT_EQ(::link((m_folder + "/data.bin").c_str(), (m_folder + "/hard.bin").c_str()), 0);
  ASSERT_EQ(::mkdir((m_folder + "/dir.bin").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((m_folder + "/fifo.bin").c_str(), 0600), 0);
  // The same kinds planted under the offer's own partial name are not continued either.
  ASSERT_EQ(::symlink((m_folder + "/data.bin").c_str(), (m_folder + "/" + Partial("p1.bin", tag)).c_str()), 0);
  ASSERT_EQ(::link((m_folder + "/data.bin").c_str(), (m_folder + "/" + Partial("p2.bin", tag)).c_str()), 0);
  ASSERT_EQ(::mkfifo((m_folder + "/" + Partial("p3.bin", tag)).c_str(), 0600), 0);
  for (const char* name : {"link.bin", "hard.bin", "dir.bin", "fifo.bin", "p1.bin", "p2.bin", "p3.bin"}) {
    SCOPED_TRACE(name);
    int64_t existing = 0;
    // The stem is the text before the first dot, so "p1.bin" is expected to become "p1(1).bin".
    const std::string stem = std::string(name).substr(0, std::string(name).find('.'));
    EXPECT_EQ(GetUniqueFilePath(m_folder, name, 100, tag, &existing), m_folder + "/" + stem + "(1).bin");
    EXPECT_EQ(existing, -1);
  }
  EXPECT_EQ(Size("data.bin"), 10);
}

TEST_F(TargetsTest, ALongNameKeepsItsPartialWithinOneComponent) {
  std::string name;
  // 84 three-byte characters plus ".a" make 254 bytes, one under the 255-byte limit for a
  // component. The partial name must still fit in 255, which the assertion checks. The first offer
  // gets the name itself with an empty partial. A second offer would need "(1)", which no longer
  // fits, so it gets "".
  for (int i = 0; i < 84; ++i) name += "长";  // 252 bytes
  name += ".a";
  const std::string partial = Partial(name, Tag("u1"));
  EXPECT_LE(partial.size(), 255u);
  int64_t existing = 0;
  EXPECT_EQ(GetUniqueFilePath(m_folder, name, 100, Tag("u1"), &existing), m_folder + "/" + name);
  EXPECT_EQ(Size(partial), 0);
  EXPECT_EQ(GetUniqueFilePath(m_folder, name, 100, Tag("u2"), &existing), "");  // "(1)" no longer fits
}

TEST_F(TargetsTest, ReleasingAJobRemovesOnlyAnEmptyReservation) {
  FileJob empty, started;
  empty.uuid = "e";
  started.uuid = "s";
  for (FileJob* job : {&empty, &started}) {
    job->length = "100";
    job->fileName = "x.bin";
  }
  std::vector<FileJob> jobs{empty, started};
  platform::CriticalSection lock;
  // Both jobs are named x.bin, so the first keeps x.bin and the second becomes x(1).bin. After 10
  // bytes land in the second job's partial, releasing both jobs removes only the first job's empty
  // partial.
  PrepareReceiveTargets(jobs, lock, m_folder, nullptr);
  ASSERT_EQ(jobs[1].fileName, "x(1).bin");
  Put(Partial("x(1).bin", ReceiveOfferTag(jobs[1])), 10);
  for (const FileJob& job : jobs) ReleaseReceiveTarget(job);
  EXPECT_EQ(Size(Partial("x.bin", ReceiveOfferTag(jobs[0]))), -1);
  EXPECT_EQ(Size(Partial("x(1).bin", ReceiveOfferTag(jobs[1]))), 10);
}

TEST_F(TargetsTest, RefusedNamesFoldersAndCounters) {
  int64_t existing = 0;
  const std::string tag = Tag("u1");
  // An empty name, "..", a missing folder and a folder reached through a symlink all give "".
  EXPECT_EQ(GetUniqueFilePath(m_folder, "", 1, tag, &existing), "");
  EXPECT_EQ(GetUniqueFilePath(m_folder, "..", 1, tag, &existing), "");
  EXPECT_EQ(GetUniqueFilePath(m_folder + "/missing", "a", 1, tag, &existing), "");
  ASSERT_EQ(::symlink(m_folder.c_str(), (m_root / "linked").c_str()), 0);
  EXPECT_EQ(GetUniqueFilePath(m_root / "linked", "a", 1, tag, &existing), "");  // the folder may not be a link
  // Each of the five components adds 201 bytes (a slash plus 200 characters), which puts the deep
  // folder 1,005 bytes beyond m_folder and past the 1,024-byte limit.
  const std::string deep = m_folder + "/" + std::string(200, 'd');
  ::mkdir(deep.c_str(), 0700);
  std::string deeper = deep;
  for (int i = 0; i < 4; ++i) {
    deeper += "/" + std::string(200, 'e');
    ::mkdir(deeper.c_str(), 0700);
  }
  EXPECT_EQ(GetUniqueFilePath(deeper, "a.txt", 1, tag, &existing), "");  // 1,024 bytes or more

  // The counter stops at 9,999.
  Put("z", 0);
  for (int i = 1; i <= 9998; ++i) {
    std::string name = "(";  // in steps: the one-line concatenation trips a false restrict warning
    name += std::to_string(i);
    name += ")z";
    Put(name, 0);
  }
  // With z and (1)z through (9998)z present, u1 reserves (9999)z. u2 then finds every counter used
  // up and gets "".
  EXPECT_EQ(GetUniqueFilePath(m_folder, "z", 0, tag, &existing), m_folder + "/(9999)z");
  EXPECT_EQ(GetUniqueFilePath(m_folder, "z", 0, Tag("u2"), &existing), "");
}

TEST_F(TargetsTest, PrepareSettlesEachJobOnceAndShowsWhatIsPresent) {
  // quarter.bin's own 25-byte partial is continued, and its post carries 2500. whole.bin is taken,
  // so that job becomes whole(1).bin. "../../escape.bin" is cut to escape.bin, and nothing is
  // created above the folder. The empty name stays empty and gets no post. The zero-length job
  // keeps its name. Every job is marked prepared with m_folder as its localPath.
  Put("whole.bin", 100);
  std::vector<FileJob> jobs(5);
  const char* names[] = {"quarter.bin", "whole.bin", "../../escape.bin", "", "empty.bin"};
  const char* lengths[] = {"100", "100", "100", "100", "0"};
  for (int i = 0; i < 5; ++i) {
    jobs[i].fileName = names[i];
    jobs[i].length = lengths[i];
    jobs[i].jobId = i;
    jobs[i].uuid = "u" + std::to_string(i);
  }
  Put(Partial("quarter.bin", ReceiveOfferTag(jobs[0])), 25);
  platform::CriticalSection lock;
  RecordingWindow panel;
  PrepareReceiveTargets(jobs, lock, m_folder, &panel);
  EXPECT_EQ(jobs[0].fileName, "quarter.bin");
  EXPECT_EQ(jobs[1].fileName, "whole(1).bin");
  EXPECT_EQ(jobs[2].fileName, "escape.bin");
  EXPECT_EQ(jobs[3].fileName, "");
  EXPECT_EQ(jobs[4].fileName, "empty.bin");
  for (const FileJob& job : jobs) {
    EXPECT_TRUE(job.prepared);
    EXPECT_EQ(job.localPath, m_folder);
  }
  EXPECT_EQ(panel.Posts(), (std::vector<std::string>{"0x483 0 2500", "0x483 1 0", "0x483 2 0", "0x483 4 0"}));
  EXPECT_FALSE(Exists(m_root / "escape.bin"));

  // A second run leaves prepared jobs as they are.
  PrepareReceiveTargets(jobs, lock, m_root.Path(), &panel);
  EXPECT_EQ(jobs[1].fileName, "whole(1).bin");
  EXPECT_EQ(jobs[1].localPath, m_folder);
  EXPECT_EQ(panel.Posts().size(), 4u);
}

// An offer as the receiving window takes it (made by hand: the sender offers no empty
// file), settled and fetched through the file server: the file lies at its target, whole.
TEST_F(TargetsTest, ASettledOfferIsReceivedAtItsTarget) {
  // For each row, the offer JSON is built from the name, the content length and the real MD5 of
  // the contents, and the contents are served under uuid "u-hand". The real worker factory then
  // prepares and downloads the file. A progress post of 10000 for job 0 marks completion. The file
  // must then hold exactly the contents under the expected name, including empty(1).txt when
  // empty.txt is taken, and any planted file keeps its size.
  const struct {
    const char* row;
    const char* name;
    std::string contents;
    std::vector<std::pair<std::string, size_t>> present;
    const char* expected;
  } cases[] = {
      {"a file", "notes.txt", "hello", {}, "notes.txt"},
      {"an empty file", "empty.txt", "", {}, "empty.txt"},
      {"an empty file, its name taken", "empty.txt", "", {{"empty.txt", 3}}, "empty(1).txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    testing_support::RemoveTree(m_folder);
    ::mkdir(m_folder.c_str(), 0700);
    for (const auto& [name, size] : c.present) Put(name, size);
    testing_support::FakeFileServer server;
    server.AddFile("u-hand", c.contents);
    BYTE digest[platform::kMd5DigestSize] = {};
    platform::Md5Digest(c.contents.data(), c.contents.size(), digest);
    const std::string offer = std::string("{\"appcode\":\"app\",\"filename\":\"") +
                              Base64Encode(c.name, std::strlen(c.name)) + "\",\"length\":\"" +
                              std::to_string(c.contents.size()) + "\",\"md5\":\"" + platform::Md5Text(digest) +
                              "\",\"uuid\":\"u-hand\"}";

    auto chat = std::make_shared<RecordingWindow>();
    auto panel = std::make_shared<RecordingWindow>();
    const TRANSFER_PAUSES pauses{0, 0, testing_support::NoPauses()};
    JobTable receiver(std::make_shared<CWorkerFactory>(testing_support::FakeAccess(server.Port()), chat, pauses), chat);
    receiver.SetPanelList(panel);
    receiver.AddReceivedFile(9, offer);
    receiver.PrepareReceiveTargets(m_folder);
    receiver.StartDownloadJob(0, m_folder);
    ASSERT_TRUE(panel->WaitFor(testing_support::Describe({WM_TRANSFER_RECEIVE_PROGRESS, 0, 10000, false, {}})));
    EXPECT_TRUE(receiver.TakeReceiveJob(0));
    EXPECT_EQ(Size(c.expected), int64_t(c.contents.size()));
    std::ifstream in(m_folder + "/" + c.expected, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.contents);
    for (const auto& [name, size] : c.present) EXPECT_EQ(Size(name), int64_t(size)) << name;
    server.Stop();
  }
}

// Progress is done over total in hundredths of a percent, truncated: 1 of 3 gives 3333, and 0 of 0
// gives 0 rather than a division by zero. A count one short of a total near 2^32 gives 9999, not
// 10000.
TEST(ReceiveProgress, HundredthsOfAPercentTruncated) {
  EXPECT_EQ(ReceiveProgress(25, 100), 2500);
  EXPECT_EQ(ReceiveProgress(1, 3), 3333);
  EXPECT_EQ(ReceiveProgress(0, 0), 0);
  EXPECT_EQ(ReceiveProgress(4294967294ull, 4294967295ull), 9999);
}

// At most 2047 bytes are kept. 700 three-byte characters (2100 bytes) are cut to 682 characters,
// 2046 bytes, because cutting at 2047 would split a character.
TEST(CutNoticeText, CutsAt2047BytesOnACharacterBoundary) {
  EXPECT_EQ(CutNoticeText(std::string(3000, 'a')).size(), 2047u);
  std::string wide;
  for (int i = 0; i < 700; ++i) wide += "中";
  EXPECT_EQ(CutNoticeText(wide), wide.substr(0, 2046));
  EXPECT_EQ(CutNoticeText("short"), "short");
}
