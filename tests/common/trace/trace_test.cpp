/*
 * Runs trace_helper as a child process and checks what TraceOutput sends to the debugger sink and
 * to the log file. Each test copies the helper into a fresh temporary folder and reads the log
 * from there. Run sends one command and collects the DBG lines up to "ok", so the output of each
 * command is kept apart. Per the tests, mask bit 0x40 adds the log file, 0x100 and 0x200 add tick
 * and time prefixes, and levels below 30 give nothing.
 */
#include "common/trace/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/base/convert.h"
#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

namespace fs = std::filesystem;
using testing_support::ChildProcess;
using testing_support::TempRoot;

namespace {

// Runs the trace helper from a private folder, so its log file lands there.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The helper's log name is TraceHelper.log, which the log path below matches in the same
    // folder.
    m_exe = m_root / "trace_helper";
    fs::copy_file(testing_support::ExecutableFolder() + "trace_helper", m_exe);
    m_log = m_root / "TraceHelper.log";
  }

  // Sends one command; returns the debugger lines it produced.
  std::vector<std::string> Run(ChildProcess& child, const std::string& cmd) {
    EXPECT_TRUE(child.WriteLine(cmd));
    std::vector<std::string> dbg;
    for (;;) {
      auto line = child.ReadLine();
      // An empty result from ReadLine ends the wait as "ok" does; lines without the DBG prefix are
      // dropped.
      if (!line || *line == "ok") break;
      if (line->rfind("DBG ", 0) == 0) dbg.push_back(line->substr(4));
    }
    return dbg;
  }

  std::u16string LogText() {
    const std::string bytes = testing_support::GetFile(m_log);
    // The log is read as two-byte UTF-16 units, so an odd trailing byte is left out by the
    // division.
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  }

  TempRoot m_root;
  std::string m_exe;
  std::string m_log;
};

ChildProcess StartAt(const std::string& exe) { return ChildProcess::Start(exe); }

TEST_F(TraceTest, LevelBelowThirtyIsSilent) {
  ChildProcess child = StartAt(m_exe);
  // The log and prefix bits are set, yet levels 29 and 0 emit nothing and no log file is created.
  EXPECT_TRUE(Run(child, "trace c0 29 quiet").empty());
  EXPECT_TRUE(Run(child, "trace 2c0 0 quiet").empty());
  EXPECT_FALSE(fs::exists(m_log));
}

TEST_F(TraceTest, LogBitOpensAppendsAndStillReachesDebugger) {
  ChildProcess child = StartAt(m_exe);
  EXPECT_EQ(Run(child, "trace 40 30 first"), std::vector<std::string>{"first"});
  // Without 0x40 the message reaches only the debugger, so the log holds just "first" and
  // "second", each ending in CR LF.
  EXPECT_EQ(Run(child, "trace 80 31 debugger only"), std::vector<std::string>{"debugger only"});
  Run(child, "trace c0 31 second");
  EXPECT_EQ(LogText(), u"first\r\nsecond\r\n");
}

TEST_F(TraceTest, PrefixesAreSeparatePieces) {
  ChildProcess child = StartAt(m_exe);
  Run(child, "clock");
  // The prefix reaches the debugger as its own piece, but the log joins it with the message on one
  // line; the time fields from FixedClock are not zero-padded, as in 9:5:3:123.
  EXPECT_EQ(Run(child, "trace 2c0 31 msg"), (std::vector<std::string>{"Time: 2013/8/22 - 9:5:3:123  ", "msg"}));
  EXPECT_EQ(Run(child, "trace 140 31 tick"), (std::vector<std::string>{"TickCount: 12345  ", "tick"}));
  // With both prefixes the tick count comes first; 0x380 has no 0x40 bit, so this message is
  // missing from the log.
  EXPECT_EQ(Run(child, "trace 380 31 both"),
            (std::vector<std::string>{"TickCount: 12345  ", "Time: 2013/8/22 - 9:5:3:123  ", "both"}));
  EXPECT_EQ(LogText(), u"Time: 2013/8/22 - 9:5:3:123  msg\r\nTickCount: 12345  tick\r\n");
}

TEST_F(TraceTest, PercentSignsArriveUnchanged) {
  ChildProcess child = StartAt(m_exe);
  // The text goes in as the argument of a "%s" format, so the % signs inside it are not expanded.
  EXPECT_EQ(Run(child, "trace c0 31 C:/100%/%s%d%n"), std::vector<std::string>{"C:/100%/%s%d%n"});
  EXPECT_EQ(LogText(), u"C:/100%/%s%d%n\r\n");
}

TEST_F(TraceTest, ExistingLogIsAppendedTo) {
  {
    std::ofstream f(m_log, std::ios::binary);
    // Writes "old" as three UTF-16 units (6 bytes) with no line end, so the new line follows it
    // directly.
    f.write(reinterpret_cast<const char*>(u"old"), 6);
  }
  ChildProcess child = StartAt(m_exe);
  Run(child, "trace 40 31 new");
  EXPECT_EQ(LogText(), u"oldnew\r\n");
}

TEST_F(TraceTest, UnopenableLogIsRetriedOnEveryCall) {
  fs::create_directory(m_log);  // a folder in the file's place cannot be opened for writing
  ChildProcess child = StartAt(m_exe);
  EXPECT_EQ(Run(child, "trace 40 31 lost"), std::vector<std::string>{"lost"});
  EXPECT_TRUE(fs::is_directory(m_log));
  fs::remove(m_log);
  // The same process now logs, so a failed open is not remembered between calls.
  Run(child, "trace 40 31 kept");
  EXPECT_EQ(LogText(), u"kept\r\n");
}

TEST_F(TraceTest, LongMessagesAreCutNotFatal) {
  ChildProcess child = StartAt(m_exe);
  Run(child, "long 20000");
  Run(child, "trace 40 31 !");
  std::u16string text = LogText();
  // A 20000-character message is cut to 8191 characters in the log, and the next call still logs
  // normally.
  EXPECT_EQ(text, std::u16string(8191, u'x') + u"\r\n!\r\n");
}

}  // namespace
