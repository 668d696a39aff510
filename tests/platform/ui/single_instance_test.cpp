#include "platform/ui/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QWidget>
#include <algorithm>
#include <iterator>
#include <string>

#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/helper_protocol.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;
using testing_support::ChildProcess;

namespace {

const std::u16string kTitle = u"岚屿坊 8";

TEST(SingleInstance, ASecondProcessActivatesTheFirst) {
  testing_support::TempRoot root;
  SingleInstance first(kTitle);
  ASSERT_TRUE(first.Claim());
  int activations = 0;
  QWidget window;
  window.showMinimized();
  QObject::connect(&first, &SingleInstance::activated, [&] {
    ++activations;
    RestoreAndRaise(&window);
  });

  ChildProcess second = ChildProcess::Start("ui_helper", {"claim", QString::fromStdU16String(kTitle).toStdString()});
  ASSERT_TRUE(second.WaitForLine("ready"));
  // The second copy blocks in its sends while this event loop answers, so read its lines
  // only once the activation arrived.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return activations == 1; }));
  EXPECT_EQ(second.ReadLine().value_or("(no answer)"), "second");
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}

TEST(SingleInstance, ACopyThatDiedLeavesNoClaim) {
  testing_support::TempRoot root;
  const std::string title = "Orbeam 测试";
  ChildProcess holder = ChildProcess::Start("ui_helper", {"claim", title});
  ASSERT_TRUE(holder.WaitForLine("ready"));
  ASSERT_EQ(holder.ReadLine().value_or("(no answer)"), "first");
  holder.Kill(9);
  holder.Wait();

  SingleInstance next(QString::fromStdString(title).toStdU16String());
  EXPECT_TRUE(next.Claim());
}

TEST(SingleInstance, OfTwoCopiesStartingAtOnceOneIsFirst) {
  testing_support::TempRoot root;
  const std::string title = "岚屿坊 8";
  for (int round = 0; round < 3; ++round) {
    ChildProcess a = ChildProcess::Start("ui_helper", {"claim", title});
    ChildProcess b = ChildProcess::Start("ui_helper", {"claim", title});
    ASSERT_TRUE(a.WaitForLine("ready"));
    ASSERT_TRUE(b.WaitForLine("ready"));
    std::string answers[] = {a.ReadLine().value_or("(no answer)"), b.ReadLine().value_or("(no answer)")};
    std::sort(std::begin(answers), std::end(answers));
    EXPECT_EQ(answers[0], "first") << "round " << round;
    EXPECT_EQ(answers[1], "second") << "round " << round;
    a.CloseInput();
    b.CloseInput();
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
  }
}

TEST(SingleInstance, TitlesAndUsersGetTheirOwnNames) {
  testing_support::TempRoot root;
  EXPECT_NE(SingleInstance::ServerName(u"岚屿坊 8"), SingleInstance::ServerName(u"Orbeam"));
  EXPECT_EQ(SingleInstance::ServerName(u"岚屿坊 8"), SingleInstance::ServerName(u"岚屿坊 8"));
  EXPECT_TRUE(SingleInstance::ServerName(u"岚屿坊 8").startsWith(QString::fromStdString(root.Path())));
  EXPECT_TRUE(SingleInstance::ServerName(u"x").contains(QStringLiteral("-%1-").arg(getuid())));
}

}  // namespace
