// GoogleTest main of the chat part's Qt tests: the QApplication exists while tests run.
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

int g_argc = 1;
char g_arg0[] = "transfer_chat_ui_tests";
char* g_argv[] = {g_arg0, nullptr};

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { m_app = std::make_unique<QApplication>(g_argc, g_argv); }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new QtEnvironment);  // GoogleTest owns environments
  return RUN_ALL_TESTS();
}
