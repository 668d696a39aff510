/*
 * Exercises Tray over the recording fake backend and over the system backend. The tests cover
 * adding, a repeated add, icon changes, removal, clicks forwarded to the callback with the tray's
 * id, and refusal when no notification area exists.
 */
#include "platform/ui/tray.h"

#include <gtest/gtest.h>

#include <QPixmap>
#include <utility>
#include <vector>

#include "tests/platform/ui/support/fake_tray.h"

using namespace platform::ui;
using testing_support::FakeTrayBackend;

namespace {

// A 16x16 pixmap of one colour, so a single pixel tells which icon the backend holds.
QIcon Solid(Qt::GlobalColor color) {
  QPixmap pixmap(16, 16);
  pixmap.fill(color);
  return QIcon(pixmap);
}

TEST(Tray, AddSwapRemoveAndClicks) {
  FakeTrayBackend backend;
  std::vector<std::pair<UINT, UINT>> notes;
  {
    Tray tray(backend, 128, [&](UINT id, UINT event) { notes.emplace_back(id, event); });
    EXPECT_TRUE(tray.IsAvailable());
    EXPECT_FALSE(tray.IsAdded());
    backend.Click(kTrayLeftDoubleClick);  // nothing shown yet
    EXPECT_TRUE(notes.empty());

    ASSERT_TRUE(tray.Add(Solid(Qt::blue), QStringLiteral("\u5c9a\u5c7f\u574a")));
    EXPECT_TRUE(backend.shown);
    EXPECT_EQ(backend.tip, QStringLiteral("\u5c9a\u5c7f\u574a"));
    EXPECT_EQ(tray.Id(), 128u);
    // The backend's icon count stays at 1, so this second Add did not reach Show again.
    EXPECT_TRUE(tray.Add(Solid(Qt::red), QString()));  // already there: unchanged
    EXPECT_EQ(backend.iconChanges, 1);

    tray.SetIcon(Solid(Qt::red));
    EXPECT_EQ(backend.iconChanges, 2);
    EXPECT_EQ(backend.icon.pixmap(16, 16).toImage().pixelColor(0, 0), QColor(Qt::red));

    backend.Click(kTrayLeftDoubleClick);
    backend.Click(kTrayRightButtonUp);
    // Each click reaches the callback as a pair: the id given to the constructor and the event
    // value, unchanged.
    EXPECT_EQ(notes, (std::vector<std::pair<UINT, UINT>>{{128, 0x203}, {128, 0x205}}));

    tray.Remove();
    EXPECT_FALSE(backend.shown);
    tray.SetIcon(Solid(Qt::blue));  // removed: no change reaches the backend
    EXPECT_EQ(backend.iconChanges, 2);
    ASSERT_TRUE(tray.Add(Solid(Qt::blue), QStringLiteral("x")));
  }
  EXPECT_FALSE(backend.shown);  // the destructor removes the icon
}

TEST(Tray, WithoutANotificationAreaNothingIsAdded) {
  FakeTrayBackend backend;
  backend.available = false;
  Tray tray(backend, 128, nullptr);
  EXPECT_FALSE(tray.IsAvailable());
  EXPECT_FALSE(tray.Add(Solid(Qt::blue), QStringLiteral("t")));
  EXPECT_FALSE(tray.IsAdded());
  // Remove is also called on a tray that was never added.
  tray.Remove();
}

TEST(Tray, SystemBackendAnswersWhetherATrayIsThere) {
  // The offscreen platform has none: the icon is refused, not shown somewhere invisible.
  SystemTrayBackend backend;
  if (backend.IsAvailable()) GTEST_SKIP() << "this desktop has a notification area";
  // This line is reached only where the system backend reports no tray, so Add must then return
  // false.
  Tray tray(backend, 128, nullptr);
  EXPECT_FALSE(tray.Add(Solid(Qt::blue), QStringLiteral("t")));
}

}  // namespace
