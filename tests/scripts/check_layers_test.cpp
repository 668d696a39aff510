// The layer check run on a small source tree of its own: clean, then with one bad include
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

// Every layer with includes it may make; each file's includes end on line 2.
const std::pair<const char*, const char*> kCleanTree[] = {
    {"platform/base/types.h", "#include <cstdint>\n#include <vector>\n"},
    {"platform/xml/xml_detail.h", "#include \"platform/base/types.h\"\n#include <pugixml.hpp>\n"},
    {"common/trace.h", "#include \"platform/base/types.h\"\n#include <string>\n"},
    {"storage/engine/coding.h", "#include \"common/trace.h\"\n#include \"platform/base/types.h\"\n"},
    {"storage/service/account.h", "#include \"storage/engine/coding.h\"\n#include \"../engine/coding.h\"\n"},
    {"storage/exports/exports.cpp", "#include \"storage/service/account.h\"\n#include \"common/trace.h\"\n"},
    {"service_provider/protocol.h", "#include \"common/trace.h\"\n#include <json/json.h>\n"},
    {"service_provider/protocol.cpp", "#include \"protocol.h\"\n#include \"platform/xml/xml_detail.h\"\n"},
    {"account/login.h", "#include \"common/trace.h\"\n#include \"platform/base/types.h\"\n"},
    {"account/ui/login_dialog.h", "#include <QDialog>\n#include \"account/login.h\"\n"},
    {"main_program/dialogs/login_dialog.h", "#include \"account/ui/login_dialog.h\"\n#include \"account/login.h\"\n"},
    {"tests/storage/account_test.cpp", "#include \"storage/service/account.h\"\n#include <sqlite3.h>\n"},
    {"bench/storage_bench.cpp", "#include <openssl/evp.h>\n#include \"storage/exports/exports.cpp\"\n"},
};

struct Result {
  int exitCode = -1;
  std::vector<std::string> lines;
};

class CheckLayersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, text] : kCleanTree) Put(path, text);
  }

  void Put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(m_root / path).parent_path());
    PutFile(m_root / path, text);
  }

  Result Run() {
    ChildProcess child = ChildProcess::Start(VANTYX_PYTHON, {VANTYX_CHECK_LAYERS, m_root.Path()});
    Result result;
    while (std::optional<std::string> line = child.ReadLine()) result.lines.push_back(*line);
    const int status = child.Wait();
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
  }

  TempRoot m_root;
};

TEST_F(CheckLayersTest, CleanTreePasses) {
  Result result = Run();
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_TRUE(result.lines.empty()) << result.lines.front();
}

TEST_F(CheckLayersTest, EachBadIncludeFailsAtItsLine) {
  struct Case {
    const char* file;
    const char* include;
    const char* reason;
  } cases[] = {
      {"common/trace.h", "#include \"storage/engine/coding.h\"", "common/ may not include storage/engine/"},
      {"storage/engine/coding.h", "#include \"../service/account.h\"",
       "storage/engine/ may not include storage/service/"},
      {"platform/base/types.h", "#include \"common/trace.h\"", "platform/ may not include common/"},
      {"platform/base/types.h", "#include \"tests/storage/account_test.cpp\"", "platform/ may not include tests/"},
      {"service_provider/protocol.h", "#include \"storage/service/account.h\"",
       "service_provider/ may not include storage/service/"},
      {"service_provider/protocol.h", "#include <storage/engine/coding.h>",
       "service_provider/ may not include storage/engine/"},
      {"storage/exports/exports.cpp", "#include \"service_provider/protocol.h\"",
       "storage/exports/ may not include service_provider/"},
      {"common/trace.h", "#include \"account/login.h\"", "common/ may not include account/"},
      {"service_provider/protocol.h", "#include \"account/login.h\"", "service_provider/ may not include account/"},
      {"account/login.h", "#include \"account/ui/login_dialog.h\"", "account/ may not include account/ui/"},
      {"account/ui/login_dialog.h", "#include \"main_program/dialogs/login_dialog.h\"",
       "account/ui/ may not include main_program/"},
      {"account/login.h", "#include <QString>", "Qt header"},
      {"common/trace.h", "#include <pugixml.hpp>", "pugixml header"},
      {"storage/engine/coding.h", "#include <openssl/evp.h>", "OpenSSL header"},
      {"common/trace.h", "#include <curl/curl.h>", "curl header"},
      {"common/trace.h", "#include <json/json.h>", "jsoncpp header"},
      {"service_provider/protocol.h", "#include <sqlite3.h>", "SQLite header"},
      {"common/trace.h", "#include <QString>", "Qt header"},
      {"tests/storage/account_test.cpp", "#include <QtWidgets/QWidget>", "Qt header"},
  };
  for (const Case& c : cases) {
    const std::string clean = GetFile(m_root / c.file);
    Put(c.file, clean + c.include + "\n");
    Result result = Run();
    EXPECT_EQ(result.exitCode, 1) << c.include;
    ASSERT_EQ(result.lines.size(), 1u) << c.include;
    EXPECT_EQ(result.lines[0].rfind(std::string(c.file) + ":3: ", 0), 0u) << result.lines[0];
    EXPECT_NE(result.lines[0].find(c.reason), std::string::npos) << result.lines[0];
    Put(c.file, clean);
  }
}

TEST_F(CheckLayersTest, QtOnlyInTheUiLayerAndTheQtPrograms) {
  Put("platform/ui/window.h", "#include <QtWidgets/QWidget>\n#include \"platform/base/types.h\"\n");
  Put("main_program/views/sms_view.h", "#include <QWidget>\n#include \"platform/ui/window.h\"\n");
  Put("tests/main_program/sms_view_test.cpp", "#include <QString>\n");
  EXPECT_EQ(Run().exitCode, 0);
  // The service's programs stay free of Qt and of the ui layer.
  Put("service_host/host.cpp", "#include \"common/trace.h\"\n#include \"platform/ui/window.h\"\n");
  Result result = Run();
  EXPECT_EQ(result.exitCode, 1);
  ASSERT_EQ(result.lines.size(), 1u);
  EXPECT_EQ(result.lines[0],
            "service_host/host.cpp:2: service_host/ may not include platform/ui/ (platform/ui/window.h)");
}

}  // namespace
