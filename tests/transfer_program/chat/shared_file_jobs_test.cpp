// Ticked shared files as a chat window's receive jobs: the job table gets the jobs and the
// incoming list its fixed-width records.
#include "transfer_program/chat/shared_file_jobs.h"

#include <gtest/gtest.h>

#include "tests/transfer_program/chat/support/fake_worker_factory.h"
#include "tests/transfer_program/chat/support/history_test_support.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"
#include "transfer_program/chat/job_table.h"

namespace {

using testing_support::B64;

std::string FileJson(const std::string& name, const std::string& md5, const std::string& length) {
  return "{\"appcode\":\"ac\",\"filename\":\"" + B64(name) + "\",\"length\":\"" + length + "\",\"uuid\":\"u-" + md5 +
         "\",\"md5\":\"" + md5 + "\",\"ct\":\"1700000000\",\"clt\":\"1700086400\"}";
}

class SharedFileJobsTest : public testing::Test {
 protected:
  SharedFileJobsTest() : m_model(m_sender, m_adapter, u"42") {}

  // The list window opened on one answer; the rows ticked, then "确  定".
  void Choose(const std::string& files, std::initializer_list<size_t> ticked) {
    m_model.OnFileRecords();
    m_model.OnSharedFileAnswer("{\"count\":3,\"files\":[" + files + "]}");
    for (size_t item : ticked) m_model.SetChecked(item, true);
    m_model.OnOk();
  }

  std::shared_ptr<testing_support::FakeWorkerFactory> m_factory =
      std::make_shared<testing_support::FakeWorkerFactory>();
  std::shared_ptr<testing_support::RecordingWindow> m_chat = std::make_shared<testing_support::RecordingWindow>();
  JobTable m_jobs{m_factory, m_chat};
  int m_shows = 0;
  JobTableSharedFiles m_adapter{&m_jobs, [this] { ++m_shows; }};
  testing_support::RecordingSender m_sender;
  ShareListModel m_model;
};

TEST_F(SharedFileJobsTest, TickedFilesBecomeReceiveJobsWithTheWindowsFileNumbers) {
  // A file the window receives already (offered in a chat message) keeps its one job.
  m_jobs.AddReceivedFile(12, "{\"filename\":\"" + B64("旧.txt") + "\",\"md5\":\"known\",\"length\":\"5\"}");
  m_jobs.Outgoing().push_back(FileEntry{"", "/tmp/a", "a", 9, 1});
  Choose(FileJson("季度报告.pdf", "m1", "2048") + "," + FileJson("旧.txt", "known", "5") + "," +
             FileJson("照片.jpg", "m3", "77abc"),
         {0, 1, 2});

  const std::vector<FileJob>& jobs = m_jobs.ReceiveJobs();
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[1].fileName, "季度报告.pdf");
  EXPECT_EQ(jobs[1].offeredName, "季度报告.pdf");
  EXPECT_EQ(jobs[1].jobId, 1);
  EXPECT_EQ(jobs[1].messageId, -1);
  EXPECT_EQ(jobs[1].uuid, "u-m1");
  EXPECT_EQ(jobs[2].jobId, 2);
  EXPECT_EQ(m_jobs.NextJobId(), 3);
  // Both lists were emptied first; the incoming list holds the new files only.
  EXPECT_TRUE(m_jobs.Outgoing().empty());
  ASSERT_EQ(m_jobs.Incoming().size(), 2u);
  EXPECT_EQ(m_jobs.Incoming()[0].md5, "m1");
  EXPECT_EQ(m_jobs.Incoming()[0].name, "季度报告.pdf");
  EXPECT_EQ(m_jobs.Incoming()[0].size, 2048u);
  EXPECT_EQ(m_jobs.Incoming()[1].size, 77u);  // the leading number of the length text
  EXPECT_EQ(m_shows, 1);

  // Confirming the same files again adds no job.
  Choose(FileJson("季度报告.pdf", "m1", "2048"), {0});
  EXPECT_EQ(m_jobs.ReceiveJobs().size(), 3u);
  EXPECT_TRUE(m_jobs.Incoming().empty());
}

TEST_F(SharedFileJobsTest, TheIncomingRecordCutsLongTextsAtACharacterBoundary) {
  std::string name = "a";
  for (int i = 0; i < 100; ++i) name += "文";  // 301 bytes; byte 255 is inside a character
  const std::string md5(200, 'a');
  Choose(FileJson(name, md5, "1"), {0});

  ASSERT_EQ(m_jobs.Incoming().size(), 1u);
  EXPECT_EQ(m_jobs.Incoming()[0].name, name.substr(0, 253));  // "a" and 84 whole characters
  EXPECT_EQ(m_jobs.Incoming()[0].md5, md5.substr(0, 127));
  ASSERT_EQ(m_jobs.ReceiveJobs().size(), 1u);
  EXPECT_EQ(m_jobs.ReceiveJobs()[0].fileName, name);  // the job keeps the whole texts
  EXPECT_EQ(m_jobs.ReceiveJobs()[0].md5, md5);
}

TEST(SharedFileJobs, AWindowWithoutJobsAddsNothing) {
  int shows = 0;
  JobTableSharedFiles adapter(nullptr, [&] { ++shows; });
  adapter.ClearFileLists();
  EXPECT_FALSE(adapter.HasReceiveJob("m"));
  adapter.AddReceiveJob(FileJob{}, SharedFileArrival{});
  adapter.ShowReceivedFiles();
  EXPECT_EQ(shows, 1);
}

}  // namespace
