/*
 * Tests ShareListModel, the list of files shared in a conversation, which is paged from the server
 * ten at a time. The model sends fn 15 requests through a recording sender and takes answers
 * through OnSharedFileAnswer. Ticked rows go to a fake ISharedFileJobs that keeps jobs, arrivals
 * and a file counter starting at 3. Serve plays the server by reading the page number out of the
 * latest request and answering with that page for a conversation of the given size.
 */
#include "transfer_program/chat/share_list_model.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/base/convert.h"

#include "tests/transfer_program/chat/support/history_test_support.h"

namespace {

using testing_support::B64;

// The receive side of a chat window: its jobs, incoming list and file counter.
class RecordingJobs : public ISharedFileJobs {
 public:
  // Only the incoming list is cleared; jobs stay, so later rounds can check that existing jobs
  // block duplicates.
  void ClearFileLists() override {
    incoming.clear();
    ++clears;
  }
  // A job matches on md5 alone.
  bool HasReceiveJob(const std::string& md5) const override {
    for (const FileJob& job : jobs)
      if (job.md5 == md5) return true;
    return false;
  }
  // Returns the counter and then increments it, so the ids run 3, 4, and so on.
  int32_t TakeFileNumber() override { return counter++; }
  void AddReceiveJob(FileJob job, SharedFileArrival arrival) override {
    jobs.push_back(std::move(job));
    incoming.push_back(std::move(arrival));
  }
  void ShowReceivedFiles() override { ++shows; }

  std::vector<FileJob> jobs;
  std::vector<SharedFileArrival> incoming;
  int32_t counter = 3;
  int clears = 0;
  int shows = 0;
};

std::string FileJson(int n, const std::string& md5) {
  // File n gets appcode "ac" plus n, a Base64 name, length 1000 + n, uuid "u" plus n, and ct and
  // clt 86400 seconds apart, so its days value is 1.
  return "{\"appcode\":\"ac" + std::to_string(n) + "\",\"filename\":\"" + B64("文件" + std::to_string(n) + ".txt") +
         "\",\"length\":\"" + std::to_string(1000 + n) + "\",\"uuid\":\"u" + std::to_string(n) + "\",\"md5\":\"" + md5 +
         "\",\"ct\":\"1700000000\",\"clt\":\"1700086400\"}";
}
std::string Md5(int n) { return "md5-" + std::to_string(n); }

// The server's answer for a page of `total` files.
std::string Answer(int total, int pageNo, int pageSize) {
  // Page pageNo holds files pageNo * pageSize up to total; for example, page 2 of 25 files at 10
  // per page holds 20 to 24.
  std::string files;
  for (int n = pageNo * pageSize; n < std::min(total, (pageNo + 1) * pageSize); ++n)
    files += std::string(files.empty() ? "" : ",") + FileJson(n, Md5(n));
  return "{\"count\":" + std::to_string(total) + ",\"files\":[" + files + "],\"friendid\":\"42\",\"fn\":15}";
}

std::string Request(int pageNo) {
  return "[{\"fn\":15,\"friendid\":\"42\",\"pageno\":\"" + std::to_string(pageNo) + "\",\"pagesize\":\"10\"}]\n";
}

class ShareListModelTest : public testing::Test {
 protected:
  ShareListModelTest() : m_model(m_sender, m_jobs, u"42") {}
  // The server answers the latest request for a conversation of `total` files.
  void Serve(int total) {
    ASSERT_FALSE(m_sender.texts.empty());
    const std::string& request = m_sender.texts.back();
    // 10 is the length of `"pageno":"`, so `at` points at the first digit and stoi stops at the
    // closing quote.
    const size_t at = request.find("\"pageno\":\"") + 10;
    m_model.OnSharedFileAnswer(Answer(total, std::stoi(request.substr(at)), 10));
  }
  std::vector<std::u16string> Serials() const {
    std::vector<std::u16string> serials;
    for (const SharedFileItem& item : m_model.Items()) serials.push_back(item.serial);
    return serials;
  }
  static std::vector<std::u16string> Range(int from, int to) {
    std::vector<std::u16string> serials;
    for (int n = from; n < to; ++n) serials.push_back(platform::Utf8ToUtf16(std::to_string(n)));
    return serials;
  }

  testing_support::RecordingSender m_sender;
  RecordingJobs m_jobs;
  ShareListModel m_model;
};

TEST_F(ShareListModelTest, TheFirstPressAsksForPageZeroAndOpensTheList) {
  m_model.OnFileRecords();
  EXPECT_EQ(m_sender.texts, std::vector<std::string>{Request(0)});
  EXPECT_TRUE(m_model.IsOpen());
  Serve(25);
  // Page zero of 25 files shows the total, serials 0 to 9, and a days value of 1 for the first
  // file.
  EXPECT_EQ(m_model.TotalText(), u"总数： 25");
  EXPECT_EQ(Serials(), Range(0, 10));
  const SharedFileItem& first = m_model.Items()[0];
  EXPECT_EQ(first.name, u"文件0.txt");
  EXPECT_EQ(first.size, u"1000");
  EXPECT_EQ(first.days, u"1");
}

TEST_F(ShareListModelTest, NextPageAsksWhileFilesRemainAndThenDisablesItself) {
  // Each row gives the file count, the number of presses, the requests expected after page zero,
  // and the rows listed at the end. An answer is given only when a press actually sent a request.
  // With exactly 10 or 20 files, one more page past the end is still requested and comes back
  // empty; with 5 files, the press sends nothing.
  struct Case {
    int files;
    int presses;
    std::vector<std::string> requests;  // after the first
    int listed;
  } cases[] = {
      {25, 3, {Request(1), Request(2)}, 25},
      {20, 2, {Request(1), Request(2)}, 20},
      {10, 1, {Request(1)}, 10},
      {5, 1, {}, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    testing_support::RecordingSender sender;
    RecordingJobs jobs;
    ShareListModel model(sender, jobs, u"42");
    model.OnFileRecords();
    model.OnSharedFileAnswer(Answer(c.files, 0, 10));
    for (int press = 0; press < c.presses; ++press) {
      EXPECT_TRUE(model.NextEnabled());
      const size_t sent = sender.texts.size();
      model.OnNextPage();
      if (sender.texts.size() > sent) model.OnSharedFileAnswer(Answer(c.files, model.PageNo(), 10));
    }
    EXPECT_FALSE(model.NextEnabled());
    EXPECT_EQ(std::vector<std::string>(sender.texts.begin() + 1, sender.texts.end()), c.requests);
    ASSERT_EQ(model.Items().size(), size_t(c.listed));
    EXPECT_EQ(model.Items().back().serial, platform::Utf8ToUtf16(std::to_string(c.listed - 1)));
  }
}

TEST_F(ShareListModelTest, AgainAsksForPageZeroAndReplacesTheList) {
  m_model.OnFileRecords();
  Serve(25);
  // After two pages are listed, OnAgain asks for page zero, re-enables the next button, and
  // replaces the 20 rows with serials 0 to 9.
  m_model.OnNextPage();
  Serve(25);
  ASSERT_EQ(m_model.Items().size(), 20u);
  m_model.OnAgain();
  EXPECT_EQ(m_sender.texts.back(), Request(0));
  EXPECT_TRUE(m_model.NextEnabled());
  Serve(25);
  EXPECT_EQ(Serials(), Range(0, 10));

  // Pressing "文件记录" while adding pages: page 0 again, its rows not repeated.
  m_model.OnNextPage();
  Serve(25);
  m_model.OnFileRecords();
  EXPECT_EQ(m_sender.texts.back(), Request(0));
  Serve(25);
  EXPECT_EQ(Serials(), Range(0, 20));
  EXPECT_EQ(m_model.PageNo(), 1);
}

TEST_F(ShareListModelTest, ADuplicateMd5IsListedOnceAndRowsWithoutOneCollapse) {
  m_model.OnFileRecords();
  // The second file with md5 "aa" is dropped, the second file with an empty md5 is dropped, and
  // the bare 7 makes no row. The result is three rows numbered 0 to 2.
  m_model.OnSharedFileAnswer("{\"count\":5,\"files\":[" + FileJson(0, "aa") + "," + FileJson(1, "aa") + "," +
                             FileJson(2, "") + "," + FileJson(3, "") + ",7," + FileJson(4, "bb") + "]}");
  ASSERT_EQ(m_model.Items().size(), 3u);
  EXPECT_EQ(m_model.Items()[0].name, u"文件0.txt");
  EXPECT_EQ(m_model.Items()[1].name, u"文件2.txt");
  EXPECT_EQ(m_model.Items()[2].name, u"文件4.txt");
  EXPECT_EQ(Serials(), Range(0, 3));
}

TEST_F(ShareListModelTest, TickedRowsBecomeReceiveJobsOnceWithConsecutiveIds) {
  m_model.OnFileRecords();
  Serve(5);
  // Ticking rows 1 and 3 and pressing OK closes the list and makes two jobs with ids 3 and 4 taken
  // from the counter. Each job has message id -1 and an empty local path, each gets one arrival,
  // and the files are shown once.
  m_model.SetChecked(1, true);
  m_model.SetChecked(3, true);
  m_model.OnOk();
  EXPECT_FALSE(m_model.IsOpen());
  ASSERT_EQ(m_jobs.jobs.size(), 2u);
  const FileJob& job = m_jobs.jobs[0];
  EXPECT_EQ(job.fileName, "文件1.txt");
  EXPECT_EQ(job.offeredName, "文件1.txt");
  EXPECT_EQ(job.length, "1001");
  EXPECT_EQ(job.md5, Md5(1));
  EXPECT_EQ(job.uuid, "u1");
  EXPECT_EQ(job.appcode, "ac1");
  EXPECT_EQ(job.messageId, -1);
  EXPECT_EQ(job.jobId, 3);
  EXPECT_EQ(job.localPath, "");
  EXPECT_EQ(m_jobs.jobs[1].jobId, 4);
  ASSERT_EQ(m_jobs.incoming.size(), 2u);
  EXPECT_EQ(m_jobs.incoming[1].md5, Md5(3));
  EXPECT_EQ(m_jobs.incoming[1].name, "文件3.txt");
  EXPECT_EQ(m_jobs.incoming[1].jobId, 4);
  EXPECT_EQ(m_jobs.incoming[1].size, 1003u);
  EXPECT_EQ(m_jobs.shows, 1);

  // Again, while those jobs exist: nothing new.
  m_model.OnFileRecords();
  Serve(5);
  m_model.SetChecked(1, true);
  m_model.SetChecked(3, true);
  m_model.OnOk();
  EXPECT_EQ(m_jobs.jobs.size(), 2u);
  EXPECT_TRUE(m_jobs.incoming.empty());
  EXPECT_EQ(m_jobs.counter, 5);

  // Nothing ticked: the window only closes.
  m_model.OnFileRecords();
  Serve(5);
  m_model.OnOk();
  EXPECT_EQ(m_jobs.clears, 2);
  EXPECT_EQ(m_jobs.shows, 2);
}

TEST_F(ShareListModelTest, CancelRestartsTheSerialNumbersAndOkKeepsThem) {
  m_model.OnFileRecords();
  Serve(25);
  m_model.OnNextPage();
  Serve(25);
  // After OK, reopening asks for page zero, but the serials continue from 20 because the row count
  // is kept.
  m_model.OnOk();  // the append flag and the row count stay
  m_model.OnFileRecords();
  Serve(25);
  EXPECT_EQ(Serials(), Range(20, 30));

  // Cancel makes the serials start again from 0, while the append flag stays set.
  m_model.OnCancel();
  EXPECT_FALSE(m_model.IsOpen());
  m_model.OnFileRecords();
  Serve(25);
  EXPECT_EQ(Serials(), Range(0, 10));
  EXPECT_TRUE(m_model.Appending());  // kept until "重  新"
}

TEST_F(ShareListModelTest, AnswersThatGiveNoRowsOrNoCount) {
  // A non-JSON answer, an array, a string count or an object for files gives no rows. A fractional
  // count still lets its one row, with wrongly typed fields, be listed. In every case the total
  // reads 0, and the next press sends nothing and disables the button.
  struct Case {
    const char* answer;
    size_t rows;
  } cases[] = {{"not json", 0},
               {"[1]", 0},
               {"{\"count\":\"25\",\"files\":{}}", 0},
               {"{\"count\":2.5,\"files\":[{\"md5\":1,\"filename\":7}]}", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testing_support::RecordingSender sender;
    RecordingJobs jobs;
    ShareListModel model(sender, jobs, u"42");
    model.OnFileRecords();
    model.OnSharedFileAnswer(c.answer);
    EXPECT_EQ(model.TotalText(), u"总数： 0");
    EXPECT_EQ(model.Items().size(), c.rows);
    model.OnNextPage();  // no count: the button goes without asking
    EXPECT_FALSE(model.NextEnabled());
    EXPECT_EQ(sender.texts.size(), 1u);
  }
}

TEST(SharedFileDays, WholeDaysFromCtToClt) {
  struct Case {
    const char* ct;
    const char* clt;
    int32_t days;
  } cases[] = {{"1700000000", "1700000000", 0},
               {"1700000000", "1700086399", 0},
               {"1700000000", "1700086400", 1},
               {"1700000000123", "1700864000999", 10},  // milliseconds: the first ten characters
               {"", "", 0}};
  for (const Case& c : cases) EXPECT_EQ(SharedFileDays(c.ct, c.clt), c.days) << c.ct << " " << c.clt;
}

}  // namespace
