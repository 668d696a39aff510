// The trace-name check run on a small source tree of its own: clean, then with one text
// planted at a time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_root.h"

using testing_support::ChildProcess;
using testing_support::GetFile;
using testing_support::PutFile;
using testing_support::TempRoot;

namespace {

const char kHeader[] =
    "class CWidget {\n"
    " public:\n"
    "  void Open();\n"
    "  void Peek() {}\n"
    "  struct CPart {\n"
    "    void Shut();\n"
    "  };\n"
    "};\n"
    "class CPanel;\n";
const char kSource[] =
    "#include \"common/widget.h\"\n"
    "// \"CGadget::Open\" in a comment is no text.\n"
    "void CWidget::Open() {\n"
    "  TraceOutput(0xC0, 31, u\"CWidget::Open enter\\r\\n\");\n"
    "}\n";
const char kWidget[] = "common/widget.cpp";

struct Result {
  int exitCode = -1;
  std::vector<std::string> lines;
};

class CheckTraceNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Put("common/widget.h", kHeader);
    Put(kWidget, kSource);
  }

  void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(m_root / path).parent_path());
    PutFile(m_root / path, text);
  }

  Result Run() {
    ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, {VANTYX_CHECK_TRACE_NAMES, m_root.Path()});
    Result result;
    result.lines = child.ReadToEnd();
    const int status = child.Wait();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  // Adds each case's code to its file, runs the check, and puts the file back: a case with
  // a reason fails with one line, of the file's new line 6 and holding the reason; one
  // without passes.
  struct Planted {
    const char* file;
    const char* code;
    const char* reason;  // null when the code passes
  };
  void ExpectPlanted(const std::vector<Planted>& cases) {
    for (const Planted& c : cases) {
      const bool existed = std::filesystem::exists(m_root / c.file);
      const std::string clean = existed ? GetFile(m_root / c.file) : std::string(kSource);
      Put(c.file, clean + c.code + "\n");
      Result result = Run();
      if (!c.reason) {
        EXPECT_EQ(result.exitCode, 0) << c.code;
        EXPECT_TRUE(result.lines.empty()) << result.lines.front();
      } else {
        EXPECT_EQ(result.exitCode, 1) << c.code;
        ASSERT_EQ(result.lines.size(), 1u) << c.code;
        EXPECT_EQ(result.lines[0].rfind(std::string(c.file) + ":6: trace text ", 0), 0u) << result.lines[0];
        EXPECT_NE(result.lines[0].find(c.reason), std::string::npos) << result.lines[0];
      }
      if (existed) {
        Put(c.file, clean);
      } else {
        std::filesystem::remove(m_root / c.file);
      }
    }
  }

  TempRoot m_root;
};

TEST_F(CheckTraceNamesTest, CleanTreePasses) {
  Result result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.lines.empty()) << result.lines.front();
}

TEST_F(CheckTraceNamesTest, TextsNamingTheirOwnFunctionPass) {
  ExpectPlanted({
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CWidget::Close exit\\r\\n\"); }", nullptr},
      // Inside a lambda of the function, and split over lines.
      {kWidget, "void CWidget::Close() { auto f = [] {\n TraceOutput(0xC0, 31,\n u\"CWidget::Close x\"); }; }",
       nullptr},
      // A class nested in the named one.
      {kWidget, "void CWidget::CPart::Shut() { TraceOutput(0xC0, 31, u\"CWidget::Shut x\"); }", nullptr},
      {kWidget, "void CWidget::CPart::Shut() { TraceOutput(0xC0, 31, u\"CWidget::CPart::Shut x\"); }", nullptr},
      // A helper prefixes the class name.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"%s::Close x\", kName); }", nullptr},
      // A table of texts names a function of the file or of its header.
      {kWidget, "const char16_t* kText = u\"CWidget::Open done\\r\\n\";", nullptr},
      {kWidget, "const char16_t* kText = u\"CWidget::Peek done\\r\\n\";", nullptr},
      // Texts that begin with no function's name, and a name further on.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"closing CGadget::Open\"); }", nullptr},
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"Close: done\"); }", nullptr},
      // Definitions with annotations after the parameters, and initializers over lines.
      {kWidget, "void CWidget::Close() NO_THREAD_SAFETY_ANALYSIS { TraceOutput(0xC0, 31, u\"CWidget::Close x\"); }",
       nullptr},
      {kWidget, "CWidget::CWidget(int a)\n    : m_a(a),\n      m_b{a} { TraceOutput(0xC0, 31, u\"CWidget::CWidget x\"); }",
       nullptr},
      // A bare tag of the class the text is written in, or of the class around its own.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CWidget: closed\\r\\n\"); }", nullptr},
      {kWidget, "void CWidget::CPart::Shut() { TraceOutput(0xC0, 31, u\"CWidget: shut\"); }", nullptr},
      {kWidget, "const char16_t* kText = u\"CWidget: done\\r\\n\";", nullptr},
      // A tag that names no class of the tree.
      {kWidget, "void Run() { TraceOutput(0xC0, 31, u\"Error: %d\", 1); }", nullptr},
      // tests/ may write any text.
      {"tests/widget_test.cpp", "void Run() { TraceOutput(0xC0, 31, u\"CGadget::Open\"); }", nullptr},
  });
}

TEST_F(CheckTraceNamesTest, TextsNamingAnotherFunctionFail) {
  ExpectPlanted({
      // A class that the file and its header know nothing of.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CGadget::Close enter\\r\\n\"); }",
       "names class CGadget,"},
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u8\"CGadget::Close() - \"); }", "names class CGadget,"},
      // A function nothing defines.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CWidget::Closed exception\\r\\n\"); }",
       "names CWidget::Closed, a function this file does not define"},
      {kWidget, "const char16_t* kText = u\"CWidget::Close done\\r\\n\";",
       "names CWidget::Close, a function this file does not define"},
      // A sibling function, by a name of its own or through a helper's prefix.
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CWidget::Open enter\\r\\n\"); }",
       "names CWidget::Open, but is written in CWidget::Close"},
      {kWidget, "void CWidget::Close() { TraceOutput(0xC0, 31, u\"%s::Open x\", kName); }",
       "names %s::Open, but is written in CWidget::Close"},
      {kWidget, "void CPanel::Close() { TraceOutput(0xC0, 31, u\"CWidget::Close x\"); }",
       "names CWidget::Close, but is written in CPanel::Close"},
      // A bare tag of a class other than the one the text is written in, or in a free function.
      {kWidget, "void CPanel::Close() { TraceOutput(0xC0, 31, u\"CWidget: closed\"); }",
       "is tagged CWidget:, but is written in CPanel::Close"},
      {kWidget, "void Run() { TraceOutput(0xC0, 31, u\"CWidget: ran\\r\\n\"); }",
       "is tagged CWidget:, but is written in Run"},
      // A sibling's name in an annotated definition.
      {kWidget, "void CWidget::Close() REQUIRES(m_cs) { TraceOutput(0xC0, 31, u\"CWidget::Open x\"); }",
       "names CWidget::Open, but is written in CWidget::Close"},
      // The outer class's function of another's name.
      {kWidget, "void CWidget::CPart::Shut() { TraceOutput(0xC0, 31, u\"CWidget::Open x\"); }",
       "names CWidget::Open, but is written in CWidget::CPart::Shut"},
  });
}

TEST_F(CheckTraceNamesTest, AnAllowedTextPassesAndAStaleEntryFails) {
  Put(kWidget, std::string(kSource) + "void CWidget::Close() { TraceOutput(0xC0, 31, u\"CGadget::Close x\"); }\n");
  EXPECT_EQ(Run().exitCode, 1);

  Put("scripts/trace-names-allow.txt",
      "# A fixed text.\n"
      "common/widget.cpp:CGadget::Close x | CWidget::Close\n");
  Result result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.lines.empty()) << result.lines.front();

  // The entry admits that text in that function alone.
  Put(kWidget, std::string(kSource) + "void CWidget::Shut() { TraceOutput(0xC0, 31, u\"CGadget::Close x\"); }\n");
  result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 2u);
  EXPECT_EQ(result.lines[0].rfind("common/widget.cpp:6: trace text names class CGadget,", 0), 0u) << result.lines[0];
  EXPECT_EQ(result.lines[1].rfind("scripts/trace-names-allow.txt:2: common/widget.cpp no longer writes", 0), 0u)
      << result.lines[1];
}

}  // namespace
