// GoogleTest main of the Qt suites: the QApplication exists while tests run (not while they
// are only listed, so listing needs no display platform).
#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace {

// QApplication keeps its arguments for its whole life.
int g_argc = 1;
char* g_argv[] = {nullptr, nullptr};

class QtEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override { m_app = std::make_unique<QApplication>(g_argc, g_argv); }
  void TearDown() override { m_app.reset(); }

 private:
  std::unique_ptr<QApplication> m_app;
};

}  // namespace

int main(int argc, char** argv) {
  g_argv[0] = argv[0];
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new QtEnvironment);  // GoogleTest owns environments
  return RUN_ALL_TESTS();
}
