/*
 * Tests the LIST_DIR handler from request to parsed reply. Each test stores account and share
 * settings, builds the handler with a mount-table path, and sends a command document whose raw
 * bytes also go into the receive buffer. Parse reads the single reply document with pugixml into a
 * Reply. The tests then check paging, access-code matching, keeping paths inside shares, the
 * attributes of each entry, and the root listing of shares and drives. Send builds the handler on
 * first use, so a test that changes share flags after that must call ReloadSharePath before the
 * change is seen.
 */
#include "service_provider/commands/service_command_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/fakes/fake_sync_server.h"
#include "tests/service_provider/commands/handler_test_support.h"
#include "tests/support/file_contents.h"

namespace {

using handler_test::AccountTest;
using handler_test::BufferText;
using handler_test::CommandXml;
using handler_test::LoadDocument;
using platform::ComPtr;
using Params = std::vector<std::pair<std::string, std::string>>;

// What a LIST_DIR reply says, read with a parser of our own.
struct Reply {
  // hr and action come straight from RecieveCommand. sent becomes true only once exactly one
  // LIST_DIR document was found in the send buffer, so a false sent with default fields means
  // nothing was written.
  HRESULT hr = E_FAIL;
  DWORD action = 0;
  bool sent = false;
  std::string returnValue = "<none>";  // the text of <return>
  bool hasDir = false;
  std::string path, name, items, hasParent, outPath;  // of the listed folder
  std::vector<std::string> folders;                   // names, in reply order
  std::vector<std::string> folderItems, folderOutPaths;
  std::vector<std::string> files;
  std::vector<std::string> lengths, targets;  // "<none>" when the attribute is missing
};

std::string Attribute(const pugi::xml_node& node, const char* name) {
  const pugi::xml_attribute a = node.attribute(name);
  return a ? a.value() : "<none>";
}

// An empty buffer leaves the defaults, with sent still false. Otherwise TakeSyncDocuments must
// take exactly one whole document and leave nothing behind in the copy it consumes.
Reply Parse(HRESULT hr, DWORD action, const std::string& bytes) {
  Reply reply;
  reply.hr = hr;
  reply.action = action;
  if (bytes.empty()) return reply;
  std::string buffer = bytes;
  const std::vector<std::string> documents = testing_support::TakeSyncDocuments(buffer);
  EXPECT_EQ(documents.size(), 1u);
  EXPECT_TRUE(buffer.empty());
  if (documents.size() != 1) return reply;
  EXPECT_EQ(testing_support::SyncNotificationName(documents[0]), "LIST_DIR");
  pugi::xml_document doc;
  EXPECT_TRUE(doc.load_string(documents[0].c_str()));
  reply.sent = true;
  const pugi::xml_node notification =
      doc.select_node("/protocol/notifications/notification_command[@name='LIST_DIR']").node();
  EXPECT_EQ(Attribute(notification, "uuid"), "c-42");
  EXPECT_EQ(Attribute(notification, "version"), "1");
  if (pugi::xml_node ret = notification.child("return")) reply.returnValue = ret.text().get();
  const pugi::xml_node dir = notification.child("dir");
  reply.hasDir = bool(dir);
  reply.path = Attribute(dir, "path");
  reply.name = Attribute(dir, "name");
  reply.items = Attribute(dir, "items");
  reply.hasParent = Attribute(dir, "has_parent");
  reply.outPath = Attribute(dir, "outpath");
  // pugixml walks children in document order, so folders and files keep the reply's order. The
  // items and outpath vectors stay index-aligned with the names.
  for (pugi::xml_node sub : dir.children("dir")) {
    reply.folders.push_back(Attribute(sub, "name"));
    reply.folderItems.push_back(Attribute(sub, "items"));
    reply.folderOutPaths.push_back(Attribute(sub, "outpath"));
  }
  for (pugi::xml_node file : dir.children("file")) {
    reply.files.push_back(Attribute(file, "name"));
    reply.lengths.push_back(Attribute(file, "length"));
    reply.targets.push_back(Attribute(file, "target"));
  }
  return reply;
}

// Expectations are written in resolved form because the handler reports resolved paths, as the
// FOLDER cases show. An empty string means realpath failed.
std::string Real(const std::string& path) {
  char buffer[PATH_MAX];
  return ::realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

// An ASSERT inside a void helper only returns from the helper; the calling test carries on after
// the failure is recorded.
void MakeFolder(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path; }
void MakeLink(const std::string& target, const std::string& link) {
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

class DirectoryTest : public AccountTest {
 protected:
  // The share folder sits directly under m_root, and m_shareReal keeps its resolved path for
  // comparing with reply paths.
  void SetUp() override {
    AccountTest::SetUp();
    SetText(0x10001, u"a@example.com");
    handler_test::GiveAccountOwner(u"a@example.com");
    m_share = m_root / "share";
    MakeFolder(m_share);
    m_shareReal = Real(m_share);
  }

  // The phone-side name is stored only when non-empty. A non-zero disable hides the share:
  // ConfinementTable's "Off" gives MISSING, and its folder gives the root listing.
  void AddShare(const std::u16string& id, const std::string& path, const std::u16string& phoneName, UINT disable = 0) {
    ChangeSettings([&](ISmartStore* s) {
      ASSERT_EQ(s->AddItem(0x20012, nullptr, id.c_str()), S_OK);
      ASSERT_EQ(s->SetStringAt(0x20014, nullptr, id.c_str(), platform::Utf8ToUtf16(path).c_str()), S_OK);
      ASSERT_EQ(s->SetStringAt(0x20013, nullptr, id.c_str(), u"pc name"), S_OK);
      if (!phoneName.empty()) {
        ASSERT_EQ(s->SetStringAt(0x20015, nullptr, id.c_str(), phoneName.c_str()), S_OK);
      }
      ASSERT_EQ(s->SetUIntAt(0x20016, nullptr, id.c_str(), disable), S_OK);
    });
  }

  // Without a table, the handler gets a path under m_root that these tests never create, so no
  // host mount is offered as a drive.
  void MakeHandler(const char* mountTable = nullptr) {
    m_handler = ComPtr<IServiceCommandHandler>::Attach(
        mountTable ? CServiceCommandDirectory::Create(m_session.Get(), mountTable)
                   : CServiceCommandDirectory::Create(m_session.Get(), (m_root / "no-mounts").c_str()));
    ASSERT_TRUE(m_handler);
  }

  // The XML goes both into the parsed document and, as bytes, into the receive buffer. This lets
  // PasswordIsTheRequestsOwnParameterNotBytesOfTheBuffer show that only the parsed parameters
  // count. The reply is read back from the send buffer.
  Reply Send(const Params& params, const char16_t* name = u"LIST_DIR") {
    if (!m_handler) MakeHandler();
    const std::string xml = CommandXml("LIST_DIR", params);
    const auto document = LoadDocument(xml);
    CStreamBuffer receive, send;
    EXPECT_EQ(receive.InitData(4096), S_OK);
    EXPECT_EQ(send.InitData(4096), S_OK);
    receive.Write(xml.data(), DWORD(xml.size()));
    DWORD action = 0;
    const HRESULT hr = m_handler->RecieveCommand(name, document.Get(), &receive, &action, &send);
    return Parse(hr, action, BufferText(send));
  }

  // A version-1 request without an access code.
  Reply List(const std::string& path, const std::string& pageNo = "1", const std::string& pageSize = "1000") {
    // "null" is the PASSWORD that AccessCodeTable shows is accepted when no code is set.
    return Send({{"VERSION", "1"}, {"PATH", path}, {"PAGENO", pageNo}, {"PAGESIZE", pageSize}, {"PASSWORD", "null"}});
  }

  std::string m_share, m_shareReal;
  ComPtr<IServiceCommandHandler> m_handler;
};

// Claiming ignores case, as "list_dir" shows. CONNECT_PC is claimed but answered with S_OK, action
// 0 and nothing written.
TEST_F(DirectoryTest, ClaimsListDirAndConnectPcAndAnswersOnlyListDir) {
  MakeHandler();
  EXPECT_EQ(m_handler->GetHandlerType(), ServiceCommandType("SCDI"));
  EXPECT_TRUE(ServiceCommandHandlerClaims(m_handler.Get(), u"list_dir"));
  EXPECT_TRUE(ServiceCommandHandlerClaims(m_handler.Get(), u"CONNECT_PC"));
  const Reply connect = Send({{"VERSION", "1"}, {"PATH", ""}}, u"CONNECT_PC");
  EXPECT_EQ(connect.hr, S_OK);
  EXPECT_EQ(connect.action, 0u);
  EXPECT_FALSE(connect.sent);
}

// Folders f10–f14 come first, then files g10–g29.txt, 25 entries in all, and items always reports
// 25. For example, PAGENO 3 with PAGESIZE 10 starts at index 20 and yields g25.txt through
// g29.txt. A page past the end, page 0, or a size above 25 or of -1 gives the empty list or all 25
// as the table states.
TEST_F(DirectoryTest, PagingOfTwentyFiveEntriesByTen) {
  AddShare(u"1", m_share, u"Docs");
  std::vector<std::string> all;
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(10 + i);
    MakeFolder(m_share + "/" + name);
    all.push_back(name);
  }
  for (int i = 0; i < 20; ++i) {
    const std::string name = "g" + std::to_string(10 + i) + ".txt";
    testing_support::PutFile(m_share + "/" + name, std::string(size_t(i), 'x'));
    all.push_back(name);
  }
  struct Case {
    const char* pageNo;
    const char* pageSize;
    size_t first, count;  // entries of `all`
  };
  const Case cases[] = {
      {"1", "10", 0, 10}, {"2", "10", 10, 10}, {"3", "10", 20, 5}, {"4", "10", 0, 0},
      {"0", "10", 0, 0},  {"1", "25", 0, 25},  {"1", "99", 0, 25}, {"1", "-1", 0, 25},
  };
  for (const Case& c : cases) {
    const Reply reply = List("Docs", c.pageNo, c.pageSize);
    const std::string what = std::string("PAGENO ") + c.pageNo + ", PAGESIZE " + c.pageSize;
    ASSERT_EQ(reply.hr, S_OK) << what;
    EXPECT_EQ(reply.action, SERVICE_ACTION_SEND) << what;
    EXPECT_EQ(reply.returnValue, "0") << what;
    EXPECT_EQ(reply.items, "25") << what;
    EXPECT_EQ(reply.path, m_shareReal) << what;
    EXPECT_EQ(reply.name, "Docs") << what;
    EXPECT_EQ(reply.hasParent, "false") << what;
    EXPECT_EQ(reply.outPath, "") << what;
    std::vector<std::string> listed = reply.folders;
    listed.insert(listed.end(), reply.files.begin(), reply.files.end());
    EXPECT_EQ(listed, std::vector<std::string>(all.begin() + c.first, all.begin() + c.first + c.count)) << what;
  }
  // Folders carry their entry count and the listed folder as outpath; files their size.
  const Reply whole = List("Docs");
  ASSERT_EQ(whole.folders.size(), 5u);
  EXPECT_EQ(whole.folderItems[0], "0");
  EXPECT_EQ(whole.folderOutPaths[0], m_shareReal);
  EXPECT_EQ(whole.lengths[3], "3");
}

TEST_F(DirectoryTest, AccessCodeTable) {
  AddShare(u"1", m_share, u"Docs");
  testing_support::PutFile(m_share + "/a.txt", "a");
  enum Outcome { LISTED, EMPTY, REFUSED, NO_REPLY };
  struct Case {
    const char* code;
    const char* version;
    const char* password;  // null: no PASSWORD parameter
    Outcome outcome;
  };
  // With no code set, a version-1 request without PASSWORD gets an empty reply, while "null", ""
  // and "xNULLx" list and "secret" is refused. With a code set, the match ignores case but must be
  // the full length, and version 0 is always refused. VERSION values other than 0 and 1 get no
  // reply at all.
  const Case cases[] = {
      {"", "1", nullptr, EMPTY},         {"", "1", "null", LISTED},         {"", "1", "", LISTED},
      {"", "1", "xNULLx", LISTED},       {"", "1", "secret", REFUSED},      {"", "0", nullptr, LISTED},
      {"Abc123", "1", "abc123", LISTED}, {"Abc123", "1", "ABC123", LISTED}, {"Abc123", "1", "Abc1234", REFUSED},
      {"Abc123", "1", "Abc12", REFUSED}, {"Abc123", "1", "NULL", REFUSED},  {"Abc123", "1", "", REFUSED},
      {"Abc123", "1", nullptr, REFUSED}, {"Abc123", "0", nullptr, REFUSED}, {"Abc123", "0", "Abc123", REFUSED},
      {"", "2", "null", NO_REPLY},       {"", "x", "null", NO_REPLY},       {"", "-1", "null", NO_REPLY},
  };
  for (const Case& c : cases) {
    // The handler is built once by the first Send and is not reloaded here, so these cases pass
    // only if the code is read again on each request.
    SetText(0x10012, platform::Utf8ToUtf16(c.code));
    Params params = {{"VERSION", c.version}, {"PATH", "Docs"}, {"PAGENO", "1"}, {"PAGESIZE", "10"}};
    if (c.password) params.push_back({"PASSWORD", c.password});
    const Reply reply = Send(params);
    const std::string what = std::string("code '") + c.code + "', version " + c.version + ", password " +
                             (c.password ? std::string("'") + c.password + "'" : std::string("none"));
    // For NO_REPLY the table leaves hr unchecked; only the absence of a reply and a zero action
    // are required.
    if (c.outcome != NO_REPLY) {
      EXPECT_EQ(reply.hr, S_OK) << what;
    }
    switch (c.outcome) {
      case LISTED:
        EXPECT_EQ(reply.returnValue, "0") << what;
        EXPECT_EQ(reply.files, std::vector<std::string>{"a.txt"}) << what;
        break;
      case EMPTY:
        EXPECT_EQ(reply.returnValue, "0") << what;
        EXPECT_FALSE(reply.hasDir) << what;
        break;
      case REFUSED:
        EXPECT_EQ(reply.returnValue, "1") << what;
        EXPECT_FALSE(reply.hasDir) << what;
        break;
      case NO_REPLY:
        EXPECT_FALSE(reply.sent) << what;
        EXPECT_EQ(reply.action, 0u) << what;
        break;
    }
    if (c.outcome != NO_REPLY) {
      EXPECT_EQ(reply.action, SERVICE_ACTION_SEND) << what;
    }
  }
  // Without VERSION, or without PAGENO in version 1: an error and no reply.
  SetText(0x10012, u"");
  const Reply noVersion = Send({{"PATH", "Docs"}, {"PASSWORD", "null"}});
  EXPECT_LT(noVersion.hr, 0);
  EXPECT_FALSE(noVersion.sent);
  const Reply noPage = Send({{"VERSION", "1"}, {"PATH", "Docs"}, {"PAGESIZE", "10"}, {"PASSWORD", "null"}});
  EXPECT_LT(noPage.hr, 0);
  EXPECT_FALSE(noPage.sent);
}

TEST_F(DirectoryTest, PasswordIsTheRequestsOwnParameterNotBytesOfTheBuffer) {
  AddShare(u"1", m_share, u"Docs");
  // "PASSWORD" appears in the received bytes, but the request has no such parameter.
  const Reply reply = Send({{"VERSION", "1"}, {"PATH", "PASSWORD"}, {"PAGENO", "1"}, {"PAGESIZE", "10"}});
  // return 0 with no <dir> matches the EMPTY outcome, the same as a version-1 request with no
  // PASSWORD.
  EXPECT_EQ(reply.returnValue, "0");
  EXPECT_FALSE(reply.hasDir);
}

// Share names match regardless of case. Absolute paths are resolved through ".." and links and are
// listed only when they land inside an enabled share; share2 shares a name prefix yet is refused.
// Refused paths get the root listing. Relative names that are not share names, missing paths and
// plain files get an empty return and no <dir>.
TEST_F(DirectoryTest, ConfinementTable) {
  AddShare(u"1", m_share, u"Docs");
  const std::string outside = m_root / "outside";
  const std::string lookAlike = m_root / "share2";
  const std::string disabled = m_root / "disabled";
  MakeFolder(outside);
  MakeFolder(lookAlike);
  MakeFolder(disabled);
  AddShare(u"2", disabled, u"Off", 1);
  MakeFolder(m_share + "/sub");
  testing_support::PutFile(m_share + "/sub/in.txt", "in");
  testing_support::PutFile(m_share + "/file.txt", "f");
  testing_support::PutFile(outside + "/secret.txt", "s");
  MakeLink(outside, m_share + "/leave");
  // The relative link "sub" resolves inside the share, so "inner" lists sub's real path, while
  // "leave" resolves outside and falls back to the root.
  MakeLink("sub", m_share + "/inner");

  enum Kind { FOLDER, ROOT, MISSING };
  struct Case {
    std::string path;
    Kind kind;
    std::string listed;  // FOLDER: the resolved folder
  };
  const Case cases[] = {
      {"Docs", FOLDER, m_shareReal},
      {"docs", FOLDER, m_shareReal},
      {m_share, FOLDER, m_shareReal},
      {m_share + "/", FOLDER, m_shareReal},
      {m_share + "/sub", FOLDER, m_shareReal + "/sub"},
      {m_share + "/sub/..", FOLDER, m_shareReal},
      {m_share + "/inner", FOLDER, m_shareReal + "/sub"},
      {m_share + "/../outside", ROOT, ""},
      {m_share + "/sub/../../outside", ROOT, ""},
      {m_share + "/leave", ROOT, ""},
      {lookAlike, ROOT, ""},
      {outside, ROOT, ""},
      {disabled, ROOT, ""},
      {"Off", MISSING, ""},
      {"/", ROOT, ""},
      {"share", MISSING, ""},  // relative
      {m_share + "/missing", MISSING, ""},
      {m_share + "/file.txt", MISSING, ""},
  };
  // ASSERT ends the whole test at the first case that gets no S_OK reply, so later cases are not
  // reported.
  for (const Case& c : cases) {
    const Reply reply = List(c.path);
    ASSERT_EQ(reply.hr, S_OK) << c.path;
    ASSERT_TRUE(reply.sent) << c.path;
    switch (c.kind) {
      case FOLDER:
        EXPECT_EQ(reply.path, c.listed) << c.path;
        EXPECT_EQ(reply.returnValue, "0") << c.path;
        break;
      case ROOT:
        EXPECT_EQ(reply.path, "<none>") << c.path;
        EXPECT_EQ(reply.folders, std::vector<std::string>{"Docs"}) << c.path;
        EXPECT_TRUE(reply.files.empty()) << c.path;
        EXPECT_EQ(reply.returnValue, "0") << c.path;
        break;
      case MISSING:
        EXPECT_FALSE(reply.hasDir) << c.path;
        EXPECT_EQ(reply.returnValue, "") << c.path;
        break;
    }
  }
  // The shared folder itself has no parent and no outpath; a folder inside has both.
  const Reply sub = List(m_share + "/sub");
  EXPECT_EQ(sub.hasParent, "true");
  EXPECT_EQ(sub.outPath, m_shareReal);
  EXPECT_EQ(sub.name, "sub");
  const Reply top = List(m_share);
  EXPECT_EQ(top.hasParent, "false");
  EXPECT_EQ(top.outPath, "");
  EXPECT_EQ(top.name, "Docs");
}

// Folders are listed before files, and names starting with '.' are left out by default. The fifo
// and the socket do not appear. A link to a file inside the share carries that file's resolved
// path as target. The link leading outside and the broken link appear with an empty length and no
// target. items counts one folder plus five files.
TEST_F(DirectoryTest, EntriesQuotesLinksSpecialFilesAndLargeSizes) {
  AddShare(u"1", m_share, u"Docs");
  const std::string outside = m_root / "outside";
  MakeFolder(outside);
  testing_support::PutFile(outside + "/secret.txt", "secret");
  MakeFolder(m_share + "/sub");
  testing_support::PutFile(m_share + "/sub/x", "");
  testing_support::PutFile(m_share + "/sub/.y", "");
  const std::string quoted = "it's \"q\" & <b>.txt";
  testing_support::PutFile(m_share + "/" + quoted, "12345");
  testing_support::PutFile(m_share + "/.hidden", "h");
  ASSERT_EQ(::mkfifo((m_share + "/pipe").c_str(), 0600), 0);
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = m_share + "/sock";
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    path.copy(address.sun_path, path.size());
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
  }
  MakeLink(quoted, m_share + "/link.lnk");
  MakeLink(outside + "/secret.txt", m_share + "/away");
  MakeLink(m_share + "/gone", m_share + "/broken");
  // A file of 3 GiB (sparse) is reported in full.
  {
    const int fd = ::open((m_share + "/big.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // off_t(3) << 30 is 3221225472 bytes, beyond a signed 32-bit count, so the length proves the
    // size is reported without truncation.
    ASSERT_EQ(::ftruncate(fd, off_t(3) << 30), 0);
    ::close(fd);
  }

  MakeHandler();
  const Reply reply = List("Docs");
  ASSERT_EQ(reply.hr, S_OK);
  EXPECT_EQ(reply.folders, std::vector<std::string>{"sub"});
  EXPECT_EQ(reply.folderItems, std::vector<std::string>{"1"});  // ".y" is hidden
  const std::vector<std::string> files = {"away", "big.bin", "broken", quoted, "link.lnk"};
  EXPECT_EQ(reply.files, files);
  EXPECT_EQ(reply.items, "6");
  EXPECT_EQ(reply.lengths, (std::vector<std::string>{"", "3221225472", "", "5", "5"}));
  EXPECT_EQ(reply.targets,
            (std::vector<std::string>{"<none>", "<none>", "<none>", "<none>", m_shareReal + "/" + quoted}));

  // Hidden entries once the share flags allow them (read again on the update).
  SetNumber(0x20002, CServiceCommandDirectory::SHARE_FLAG_HIDDEN);
  EXPECT_EQ(static_cast<CServiceCommandDirectory*>(m_handler.Get())->ReloadSharePath(), S_OK);
  const Reply hidden = List("Docs");
  EXPECT_EQ(hidden.files.front(), ".hidden");
  EXPECT_EQ(hidden.folderItems, std::vector<std::string>{"2"});
}

// The table uses mountinfo lines, with \040 standing for the space in the usb path. Only the vfat
// mount counts as a drive; the squashfs, proc and /usr-rooted mounts do not.
TEST_F(DirectoryTest, RootListsSharesThenDrivesWhenEveryFolderIsAllowed) {
  const std::string usb = m_root / "usb disk";
  const std::string image = m_root / "image";
  const std::string proc = m_root / "proc";
  MakeFolder(usb);
  MakeFolder(image);
  MakeFolder(proc);
  testing_support::PutFile(usb + "/photo.jpg", "p");
  const std::string bound = m_root / "bound";
  MakeFolder(bound);
  const std::string table = m_root / "mountinfo";
  testing_support::PutFile(table, "40 1 8:17 / " + m_root.Path() +
                                      "/usb\\040disk rw,relatime shared:5 - vfat /dev/sdb1 rw\n"
                                      "41 1 7:3 / " +
                                      image +
                                      " ro shared:6 - squashfs /dev/loop3 ro\n"
                                      "42 1 0:5 / " +
                                      proc +
                                      " rw - proc proc rw\n"
                                      // a confined process's own view of a folder of the root file system
                                      "43 1 8:1 /usr " +
                                      bound + " ro,relatime shared:1 - ext4 /dev/sda1 rw\n");
  AddShare(u"1", m_share, u"Docs");
  SetNumber(0x20002, CServiceCommandDirectory::SHARE_FLAG_ALL);
  MakeHandler(table.c_str());

  const Reply root = List("");
  ASSERT_EQ(root.hr, S_OK);
  EXPECT_EQ(root.folders, (std::vector<std::string>{"Docs", Real(usb)}));
  EXPECT_EQ(root.folderItems, (std::vector<std::string>{"0", "1"}));
  // folders holds the share and the drive, but items counts only the drive.
  EXPECT_EQ(root.items, "1");  // the drives only
  EXPECT_EQ(root.hasParent, "false");
  // With the all-folders flag the root's <dir> carries an empty path attribute, whereas the root
  // replies in ConfinementTable carry none.
  EXPECT_EQ(root.path, "");

  // A drive may be listed although it is no share; the other mounts are no drives, and
  // asking for them gives the root.
  EXPECT_EQ(List(usb).files, std::vector<std::string>{"photo.jpg"});
  EXPECT_EQ(List(image).folders, root.folders);
  EXPECT_EQ(List(proc).folders, root.folders);
  EXPECT_EQ(List(bound).folders, root.folders);

  // Without the flag the root shows the shares only.
  SetNumber(0x20002, 0);
  EXPECT_EQ(static_cast<CServiceCommandDirectory*>(m_handler.Get())->ReloadSharePath(), S_OK);
  EXPECT_EQ(List("").folders, std::vector<std::string>{"Docs"});
  // Once the flag is cleared and reloaded, the drive is no longer listable and asking for it gives
  // the root, with no path attribute.
  EXPECT_EQ(List(usb).path, "<none>");
}

}  // namespace
