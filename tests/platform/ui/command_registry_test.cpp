/*
 * These tests cover routing a command id through view, frame and application maps. Along that
 * route, the first update handler decides whether the command is enabled. Without any update
 * handler, the command is enabled only if some stop has a handler. Execute runs the first handler,
 * and only while the command is enabled. CommandUpdater mirrors these states onto bound QActions
 * in passes. Passes are throttled under input, and a followed TimerService's timer triggers one.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <string>
#include <vector>

#include "platform/sync/clock.h"
#include "platform/ui/command_updater.h"
#include "platform/ui/timer_service.h"
#include "tests/platform/ui/support/qt_application.h"
#include "tests/support/temp_root.h"

using namespace platform::ui;

namespace {

constexpr UINT kCommand = 32876;

// Who claims the command at each stop of the route: nothing, a handler, or a handler with
// an update handler that enables (or disables) it.
enum Claim { None, Handler, Enabled, Disabled };

// `runs` names the stop whose handler should run, and `enabled` is what Query should report.
struct RouteCase {
  Claim view, frame, app;
  const char* runs;  // "" when the command does not run
  bool enabled;
};

TEST(CommandRegistry, RoutesViewThenFrameThenApplication) {
  const RouteCase cases[] = {
      {None, None, None, "", false},
      {Handler, Handler, Handler, "view", true},
      {None, Handler, Handler, "frame", true},
      {None, None, Handler, "app", true},
      {Disabled, Handler, Handler, "", false},  // the view's update handler decides
      {None, Disabled, Handler, "", false},
      {None, Enabled, Handler, "app", true},  // enabled by the frame, run by the application
      {Enabled, None, None, "", true},        // enabled but nobody handles it
      {Handler, Disabled, None, "", false},   // the first update handler decides, wherever it is
  };
  for (const RouteCase& c : cases) {
    std::string ran;
    CommandMap maps[3];
    const Claim claims[3] = {c.view, c.frame, c.app};
    const char* names[3] = {"view", "frame", "app"};
    for (int i = 0; i < 3; ++i) {
      // At the view or frame, Enabled and Disabled add only an update handler. At the application,
      // every claim other than None also adds a handler.
      if (claims[i] == Handler || (claims[i] != None && i == 2))
        maps[i].On(kCommand, [&ran, name = names[i]](UINT) { ran = name; });
      if (claims[i] == Enabled || claims[i] == Disabled)
        maps[i].OnUpdate(kCommand, [on = claims[i] == Enabled](CommandUpdate& ui) { ui.Enable(on); });
    }
    CommandRegistry registry;
    registry.SetView(&maps[0]);
    registry.SetFrame(&maps[1]);
    registry.SetApplication(&maps[2]);
    // The label is the three enum values as digits. For example, {None, Handler, Handler} gives
    // "011".
    const std::string label = std::to_string(c.view) + std::to_string(c.frame) + std::to_string(c.app);
    EXPECT_EQ(registry.Query(kCommand).enabled, c.enabled) << label;
    // Execute answers true exactly when a handler ran. A disabled command does not run even when
    // an earlier stop has a handler, as in the {Disabled, Handler, Handler} case.
    EXPECT_EQ(registry.Execute(kCommand), *c.runs != 0) << label;
    EXPECT_EQ(ran, c.runs) << label;
  }
}

TEST(CommandRegistry, UpdateHandlersSetCheckRadioAndText) {
  CommandMap frame;
  frame.OnUpdate(1, [](CommandUpdate& ui) { ui.SetCheck(); });
  frame.OnUpdate(2, [](CommandUpdate& ui) { ui.SetRadio(); });
  frame.OnUpdate(3, [](CommandUpdate& ui) {
    ui.SetText(u"永久删除(&Y)");
    ui.Enable(false);
  });
  CommandRegistry registry;
  registry.SetFrame(&frame);
  // SetCheck called without an argument gives a check value of 1.
  EXPECT_EQ(registry.Query(1).check, 1);
  EXPECT_TRUE(registry.Query(2).radio);
  CommandState third = registry.Query(3);
  EXPECT_FALSE(third.enabled);
  EXPECT_EQ(third.text, std::u16string(u"永久删除(&Y)"));
  // The text stays an empty optional unless an update handler calls SetText.
  EXPECT_FALSE(registry.Query(1).text.has_value());
}

TEST(CommandUpdater, BoundActionsFollowTheirCommands) {
  testing_support::TempRoot root;
  CommandMap view;
  bool canDelete = false;
  int deleted = 0;
  view.On(32873, [&](UINT) { ++deleted; });
  view.OnUpdate(32873, [&](CommandUpdate& ui) { ui.Enable(canDelete); });
  CommandRegistry registry;
  registry.SetView(&view);
  CommandUpdater updater(registry);
  QAction remove(QStringLiteral("永久删除(&Y)"));
  QAction unclaimed(QStringLiteral("x"));
  updater.Bind(&remove, 32873);
  updater.Bind(&unclaimed, 40000);
  // Bind names the action "cmd_" followed by its command id.
  EXPECT_EQ(remove.objectName(), QStringLiteral("cmd_32873"));

  updater.RunPass();
  EXPECT_FALSE(remove.isEnabled());
  // No map claims command 40000, so a pass disables its action.
  EXPECT_FALSE(unclaimed.isEnabled());
  // Qt ignores trigger() on a disabled action, so the handler is not called.
  remove.trigger();  // a disabled action does not trigger
  EXPECT_EQ(deleted, 0);

  canDelete = true;
  updater.RunPass();
  EXPECT_TRUE(remove.isEnabled());
  remove.trigger();
  EXPECT_EQ(deleted, 1);
}

// Under a stream of input events the update handlers run at most once per 100 ms.
TEST(CommandUpdater, UpdatePassRunsAtMostEvery100Ms) {
  testing_support::TempRoot root;
  CommandMap frame;
  std::vector<uint64_t> passes;
  frame.OnUpdate(57634, [&](CommandUpdate&) { passes.push_back(platform::GetTickCount64()); });
  CommandRegistry registry;
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  QAction copy(QStringLiteral("复制(&C)"));
  updater.Bind(&copy, 57634);
  QWidget target;
  // The first pass runs with no input. Waiting for it makes the interval checks start from a pass.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !passes.empty(); }));

  int events = 0;
  const uint64_t start = platform::GetTickCount64();
  // Key presses are sent continuously until at least four passes have run and at least 300 ms have
  // passed.
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &press);
    ++events;
    return passes.size() >= 4 && platform::GetTickCount64() - start >= 300;
  }));
  // More events than passes shows that a pass does not run for every event.
  EXPECT_GT(events, static_cast<int>(passes.size()));
  // Each gap between consecutive passes must be at least the throttle interval.
  for (size_t i = 1; i < passes.size(); ++i)
    EXPECT_GE(passes[i] - passes[i - 1], CommandUpdater::kMinPassIntervalMs) << "pass " << i;
}

// What a followed timer's handler changes reaches the bound action without any input; an
// unfollowed timer waits for the next input, as a timer of another window does.
TEST(CommandUpdater, AFollowedTimersRunRequestsAPass) {
  testing_support::TempRoot root;
  bool online = true;
  CommandMap frame;
  frame.On(kCommand, [](UINT) {});
  frame.OnUpdate(kCommand, [&](CommandUpdate& update) { update.Enable(online); });
  CommandRegistry registry;
  registry.SetFrame(&frame);
  CommandUpdater updater(registry);
  QAction synchronize(QStringLiteral("立即同步"));
  updater.Bind(&synchronize, kCommand);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return synchronize.isEnabled(); }));

  // Only `followed` is handed to FollowTimers. `other` stands for a timer the updater does not
  // watch.
  TimerService followed, other;
  updater.FollowTimers(followed);
  const int owner = 0;
  bool ran = false;
  other.Set(&owner, 1001, 10, [&] {
    online = false;
    ran = true;
  }, true);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return ran; }));
  // For 300 ms of pumping with no input, nothing refreshes the action, so it stays enabled even
  // though `online` is false.
  EXPECT_FALSE(testing_support::PumpUntil([&] { return !synchronize.isEnabled(); }, std::chrono::milliseconds(300)));
  online = true;
  // This restores the enabled state before the followed-timer half of the test.
  updater.RunPass();
  ASSERT_TRUE(synchronize.isEnabled());

  // The run of a followed timer alone requests a pass, which disables the action without any
  // input.
  followed.Set(&owner, 1001, 10, [&] { online = false; }, true);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !synchronize.isEnabled(); }));
}

}  // namespace
