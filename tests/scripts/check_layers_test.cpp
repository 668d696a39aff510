// The layer check run on a small source tree of its own: clean, then with one bad include
// planted at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::ScopedEnv;
using testing_support::TempRoot;

namespace {

// Every layer with includes it may make; each file's includes end on line 2.
const std::pair<const char*, const char*> kCleanTree[] = {
    {"platform/base/types.h", "#include <cstdint>\n#include <vector>\n"},
    {"platform/xml/xml_detail.h", "#include \"platform/base/types.h\"\n#include <pugixml.hpp>\n"},
    {"common/trace.h", "#include \"platform/base/types.h\"\n#include <string>\n"},
    {"common/queue.h", "#include <queue>\n#include <string.h>\n"},
    {"platform/fs/file.cpp", "#include <sys/stat.h>\n#include <unistd.h>\n"},
    {"storage/engine/base/coding.h", "#include \"common/trace.h\"\n#include \"platform/base/types.h\"\n"},
    {"storage/engine/log/redo_log.h", "#include \"storage/engine/base/coding.h\"\n#include \"../base/coding.h\"\n"},
    {"storage/service/account.h", "#include \"storage/engine/base/coding.h\"\n#include \"../engine/base/coding.h\"\n"},
    {"storage/exports/exports.cpp", "#include \"storage/service/account.h\"\n#include \"common/trace.h\"\n"},
    {"service_provider/protocol.h", "#include \"common/trace.h\"\n#include <json/json.h>\n"},
    {"service_provider/protocol.cpp", "#include \"protocol.h\"\n#include \"platform/xml/xml_detail.h\"\n"},
    {"service_provider/base/strings.h", "#include \"common/trace.h\"\n#include <json/json.h>\n"},
    {"service_provider/commands/handler.h", "#include \"service_provider/base/strings.h\"\n#include \"../base/strings.h\"\n"},
    {"service_provider/sync/sync.h", "#include \"service_provider/commands/handler.h\"\n#include \"../base/strings.h\"\n"},
    {"service_provider/factory.cpp", "#include \"service_provider/sync/sync.h\"\n#include \"commands/handler.h\"\n"},
    {"account/login.h", "#include \"common/trace.h\"\n#include \"platform/base/types.h\"\n"},
    {"account/ui/login_dialog.h", "#include <QDialog>\n#include \"account/login.h\"\n"},
    {"platform/desktop/messages.h", "#include \"platform/base/types.h\"\n#include <cstdint>\n"},
    {"platform/ui/window.h", "#include <QtWidgets/QWidget>\n#include \"platform/desktop/messages.h\"\n"},
    {"main_program/startup/strings.h", "#include \"account/login.h\"\n#include \"common/trace.h\"\n"},
    {"main_program/startup/ui/orbeam_login_dialog.h", "#include \"account/ui/login_dialog.h\"\n#include \"../strings.h\"\n"},
    {"main_program/doc/vantyx_doc.h", "#include \"main_program/startup/strings.h\"\n#include \"platform/desktop/messages.h\"\n"},
    {"main_program/doc/vantyx_doc.cpp", "#include \"vantyx_doc.h\"\n#include <string>\n"},
    {"main_program/doc/key_filter.cpp", "#include \"main_program/doc/vantyx_doc.h\"\n#include <string>\n"},
    {"main_program/views/ui/sms_view.h", "#include <QWidget>\n#include \"platform/ui/window.h\"\n"},
    {"main_program/frame/ui/main_frame.h", "#include \"main_program/views/ui/sms_view.h\"\n#include \"main_program/startup/ui/login_dialog.h\"\n"},
    {"main_program/app/main.cpp", "#include \"main_program/frame/ui/main_frame.h\"\n#include <QApplication>\n"},
    {"transfer_program/shell/shell.h", "#include \"account/login.h\"\n#include \"platform/desktop/messages.h\"\n"},
    {"transfer_program/lan/lan.h", "#include \"transfer_program/shell/shell.h\"\n#include \"common/trace.h\"\n"},
    {"transfer_program/messaging/client.h", "#include \"transfer_program/shell/shell.h\"\n#include <json/json.h>\n"},
    {"transfer_program/chat/session.h", "#include \"transfer_program/messaging/client.h\"\n#include \"../shell/shell.h\"\n"},
    {"transfer_program/chat/ui/chat_window.h", "#include <QWidget>\n#include \"transfer_program/chat/session.h\"\n"},
    {"transfer_program/app/app.cpp", "#include \"transfer_program/chat/ui/chat_window.h\"\n#include \"transfer_program/lan/lan.h\"\n"},
    {"tests/main_program/doc/key_filter_test.cpp", "#include <gtest/gtest.h>\n#include \"main_program/doc/vantyx_doc.h\"\n"},
    {"tests/main_program/views/ui/sms_view_test.cpp", "#include <QString>\n#include \"main_program/views/ui/sms_view.h\"\n"},
    {"tests/storage/account_test.cpp", "#include \"storage/service/account.h\"\n#include <sqlite3.h>\n"},
    {"tests/platform/file_test.cpp", "#include <sys/wait.h>\n#include \"platform/fs/file.cpp\"\n"},
    {"bench/storage_bench.cpp", "#include <openssl/evp.h>\n#include \"storage/exports/exports.cpp\"\n"},
};

// exitCode stays -1 when the check did not exit normally, as when a signal ends it.
struct Result {
  int exitCode = -1;
  std::vector<std::string> lines;
};

// Each test writes the clean tree into its own temporary root, changes it, runs the layer check on
// that root and compares the printed lines and exit status; ExpectPlantedLines and Git build on
// Put and Run.
class CheckLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts from a tree that passes, so any finding comes from what the test planted.
    for (const auto& [path, text] : kCleanTree) Put(path, text);
  }

  void Put(const std::string& path, const std::string& text) {
    // Parent folders are made first, so a file can be planted in a folder the clean tree lacks,
    // such as platform/map/.
    std::filesystem::create_directories(std::filesystem::path(m_root / path).parent_path());
    PutFile(m_root / path, text);
  }

  Result Run() {
    // VANTYX_PYTHON runs the script VANTYX_CHECK_LAYERS with the tree's root as its one argument.
    ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, {VANTYX_CHECK_LAYERS, m_root.Path()});
    Result result;
    result.lines = child.ReadToEnd();
    const int status = child.Wait();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  // Adds each case's line to its file (made when missing), runs the check, and puts the
  // file back: a case with a reason fails with one line that starts with it, one without
  // passes.
  struct PlantedLine {
    const char* file;
    const char* line;
    const char* reason;  // null when the line passes
  };
  void ExpectPlantedLines(const std::vector<PlantedLine>& cases) {
    for (const PlantedLine& c : cases) {
      const bool existed = std::filesystem::exists(m_root / c.file);
      const std::string clean = existed ? GetFile(m_root / c.file) : "";
      Put(c.file, clean + c.line + "\n");
      Result result = Run();
      if (!c.reason) {
        EXPECT_EQ(result.exitCode, 0) << c.line;
        // The streamed message runs only when the expectation fails, so front() is read only from
        // a non-empty list.
        EXPECT_TRUE(result.lines.empty()) << result.lines.front();
      } else {
        EXPECT_EQ(result.exitCode, 1) << c.line;
        ASSERT_EQ(result.lines.size(), 1u) << c.line;
        // rfind at 0 tests for a prefix, so a reason may give just the start of the printed line.
        EXPECT_EQ(result.lines[0].rfind(c.reason, 0), 0u) << result.lines[0];
      }
      // Putting the file back, or removing one that was made, keeps each case from seeing the
      // lines of the cases before it.
      if (existed) {
        Put(c.file, clean);
      } else {
        std::filesystem::remove(m_root / c.file);
      }
    }
  }

  // Runs git in the tree as a user of its own; it must succeed.
  void Git(std::vector<std::string> args) {
    // -C runs git in the temporary root, and the -c settings give it a committer identity of its
    // own, so commits work with no identity configured elsewhere.
    args.insert(args.begin(), {"-C", m_root.Path(), "-c", "user.name=t", "-c", "user.email=t@example.invalid"});
    ChildProcess child = ChildProcess::Start(VANTYX_GIT, args);
    child.ReadToEnd();
    const int status = child.Wait();
    // args[6] is the first word the caller passed, such as commit, after the six inserted ones.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << args[6];
  }

  TempRoot m_root;
};

TEST_F(CheckLayersTest, CleanTreePasses) {
  Result result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.lines.empty()) << result.lines.front();
}

// Each case adds one include as the third line of a clean file and expects a single finding at
// that file and line that holds the reason.
TEST_F(CheckLayersTest, EachBadIncludeFailsAtItsLine) {
  struct Case {
    const char* file;
    const char* include;
    const char* reason;
  } cases[] = {
      {"common/trace.h", "#include \"storage/engine/base/coding.h\"", "common/ may not include storage/engine/"},
      {"storage/engine/base/coding.h", "#include \"../../service/account.h\"",
       "storage/engine/base/ may not include storage/service/"},
      // Inside the engine: floors only downward.
      {"storage/engine/base/coding.h", "#include \"storage/engine/log/redo_log.h\"",
       "storage/engine/base/ may not include storage/engine/log/"},
      {"storage/engine/base/coding.h", "#include \"../log/redo_log.h\"",
       "storage/engine/base/ may not include storage/engine/log/"},
      {"platform/base/types.h", "#include \"common/trace.h\"", "platform/ may not include common/"},
      {"platform/base/types.h", "#include \"tests/storage/account_test.cpp\"", "platform/ may not include tests/"},
      {"service_provider/protocol.h", "#include \"storage/service/account.h\"",
       "service_provider/ may not include storage/service/"},
      {"service_provider/protocol.h", "#include <storage/engine/base/coding.h>",
       "service_provider/ may not include storage/engine/"},
      {"storage/exports/exports.cpp", "#include \"service_provider/protocol.h\"",
       "storage/exports/ may not include service_provider/"},
      // Inside the service provider: floors only downward, its root on top.
      {"service_provider/commands/handler.h", "#include \"service_provider/sync/sync.h\"",
       "service_provider/commands/ may not include service_provider/sync/"},
      {"service_provider/commands/handler.h", "#include \"../sync/sync.h\"",
       "service_provider/commands/ may not include service_provider/sync/"},
      {"service_provider/base/strings.h", "#include \"service_provider/commands/handler.h\"",
       "service_provider/base/ may not include service_provider/commands/"},
      {"service_provider/sync/sync.h", "#include \"../protocol.h\"", "service_provider/sync/ may not include service_provider/"},
      {"service_provider/base/strings.h", "#include \"storage/engine/base/coding.h\"",
       "service_provider/base/ may not include storage/engine/"},
      {"common/trace.h", "#include \"account/login.h\"", "common/ may not include account/"},
      {"service_provider/protocol.h", "#include \"account/login.h\"", "service_provider/ may not include account/"},
      {"account/login.h", "#include \"account/ui/login_dialog.h\"", "account/ may not include account/ui/"},
      {"account/ui/login_dialog.h", "#include \"main_program/startup/ui/login_dialog.h\"",
       "account/ui/ may not include main_program/startup/ui/"},
      {"account/login.h", "#include \"platform/ui/window.h\"", "account/ may not include platform/ui/"},
      // Inside the programs: features only downward, cores free of Qt and of the Qt kit.
      {"transfer_program/shell/shell.h", "#include \"transfer_program/chat/session.h\"",
       "transfer_program/shell/ may not include transfer_program/chat/"},
      {"transfer_program/lan/lan.h", "#include \"transfer_program/messaging/client.h\"",
       "transfer_program/lan/ may not include transfer_program/messaging/"},
      {"transfer_program/messaging/client.h", "#include \"../lan/lan.h\"",
       "transfer_program/messaging/ may not include transfer_program/lan/"},
      {"transfer_program/chat/session.h", "#include \"transfer_program/app/app.cpp\"",
       "transfer_program/chat/ may not include transfer_program/app/"},
      {"transfer_program/chat/session.h", "#include \"ui/chat_window.h\"",
       "transfer_program/chat/ may not include transfer_program/chat/ui/"},
      {"transfer_program/chat/session.h", "#include <QString>", "Qt header"},
      {"transfer_program/lan/lan.h", "#include \"platform/ui/window.h\"",
       "transfer_program/lan/ may not include platform/ui/"},
      {"transfer_program/lan/lan.h", "#include \"main_program/doc/vantyx_doc.h\"",
       "transfer_program/lan/ may not include main_program/doc/"},
      {"main_program/doc/key_filter.cpp", "#include \"platform/ui/window.h\"",
       "main_program/doc/ may not include platform/ui/"},
      {"main_program/doc/vantyx_doc.cpp", "#include \"main_program/startup/ui/login_dialog.h\"",
       "main_program/doc/ may not include main_program/startup/ui/"},
      {"main_program/doc/vantyx_doc.cpp", "#include \"account/ui/login_dialog.h\"",
       "main_program/doc/ may not include account/ui/"},
      {"main_program/startup/strings.h", "#include \"main_program/doc/vantyx_doc.h\"",
       "main_program/startup/ may not include main_program/doc/"},
      {"main_program/startup/ui/orbeam_login_dialog.h", "#include \"main_program/views/ui/sms_view.h\"",
       "main_program/startup/ui/ may not include main_program/views/ui/"},
      {"main_program/doc/key_filter.cpp", "#include <QtCore/QString>", "Qt header"},
      {"tests/main_program/doc/key_filter_test.cpp", "#include <QString>", "Qt header"},
      {"account/login.h", "#include <QString>", "Qt header"},
      {"common/trace.h", "#include <pugixml.hpp>", "pugixml header"},
      {"storage/engine/base/coding.h", "#include <openssl/evp.h>", "OpenSSL header"},
      {"common/trace.h", "#include <curl/curl.h>", "curl header"},
      {"common/trace.h", "#include <json/json.h>", "jsoncpp header"},
      {"service_provider/protocol.h", "#include <sqlite3.h>", "SQLite header"},
      {"common/trace.h", "#include <QString>", "Qt header"},
      {"tests/storage/account_test.cpp", "#include <QtWidgets/QWidget>", "Qt header"},
      {"common/trace.h", "#include <qstring.h>", "Qt header"},
      {"main_program/doc/key_filter.cpp", "#include <qtcore/qstring.h>", "Qt header"},
      {"storage/engine/base/coding.h", "#include <QGLOBAL.H>", "Qt header"},
      {"common/trace.h", "#include <unistd.h>", "POSIX header <unistd.h> belongs only in platform/"},
      {"service_provider/protocol.cpp", "#include <sys/socket.h>", "POSIX header"},
      {"transfer_program/chat/session.h", "#include <netinet/in.h>", "POSIX header"},
      {"main_program/frame/ui/main_frame.h", "#include <dirent.h>", "POSIX header"},
      {"transfer_program/lan/lan.h", "#include <netpacket/packet.h>", "POSIX header <netpacket/packet.h>"},
      {"common/trace.h", "#include <syscall.h>", "POSIX header <syscall.h>"},
  };
  // Relative includes are resolved from the including file's folder, so ../log/redo_log.h from
  // storage/engine/base/ is judged as storage/engine/log/; an angle-bracket include of a project
  // path is judged like a quoted one.
  for (const Case& c : cases) {
    // The clean text is read per case and put back after it, so each run holds one bad include
    // only.
    const std::string clean = GetFile(m_root / c.file);
    Put(c.file, clean + c.include + "\n");
    Result result = Run();
    EXPECT_EQ(result.exitCode, 1) << c.include;
    // Exit status 1 marks findings, and exactly one line shows the include set off its own rule
    // and no other.
    ASSERT_EQ(result.lines.size(), 1u) << c.include;
    EXPECT_EQ(result.lines[0].rfind(std::string(c.file) + ":3: ", 0), 0u) << result.lines[0];
    EXPECT_NE(result.lines[0].find(c.reason), std::string::npos) << result.lines[0];
    Put(c.file, clean);
  }
}

// The POSIX includes left above platform/ are listed file by file; the list only shrinks.
TEST_F(CheckLayersTest, PosixIncludesAbovePlatformOnlyFromTheAllowList) {
  const std::string stale =
      "scripts/layers-posix-allow.txt:2: common/trace.h no longer includes <unistd.h>: remove the entry";
  const std::string unlisted =
      "common/trace.h:3: POSIX header <unistd.h> belongs only in platform/ (and tests/, bench/, fuzz/)";
  struct Case {
    const char* name;
    const char* list;
    const char* include;
    std::vector<std::string> lines;
  } cases[] = {
      {"listed", "# left\ncommon/trace.h:unistd.h\n", "#include <unistd.h>\n", {}},
      {"entry outlived its include", "# left\ncommon/trace.h:unistd.h\n", "", {stale}},
      {"another header of the file", "# left\ncommon/trace.h:unistd.h\n", "#include <fcntl.h>\n",
       {"common/trace.h:3: POSIX header <fcntl.h> belongs only in platform/ (and tests/, bench/, fuzz/)", stale}},
      {"listed for another file", "# left\nstorage/engine/base/coding.h:unistd.h\n", "#include <unistd.h>\n",
       {unlisted,
        "scripts/layers-posix-allow.txt:2: storage/engine/base/coding.h no longer includes <unistd.h>: remove the entry"}},
      {"no list", nullptr, "#include <unistd.h>\n", {unlisted}},
  };
  // The file is read once and each case writes its own text over it, so the cases do not add up.
  const std::string clean = GetFile(m_root / "common/trace.h");
  for (const Case& c : cases) {
    // Removing the list first lets the no-list case run without one.
    std::filesystem::remove(m_root / "scripts/layers-posix-allow.txt");
    if (c.list) Put("scripts/layers-posix-allow.txt", c.list);
    // An empty include leaves the file clean, so the listed entry outlives its include and is
    // reported stale.
    Put("common/trace.h", clean + c.include);
    Result result = Run();
    // Status 1 whenever anything is printed, 0 otherwise.
    EXPECT_EQ(result.exitCode, c.lines.empty() ? 0 : 1) << c.name;
    // When a source file and the list both have findings, the source file's come first, as the
    // cases with two lines show.
    EXPECT_EQ(result.lines, c.lines) << c.name;
  }
}

// In a git work tree the allow-list may not grow against its base: a branch's merge base
// with main (or the branch VANTYX_LAYERS_BASE names); on main HEAD for a list changed in
// the work tree, else the commit before HEAD.
TEST_F(CheckLayersTest, TheAllowListDoesNotGrowAgainstItsBase) {
  // The test needs a git binary; an empty VANTYX_GIT skips it.
  if (std::string(VANTYX_GIT).empty()) GTEST_SKIP() << "no git";
  // Clearing VANTYX_LAYERS_BASE keeps a value from the outer environment from choosing the base.
  const ScopedEnv noBase("VANTYX_LAYERS_BASE", std::nullopt);
  const auto git = [&](const std::vector<std::string>& args) { Git(args); };
  const std::string trace = GetFile(m_root / "common/trace.h");
  Put("common/trace.h", trace + "#include <unistd.h>\n");
  Put("scripts/layers-posix-allow.txt", "common/trace.h:unistd.h\n");
  git({"init", "-q", "-b", "main"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "base"});
  // The base commit holds the one listed include, so nothing has grown yet.
  EXPECT_EQ(Run().exitCode, 0);

  const std::string grown = "scripts/layers-posix-allow.txt:2: common/trace.h:fcntl.h is new against ";
  git({"checkout", "-q", "-b", "topic"});
  Put("common/trace.h", trace + "#include <unistd.h>\n#include <fcntl.h>\n");
  // Both the file and the list gain fcntl.h, so the include is listed, but the list is one entry
  // larger than at its base.
  Put("scripts/layers-posix-allow.txt", "common/trace.h:unistd.h\ncommon/trace.h:fcntl.h\n");
  struct Step {
    const char* name;
    bool commit;
    const char* base;  // VANTYX_LAYERS_BASE, or null
    std::string line;  // the start of the one line printed
  } steps[] = {
      {"grown in the work tree", false, nullptr, grown + "the commit checked out ("},
      {"grown in a commit of the branch", true, nullptr, grown + "its merge base with main ("},
      {"against the branch named", false, "topic", grown + "the commit before HEAD ("},
      {"against a branch that is missing", false, "gone",
       "scripts/layers-posix-allow.txt:0: VANTYX_LAYERS_BASE=gone names no commit"},
  };
  for (const Step& step : steps) {
    // Only the second step commits; the steps after it run on that commit with a clean work tree.
    if (step.commit) git({"commit", "-q", "-am", step.name});
    // The optional scope sets VANTYX_LAYERS_BASE for one step and restores it when the iteration
    // ends.
    std::optional<ScopedEnv> base;
    // Naming topic, the branch checked out, is judged as on main: the list is unchanged in the
    // work tree, so the base is the commit before HEAD, the base commit without the fcntl.h entry.
    if (step.base) base.emplace("VANTYX_LAYERS_BASE", step.base);
    Result result = Run();
    EXPECT_EQ(result.exitCode, 1) << step.name;
    ASSERT_EQ(result.lines.size(), 1u) << step.name;
    EXPECT_EQ(result.lines[0].rfind(step.line, 0), 0u) << result.lines[0];
  }

  // A file moved keeps its entry under its new name.
  git({"reset", "-q", "--hard", "main"});
  git({"mv", "common/trace.h", "common/traces.h"});
  Put("scripts/layers-posix-allow.txt", "common/traces.h:unistd.h\n");
  // The entry under the file's new name passes both before and after the move is committed, so the
  // base's entry is matched through the rename.
  EXPECT_EQ(Run().exitCode, 0);
  git({"commit", "-q", "-am", "moved"});
  EXPECT_EQ(Run().exitCode, 0);
  git({"mv", "common/traces.h", "common/trace.h"});
  Put("scripts/layers-posix-allow.txt", "common/trace.h:unistd.h\n");
  // Moving back restores the names the later steps use.
  git({"commit", "-q", "-am", "moved back"});

  // The list shrinks on the branch; merged into main, a commit that grows it fails there.
  Put("common/trace.h", trace);
  Put("scripts/layers-posix-allow.txt", "");
  // An empty list against a base with one entry has shrunk, which passes.
  EXPECT_EQ(Run().exitCode, 0);
  git({"commit", "-q", "-am", "shrink"});
  git({"checkout", "-q", "main"});
  git({"commit", "-q", "--allow-empty", "-m", "later"});
  // Back on main, the empty commit makes the base the commit before HEAD, which holds the same one
  // entry, so this passes.
  EXPECT_EQ(Run().exitCode, 0);
  Put("common/trace.h", trace + "#include <unistd.h>\n#include <fcntl.h>\n");
  Put("scripts/layers-posix-allow.txt", "common/trace.h:unistd.h\ncommon/trace.h:fcntl.h\n");
  // Growing the list in a commit on main is judged against the commit before HEAD and fails.
  git({"commit", "-q", "-am", "grow on main"});
  Result result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0].rfind(grown + "the commit before HEAD (", 0), 0u) << result.lines[0];
}

// The call list only shrinks too, counted per file and call: an entry may follow the line
// it admits, a site more fails; a list its base did not hold starts where it comes; a line
// its file held at the base as it is now (one a stricter rule newly reads) is no growth.
TEST_F(CheckLayersTest, TheCallListDoesNotGrow) {
  if (std::string(VANTYX_GIT).empty()) GTEST_SKIP() << "no git";
  const ScopedEnv noBase("VANTYX_LAYERS_BASE", std::nullopt);
  const auto git = [&](const std::vector<std::string>& args) { Git(args); };
  const std::string file = "service_provider/commands/handler.h";
  const std::string handler = GetFile(m_root / file);
  const std::string list = "scripts/layers-call-allow.txt";
  git({"init", "-q", "-b", "main"});
  git({"add", "-A"});
  git({"commit", "-q", "-m", "base"});
  // The call is planted after the commit, so the base holds neither it nor the list.
  Put(file, handler + "::unlink(path);\n");
  // An entry reads file:call | function | line, with - for a line outside any function; the call
  // ::unlink after the file's colon gives the three colons.
  Put(list, file + ":::unlink | - | ::unlink(path);\n");
  // A list the base lacks starts where it comes, so its one entry passes.
  EXPECT_EQ(Run().exitCode, 0);
  git({"add", "-A"});
  git({"commit", "-q", "-m", "the list comes"});
  // Once committed, the base becomes the commit before HEAD, which still lacks the list.
  EXPECT_EQ(Run().exitCode, 0);

  // The line edited, its entry with it.
  Put(file, handler + "(void)::unlink(path);\n");
  Put(list, file + ":::unlink | - | (void)::unlink(path);\n");
  // The count for this file and call stays at one, so a line edited along with its entry is no
  // growth.
  EXPECT_EQ(Run().exitCode, 0);

  Put(file, handler + "(void)::unlink(path);\n::unlink(other);\n");
  Put(list, file + ":::unlink | - | (void)::unlink(path);\n" + file + ":::unlink | - | ::unlink(other);\n");
  // Two sites of ::unlink against one at the base are reported at the list's second line, where
  // the added entry stands.
  const std::string grown = list + ":2: " + file + ":::unlink has 2 site(s) against 1 at ";
  // The first pass judges the work tree against the commit checked out; the second, after
  // committing, judges against the commit before HEAD.
  for (const auto& [commit, chosen] : {std::pair{false, "the commit checked out ("}, {true, "the commit before HEAD ("}}) {
    if (commit) git({"commit", "-q", "-am", "grow"});
    Result result = Run();
    EXPECT_EQ(result.exitCode, 1) << chosen;
    ASSERT_EQ(result.lines.size(), 1u) << chosen;
    EXPECT_EQ(result.lines[0].rfind(grown + chosen, 0), 0u) << result.lines[0];
  }

  // A line the base held unlisted is listed; its copy in another function is growth.
  git({"reset", "-q", "--hard", "HEAD~1"});
  const std::string unlink = file + ":::unlink | - | ::unlink(path);\n";
  const std::string old = "void Old() {\n  ::rmdir(path);\n}\n";
  Put(file, handler + "::unlink(path);\n" + old);
  // The base now holds ::rmdir inside Old with no entry for it.
  git({"commit", "-q", "-am", "a line the list does not hold"});
  Put(list, unlink + file + ":::rmdir | Old | ::rmdir(path);\n");
  // Listing a line the base already held, as it reads now, is no growth.
  EXPECT_EQ(Run().exitCode, 0);
  Put(file, handler + "::unlink(path);\n" + old + "void New() {\n  ::rmdir(path);\n}\n");
  Put(list, unlink + file + ":::rmdir | Old | ::rmdir(path);\n" + file + ":::rmdir | New | ::rmdir(path);\n");
  Result result = Run();
  // The same line copied into New makes two rmdir sites against none listed at the base, reported
  // at the list's third line.
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(
      result.lines[0].rfind(list + ":3: " + file + ":::rmdir has 2 site(s) against 0 at the commit checked out (", 0),
      0u)
      << result.lines[0];
}

// Inside platform/ a folder includes its own and the floors below it; every unit lies in a
// folder on a floor.
TEST_F(CheckLayersTest, PlatformIncludesOnlyItsFloorsBelow) {
  ExpectPlantedLines({
      {"platform/map/mapped_file.h", "#include \"platform/net/socket.h\"",
       "platform/map/mapped_file.h:1: platform/map/ may not include platform/net/ (platform/net/socket.h)"},
      {"platform/net/socket.h", "#include \"platform/xml/xml_document.h\"",
       "platform/net/socket.h:1: platform/net/ may not include platform/xml/"},
      {"platform/fs/file.cpp", "#include \"platform/kobj/kernel_object.h\"",
       "platform/fs/file.cpp:3: platform/fs/ may not include platform/kobj/"},
      {"platform/sync/wait.h", "#include \"platform/fs/file.h\"", "platform/sync/wait.h:1: platform/sync/ may not include platform/fs/"},
      {"platform/map/mapped_file.h", "#include \"../xml/xml_detail.h\"",
       "platform/map/mapped_file.h:1: platform/map/ may not include platform/xml/ (platform/xml/xml_detail.h)"},
      {"platform/base/types.h", "#include <platform/debug/debug_output.h>",
       "platform/base/types.h:3: platform/base/ may not include platform/debug/"},
      {"platform/reg/hive_file.cpp", "#include \"platform/desktop/messages.h\"",
       "platform/reg/hive_file.cpp:1: platform/reg/ may not include platform/desktop/"},
      {"platform/loose.h", "#pragma once", "platform/loose.h:1: platform/ lies on no floor of platform/"},
      {"platform/extra/tool.h", "#pragma once", "platform/extra/tool.h:1: platform/extra/ lies on no floor of platform/"},
      {"platform/fs/file.cpp", "#include \"platform/sync/wait.h\"", nullptr},
      {"platform/kobj/kernel_object.cpp", "#include \"../map/cut_guard.h\"", nullptr},
      {"platform/reg/hive_file.cpp", "#include \"platform/svc/service_manager.h\"", nullptr},
      {"platform/xml/xml_document.cpp", "#include \"xml_detail.h\"", nullptr},
      {"platform/ui/window.h", "#include \"platform/reg/registry.h\"", nullptr},
  });
}

// Every unit of the engine lies on one of its floors.
TEST_F(CheckLayersTest, AUnitOfTheEngineOnNoFloorFails) {
  Put("storage/engine/loose.h", "#pragma once\n");
  Result result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0], "storage/engine/loose.h:1: a unit of storage/engine/ lies on one of its floors "
                             "(base, log, blocks, tree, streams)");
}

TEST_F(CheckLayersTest, TheServicesProgramsStayFreeOfTheQtKit) {
  Put("service_host/host.cpp", "#include \"common/trace.h\"\n#include \"platform/ui/window.h\"\n");
  Result result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0],
            "service_host/host.cpp:2: service_host/ may not include platform/ui/ (platform/ui/window.h)");
}

TEST_F(CheckLayersTest, EveryUnitOfAProgramBelongsToAFeature) {
  const std::pair<const char*, const char*> cases[] = {
      {"main_program/loose.cpp", "main_program/ is no feature of main_program/"},
      {"transfer_program/extras/tool.cpp", "transfer_program/extras/ is no feature of transfer_program/"},
  };
  for (const auto& [file, reason] : cases) {
    // The one include would pass anywhere else, so the only finding is about the file's folder.
    Put(file, "#include \"common/trace.h\"\n");
    Result result = Run();
    EXPECT_EQ(result.exitCode, 1) << file;
    ASSERT_EQ(result.lines.size(), 1u) << file;
    EXPECT_NE(result.lines[0].find(reason), std::string::npos) << result.lines[0];
    // The file is removed so the next case runs on the clean tree.
    std::filesystem::remove(m_root / file);
  }
}

// Record field ids and storage event names are spelled in common/vocabulary/ and nowhere
// else but tests/, comments included.
TEST_F(CheckLayersTest, FieldIdsAndEventNamesOnlyInTheVocabulary) {
  // The vocabulary folder and tests/ may spell ids and event names. Elsewhere a bare 0x1005 fails,
  // an event name fails even inside a comment, and the padded hex spelling that fails in
  // Read(0x400A) passes in the Mask call, so the check weighs where a number stands. A number
  // handed to Column or to RemoveField fails unpadded too, while calls whose parameters are typed,
  // and other tables' columns, are left alone.
  ExpectPlantedLines({
      {"common/vocabulary/record_fields.h", "enum : DWORD { CONTACT_FIELD_MOBILE = 0x1005 };", nullptr},
      {"common/vocabulary/event_names.h", "constexpr char16_t kE[] = u\"ServiceStorageEventSMS\";", nullptr},
      {"tests/storage/account_test.cpp", "EXPECT_EQ(id, 0x1005);  // u\"ServiceStorageEventSMS\"", nullptr},
      {"storage/service/account.h", "Mask(0x10050, 0x100, 0x4010, 0x0010, 0x1);", nullptr},
      {"main_program/doc/vantyx_doc.cpp", "const DWORD mobile = 0x1005;",
       "main_program/doc/vantyx_doc.cpp:3: field id 0x1005 spelled outside common/vocabulary/"},
      {"service_provider/protocol.cpp", "Read(0x400A);", "service_provider/protocol.cpp:3: field id 0x400A"},
      {"storage/service/account.h", "{u\"txt\", 0x0003},", "storage/service/account.h:3: field id 0x0003"},
      {"bench/storage_bench.cpp", "Fill(0x102f);", "bench/storage_bench.cpp:3: field id 0x102f"},
      {"common/trace.h", "// raises \"ServiceStorageEventSMS\"",
       "common/trace.h:3: storage event name spelled outside common/vocabulary/"},
      {"account/login.h", "Raise(u\"ServiceStorageManagerEventCreate\");", "account/login.h:3: storage event name"},
      // Unpadded where a number becomes a field by name, or reaches the record object's
      // RemoveField, whose id is a WORD.
      {"main_program/doc/vantyx_doc.cpp", "sms->SetFieldString(RECORD_FIELD::Column(3), text, length);",
       "main_program/doc/vantyx_doc.cpp:3: field id 3 passed as a number outside common/vocabulary/"},
      {"bench/storage_bench.cpp", "constexpr RECORD_FIELD kMobile = RECORD_FIELD::Column( 4101u );",
       "bench/storage_bench.cpp:3: field id 4101u passed"},
      {"service_provider/protocol.cpp", "record->RemoveField(0x4, TRUE);",
       "service_provider/protocol.cpp:3: field id 0x4 passed"},
      {"main_program/doc/doc_tables.cpp", "table->SetInt(RECORD_FIELD::Column(0x3000), 1);", nullptr},
      {"tests/common/db/record_test.cpp", "record->RemoveField(3, TRUE);", nullptr},
      // A field, a kind, an index and a lock mode are types: the build refuses a number for
      // them in any spelling (LayerBuildTest), and the check leaves them alone.
      {"main_program/doc/vantyx_doc.cpp", "sms->SetFieldString(3, text, length);", nullptr},
      {"bench/storage_bench.cpp", "if (sms->HasField(4101u)) {", nullptr},
      {"service_provider/protocol.cpp", "storage->GetDataBase(0x20002, RECORD_DATABASE_INDEX, db.Put(), 0);", nullptr},
      {"bench/storage_bench.cpp", "account->CreateDataBase(RECORD_KIND_SMS, 196609);", nullptr},
      {"main_program/doc/key_filter.cpp", "storage->Lock(6);", nullptr},
      // The settings store's accessors of the same names, and other tables' columns.
      {"storage/service/account.h", "setting->GetUInt(3, nullptr, &value);", nullptr},
      {"storage/service/account.h", "setting->SetInt(0x20002, u\"setting/shared\", 1);", nullptr},
      {"main_program/doc/key_filter.cpp", "table->SetInt(0x3000, 1);", nullptr},
      {"main_program/doc/key_filter.cpp", "account->CreateDataBase(RECORD_KIND_SMS, 0);", nullptr},
  });
}

// Storage code changes files through the file seam; in platform/, and through the seam, a
// rename passes.
TEST_F(CheckLayersTest, StorageChangesFilesOnlyThroughTheFileSeam) {
  // Renames and removals in storage/ fail by name, whether written with std::, with :: or plain;
  // the same rename through platform::Io(), in a comment, in platform/ or in tests/ passes.
  ExpectPlantedLines({
      {"storage/engine/base/coding.h", "if (std::rename(from, to) != 0) return E_FAIL;",
       "storage/engine/base/coding.h:3: std::rename around the file seam"},
      {"storage/service/account.h", "  return ::rename(from.c_str(), to.c_str());",
       "storage/service/account.h:3: ::rename around the file seam"},
      {"storage/exports/exports.cpp", "renameat2(dir, a, dir, b, RENAME_NOREPLACE);",
       "storage/exports/exports.cpp:3: renameat2 around the file seam"},
      {"storage/engine/base/coding.h", "std::filesystem::remove(path, error);",
       "storage/engine/base/coding.h:3: std::filesystem::remove around the file seam"},
      {"storage/engine/base/coding.h", "unlink(path);", "storage/engine/base/coding.h:3: unlink around the file seam"},
      {"storage/engine/base/coding.h", "if (platform::Io().Rename(from, to) != 0) return E_FAIL;", nullptr},
      {"storage/engine/base/coding.h", "// a rename(2) of the log is never half done", nullptr},
      {"platform/fs/file.cpp", "std::rename(from, to);", nullptr},
      {"tests/storage/account_test.cpp", "ASSERT_EQ(std::rename(from, to), 0);", nullptr},
  });
}

// Every layer above platform/ reaches files through it by the same table: a raw call fails
// unless the call list admits its site. A member's call with no argument, a name declared
// on the call's own line, the algorithm std::remove, and platform/, tests/ and bench/ pass;
// a name the file declares elsewhere (a parameter, a lambda) admits nothing.
TEST_F(CheckLayersTest, RawFileCallsAboveThePlatformFail) {
  ExpectPlantedLines({
      {"service_provider/commands/handler.h", "FILE* out = std::fopen(path, \"wb\");",
       "service_provider/commands/handler.h:3: std::fopen around the platform"},
      {"service_provider/commands/handler.h", "if (::unlink(path.c_str()) != 0) return E_FAIL;",
       "service_provider/commands/handler.h:3: ::unlink around the platform"},
      {"transfer_program/shell/shell.h", "std::filesystem::create_directories(path, error);",
       "transfer_program/shell/shell.h:3: std::filesystem::create_directories around the platform"},
      {"main_program/doc/vantyx_doc.cpp", "if (lstat(path, &st) != 0) return;",
       "main_program/doc/vantyx_doc.cpp:3: lstat around the platform"},
      {"account/login.h", "  return open(path, O_RDONLY);", "account/login.h:3: open around the platform"},
      {"common/trace.h", "std::ifstream in(path);", "common/trace.h:3: std::ifstream around the platform"},
      {"service_provider/protocol.cpp", "sync();", "service_provider/protocol.cpp:3: sync around the platform"},
      {"transfer_program/lan/lan.h", "std::remove(path.c_str());", "transfer_program/lan/lan.h:3: std::remove around"},
      {"transfer_program/lan/lan.h", "if (::access(path, W_OK) != 0) return;",
       "transfer_program/lan/lan.h:3: ::access"},
      {"common/trace.h", "const ssize_t n = ::readlink(link, target, sizeof target);", "common/trace.h:3: ::readlink"},
      {"account/login.h", "const int fd = ::mkstemp(name.data());", "account/login.h:3: ::mkstemp around"},
      // A plain write(fd, ...) in a file that declares a parameter or a lambda of the name.
      {"transfer_program/lan/lan.h", "HRESULT Push(Write write, int fd) { return write(fd, bytes, n); }",
       "transfer_program/lan/lan.h:3: write around the platform"},
      {"service_provider/protocol.cpp", "const auto read = [&](int at) { return at; };\nread(fd, buffer, n);",
       "service_provider/protocol.cpp:4: read around the platform"},
      // An operand of an operator is no type: a call, not a declaration of write.
      {"transfer_program/lan/lan.h", "const bool sent = ok && write(fd, bytes, n) == n;",
       "transfer_program/lan/lan.h:3: write around the platform"},
      {"service_provider/protocol.cpp", "return done & write(fd, bytes, n);",
       "service_provider/protocol.cpp:3: write around the platform"},
      // A word closed by > is a type only inside a template's arguments, and a declaration
      // never opens a parenthesis: comparisons, so calls.
      {"transfer_program/lan/lan.h", "if (size > write(fd, bytes, n)) return E_FAIL;",
       "transfer_program/lan/lan.h:3: write around the platform"},
      {"transfer_program/lan/lan.h", "Check(n, size > read(fd, buffer, n));",
       "transfer_program/lan/lan.h:3: read around the platform"},
      {"service_provider/protocol.cpp", "if (a < b && size > write(fd, bytes, n)) return;",
       "service_provider/protocol.cpp:3: write around the platform"},
      {"transfer_program/lan/lan.h", "while (sent write(fd, bytes, n)) {}",
       "transfer_program/lan/lan.h:3: write around the platform"},
      // Calls that copy, or change a file's owner or times, and their 64-bit names.
      {"account/login.h", "::copy_file_range(in, nullptr, out, nullptr, n, 0);",
       "account/login.h:3: ::copy_file_range"},
      {"common/trace.h", "futimens(fd, times);", "common/trace.h:3: futimens around the platform"},
      {"transfer_program/lan/lan.h", "if (::lchown(path, uid, gid) != 0) return;",
       "transfer_program/lan/lan.h:3: ::lchown"},
      {"main_program/doc/vantyx_doc.cpp", "truncate64(path, 0);", "main_program/doc/vantyx_doc.cpp:3: truncate64"},
      {"transfer_program/chat/ui/chat_window.h", "void reject() override { close(); }", nullptr},
      {"service_provider/protocol.cpp", "CRenameDialog rename(m_folders, this);", nullptr},
      {"service_provider/protocol.cpp", "std::map<int, CKey> read(Load());", nullptr},
      {"transfer_program/lan/lan.h", "  int read(int fd, void* buffer) const;", nullptr},
      {"transfer_program/lan/lan.h", "names.erase(std::remove(names.begin(), names.end(), name), names.end());",
       nullptr},
      {"service_provider/protocol.cpp", "if (FAILED(m_file.Write(bytes))) return; // not ::write(fd)", nullptr},
      {"platform/fs/file.cpp", "if (::unlink(path.c_str()) != 0) return false;", nullptr},
      {"tests/main_program/doc/key_filter_test.cpp", "FILE* out = std::fopen(path, \"wb\");", nullptr},
      {"bench/storage_bench.cpp", "std::ofstream out(path);", nullptr},
  });
}

// Some calls have one home, inside platform/ too: a byte lock in platform/fs/byte_lock.cpp,
// a mapping in platform/map/, a whole-file lock in the units that own one, an inode
// comparison in platform/fs/same_file.cpp. Anywhere else but tests/ and bench/ they fail.
TEST_F(CheckLayersTest, CallsWithOneHomeFailAwayFromIt) {
  ExpectPlantedLines({
      {"platform/kobj/kernel_object.cpp", "if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;",
       "platform/kobj/kernel_object.cpp:1: F_OFD_SETLK away from its home: byte locks belong only in "
       "platform/fs/byte_lock.cpp"},
      {"platform/kobj/kernel_object.cpp", "::fcntl(fd, F_SETLKW, &lock);",
       "platform/kobj/kernel_object.cpp:1: F_SETLKW"},
      {"platform/kobj/kernel_object.cpp", "::fcntl(fd, F_SETLK64, &lock);",
       "platform/kobj/kernel_object.cpp:1: F_SETLK64"},
      {"platform/reg/hive.cpp", "lockf64(fd, F_TLOCK, 0);", "platform/reg/hive.cpp:1: lockf64 away from its home"},
      {"platform/reg/hive.cpp", "lockf(fd, F_TLOCK, 0);", "platform/reg/hive.cpp:1: lockf away from its home"},
      {"platform/kobj/object_directory.cpp", "void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);",
       "platform/kobj/object_directory.cpp:1: ::mmap away from its home: mappings belong only in platform/map"},
      {"platform/sync/wait.cpp", "munmap(at, size);", "platform/sync/wait.cpp:1: munmap away from its home"},
      {"storage/engine/base/coding.h", "at = ::mremap(at, size, 2 * size, MREMAP_MAYMOVE);",
       "storage/engine/base/coding.h:3: ::mremap away from its home"},
      {"platform/proc/spawn.cpp", "while (::flock(fd, LOCK_EX) != 0) {",
       "platform/proc/spawn.cpp:1: ::flock away from its home: whole-file locks belong only in "
       "platform/fs/file_io.cpp, "},
      {"platform/kobj/object_directory.cpp", "if (a.st_dev == b.st_dev && a.st_ino == b.st_ino) return true;",
       "platform/kobj/object_directory.cpp:1: st_ino away from its home: inode comparisons belong only in "
       "platform/fs/same_file.cpp"},
      {"storage/service/account.h", "return uint64_t(st.st_ino) != inode;", "storage/service/account.h:3: st_ino"},
      {"common/trace.h", "if (inode == now.st_ino) return;", "common/trace.h:3: st_ino away"},
      {"platform/kobj/object_directory.cpp", "return now.stx_ino != was.stx_ino;",
       "platform/kobj/object_directory.cpp:1: stx_ino away from its home"},
      // Through a braced key, and recorded inodes compared by hand.
      {"platform/kobj/object_directory.cpp", "if (Key{a.st_dev, a.st_ino} == Key{b.st_dev, b.st_ino}) return;",
       "platform/kobj/object_directory.cpp:1: st_ino away from its home"},
      {"platform/kobj/object_directory.cpp", "return std::tie(a.st_dev, a.st_ino) != seen;",
       "platform/kobj/object_directory.cpp:1: st_ino away from its home"},
      {"storage/service/account.h", "if (header.device == owner.device && header.inode == owner.inode) {",
       "storage/service/account.h:3: inode away from its home"},
      {"transfer_program/shell/shell.h", "if (entry.exeInode != self.exeInode) continue;",
       "transfer_program/shell/shell.h:3: exeInode away from its home"},
      {"common/trace.h", "return Get(at + kInode) == owner.inode;", "common/trace.h:3: kInode away from its home"},
      // A wait for a whole-file lock has one home: its second loop over EINTR fails, in a
      // file that may take whole-file locks too.
      {"platform/svc/service_manager.cpp", "void Wait(int fd) {\n  while (::flock(fd, LOCK_EX) != 0) {\n  }\n}",
       "platform/svc/service_manager.cpp:2: ::flock away from its home: whole-file locks that wait belong only in "
       "platform/fs/held_folder.cpp:LockWholeFile, platform/fs/file_io.cpp:FileIo::Lock (site: Wait)"},
      {"platform/fs/held_folder.cpp",
       "bool LockWholeFile(int fd) {\n  while (::flock(fd, LOCK_EX) != 0) {\n    if (errno != EINTR) return false;\n"
       "  }\n  return true;\n}\nbool HeldFolder::Lock() const {\n  while (::flock(m_fd.Get(), LOCK_EX) != 0) {\n  }\n}",
       "platform/fs/held_folder.cpp:8: ::flock away from its home: whole-file locks that wait"},
      // A try that does not wait, retried with pauses, is a wait too, in a file that may take
      // whole-file locks.
      {"platform/svc/service_manager.cpp",
       "bool Take(int fd) {\n  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {\n    ::usleep(1000);\n  }\n"
       "  return true;\n}",
       "platform/svc/service_manager.cpp:2: ::flock away from its home: whole-file locks that wait belong only in "
       "platform/fs/held_folder.cpp:LockWholeFile, platform/fs/file_io.cpp:FileIo::Lock (site: Take)"},
      {"platform/reg/hive_file.cpp",
       "bool Take(int fd) {\n  for (int n = 0; n < 10; ++n) {\n    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;\n"
       "    std::this_thread::sleep_for(kPause);\n  }\n  return false;\n}",
       "platform/reg/hive_file.cpp:3: flock away from its home: whole-file locks that wait"},
      // A type with an inode whose == is defaulted compares inodes wherever it is compared.
      {"platform/kobj/object_directory.cpp",
       "struct FileKey {\n  dev_t device;\n  ino_t node;\n  bool operator==(const FileKey&) const = default;\n};",
       "platform/kobj/object_directory.cpp:4: operator== away from its home: inode comparisons belong only in "
       "platform/fs/same_file.cpp"},
      {"storage/service/account.h",
       "struct OWNER {\n  uint64_t device = 0;\n  uint64_t inode = 0;\n"
       "  friend auto operator<=>(const OWNER&, const OWNER&) = default;\n};",
       "storage/service/account.h:6: operator<=> away from its home"},
      // Above platform/ a lock by fcntl is said as a call around the platform.
      {"service_provider/commands/handler.h", "::fcntl(fd, F_OFD_SETLK, &lock);",
       "service_provider/commands/handler.h:3: ::fcntl around the platform"},
      // At home, as members, in comments, and where nothing is compared.
      {"platform/fs/byte_lock.cpp", "if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;", nullptr},
      {"platform/map/mapped_file.cpp", "void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);", nullptr},
      {"platform/map/cut_guard.cpp", "::munmap(at, size);", nullptr},
      {"platform/reg/hive_file.cpp", "if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;", nullptr},
      {"platform/svc/service_manager.cpp", "const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;", nullptr},
      {"platform/fs/same_file.cpp", "return a.st_dev == b.st_dev && a.st_ino == b.st_ino;", nullptr},
      {"platform/kobj/kernel_object.cpp", "// no F_OFD_SETLK here: byte_lock takes it", nullptr},
      {"platform/kobj/kernel_object.cpp", "struct flock lock{};", nullptr},
      {"platform/kobj/kernel_object.cpp", "m_view.mmap(size); region->munmap();", nullptr},
      {"platform/proc/process_table.cpp", "entry->exeInode = exe.st_ino;", nullptr},
      {"platform/fs/byte_lock.cpp", "return std::to_string(st.st_dev) + \":\" + std::to_string(st.st_ino);", nullptr},
      {"platform/fs/same_file.cpp", "return a.device == b.device && a.inode == b.inode;", nullptr},
      {"transfer_program/shell/shell.h", "if (self.exe.device == 0 && self.exe.inode == 0) return;", nullptr},
      {"platform/fs/held_folder.cpp", "bool LockWholeFile(int fd) {\n  while (::flock(fd, LOCK_EX) != 0) {\n  }\n}",
       nullptr},
      {"platform/fs/file_io.cpp", "int FileIo::Lock(int fd, int operation) { return ::flock(fd, operation); }",
       nullptr},
      {"platform/svc/service_manager.cpp", "void Free(int fd) {\n  ::flock(fd, LOCK_UN);\n}", nullptr},
      {"platform/svc/service_dispatcher.cpp",
       "bool Take(int fd) {\n  return WaitWithin(kBound, {}, [fd] {\n"
       "    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? TryOutcome::kTaken : TryOutcome::kBusy;\n  });\n}",
       nullptr},
      {"platform/svc/service_manager.cpp",
       "bool Probe(int fd) { return ::flock(fd, LOCK_SH | LOCK_NB) == 0; }\nvoid Pause() { ::usleep(1000); }",
       nullptr},
      {"platform/kobj/object_directory.cpp",
       "struct Rect {\n  int x = 0;\n  bool operator==(const Rect&) const = default;\n};", nullptr},
      {"platform/fs/same_file.cpp",
       "struct FileKey {\n  dev_t device;\n  ino_t node;\n  bool operator==(const FileKey&) const = default;\n};",
       nullptr},
      {"tests/platform/file_test.cpp", "ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);", nullptr},
      {"bench/storage_bench.cpp", "void* at = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);", nullptr},
  });
}

// The call list admits a call at a site: its file, the call, the function the line lies in
// and the code of the line (the comment cut, the spaces joined); an entry admits one line,
// so the same call on another line, or a copy of the line in another function or beside it,
// fails.
TEST_F(CheckLayersTest, CallsOnlyAtTheSitesOfTheCallList) {
  const std::string list = "scripts/layers-call-allow.txt";
  const std::string handler = "service_provider/commands/handler.h";
  // The tail shared by every finding for a raw call above platform/.
  const std::string around = " around the platform: code above platform/ reaches files through platform/fs";
  const std::string unlisted = handler + ":3: ::unlink" + around + " (site: -)";
  const auto stale = [&](const std::string& file, const std::string& call, const std::string& function = "-") {
    return list + ":2: " + file + " has no line calling " + call + " in " + function +
           " that reads so: remove or mend the entry";
  };
  // site admits ::unlink on a line outside any function; inDrop admits the same line only inside
  // CFolder::Drop.
  const std::string site = "# left\n" + handler + ":::unlink | - | ::unlink(path.c_str());\n";
  const std::string inDrop = "# left\n" + handler + ":::unlink | CFolder::Drop | ::unlink(path.c_str());\n";
  const std::string drop = "void CFolder::Drop() {\n  ::unlink(path.c_str());\n}\n";
  const std::string mapping = "void* at = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd, 0);\n";
  struct Case {
    const char* name;
    std::string list;  // empty: no list
    std::string lines;
    std::vector<std::string> printed;
    const char* file = nullptr;  // the file `lines` go to, when not the handler
  } cases[] = {
      {"listed", site, "::unlink(path.c_str());\n", {}},
      {"listed, indented and commented otherwise", site, "    ::unlink(path.c_str());   // gone\n", {}},
      {"listed, spelled otherwise", site, "::unlink( path.c_str() );\n", {unlisted, stale(handler, "::unlink")}},
      {"one site more",
       site,
       "::unlink(path.c_str());\nif (::unlink(other.c_str()) != 0) return;\n",
       {handler + ":4: ::unlink" + around + " (site: -)"}},
      {"entry outlived its site", site, "", {stale(handler, "::unlink")}},
      {"another call on a listed line",
       "# left\n" + handler + ":::unlink | - | ::unlink(path.c_str()); ::rmdir(path.c_str());\n",
       "::unlink(path.c_str()); ::rmdir(path.c_str());\n",
       {handler + ":3: ::rmdir" + around + " (site: -)"}},
      {"listed as another call",
       "# left\n" + handler + ":unlink | - | ::unlink(path.c_str());\n",
       "::unlink(path.c_str());\n",
       {unlisted, stale(handler, "unlink")}},
      {"listed for another file",
       "# left\ncommon/trace.h:::unlink | - | ::unlink(path.c_str());\n",
       "::unlink(path.c_str());\n",
       {unlisted, stale("common/trace.h", "::unlink")}},
      {"no list", "", "::unlink(path.c_str());\n", {unlisted}},
      // A site is a function's: the line listed in it passes, its copy in another fails, and
      // so does a second copy in the same function.
      {"listed in its function", inDrop, drop, {}},
      {"listed in another function",
       inDrop,
       "void CFolder::Keep() {\n  ::unlink(path.c_str());\n}\n",
       {handler + ":4: ::unlink" + around + " (site: CFolder::Keep)", stale(handler, "::unlink", "CFolder::Drop")}},
      {"copied into a second function",
       inDrop,
       drop + "void CFolder::Keep() {\n  ::unlink(path.c_str());\n}\n",
       {handler + ":7: ::unlink" + around + " (site: CFolder::Keep)"}},
      {"copied beside itself",
       inDrop,
       "void CFolder::Drop() {\n  ::unlink(path.c_str());\n  ::unlink(path.c_str());\n}\n",
       {handler + ":5: ::unlink" + around + " (site: CFolder::Drop)"}},
      {"listed twice in its function",
       inDrop + handler + ":::unlink | CFolder::Drop | ::unlink(path.c_str());\n",
       "void CFolder::Drop() {\n  ::unlink(path.c_str());\n  ::unlink(path.c_str());\n}\n",
       {}},
      // A call away from its home, in platform/ as above it.
      {"a call with one home, listed",
       "# left\nplatform/kobj/named.cpp:::mmap | - | " + mapping,
       mapping,
       {},
       "platform/kobj/named.cpp"},
      {"a call with one home, not listed",
       "",
       mapping,
       {"platform/kobj/named.cpp:1: ::mmap away from its home: mappings belong only in platform/map (site: -)"},
       "platform/kobj/named.cpp"},
  };
  const std::string clean = GetFile(m_root / handler);
  // Indenting and a trailing comment still match an entry, but spaces added inside the parentheses
  // do not. An entry admits only its own call on its line, so ::rmdir beside a listed ::unlink
  // fails, and unlink and ::unlink are different calls. Two entries for one line admit two copies
  // of it in one function.
  for (const Case& c : cases) {
    // Each case starts without a list, then writes its own if it has one.
    std::filesystem::remove(m_root / list);
    if (!c.list.empty()) Put(list, c.list);
    // The handler is rewritten in every case, clean when the lines go to another file, so no
    // earlier case's lines remain.
    Put(handler, c.file ? clean : clean + c.lines);
    if (c.file) Put(c.file, c.lines);
    Result result = Run();
    // The extra file is removed right after the run so later cases do not see it.
    if (c.file) std::filesystem::remove(m_root / c.file);
    EXPECT_EQ(result.exitCode, c.printed.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(result.lines, c.printed) << c.name;
  }
}

// Every call the file seam stands for is refused in storage code, whatever file it reaches:
// the power-cut and failure layers under the seam never see one that goes around it.
TEST_F(CheckLayersTest, StorageMakesNoFileCallTheSeamStandsFor) {
  const char* const file = "storage/engine/log/redo_log.h";
  // Each pair is a planted line and the call name its finding must give; an alias of
  // std::filesystem fails by itself, and fs::exists fails again on its own line.
  const std::pair<const char*, const char*> kCalls[] = {
      {"if (::fsync(fd) != 0) return false;", "::fsync"},
      {"(void)fdatasync(fd);", "fdatasync"},
      {"sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);", "sync_file_range"},
      {"const ssize_t n = ::pwrite(fd, bytes, count, at);", "::pwrite"},
      {"n = pread(fd, buffer, count, at);", "pread"},
      {"write(fd, bytes, count);", "write"},
      {"::writev(fd, parts, 2);", "::writev"},
      {"read(fd, buffer, count);", "read"},
      {"ftruncate(fd, length);", "ftruncate"},
      {"::fallocate(fd, 0, at, count);", "::fallocate"},
      {"posix_fallocate(fd, at, count);", "posix_fallocate"},
      {"if (fstat(fd, &st) != 0) return;", "fstat"},
      {"::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW);", "::fstatat"},
      {"if (::stat(path, &st) == 0) {", "::stat"},
      {"lstat(path, &st);", "lstat"},
      {"(void)::fchmod(fd, 0660);", "::fchmod"},
      {"flock(fd, LOCK_EX | LOCK_NB);", "flock"},
      {"::fcntl(fd, F_SETLK, &lock);", "::fcntl"},
      {"lockf(fd, F_TLOCK, 0);", "lockf"},
      {"DIR* folder = opendir(path);", "opendir"},
      {"DIR* folder = ::fdopendir(fd);", "::fdopendir"},
      {"while (dirent* entry = readdir(folder)) {", "readdir"},
      {"closedir(folder);", "closedir"},
      {"const int fd = ::open(path, O_RDWR | O_CLOEXEC);", "::open"},
      {"const int fd = openat(folder, name, O_RDONLY);", "openat"},
      {"creat(path, 0660);", "creat"},
      {"::close(fd);", "::close"},
      {"FILE* out = std::fopen(path, \"wb\");", "std::fopen"},
      {"std::fwrite(bytes, 1, count, out);", "std::fwrite"},
      {"::renameat(folder, from, folder, to);", "::renameat"},
      {"unlinkat(folder, name, 0);", "unlinkat"},
      {"::remove(path);", "::remove"},
      {"rmdir(path);", "rmdir"},
      {"::link(from, to);", "::link"},
      {"mkdir(path, 0770);", "mkdir"},
      {"std::filesystem::resize_file(path, 0);", "std::filesystem::resize_file"},
      {"for (const auto& entry : std::filesystem::directory_iterator(dir)) {", "std::filesystem::directory_iterator"},
      {"namespace fs = std::filesystem;", "std::filesystem"},
      {"if (fs::exists(path)) return;", "fs::exists"},
      {"std::ofstream out(path, std::ios::binary);", "std::ofstream"},
      {"std::ifstream in(path);", "std::ifstream"},
      // Copies, owners and times, and the 64-bit names.
      {"::copy_file_range(in, nullptr, out, nullptr, n, 0);", "::copy_file_range"},
      {"sendfile(out, in, nullptr, n);", "sendfile"},
      {"::splice(in, nullptr, out, nullptr, n, 0);", "::splice"},
      {"futimens(fd, times);", "futimens"},
      {"utimensat(folder, name, times, 0);", "utimensat"},
      {"::utimes(path, times);", "::utimes"},
      {"::lchown(path, 0, gid);", "::lchown"},
      {"fchownat(folder, name, 0, gid, 0);", "fchownat"},
      {"truncate64(path, 0);", "truncate64"},
      {"::ftruncate64(fd, n);", "::ftruncate64"},
      {"pwritev2(fd, parts, 2, at, RWF_DSYNC);", "pwritev2"},
      {"const int fd = open64(path, O_RDONLY);", "open64"},
  };
  // All in one file, one a line from line 3 on: one run, a reason per line, in order.
  const std::string clean = GetFile(m_root / file);
  std::string planted = clean;
  // One line per call, in order, so kCalls[i] lands on line i + 3.
  for (const auto& [line, call] : kCalls) planted += std::string(line) + "\n";
  Put(file, planted);
  Result result = Run();
  EXPECT_EQ(result.exitCode, 1);
  // One finding per planted line, printed in line order.
  ASSERT_EQ(result.lines.size(), std::size(kCalls));
  for (size_t i = 0; i < std::size(kCalls); ++i) {
    // For i = 0, the line must start storage/engine/log/redo_log.h:3: ::fsync around the file
    // seam.
    const std::string reason =
        std::string(file) + ":" + std::to_string(i + 3) + ": " + kCalls[i].second + " around the file seam";
    EXPECT_EQ(result.lines[i].rfind(reason, 0), 0u) << result.lines[i];
  }
  // The clean text is put back before the passing lines are tried one at a time.
  Put(file, clean);
  // Through the seam, as members, the algorithm of the same name, in comments, and outside
  // storage: passes.
  ExpectPlantedLines({
      {file, "if (platform::Io().Sync(fd, true) != 0) return false;", nullptr},
      {file, "const DWORD n = m_stream->Write(bytes, count);", nullptr},
      {file, "if (!file.Read(at, buffer, count)) return false;", nullptr},
      {file, "struct stat st;", nullptr},
      {file, "names.erase(std::remove(names.begin(), names.end(), name), names.end());", nullptr},
      {file, "// a raw fsync(fd) here would go around the seam", nullptr},
      {"platform/fs/file.cpp", "if (::fsync(fd) != 0) return -1;", nullptr},
      {"tests/storage/account_test.cpp", "std::ofstream out(path);", nullptr},
  });
}

}  // namespace

namespace {

// The folder loops of the tree are held at none: a loop planted between two folders of
// platform/ fails the count the test command holds.
TEST_F(CheckLayersTest, AFolderLoopInPlatformFailsTheLoopCount) {
  // include-loops sits beside the layer check script.
  const std::string script = std::filesystem::path(VANTYX_CHECK_LAYERS).parent_path() / "include-loops";
  // Counts include loops between folders, allowing none, and returns the script's exit status, or
  // -1 when it did not exit normally.
  const auto loops = [&] {
    ChildProcess child =
        ChildProcess::Start(VANTYX_PYTHON, {script, "--by", "folder", "--at-most", "0", m_root.Path()});
    child.ReadToEnd();
    const int status = child.Wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  // The clean tree has no folder loop.
  EXPECT_EQ(loops(), 0);
  Put("platform/kobj/named.h", "#include \"platform/fs/file.h\"\n");
  // kobj/named.h and fs/file.h now include each other, one loop between two platform/ folders.
  Put("platform/fs/file.h", "#include \"platform/kobj/named.h\"\n");
  EXPECT_EQ(loops(), 1);
}

}  // namespace
