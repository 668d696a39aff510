/*
 * These tests exercise the handler that answers a phone's PULL_FILE command by fetching the named
 * file over HTTP and storing it in the download folder. The fixture points the sync host and web
 * port at a local FakeServlet and creates the handler on the account session. Pull sends one
 * command, checks the reply that comes back in the transmit buffer, and returns its result code.
 * The tests cover the stored file, the bytes of the request, length checks, retries, a full disk,
 * name cleaning, planted links, the redirect allowlist, reloading the folder, reading XML records
 * and cancellation.
 */
#include "service_provider/commands/service_command_file_download.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xml_safe_text.h"
#include "platform/base/convert.h"
#include "platform/debug/debug_output.h"
#include "tests/fakes/fake_servlet.h"
#include "tests/fakes/recording_http_listener.h"
#include "tests/service_provider/commands/transfer_test_support.h"
#include "tests/support/file_contents.h"

namespace {

using namespace transfer_tests;
using testing_support::FakeServlet;

class FileDownloadTest : public AccountFixture {
 protected:
  // The folder is set before Create because the handler keeps the folder it has read until
  // LoadDownloadPath is called, as TheDownloadFolderIsReloaded shows.
  void SetUp() override {
    AccountFixture::SetUp();
    ASSERT_NE(m_servlet.Port(), 0);
    m_downloads = m_root / "downloads";
    SetDownloadFolder(m_downloads);
    // Attach takes over the reference that Create returns without adding another, so the ComPtr
    // alone releases it.
    m_handler = ComPtr<CServiceCommandFileDownload>::Attach(
        static_cast<CServiceCommandFileDownload*>(CServiceCommandFileDownload::Create(m_session.Get())));
    ASSERT_TRUE(m_handler);
  }
  void TearDown() override {
    // The handler is released first, then the servlet is stopped, and only then is the account it
    // was built on torn down.
    m_handler = nullptr;
    m_servlet.Stop();
    AccountFixture::TearDown();
  }

  // Sends "PULL_FILE" and answers the reply's return value (-100 without a reply).
  int Pull(const Params& params, const std::string& uuid = "u-1") {
    auto command = MakeCommand("PULL_FILE", uuid, params);
    CStreamBuffer rx, tx;
    EXPECT_EQ(tx.InitData(1024), S_OK);
    DWORD action = 0;
    // The handler writes its reply document into tx and sets action to say what the session should
    // do with it.
    EXPECT_EQ(m_handler->RecieveCommand(u"PULL_FILE", command.Get(), &rx, &action, &tx), S_OK);
    auto reply = ReadReply(&tx);
    // -100 cannot be one of the handler's own codes, which are 0 and -1, so a missing reply shows
    // up as a distinct failure.
    if (!reply) return -100;
    EXPECT_EQ(action, DWORD(SERVICE_ACTION_SEND));
    // The reply must echo the command's uuid in this field.
    EXPECT_EQ(StringAt(reply.Get(), 0x1000D, u"PULL_FILE"), uuid);
    // With no PATH parameter, the reply is expected to carry "<missing>" as the path.
    const auto path = std::find_if(params.begin(), params.end(), [](const auto& p) { return p.first == "PATH"; });
    // The path comes back as sent, but for characters XML cannot carry, which go out as U+FFFD.
    EXPECT_EQ(StringAt(reply.Get(), 0x10011, u"PULL_FILE"),
              path == params.end() ? "<missing>"
                                   : platform::Utf16ToUtf8(XmlSafeText(platform::Utf8ToUtf16(path->second))));
    // The preset value stays in place if GetIntAt fails, so the caller still sees -100 rather than
    // a false 0.
    INT code = -100;
    EXPECT_EQ(reply->GetIntAt(0x1000F, nullptr, u"PULL_FILE", &code), S_OK);
    return code;
  }

  // Declaration order is initialisation order, so m_servlet must sit between these two: m_port
  // reads the servlet's port when it is constructed.
  ScopedEnv m_host{"VANTYX_SYNC_HOST", "127.0.0.1"};
  FakeServlet m_servlet;
  ScopedEnv m_port{"VANTYX_SYNC_WEB_PORT", std::to_string(m_servlet.Port())};
  std::string m_downloads;
  ComPtr<CServiceCommandFileDownload> m_handler;
};

TEST_F(FileDownloadTest, StoresTheFileAndAnswersZero) {
  // FILETYPE image places the file in a type subfolder, and only the final name is left there,
  // with no partial file beside it.
  m_servlet.EnqueueJson("photo bytes");
  EXPECT_EQ(Pull({{"PATH", "/sdcard/DCIM/photo.jpg"}, {"SIZE", "11"}, {"FILETYPE", "image"}}), 0);
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/图片/photo.jpg"), "photo bytes");
  EXPECT_EQ(FolderNames(m_downloads + "/图片"), std::vector<std::string>{"photo.jpg"});

  // The form carries the account to the configured host, every value form-encoded.
  const auto requests = m_servlet.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/pc/file/download");
  // The asserts run before the dereferences below, so a missing field fails the test instead of
  // crashing it.
  ASSERT_TRUE(requests[0].Field("email") && requests[0].Field("passwd") && requests[0].Field("path"));
  EXPECT_EQ(*requests[0].Field("email"), "a@example.com");
  // The password holds '&' and '='. Finding no "x" field proves it was percent-encoded rather than
  // split into a second field.
  EXPECT_EQ(*requests[0].Field("passwd"), "s3cret&x=1");
  EXPECT_EQ(*requests[0].Field("macs"), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(*requests[0].Field("path"), "/sdcard/DCIM/photo.jpg");
  EXPECT_EQ(requests[0].Field("x"), nullptr);
}

// The header lines of the download form that do not depend on the request.
#define BROWSER_ACCEPT                                                                                          \
  "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, application/msword, " \
  "application/x-shockwave-flash, */*\r\n"
#define BROWSER_AGENT \
  "User-Agent: Mozilla/4.0 (compatible; MSIE 5.0; Windows 98; .NET CLR 1.0.3705; .NET CLR 1.1.4322)\r\n"

// The listener records the raw request bytes. The ScopedEnv here overrides the fixture's web port
// for this test only.
TEST_F(FileDownloadTest, TheRequestOnTheWireByteForByte) {
  testing_support::RecordingHttpListener listener;
  ASSERT_NE(listener.Port(), 0);
  ScopedEnv port("VANTYX_SYNC_WEB_PORT", std::to_string(listener.Port()));
  struct Case {
    Params params;
    const char* request;
  };
  // The first body is 100 bytes: email is 21, passwd 22, macs 23 and path 34. FILETYPE never
  // enters the form. In the second case the space goes out as %20, not '+'.
  const Case cases[] = {
      {{{"PATH", "/sdcard/DCIM/photo.jpg"}, {"SIZE", "2"}},
       "POST /pc/file/download HTTP/1.1\r\n"
       "Host: 127.0.0.1\r\n" BROWSER_ACCEPT
       "Referer: http://127.0.0.1/pc/file/download\r\n"
       "Accept-Language: zh-cn,en-us;q=0.5\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n"
       "Proxy-Connection: Keep-Alive\r\n" BROWSER_AGENT
       "Content-Length: 100\r\n"
       "Pragma: no-cache\r\n"
       "\r\n"
       "email=a%40example.com&passwd=s3cret%26x%3D1&macs=00-1A-2B-3C-4D-5E&path=%2Fsdcard%2FDCIM%2Fphoto.jpg"},
      // The length counts the form's UTF-8 bytes.
      {{{"PATH", "音乐/歌 1.mp3"}, {"SIZE", "2"}, {"FILETYPE", "Music"}},
       "POST /pc/file/download HTTP/1.1\r\n"
       "Host: 127.0.0.1\r\n" BROWSER_ACCEPT
       "Referer: http://127.0.0.1/pc/file/download\r\n"
       "Accept-Language: zh-cn,en-us;q=0.5\r\n"
       "Content-Type: application/x-www-form-urlencoded\r\n"
       "Proxy-Connection: Keep-Alive\r\n" BROWSER_AGENT
       "Content-Length: 110\r\n"
       "Pragma: no-cache\r\n"
       "\r\n"
       "email=a%40example.com&passwd=s3cret%26x%3D1&macs=00-1A-2B-3C-4D-5E"
       "&path=%E9%9F%B3%E4%B9%90%2F%E6%AD%8C%201.mp3"},
  };
  // Every request gets the same 200 reply, so each Pull is expected to answer 0.
  listener.SetReply(200, "ok");
  size_t sent = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Pull(c.params), 0) << c.request;
    // sent counts the requests so far, so each wait covers exactly one more request.
    ASSERT_TRUE(listener.WaitForRequests(++sent));
    EXPECT_EQ(listener.Requests().back(), c.request);
  }
  listener.Stop();
}

TEST_F(FileDownloadTest, AFileOfAnotherLengthIsNotKeptAndAnswersMinusOne) {
  struct Case {
    std::string body;
    std::string size;
  };
  const Case cases[] = {
      {"12345", "4"},                     // longer than announced
      {"123", "4"},                       // shorter
      {std::string(10000, 'x'), "4096"},  // far longer: cut at the cap, still not kept
  };
  // Each case must answer -1 and leave the folder empty, so no partial file survives a length
  // mismatch.
  for (const Case& c : cases) {
    m_servlet.EnqueueJson(c.body);
    EXPECT_EQ(Pull({{"PATH", "doc.txt"}, {"SIZE", c.size}}), -1) << c.size;
    EXPECT_TRUE(FolderNames(m_downloads).empty()) << c.size;
  }
}

TEST_F(FileDownloadTest, ThreeFailedRequestsAnswerMinusOneAndLeaveNoPartFile) {
  // Three 404s are followed by a good answer that is never taken, because the handler stops after
  // three requests in all.
  for (int i = 0; i < 3; ++i) m_servlet.EnqueueJson("not here", 404);
  m_servlet.EnqueueJson("too late");
  EXPECT_EQ(Pull({{"PATH", "doc.txt"}, {"SIZE", "8"}}), -1);
  EXPECT_EQ(m_servlet.Requests().size(), 3u);
  EXPECT_TRUE(FolderNames(m_downloads).empty());
}

// A file that does not fit the download folder's file system is not stored: the phone is
// answered -1, nothing of it is left, the log says why, and it is not fetched again.
TEST_F(FileDownloadTest, AFileThatDoesNotFitIsReportedFailedAndNothingIsLeft) {
  // Mounting a tmpfs needs root; other runs skip this test.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string small = m_root / "small";
  std::filesystem::create_directories(small);
  // Owned by the account's owner (this user) and writable by no one else, as the handler asks.
  const std::string options = "size=64k,mode=0700,uid=" + std::to_string(geteuid());
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, options.c_str()) != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  // The guard detaches the mount even when an assertion returns early.
  struct Unmount {
    std::string path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  SetDownloadFolder(small);
  // The handler reads the folder again, because it still holds the one read in SetUp.
  m_handler->LoadDownloadPath();

  std::mutex mutex;
  std::vector<std::u16string> lines;
  // The sink can be called from the handler's threads, so the lines are collected under a lock.
  platform::SetDebugSink([&](std::u16string_view line) {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(line);
  });
  // 200 KiB of body cannot fit into the 64 KiB file system.
  const std::string body(200 * 1024, 'v');
  m_servlet.EnqueueJson(body);
  const int code = Pull({{"PATH", "/sdcard/DCIM/movie.mp4"}, {"SIZE", std::to_string(body.size())}, {"FILETYPE", "video"}});
  // The sink is cleared before the lambda's captured locals go out of scope.
  platform::SetDebugSink({});
  EXPECT_EQ(code, -1);
  EXPECT_EQ(m_servlet.Requests().size(), 1u);  // not fetched again
  // Only directories, such as a type subfolder, may remain. Any file left over fails the test.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(small)) {
    EXPECT_TRUE(entry.is_directory()) << entry.path();
  }
  // The failure is logged exactly once, which also shows the file was not retried.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::u16string& line) {
                            return line.find(u"movie.mp4 not stored: disk full") != std::u16string::npos;
                          }),
            1);

  // Once there is room again, the same file is stored.
  ASSERT_EQ(::umount2(small.c_str(), MNT_DETACH), 0);
  // An empty path leaves the guard's later umount2 with nothing to detach.
  unmount.path.clear();
  // The directory underneath the mount gets the same owner-only mode the tmpfs had, so the handler
  // accepts it.
  ASSERT_EQ(chmod(small.c_str(), 0700), 0);
  m_servlet.EnqueueJson("short");
  EXPECT_EQ(Pull({{"PATH", "/sdcard/DCIM/movie.mp4"}, {"SIZE", "5"}, {"FILETYPE", "video"}}), 0);
}

// SIZE is required, and the check happens before any HTTP request is made.
TEST_F(FileDownloadTest, MissingSizeFailsBeforeAnyRequest) {
  EXPECT_EQ(Pull({{"PATH", "doc.txt"}}), -1);
  EXPECT_TRUE(m_servlet.Requests().empty());
}

// The first copy keeps the plain name, and later copies get (0), then (1), before the extension.
TEST_F(FileDownloadTest, ANameThatIsTakenGetsTheNextFreeNumber) {
  for (const char* content : {"one", "two", "333"}) {
    m_servlet.EnqueueJson(content);
    EXPECT_EQ(Pull({{"PATH", "DCIM/photo.jpg"}, {"SIZE", std::to_string(strlen(content))}}), 0);
  }
  EXPECT_EQ(FolderNames(m_downloads), (std::vector<std::string>{"photo(0).jpg", "photo(1).jpg", "photo.jpg"}));
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/photo.jpg"), "one");
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/photo(0).jpg"), "two");
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/photo(1).jpg"), "333");
}

TEST_F(FileDownloadTest, NamesFromThePhoneStayInsideTheDownloadFolder) {
  struct Case {
    std::string path;
    std::string stored;
  };
  // Only the last path part is kept, with either slash kind treated as a separator. Leading dots
  // and control characters are dropped. A name that contains '?' or ends up empty becomes the
  // default name, keeping any extension. A 300-character stem is cut to 196 characters, giving a
  // 200-character name.
  const Case cases[] = {
      {"../../escape.txt", "escape.txt"},
      {"..\\..\\windows.txt", "windows.txt"},
      {"/etc/passwd", "passwd"},
      {"dir/?abc.png", "手机上传文件.png"},
      {"..", "手机上传文件"},
      {"dir/", "手机上传文件"},
      {"...hidden", "hidden"},
      {"a\x01\x1f"
       "b.txt",
       "ab.txt"},
      {std::string(300, 'n') + ".txt", std::string(196, 'n') + ".txt"},
  };
  for (const Case& c : cases) {
    m_servlet.EnqueueJson("x");
    EXPECT_EQ(Pull({{"PATH", c.path}, {"SIZE", "1"}}), 0) << c.path;
    EXPECT_EQ(FolderNames(m_downloads), std::vector<std::string>{c.stored}) << c.path;
    // Each stored file is removed so that the next case finds an empty folder.
    std::filesystem::remove(m_downloads + "/" + c.stored);
  }
  // Neither the test root nor its parent may have received a name that tried to escape.
  const std::string parent = std::filesystem::path(m_root.Path()).parent_path().string();
  for (const char* name : {"escape.txt", "windows.txt", "passwd"}) {
    EXPECT_FALSE(testing_support::Exists(m_root / name)) << name;
    EXPECT_FALSE(testing_support::Exists(parent + "/" + name)) << name;
  }
}

TEST_F(FileDownloadTest, APlantedLinkIsNeitherFollowedNorReplaced) {
  std::filesystem::create_directories(m_downloads);
  // One link sits where the partial file for photo.jpg would go, and another takes the name
  // song.mp3. Neither target exists, so creating either would show that a link was followed.
  ASSERT_EQ(symlink((m_root / "outside.txt").c_str(), (m_downloads + "/photo.jpg.part").c_str()), 0);
  ASSERT_EQ(symlink((m_root / "victim.txt").c_str(), (m_downloads + "/song.mp3").c_str()), 0);
  m_servlet.EnqueueJson("abc");
  EXPECT_EQ(Pull({{"PATH", "photo.jpg"}, {"SIZE", "3"}}), 0);
  m_servlet.EnqueueJson("def");
  EXPECT_EQ(Pull({{"PATH", "song.mp3"}, {"SIZE", "3"}}), 0);
  EXPECT_FALSE(testing_support::Exists(m_root / "outside.txt"));
  EXPECT_FALSE(testing_support::Exists(m_root / "victim.txt"));
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/photo.jpg"), "abc");
  // The planted song.mp3 link counts as a taken name, so the download gets the next free number.
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/song(0).mp3"), "def");
}

TEST_F(FileDownloadTest, ACommandMayNameOnlyAnAllowedHostAndItGetsNoCredentials) {
  const Params redirected = {{"PATH", "doc.txt"},
                             {"SIZE", "2"},
                             {"URL", "x"},
                             {"IP", "localhost"},
                             {"PORT", std::to_string(m_servlet.Port())}};
  // The origin the command names must be listed with its scheme and port.
  const std::string port = std::to_string(m_servlet.Port());
  // This picks a port that differs from the servlet's and cannot go past 65535.
  const std::string otherPort = std::to_string(m_servlet.Port() == 65535 ? 65534 : m_servlet.Port() + 1);
  // Each list fails for its own reason: it is empty, names a bare host, has the wrong port, the
  // wrong scheme, or the same machine by IP.
  for (const std::string& entries : {std::string(), std::string("localhost"), "localhost:" + otherPort,
                                     "https://localhost:" + port, "127.0.0.1:" + port}) {
    ScopedEnv listed("VANTYX_REDIRECT_HOSTS", entries);
    EXPECT_EQ(Pull(redirected), -1) << entries;
  }
  // Refused commands are rejected before any connection is made.
  EXPECT_TRUE(m_servlet.Requests().empty());

  ScopedEnv allowed("VANTYX_REDIRECT_HOSTS", "http://localhost:" + port);
  m_servlet.EnqueueJson("ok");
  EXPECT_EQ(Pull(redirected), 0);
  const auto requests = m_servlet.Requests();
  ASSERT_EQ(requests.size(), 1u);
  ASSERT_TRUE(requests[0].Field("email") && requests[0].Field("passwd"));
  // A redirected origin still gets the email and passwd fields, but both are empty.
  EXPECT_EQ(*requests[0].Field("email"), "");
  EXPECT_EQ(*requests[0].Field("passwd"), "");
  EXPECT_EQ(testing_support::GetFile(m_downloads + "/doc.txt"), "ok");

  // URL without IP and PORT fails; IP and PORT without URL go to the sync service.
  EXPECT_EQ(Pull({{"PATH", "doc.txt"}, {"SIZE", "2"}, {"URL", "x"}}), -1);
  m_servlet.EnqueueJson("s2");
  EXPECT_EQ(Pull({{"PATH", "doc2.txt"}, {"SIZE", "2"}, {"IP", "localhost"}, {"PORT", "1"}}), 0);
  EXPECT_EQ(m_servlet.Requests().size(), 2u);
}

// The credentials go to the configured sync origin only: the sync host on another port
// (one the redirect list admits) gets the file request without them.
TEST_F(FileDownloadTest, OnlyTheSyncOriginGetsTheCredentials) {
  const std::string port = std::to_string(m_servlet.Port());
  const std::string otherPort = std::to_string(m_servlet.Port() == 65535 ? 65534 : m_servlet.Port() + 1);
  ScopedEnv allowed("VANTYX_REDIRECT_HOSTS", "http://127.0.0.1:" + port);
  struct Case {
    const char* label;
    std::string syncWebPort;
    bool credentials;
  };
  const Case cases[] = {
      {"the sync origin", port, true},
      {"the sync host on another port", otherPort, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedEnv webPort("VANTYX_SYNC_WEB_PORT", c.syncWebPort);
    m_servlet.EnqueueJson("ok");
    EXPECT_EQ(Pull({{"PATH", "doc.txt"}, {"SIZE", "2"}, {"URL", "x"}, {"IP", "127.0.0.1"}, {"PORT", port}}), 0);
    const auto requests = m_servlet.Requests();
    ASSERT_FALSE(requests.empty());
    ASSERT_TRUE(requests.back().Field("email") && requests.back().Field("passwd"));
    EXPECT_EQ(*requests.back().Field("email"), c.credentials ? "a@example.com" : "");
    EXPECT_EQ(*requests.back().Field("passwd"), c.credentials ? "s3cret&x=1" : "");
    // Removing the file keeps the next case from getting a numbered name.
    std::filesystem::remove(m_downloads + "/doc.txt");
  }
}

TEST_F(FileDownloadTest, TheDownloadFolderIsReloaded) {
  const std::string other = m_root / "other";
  SetDownloadFolder(other);
  m_servlet.EnqueueJson("1");
  // The new folder is not used yet, because the handler keeps the one it loaded earlier.
  EXPECT_EQ(Pull({{"PATH", "a.txt"}, {"SIZE", "1"}}), 0);
  EXPECT_TRUE(testing_support::Exists(m_downloads + "/a.txt"));
  EXPECT_EQ(m_handler->LoadDownloadPath(), S_OK);
  m_servlet.EnqueueJson("2");
  EXPECT_EQ(Pull({{"PATH", "a.txt"}, {"SIZE", "1"}}), 0);
  EXPECT_EQ(testing_support::GetFile(other + "/a.txt"), "2");
}

TEST_F(FileDownloadTest, LoadDataBaseReadsTheChildrenOfANode) {
  // The column named "@id" maps to the rec element's id attribute, and "BODY" maps to its child
  // element.
  const DB_SCHEMA_COLUMN columns[] = {{u"@id", DB_COLUMN_DESC{1, DB_TYPE_STRING, 0, 0, 0}},
                                      {u"BODY", DB_COLUMN_DESC{2, DB_TYPE_STRING, 0, 0, 0}}};
  CStreamBuffer body;
  ASSERT_EQ(body.InitData(256), S_OK);
  // The BODY text is h followed by é, encoded in UTF-8 as two bytes.
  const std::string xml = "<body><add><rec id=\"1\"><BODY>h\xC3\xA9</BODY></rec><rec id=\"2\"/></add></body>";
  ASSERT_EQ(body.Write(xml.data(), DWORD(xml.size())), DWORD(xml.size()));
  CXMLDataBaseReadOnly* database = nullptr;
  ASSERT_EQ(m_handler->LoadDataBase(&body, u"body/add", columns, 2, &database), S_OK);
  auto table = ComPtr<CXMLDataBaseReadOnly>::Attach(database);
  EXPECT_EQ(table->GetRecordCount(), 2u);
  ASSERT_EQ(table->MoveTo(0, 0), S_OK);
  WCHAR* text = nullptr;
  DWORD capacity = 0;
  // GetFieldString allocates the buffer it returns through text, and the caller frees it with
  // delete[].
  ASSERT_EQ(table->GetFieldString(RECORD_FIELD::Column(2), &text, &capacity), S_OK);
  EXPECT_EQ(std::u16string(text), u"h\u00e9");
  delete[] text;
  // A node path with no match gives S_FALSE and a null table rather than an error.
  EXPECT_EQ(m_handler->LoadDataBase(&body, u"body/replace", columns, 2, &database), S_FALSE);
  EXPECT_EQ(database, nullptr);
  EXPECT_EQ(m_handler->LoadDataBase(nullptr, u"body/add", columns, 2, &database), E_INVALIDARG);
}

TEST_F(FileDownloadTest, ASessionThatEndsCutsTheRetries) {
  // The delay keeps the first request in flight, so the cancel arrives during it and the two
  // queued 503s are never fetched.
  m_servlet.EnqueueJson("busy", 503, std::chrono::milliseconds(300));
  m_servlet.EnqueueJson("busy", 503);
  m_servlet.EnqueueJson("busy", 503);
  int code = 0;
  std::thread session([&] { code = Pull({{"PATH", "doc.txt"}, {"SIZE", "4"}}); });
  ASSERT_TRUE(m_servlet.WaitForRequests(1));
  // Cancelling goes through the session-hooks interface, the way a session that ends would call
  // it.
  static_cast<IServiceSessionHooks*>(m_handler.Get())->CancelTransfer();
  session.join();
  EXPECT_EQ(code, -1);
  EXPECT_EQ(m_servlet.Requests().size(), 1u);
  EXPECT_TRUE(FolderNames(m_downloads).empty());
}

}  // namespace
