/*
 * Tests the UI seams: an in-memory profile store, conversion of pipe-separated file filters into
 * Qt's ";;" form, a scripted fake prompt, launching a sibling program, the Qt clipboard, and
 * busy-cursor scopes on both a fake cursor and Qt's real override cursor. Each test builds its own
 * objects, and the launch test waits on the event loop with PumpUntil until the child's effect
 * shows.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QFile>

#include "platform/desktop/launch.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/prompt.h"
#include "tests/fakes/ui/fake_seams.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

// A value written under a slash-separated section is read back under the backslash form of the
// same section. A missing key returns the caller's default, so Height comes back as 7.
TEST(Profile, EitherSeparatorReachesTheSameValue) {
  testing_support::MemoryProfile profile;
  EXPECT_EQ(profile.GetString(u"Login", u"IsStartNew", u"Y"), u"Y");
  ASSERT_TRUE(profile.WriteString(u"Login/a@b.c", u"AutoLogin", u"1"));
  EXPECT_EQ(profile.GetString(u"Login\\a@b.c", u"AutoLogin", u""), u"1");
  ASSERT_TRUE(profile.WriteInt(u"Settings", u"Width", 320));
  EXPECT_EQ(profile.GetInt(u"Settings", u"Width", 0), 320u);
  EXPECT_EQ(profile.GetInt(u"Settings", u"Height", 7), 7u);
}

// Each description/pattern pair becomes "description (patterns)", with ";" between patterns turned
// into spaces and pairs joined by ";;". A description already ending in the same parenthesised
// patterns is kept as is. The third case shows that differing patterns are still appended. An
// empty filter gives a null QString.
TEST(Prompt, FileFiltersTakeTheQtForm) {
  const std::pair<std::u16string, QString> cases[] = {
      // A description that names its patterns already is not given them twice.
      {u"CSV (*.csv)|*.csv|所有文件(*.*)|*.*||", QString::fromUtf8("CSV (*.csv);;所有文件(*.*)")},
      {u"Vantyx Files (*.VNQ)|*.VNQ|所有文件(*.*)|*.*||", QString::fromUtf8("Vantyx Files (*.VNQ);;所有文件(*.*)")},
      {u"CSV 文件 (*.txt)|*.csv||", QString::fromUtf8("CSV 文件 (*.txt) (*.csv)")},
      {u"Text|*.txt;*.log||", QStringLiteral("Text (*.txt *.log)")},
      {u"Text (*.txt *.log)|*.txt;*.log||", QStringLiteral("Text (*.txt *.log)")},
      {u"联系人 CSV 文件(*.csv;*.txt)|*.csv;*.txt||", QString::fromUtf8("联系人 CSV 文件(*.csv *.txt)")},
      {u"", QString()},
  };
  for (const auto& [filter, qt] : cases) EXPECT_EQ(FileFilterToQt(filter), qt);
}

// The fake hands out one scripted answer per call. The first message box gets IDYES; the second
// finds the button script empty and gets IDCANCEL. The folder pick has no script and returns
// nothing. All four calls are recorded together with their type flags.
TEST(Prompt, FakeAnswersFromItsScript) {
  testing_support::FakePrompt prompt;
  prompt.buttons = {IDYES};
  prompt.paths = {u"/tmp/a.csv"};
  EXPECT_EQ(prompt.MessageBox(nullptr, u"你确认删除所选择的联系人？", u"Orbeam", MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(prompt.MessageBox(nullptr, u"again", u"Orbeam", MB_YESNO), IDCANCEL);
  EXPECT_EQ(prompt.OpenFile(nullptr, u"选择导入文件", u"CSV|*.csv||"), std::u16string(u"/tmp/a.csv"));
  EXPECT_FALSE(prompt.PickFolder(nullptr, u"folder", u"/").has_value());
  ASSERT_EQ(prompt.calls.size(), 4u);
  EXPECT_EQ(prompt.calls[0].type, MB_YESNO | MB_ICONQUESTION);
}

// The marker path holds a space and non-ASCII characters, so it must reach the helper's "touch" as
// one intact argument. The file appears asynchronously, which is why the test pumps until it
// exists. An unknown program name must give E_FAIL.
TEST(Launch, StartsASiblingWithItsArguments) {
  testing_support::TempRoot root;
  const std::string marker = root / "started 已启动";
  platform::CSystemProcessLauncher launcher;
  platform::desktop::ProcessLaunch launch(launcher);
  ASSERT_EQ(launch.StartSibling(u"ui_helper", {u"touch", QString::fromStdString(marker).toStdU16String()}), S_OK);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return QFile::exists(QString::fromStdString(marker)); }));
  EXPECT_EQ(launch.StartSibling(u"no_such_program", {}), E_FAIL);
}

TEST(Clipboard, KeepsUnicodeText) {
  QtClipboard clipboard;
  ASSERT_TRUE(clipboard.SetText(u"岚屿坊 ✓ 13800138000"));
  EXPECT_EQ(clipboard.GetText(), std::u16string(u"岚屿坊 ✓ 13800138000"));
}

// Each scope raises the depth by one and lowers it on exit, so nesting two scopes counts two
// begins. The real cursor sets Qt's application override to a wait cursor while the scope lives
// and leaves no override after it.
TEST(BusyCursor, ScopesNest) {
  testing_support::FakeBusyCursor cursor;
  {
    BusyCursorScope outer(cursor);
    {
      BusyCursorScope inner(cursor);
      EXPECT_EQ(cursor.depth, 2);
    }
    EXPECT_EQ(cursor.depth, 1);
  }
  EXPECT_EQ(cursor.depth, 0);
  EXPECT_EQ(cursor.begun, 2);

  QtBusyCursor real;
  {
    BusyCursorScope scope(real);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
