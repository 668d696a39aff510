// The offline push: the checks of the chosen files, the multipart request as the fake web
// server receives it, and the worker's posts.
#include "transfer_program/lan/offline_push.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/fakes/fake_form_parts.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/transfer_program/lan/sync_service_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FakeHttpResponse;

// One kept progress post, as the kind and its value. The defaulted == lets a test compare a whole
// run's sequence of posts with a single EXPECT_EQ.
struct Progress {
  WPARAM kind;
  LPARAM value;
  bool operator==(const Progress&) const = default;
};

// Takes the place of the worker's sink. It keeps each progress post and each notice under one
// lock, because the worker posts from its own thread while the test reads.
class RecordingPushSink : public IOfflinePushSink {
 public:
  // The hook runs before the lock is taken and before the post is kept. A test can use it to count
  // pieces or change the file on disk in the middle of an upload without blocking the recorder.
  void PostProgress(const PftsProgress& progress) override {
    if (onProgress) onProgress(progress.kind, progress.value);
    std::lock_guard<std::mutex> hold(m_lock);
    m_progress.push_back({progress.kind, progress.value});
  }
  void PostNotice(const std::u16string& text) override {
    std::lock_guard<std::mutex> hold(m_lock);
    m_notices.push_back(text);
  }
  // Returns a copy, so the test reads a snapshot while the worker may still be adding posts.
  std::vector<Progress> Posts() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_progress;
  }
  std::vector<std::u16string> Notices() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_notices;
  }
  // Runs on the worker thread before the post is kept.
  std::function<void(WPARAM, LPARAM)> onProgress;

 private:
  std::mutex m_lock;
  std::vector<Progress> m_progress;
  std::vector<std::u16string> m_notices;
};

// The base fixture supplies root, server and GetSyncServiceTarget(). Each test writes its files
// into a "push" folder under root. The job names that folder, fixed credentials and the target id
// "12", and the tests below change only what they check.
class OfflinePushTest : public lan_testing::SyncServiceFixture {
 protected:
  OfflinePushTest() {
    folder = root / "push";
    fs::create_directories(folder);
    job.files.folder = platform::Utf8ToUtf16(folder);
    job.targetId = u"12";
    job.userName = "ann@example.com";
    // The password holds a percent sign and a non-ASCII character. The body tests then show that
    // values go out as raw UTF-8 bytes and are not form-encoded.
    job.password = "p%中";
  }

  // Writes the exact bytes in binary mode, so NUL, 0xFF and CR LF reach the file unchanged. It
  // returns the bare name because the job keeps the folder and the names apart.
  std::u16string Write(const std::string& name, const std::string& bytes) {
    std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    return platform::Utf8ToUtf16(name);
  }
  // A sparse file of that length.
  std::u16string Sparse(const std::string& name, uint64_t length) {
    // Creates an empty file, then resize_file extends it to the length. Files at and just over the
    // size limit are made without the test writing their bytes.
    std::ofstream(folder + "/" + name, std::ios::binary).flush();
    fs::resize_file(folder + "/" + name, length);
    return platform::Utf8ToUtf16(name);
  }
  // The full path, built the way a file chooser hands it to CheckOfflinePushFiles.
  std::u16string PathOf(const std::u16string& name) { return job.files.folder + u"/" + name; }

  // Runs the worker over the job and waits for it to end.
  void RunWorker() {
    // Start runs the job on the worker's thread, and WaitUntil polls until that thread reports it
    // has ended. Stop then joins it, so a second RunWorker in the same test can start again.
    ASSERT_TRUE(worker.Start(job, GetSyncServiceTarget()));
    ASSERT_TRUE(lan_testing::WaitUntil([&] { return !worker.IsRunning(); }));
    worker.Stop();  // joins
  }

  std::string folder;
  OfflinePushJob job;
  RecordingPushSink sink;
  // The second argument is the pause between pieces. It is 0 here to keep these runs quick;
  // StopEndsTheWorkerWithinAPiece uses 100.
  COfflinePushWorker worker{sink, 0};
};

// The file holds CR LF, NUL and 0xFF. The bytes after "hello\r\n" are appended with an explicit
// length of 3, because a C string would end at the NUL. The parts go in the order username,
// passwd, id, upload. Only the file name is form-encoded ("." becomes %2E). Content-Length must
// equal the body's size, and there is no chunked encoding or Expect header.
TEST_F(OfflinePushTest, TheBodyIsTheDrawnMultipartByteForByte) {
  job.files.names = {Write("a.txt", std::string("hello\r\n\x00\xff!", 10))};
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  EXPECT_TRUE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string expected = std::string(
      "-----------------------------7b4a6d158c9\r\n"
      "Content-Disposition: form-data; name=\"username\"\r\n"
      "\r\n"
      "ann@example.com\r\n"
      "-----------------------------7b4a6d158c9\r\n"
      "Content-Disposition: form-data; name=\"passwd\"\r\n"
      "\r\n"
      "p%\xE4\xB8\xAD\r\n"
      "-----------------------------7b4a6d158c9\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n"
      "\r\n"
      "12\r\n"
      "-----------------------------7b4a6d158c9\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a%2Etxt\"\r\n"
      "Content-Type: application/octet-stream\r\n"
      "\r\n"
      "hello\r\n") +
      std::string("\x00\xff!", 3) +
      "\r\n"
      "-----------------------------7b4a6d158c9--\r\n";
  EXPECT_EQ(requests[0].body, expected);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/pc/file/upload");
  ASSERT_TRUE(requests[0].Header("Content-Type"));
  EXPECT_EQ(*requests[0].Header("Content-Type"), "multipart/form-data; boundary=---------------------------7b4a6d158c9");
  ASSERT_TRUE(requests[0].Header("Content-Length"));
  EXPECT_EQ(*requests[0].Header("Content-Length"), std::to_string(expected.size()));
  EXPECT_FALSE(requests[0].HasHeader("Transfer-Encoding"));
  EXPECT_FALSE(requests[0].HasHeader("Expect"));
  EXPECT_EQ(*requests[0].Header("User-Agent"), "岚屿坊 8");  // the application's name
}

// The whole request: the one content-type header, the declared length, no accept types,
// the application's name as the agent.
TEST_F(OfflinePushTest, TheRequestOnTheWireByteForByte) {
  // The listener records the raw bytes of the request. ScopedEnv points the sync target's port at
  // it for this scope, so the test sees the request line, the headers and their order exactly as
  // sent.
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  testing_support::ScopedEnv port("VANTYX_SYNC_FORMS_PORT", std::to_string(listener.Port()));
  job.files.names = {Write("a.txt", "hi")};
  EXPECT_TRUE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  ASSERT_TRUE(listener.WaitForRequests(1));
  listener.Stop();
  EXPECT_EQ(listener.Requests(),
            std::vector<std::string>{
                "POST /pc/file/upload HTTP/1.1\r\n"
                "Host: 127.0.0.1:" + std::to_string(listener.Port()) + "\r\n"
                "User-Agent: 岚屿坊 8\r\n"
                "Content-Type: multipart/form-data; boundary=---------------------------7b4a6d158c9\r\n"
                "Content-Length: 498\r\n"
                "\r\n"
                "-----------------------------7b4a6d158c9\r\n"
                "Content-Disposition: form-data; name=\"username\"\r\n"
                "\r\n"
                "ann@example.com\r\n"
                "-----------------------------7b4a6d158c9\r\n"
                "Content-Disposition: form-data; name=\"passwd\"\r\n"
                "\r\n"
                "p%中\r\n"
                "-----------------------------7b4a6d158c9\r\n"
                "Content-Disposition: form-data; name=\"id\"\r\n"
                "\r\n"
                "12\r\n"
                "-----------------------------7b4a6d158c9\r\n"
                "Content-Disposition: form-data; name=\"upload\"; filename=\"a%2Etxt\"\r\n"
                "Content-Type: application/octet-stream\r\n"
                "\r\n"
                "hi\r\n"
                "-----------------------------7b4a6d158c9--\r\n"});
}

// File names are form-encoded. Space becomes "+", and "%", ".", "-", a quote and each UTF-8 byte
// of a non-ASCII character become %XX. For example, "a b%.txt" goes out as "a+b%25%2Etxt".
// Username and password go out raw, even with "&", "=" and "%20" in them.
TEST_F(OfflinePushTest, FileNamesAreFormEncodedAndValuesSentRaw) {
  const struct {
    const char* name;
    const char* sent;
  } rows[] = {
      {"a b%.txt", "a+b%25%2Etxt"},
      {"文件-1.bin", "%E6%96%87%E4%BB%B6%2D1%2Ebin"},
      {"x\"y", "x%22y"},
  };
  job.userName = "ü ser";
  job.password = "a&b=%20";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    job.files.names = {Write(row.name, "data")};
    server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
    ASSERT_TRUE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
    const auto request = server.Requests().back();
    std::vector<testing_support::FakeFormPart> parts;
    // The boundary is read from the request's own Content-Type header, so the parse also checks
    // that the header and the body agree.
    ASSERT_TRUE(testing_support::ParseMultipartBody(
        testing_support::MultipartBoundary(*request.Header("Content-Type")), request.body, &parts));
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].data, "\xC3\xBC ser");
    EXPECT_EQ(parts[1].data, "a&b=%20");
    EXPECT_EQ(parts[2].data, "12");
    EXPECT_EQ(parts[3].name, "upload");
    EXPECT_EQ(parts[3].fileName, row.sent);
    EXPECT_EQ(parts[3].data, "data");
  }
}

// The rows pin the rule for a reply. A 200 whose text holds a 1 anywhere, even inside a longer
// number such as 2013, is a refusal. Empty text, or text without that digit such as "ok 0" after a
// byte-order mark, counts as taken. A failure status and a redirect are refusals. A body of
// exactly kUploadReplyMaxBytes is taken, and one byte more is refused.
TEST_F(OfflinePushTest, TheReplyDecides) {
  job.files.names = {Write("r.txt", "x")};
  const struct {
    const char* what;
    FakeHttpResponse reply;
    bool taken;
  } rows[] = {
      {"empty", FakeHttpResponse::WithStatus(200, ""), true},
      {"text without the digit", FakeHttpResponse::WithStatus(200, "\xEF\xBB\xBFok 0"), true},
      {"10", FakeHttpResponse::WithStatus(200, "10"), false},
      {"1 inside a number", FakeHttpResponse::WithStatus(200, "{\"code\":2013}"), false},
      {"a failure status", FakeHttpResponse::WithStatus(500, ""), false},
      {"a redirect", FakeHttpResponse::Redirect("http://127.0.0.1:1/"), false},
      {"a reply over 64 KiB", FakeHttpResponse::WithStatus(200, std::string(kUploadReplyMaxBytes + 1, '0')), false},
      {"64 KiB", FakeHttpResponse::WithStatus(200, std::string(kUploadReplyMaxBytes, '0')), true},
  };
  // Each row queues one reply and makes one send of the same file through the same worker.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    server.Enqueue(row.reply);
    EXPECT_EQ(worker.SendFile2Server(job, GetSyncServiceTarget(), 0), row.taken);
  }
}

// CheckOfflinePushFiles takes full paths and splits them into one folder and bare names. A bare
// name without a folder is left out rather than failing the choice. A file exactly at
// kOfflinePushMaxBytes passes, while an empty or missing file fails.
TEST_F(OfflinePushTest, TheChoiceChecksEveryFile) {
  const std::u16string exact = PathOf(Sparse("exact.bin", kOfflinePushMaxBytes));
  const std::u16string over = PathOf(Sparse("over.bin", kOfflinePushMaxBytes + 1));
  const std::u16string empty = PathOf(Sparse("empty.bin", 0));
  const std::u16string small = PathOf(Write("small.txt", "abc"));
  const std::u16string missing = PathOf(u"missing.txt");

  OfflinePushChoice choice;
  std::u16string message;
  ASSERT_TRUE(CheckOfflinePushFiles({u"no-folder.txt", exact, small}, &choice, &message));
  EXPECT_EQ(choice.folder, job.files.folder);
  EXPECT_EQ(choice.names, (std::vector<std::u16string>{u"exact.bin", u"small.txt"}));
  EXPECT_TRUE(message.empty());

  const struct {
    std::u16string bad;
    std::u16string message;
  } rows[] = {
      {over, u"over.bin 可能大于20M，或为0字节，\r\n\r\n请推送大于0字节小于20M的文件。"},
      {empty, u"empty.bin 可能大于20M，或为0字节，\r\n\r\n请推送大于0字节小于20M的文件。"},
      {missing, u"missing.txt, 或在其它地方正在被使用，或被损坏。"},
  };
  // The bad file sits between two good ones. The check has to get past a good file and then fail
  // the whole choice. It leaves no names and sets the message for the bad file.
  for (const auto& row : rows) {
    SCOPED_TRACE(platform::Utf16ToUtf8(row.message));
    EXPECT_FALSE(CheckOfflinePushFiles({small, row.bad, exact}, &choice, &message));
    EXPECT_EQ(message, row.message);
    EXPECT_TRUE(choice.names.empty());  // nothing is pushed
  }
}

// Sizes below 1024 are shown as whole bytes, and larger ones with two decimals in the largest unit
// that is reached. 1048575 is still under 1048576, so it stays in KB: 1048575 / 1024 = 1023.999,
// shown as "1024.00 KB".
TEST_F(OfflinePushTest, SizeTexts) {
  const struct {
    uint64_t size;
    const char16_t* text;
  } rows[] = {
      {0, u"0 B"}, {1023, u"1023 B"}, {1024, u"1.00 KB"}, {1048575, u"1024.00 KB"}, {1048576, u"1.00 MB"},
      {1073741824, u"1.00 GB"},
  };
  for (const auto& row : rows) EXPECT_EQ(OfflinePushSizeText(row.size), row.text) << row.size;
}

// The second file is one piece plus 10 bytes, so it goes out in two pieces. BYTES_SENT carries the
// running total: first kUploadPieceBytes, then the whole size. FILE_BEGINS carries the file's
// zero-based index and FILES_DONE the count done. The reply "OK" holds no 1 and is taken.
TEST_F(OfflinePushTest, TheWorkerPostsEachFileInTurn) {
  const std::string big(kUploadPieceBytes + 10, 'b');
  job.files.names = {Write("one.txt", "1"), Write("two.bin", big)};
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "OK"));
  RunWorker();
  EXPECT_EQ(sink.Posts(), (std::vector<Progress>{{PFTS_UPLOAD_BEGINS, 0},
                                                 {PFTS_FILE_BEGINS, 0},
                                                 {PFTS_BYTES_SENT, 1},
                                                 {PFTS_FILES_DONE, 1},
                                                 {PFTS_FILE_BEGINS, 1},
                                                 {PFTS_BYTES_SENT, LPARAM(kUploadPieceBytes)},
                                                 {PFTS_BYTES_SENT, LPARAM(big.size())},
                                                 {PFTS_FILES_DONE, 2},
                                                 {PFTS_FILES_DONE, 2},
                                                 {PFTS_ALL_DONE, 0}}));
  ASSERT_EQ(server.Requests().size(), 2u);
  std::vector<testing_support::FakeFormPart> parts;
  // The fourth part is the whole second file, so its two pieces were joined into one request body.
  ASSERT_TRUE(testing_support::ParseMultipartBody(kUploadBoundary, server.Requests()[1].body, &parts));
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[3].data, big);
}

// The second reply "10" is a refusal. FILE_FAILED with index 1 ends the push, and the third file
// is never sent, so the server sees 2 requests.
TEST_F(OfflinePushTest, ARefusedFileEndsThePush) {
  job.files.names = {Write("one.txt", "1"), Write("two.txt", "2"), Write("three.txt", "3")};
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  server.Enqueue(FakeHttpResponse::WithStatus(200, "10"));
  RunWorker();
  EXPECT_EQ(sink.Posts(), (std::vector<Progress>{{PFTS_UPLOAD_BEGINS, 0},
                                                 {PFTS_FILE_BEGINS, 0},
                                                 {PFTS_BYTES_SENT, 1},
                                                 {PFTS_FILES_DONE, 1},
                                                 {PFTS_FILE_BEGINS, 1},
                                                 {PFTS_BYTES_SENT, 1},
                                                 {PFTS_FILE_FAILED, 1}}));
  EXPECT_EQ(server.Requests().size(), 2u);
  // A restart begins again with the first file.
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  RunWorker();
  EXPECT_EQ(server.Requests().size(), 5u);
  EXPECT_EQ(sink.Posts().back(), (Progress{PFTS_ALL_DONE, 0}));
}

TEST_F(OfflinePushTest, StopEndsTheWorkerWithinAPiece) {
  // This worker pauses 100 between pieces, and the file is 20 pieces long, so the upload is far
  // from done when Stop is called. The hook runs on the worker's thread, which is why the counter
  // is atomic.
  COfflinePushWorker slow(sink, 100);  // the product's pause; a stop wakes it
  job.files.names = {Sparse("big.bin", 20 * kUploadPieceBytes)};
  std::atomic<int> pieces{0};
  sink.onProgress = [&](WPARAM kind, LPARAM) {
    if (kind == PFTS_BYTES_SENT) ++pieces;
  };
  ASSERT_TRUE(slow.Start(job, GetSyncServiceTarget()));
  ASSERT_TRUE(lan_testing::WaitUntil([&] { return pieces.load() >= 1; }));
  slow.Stop();
  EXPECT_FALSE(slow.IsRunning());
  // Stop wakes the pause, so only a few pieces go out. The last post is FILE_FAILED for file 0,
  // and a stop posts no notice.
  EXPECT_LE(pieces.load(), 3);  // the piece under way, at most one more on a slow machine
  const auto posts = sink.Posts();
  ASSERT_FALSE(posts.empty());
  EXPECT_EQ(posts.back(), (Progress{PFTS_FILE_FAILED, 0}));
  EXPECT_TRUE(sink.Notices().empty());
}

// The first BYTES_SENT post, after the first piece, changes the file. In one row a three-piece
// file shrinks to one piece plus 5 bytes. In the other, four bytes are appended to a 10-byte file.
// Either way the send returns false.
TEST_F(OfflinePushTest, AFileThatChangesWhileItGoesOutFails) {
  const std::string path = folder + "/grow.bin";
  const struct {
    const char* what;
    uint64_t length;
    std::function<void()> change;
  } rows[] = {
      {"shrinks", 3 * kUploadPieceBytes, [&] { fs::resize_file(path, kUploadPieceBytes + 5); }},
      {"grows", 10, [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    job.files.names = {Sparse("grow.bin", row.length)};
    // The flag makes sure each row changes its file only once. The hook reads the flag and the row
    // by reference.
    bool changed = false;
    sink.onProgress = [&](WPARAM kind, LPARAM) {
      if (kind == PFTS_BYTES_SENT && !changed) {
        changed = true;
        row.change();
      }
    };
    server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
    EXPECT_FALSE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  }
  // Clears the hook, since it refers to the loop's row and flag, before the server is checked.
  sink.onProgress = nullptr;
  // The service never got a whole request.
  EXPECT_TRUE(server.Requests().empty());
}

// These sends fail before any request is made. The size is checked again at send time. A missing
// file posts the only notice; the size failure posts none. A host that is not configured fails
// without connecting, so the credentials are not sent.
TEST_F(OfflinePushTest, FailuresBeforeTheRequest) {
  job.files.names = {Sparse("late.bin", kOfflinePushMaxBytes + 1)};
  EXPECT_FALSE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));  // grew past 20 MiB since chosen
  job.files.names = {u"gone.txt"};
  EXPECT_FALSE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  EXPECT_EQ(sink.Notices(), (std::vector<std::u16string>{u"打开文件失败!"}));
  job.files.names = {Write("ok.txt", "x")};
  SyncServiceTarget elsewhere = GetSyncServiceTarget();
  elsewhere.host = "localhost";  // not a configured host: the credentials stay here
  EXPECT_FALSE(worker.SendFile2Server(job, elsewhere, 0));
  EXPECT_TRUE(server.Requests().empty());

  // An empty file goes out with its real length of 0.
  job.files.names = {Sparse("now-empty.bin", 0)};
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  EXPECT_TRUE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  std::vector<testing_support::FakeFormPart> parts;
  ASSERT_TRUE(testing_support::ParseMultipartBody(kUploadBoundary, server.Requests().at(0).body, &parts));
  EXPECT_EQ(parts.at(3).data, "");
}

// The sink collects every trace line across one successful send and one send to an unconfigured
// host. The only text traced is the URL-parse failure line, with nothing of the body or the
// password.
TEST_F(OfflinePushTest, NothingOfTheBodyIsTraced) {
  std::mutex lock;
  std::string traced;
  platform::SetDebugSink([&](std::u16string_view line) {
    std::lock_guard<std::mutex> hold(lock);
    traced += platform::Utf16ToUtf8(line);
  });
  job.password = "s3cret";
  job.files.names = {Write("t.txt", "x")};
  server.Enqueue(FakeHttpResponse::WithStatus(200, ""));
  EXPECT_TRUE(worker.SendFile2Server(job, GetSyncServiceTarget(), 0));
  SyncServiceTarget elsewhere = GetSyncServiceTarget();
  elsewhere.host = "localhost";
  EXPECT_FALSE(worker.SendFile2Server(job, elsewhere, 0));
  platform::SetDebugSink(nullptr);
  EXPECT_EQ(traced, "CPftsDlg::SendFile2Server()--AfxParseURL failed.\n");
}

// The target is taken before the server stops, so it still points at the stopped port. The send
// fails and posts exactly one notice, which is not empty.
TEST_F(OfflinePushTest, NoServiceIsANoticeAndAFailure) {
  SyncServiceTarget target = GetSyncServiceTarget();
  server.Stop();
  job.files.names = {Write("ok.txt", "x")};
  EXPECT_FALSE(worker.SendFile2Server(job, target, 0));
  ASSERT_EQ(sink.Notices().size(), 1u);
  EXPECT_FALSE(sink.Notices()[0].empty());
}

}  // namespace
