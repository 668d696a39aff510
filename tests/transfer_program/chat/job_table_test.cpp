/*
 * Tests JobTable, which keeps send and receive FileJobs, starts each one through a worker factory,
 * and shares the transfer slots between them. FakeWorkerFactory records which jobs started and
 * which messages each worker got. Two small jobs run per direction, and a third waits, with notice
 * 17 for uploads and 18 for downloads, until OnTransferSlotFree starts it. A large upload holds a
 * running small one. Notices go to the panel list given by SetPanelList, and job-done checks go to
 * the chat window. Receive jobs come from offered file objects, one per MD5, and a download
 * resumes after a partial file found in its folder.
 */
#include "transfer_program/chat/job_table.h"
#include "transfer_program/chat/receive_targets.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "common/text/base64.h"
#include "tests/support/temp_root.h"
#include "tests/transfer_program/chat/support/fake_worker_factory.h"
#include "tests/transfer_program/chat/support/transfer_test_support.h"

using testing_support::FakeWorkerFactory;
using testing_support::RecordingWindow;

namespace {

// The slot rules treat kLarge as a large job and kSmall as a small one.
constexpr uint64_t kSmall = 1000;
constexpr uint64_t kLarge = 60000000;

// prefix + n, appended (the "literal" + to_string pattern makes gcc 12 warn).
std::string Tagged(const char* prefix, int32_t n) {
  std::string text = prefix;
  text += std::to_string(n);
  return text;
}

// Formats a notice the way the recording windows describe posts, so the posted lists can be
// compared as strings.
std::string Notice(uintptr_t code, int32_t jobId) {
  return testing_support::Describe(TRANSFER_REPORT{WM_TRANSFER_NOTICE, code, jobId, false, {}});
}
// The report the chat window gets when the table asks it to check whether its jobs have ended.
const std::string kJobDone = testing_support::Describe(TRANSFER_REPORT{WM_TRANSFER_JOB_DONE, 2, 0, false, {}});

class JobTableTest : public ::testing::Test {
 protected:
  void SetUp() override { m_jobs.SetPanelList(m_panel); }

  // The local path is under the temp root but the file is never created. Each id gets its own md5,
  // so no two send jobs share a digest.
  void AddSend(int32_t jobId, uint64_t length) {
    FileJob job;
    job.fileName = Tagged("f", jobId);
    job.localPath = m_root / job.fileName;
    job.length = std::to_string(length);
    job.md5 = Tagged("md5-", jobId);
    job.jobId = jobId;
    ASSERT_TRUE(m_jobs.AddSendJob(job));
  }
  // Builds a file object as a chat message carries it: a base64 filename, the length as a string,
  // and a uuid of "u-" plus the md5.
  std::string FileObject(const std::string& name, uint64_t length, const std::string& md5) {
    return "{\"appcode\":\"a\",\"filename\":\"" + Base64Encode(name.data(), name.size()) + "\",\"length\":\"" +
           std::to_string(length) + "\",\"md5\":\"" + md5 + "\",\"percent\":\"0\",\"uuid\":\"u-" + md5 + "\"}";
  }
  // The id returned is taken from m_nextId, which follows the table's numbering only if every
  // receive job in the test is added here; after one job the table's NextJobId is 1.
  int32_t AddReceive(const std::string& name, uint64_t length, int32_t messageId = 0) {
    const int32_t id = m_nextId;
    m_jobs.AddReceivedFile(messageId, FileObject(name, length, Tagged("r", id)));
    ++m_nextId;
    return id;
  }
  const FileJob* Send(int32_t id) { return m_jobs.FindSendJob(id); }
  const FileJob* Receive(int32_t id) { return m_jobs.FindReceiveJob(id); }

  testing_support::TempRoot m_root;
  std::shared_ptr<FakeWorkerFactory> m_factory = std::make_shared<FakeWorkerFactory>();
  std::shared_ptr<RecordingWindow> m_chat = std::make_shared<RecordingWindow>();
  std::shared_ptr<RecordingWindow> m_panel = std::make_shared<RecordingWindow>();
  JobTable m_jobs{m_factory, m_chat};
  int32_t m_nextId = 0;
};

TEST_F(JobTableTest, ThreeSmallUploadsRunTwoAndTheThirdWaitsForASlot) {
  for (int32_t id : {0, 1, 2}) AddSend(id, kSmall);
  for (int32_t id : {0, 1, 2}) m_jobs.StartUpload(id);

  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1}));
  // Notice 4 goes out for each upload that starts, and notice 17 for the one left waiting.
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Notice(4, 0), Notice(4, 1), Notice(17, 2)}));
  EXPECT_TRUE(Send(2)->waiting);
  // The worker gets a copy of the job carrying the panel list.
  EXPECT_EQ(m_factory->Latest(0)->job.panelList, m_panel);

  // Job 0 completes; the slot-free message starts the waiting one.
  ASSERT_TRUE(m_jobs.CompleteUpload(0));
  m_jobs.OnTransferSlotFree(TRANSFER_UPLOAD);
  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_TRUE(Send(2)->running);
  EXPECT_FALSE(Send(2)->waiting);
}

TEST_F(JobTableTest, ALargeUploadHoldsASmallOneAndTheSmallOneStartsAgainAfterIt) {
  AddSend(0, kSmall);
  AddSend(1, kLarge);
  m_jobs.StartUpload(0);
  m_jobs.StartUpload(1);

  auto small = m_factory->workers[0];
  // The running small upload is told to hold and is joined. Its job goes back to waiting, so
  // notice 17 follows its notice 4 before the large job's notice 4.
  EXPECT_EQ(small->posts, (std::vector<UINT>{WM_UPLOAD_HOLD}));
  EXPECT_TRUE(small->joined);
  EXPECT_TRUE(Send(0)->waiting);
  EXPECT_FALSE(Send(0)->running);
  EXPECT_TRUE(Send(1)->running);
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Notice(4, 0), Notice(17, 0), Notice(4, 1)}));

  ASSERT_TRUE(m_jobs.CompleteUpload(1));
  m_jobs.OnTransferSlotFree(TRANSFER_UPLOAD);
  // Job 0 starts a second time, on a new worker.
  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1, 0}));
}

TEST_F(JobTableTest, ALargeUploadWaitsBehindTwoAndThenHoldsTheOther) {
  AddSend(0, kSmall);
  AddSend(1, kSmall);
  AddSend(2, kLarge);
  for (int32_t id : {0, 1, 2}) m_jobs.StartUpload(id);
  EXPECT_TRUE(Send(2)->waiting);
  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1}));

  ASSERT_TRUE(m_jobs.CompleteUpload(0));
  m_jobs.OnTransferSlotFree(TRANSFER_UPLOAD);
  // With job 0 done, the large job starts and holds job 1, the small upload still running.
  EXPECT_EQ(m_factory->Latest(1)->posts, (std::vector<UINT>{WM_UPLOAD_HOLD}));
  EXPECT_TRUE(Send(1)->waiting);
  EXPECT_TRUE(Send(2)->running);
  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1, 2}));
}

TEST_F(JobTableTest, PauseContinueAndCancelOfAnUpload) {
  AddSend(0, kSmall);
  AddSend(1, kSmall);
  AddSend(2, kSmall);
  m_jobs.StartUpload(0);
  m_jobs.StartUpload(1);

  // Pausing holds the worker and marks the job paused rather than waiting, which keeps slot-free
  // messages from restarting it.
  m_jobs.OnUploadRequest(kUploadPause, 0);
  EXPECT_EQ(m_factory->Latest(0)->posts, (std::vector<UINT>{WM_UPLOAD_HOLD}));
  EXPECT_TRUE(Send(0)->paused);
  EXPECT_FALSE(Send(0)->running);
  // A paused job is never started by a slot-free message.
  m_jobs.OnTransferSlotFree(TRANSFER_UPLOAD);
  EXPECT_EQ(m_factory->Started(), (std::vector<int32_t>{0, 1}));

  // Continue while two slots are taken: waiting, no longer paused.
  m_jobs.StartUpload(2);
  // Continuing while both slots are taken puts the job back to waiting instead of starting it.
  m_jobs.OnUploadRequest(kUploadContinue, 0);
  EXPECT_TRUE(Send(0)->waiting);
  EXPECT_FALSE(Send(0)->paused);

  // Cancel after the worker ended: nothing posted, the job goes, the window checks its jobs.
  m_factory->Latest(1)->Finish();
  m_jobs.OnUploadRequest(kUploadCancel, 1);
  EXPECT_TRUE(m_factory->Latest(1)->posts.empty());
  EXPECT_EQ(Send(1), nullptr);
  EXPECT_EQ(m_chat->Posts(), (std::vector<std::string>{kJobDone}));

  // A cancel of an unknown job still asks for the check.
  m_jobs.OnUploadRequest(kUploadCancel, 42);
  EXPECT_EQ(m_chat->Posts().size(), 2u);
}

TEST_F(JobTableTest, PauseOfAnEndedWorkerPostsNothing) {
  AddSend(0, kSmall);
  m_jobs.StartUpload(0);
  m_factory->Latest(0)->Finish();
  // Pausing an ended worker posts nothing and joins nothing, but still sets the paused flag.
  m_jobs.OnUploadRequest(kUploadPause, 0);
  EXPECT_TRUE(m_factory->Latest(0)->posts.empty());
  EXPECT_FALSE(m_factory->Latest(0)->joined);
  EXPECT_TRUE(Send(0)->paused);
}

TEST_F(JobTableTest, RetriesGoOnlyToRunningJobs) {
  AddSend(0, kSmall);
  m_jobs.StartUpload(0);
  m_jobs.OnUploadRetry(0);
  EXPECT_EQ(m_factory->Latest(0)->posts, (std::vector<UINT>{WM_UPLOAD_RECONNECT}));
  m_jobs.OnUploadRequest(kUploadPause, 0);
  // Once the job is paused the retry adds nothing, so the list ends with the hold from the pause.
  m_jobs.OnUploadRetry(0);
  EXPECT_EQ(m_factory->Latest(0)->posts, (std::vector<UINT>{WM_UPLOAD_RECONNECT, WM_UPLOAD_HOLD}));
}

TEST_F(JobTableTest, AReceivedFileMakesOneJobAndOneEntryPerDigest) {
  const std::string object = FileObject("报告.pdf", 2500000, "abc");
  // The second object has the same digest and is ignored, as are text that is not JSON and an
  // array whose element is not an object. The job keeps the first message's id and the decoded
  // filename.
  m_jobs.AddReceivedFile(77, object);
  m_jobs.AddReceivedFile(78, object);
  m_jobs.AddReceivedFile(79, "not json");
  m_jobs.AddReceivedFile(80, "[1]");

  ASSERT_EQ(m_jobs.ReceiveJobs().size(), 1u);
  const FileJob& job = m_jobs.ReceiveJobs()[0];
  EXPECT_EQ(job.fileName, "报告.pdf");
  EXPECT_EQ(job.offeredName, "报告.pdf");
  EXPECT_EQ(job.length, "2500000");
  EXPECT_EQ(job.uuid, "u-abc");
  EXPECT_EQ(job.appcode, "a");
  EXPECT_EQ(job.messageId, 77);
  ASSERT_EQ(m_jobs.Incoming().size(), 1u);
  EXPECT_EQ(m_jobs.Incoming()[0].size, 2500000u);
  EXPECT_EQ(m_jobs.Incoming()[0].md5, "abc");
  EXPECT_EQ(m_jobs.NextJobId(), 1);
}

TEST(FirstDownloadBlock, StartsAfterWhatIsOnDisk) {
  struct Case {
    int64_t present;
    uint64_t length;
    uint64_t start, end;
    int64_t bytes;
  };
  // Blocks are 1-based and inclusive. -1 means nothing is on disk, so the block starts at 1;
  // otherwise it starts after the bytes present. Each block ends 1,000,000 bytes on, or at the
  // length if that comes first: 1500 present gives 1501 to 1001500, and 2000000 present gives an
  // end of 2500000.
  const Case cases[] = {
      {-1, 2500000, 1, 1000000, 0},
      {-1, 300, 1, 300, 0},
      {1500, 2500000, 1501, 1001500, 1500},
      {2000000, 2500000, 2000001, 2500000, 2000000},
  };
  for (const Case& c : cases) {
    const FirstBlock b = FirstDownloadBlock(c.present, c.length);
    EXPECT_EQ(b.start, c.start) << c.present;
    EXPECT_EQ(b.end, c.end) << c.present;
    EXPECT_EQ(b.bytesPresent, c.bytes) << c.present;
  }
}

TEST_F(JobTableTest, ADownloadStartsWithTheBlockAfterAPartialFile) {
  const std::string folder = m_root / "save";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // part.bin belongs to the user and is not the partial file. The partial file is the one named by
  // ReceivePartialName for part(1).bin and the offer tag, which holds 300 bytes.
  std::ofstream(folder + "/part.bin", std::ios::binary) << std::string(100, 'u');  // the user's own file
  const int32_t id = AddReceive("part.bin", 2500000);
  const int32_t fresh = AddReceive("new.bin", 300);
  std::ofstream(folder + "/" + ReceivePartialName("part(1).bin", ReceiveOfferTag(*Receive(id))), std::ios::binary)
      << std::string(300, 'x');

  // The download resumes at 301 and renames the job to part(1).bin, so it does not overwrite the
  // user's part.bin. The fresh job starts at 1 and ends at its length, 300.
  m_jobs.StartDownloadJob(id, folder);
  m_jobs.StartDownloadJob(fresh, folder);
  ASSERT_EQ(m_factory->workers.size(), 2u);
  const FileJob& copy = m_factory->workers[0]->job;
  EXPECT_EQ(copy.blockStart, "301");
  EXPECT_EQ(copy.blockEnd, "1000300");
  EXPECT_EQ(copy.bytesPresent, 300);
  EXPECT_EQ(copy.fileName, "part(1).bin");
  EXPECT_EQ(copy.localPath, folder);
  EXPECT_EQ(copy.panelList, m_panel);
  EXPECT_EQ(m_factory->workers[1]->job.blockStart, "1");
  EXPECT_EQ(m_factory->workers[1]->job.blockEnd, "300");
  EXPECT_TRUE(Receive(id)->running);
}

TEST_F(JobTableTest, DownloadSlotsQueueAndTheWaitingDownloadStartsWithNotice20) {
  const std::string folder = m_root.Path();
  const int32_t a = AddReceive("a", kSmall), b = AddReceive("b", kSmall), c = AddReceive("c", kSmall);
  m_jobs.StartDownloadJob(a, folder);
  m_jobs.StartDownloadJob(b, folder);
  m_jobs.StartDownloadJob(c, folder);
  EXPECT_TRUE(Receive(c)->waiting);
  // Downloads that start post no notice; only the waiting one gets notice 18.
  EXPECT_EQ(m_panel->Posts(), (std::vector<std::string>{Notice(18, c)}));

  m_jobs.PauseDownload(a);
  EXPECT_EQ(m_factory->Latest(a)->posts, (std::vector<UINT>{WM_DOWNLOAD_HOLD}));
  EXPECT_TRUE(Receive(a)->paused);
  // After pausing job a, the slot-free message starts c with notice 20.
  m_jobs.OnTransferSlotFree(TRANSFER_DOWNLOAD);
  EXPECT_TRUE(Receive(c)->running);
  EXPECT_EQ(m_panel->Posts().back(), Notice(20, c));
}

TEST_F(JobTableTest, TheAcceptedJobIsNotCountedAndALargeRunningDownloadTakesBothSlots) {
  const std::string folder = m_root.Path();
  const int32_t small = AddReceive("s", kSmall), large = AddReceive("l", kLarge), other = AddReceive("o", kSmall);
  m_jobs.StartDownloadJob(small, folder);
  m_jobs.StartDownloadJob(large, folder);  // one small one runs: the large one starts
  EXPECT_TRUE(Receive(large)->running);
  EXPECT_TRUE(m_factory->Latest(small)->posts.empty());  // accepting holds nobody
  m_jobs.StartDownloadJob(other, folder);
  EXPECT_TRUE(Receive(other)->waiting);
}

TEST_F(JobTableTest, CancelAndTakeOfReceiveJobs) {
  const std::string folder = m_root.Path();
  const int32_t a = AddReceive("a.txt", kSmall, 501), b = AddReceive("b.txt", kSmall, 502);
  m_jobs.StartDownloadJob(a, folder);

  // Cancelling posts a stop to the worker, joins it, and returns the job so the caller keeps its
  // offered name and message id.
  auto cancelled = m_jobs.CancelDownload(a);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->offeredName, "a.txt");
  EXPECT_EQ(cancelled->messageId, 501);
  EXPECT_EQ(m_factory->Latest(a)->posts, (std::vector<UINT>{WM_DOWNLOAD_STOP}));
  EXPECT_TRUE(m_factory->Latest(a)->joined);

  auto taken = m_jobs.TakeReceiveJob(b);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->messageId, 502);
  // A job can be taken only once; the second take finds nothing.
  EXPECT_FALSE(m_jobs.TakeReceiveJob(b));
  EXPECT_TRUE(m_jobs.ReceiveJobs().empty());
}

TEST_F(JobTableTest, StopAllStopsRunningWorkersAndGivesEveryStoredOffer) {
  AddSend(100, kSmall);
  m_jobs.StartUpload(100);
  const int32_t running = AddReceive("r", kSmall, 601), idle = AddReceive("i", kSmall, 602);
  m_jobs.StartDownloadJob(running, m_root.Path());
  (void)idle;

  // Returns the message ids of every stored receive job, running or not, in the order they were
  // added. Running workers get a stop, and all three lists end up empty.
  EXPECT_EQ(m_jobs.StopAllTransfers(), (std::vector<int32_t>{601, 602}));
  EXPECT_EQ(m_factory->Latest(100)->posts, (std::vector<UINT>{WM_UPLOAD_STOP}));
  EXPECT_EQ(m_factory->Latest(running)->posts, (std::vector<UINT>{WM_DOWNLOAD_STOP}));
  EXPECT_TRUE(m_jobs.SendJobs().empty());
  EXPECT_TRUE(m_jobs.ReceiveJobs().empty());
  EXPECT_TRUE(m_jobs.Incoming().empty());
}

TEST_F(JobTableTest, NoPanelListMeansNoNoticesAndWorkerCopiesWithoutIt) {
  // With no panel list, no notices are posted, and worker copies carry a null panel list.
  m_jobs.SetPanelList(nullptr);
  AddSend(0, kSmall);
  m_jobs.StartUpload(0);
  EXPECT_TRUE(m_panel->Posts().empty());
  EXPECT_EQ(m_factory->Latest(0)->job.panelList, nullptr);
}

}  // namespace

namespace {

TEST_F(JobTableTest, AllJobsEndedOnlyWhenEveryJobOfBothListsHasEnded) {
  // Each job in either list must have its ended flag set, so a single new job makes the result
  // false again.
  EXPECT_TRUE(m_jobs.AllJobsEnded());  // empty lists
  AddSend(0, 10);
  EXPECT_FALSE(m_jobs.AllJobsEnded());
  m_jobs.FindSendJob(0)->ended = true;
  EXPECT_TRUE(m_jobs.AllJobsEnded());
  const int32_t r = AddReceive("r.bin", 10);
  EXPECT_FALSE(m_jobs.AllJobsEnded());
  m_jobs.FindReceiveJob(r)->ended = true;
  EXPECT_TRUE(m_jobs.AllJobsEnded());
}

TEST_F(JobTableTest, AReceiveJobFromTheSharedFilesIsListedWithItsEntry) {
  FileJob job;
  job.md5 = "0123456789abcdef0123456789abcdef";
  job.jobId = m_jobs.NextJobId();
  EXPECT_FALSE(m_jobs.HasReceiveJobWithMd5(job.md5));
  // A job added with its own entry counts for HasReceiveJobWithMd5. A later offer in a message
  // with the same digest is merged into it.
  m_jobs.AddReceiveJob(job, FileEntry{job.md5, "", "共享.txt", job.jobId, 12});
  EXPECT_TRUE(m_jobs.HasReceiveJobWithMd5(job.md5));
  ASSERT_EQ(m_jobs.Incoming().size(), 1u);
  EXPECT_EQ(m_jobs.Incoming()[0].name, "共享.txt");
  // The same digest offered in a message makes no second job.
  m_jobs.AddReceivedFile(3, FileObject("共享.txt", 12, job.md5));
  EXPECT_EQ(m_jobs.ReceiveJobs().size(), 1u);
}

}  // namespace
