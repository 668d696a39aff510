/*
 * Drives the side bar frame controller through recording fakes and checks three things: the shared
 * journal of calls, the fake shell's timers and caption, and the controller's own queries. Most
 * tests build the controller with Create, which runs OnCreate and then clears the journal, so only
 * the calls the test provokes are compared. The clock starts at kStart, and tests move it with Set
 * to cross the 2 s tree-mode gate. The Unpack helpers build raw message values, so tests can send
 * values no enumerator names and check that the controller ignores them.
 */
#include "transfer_program/shell/side_bar_frame_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/transfer_program/shell/side_bar_test_support.h"
#include "transfer_program/shell/frame_messages.h"

using namespace side_bar_test;
using testing::ElementsAre;

namespace {

// Tick at which the clock starts and the controller is created. Gate steps are offsets from it, so
// kStart + 2000 is the first tick at which a mode command is admitted.
constexpr uint64_t kStart = 100000;

// Members are built in declaration order, not initialiser order. So the journal exists before the
// fakes that keep a reference to it, and the clock becomes the process clock before the controller
// is made. frame is declared last, so it is destroyed first, while its ports still live.
class SideBarFrameTest : public testing::Test {
 protected:
  // Starts logged in as alice. The caption built from these values is the display name followed by
  // the user name in parentheses.
  SideBarFrameTest() : clock(kStart), view(journal), shell(journal), system(journal) {
    state.SetComputerDisplayName(u"\u529e\u516c\u5ba4PC");
    state.SetLogin(u"alice", u"secret");
    state.SetLoggedIn(1);
  }

  // Clearing the journal here drops the look, status and tray lines that OnCreate writes, so later
  // comparisons start empty. The creation test builds the controller itself to see those lines.
  SideBarFrameController& Create() {
    frame = std::make_unique<SideBarFrameController>(state, shell, view, system, profile);
    frame->OnCreate();
    journal.clear();
    return *frame;
  }

  Journal journal;
  ManualClock clock;
  AppState state;
  FakeSideBarView view;
  FakeFrameShell shell;
  FakeSystem system;
  FakeProfile profile;
  // Held by pointer so a test can prepare profile or shell before construction.
  std::unique_ptr<SideBarFrameController> frame;
};

TEST_F(SideBarFrameTest, CreationSetsTheLookStatusTrayModeAndCaption) {
  // The fake profile joins section and entry with "/", so this seeds the ApplicationLook entry.
  // Creation then applies the stored 207 instead of the fallback.
  profile.ints[u"/ApplicationLook"] = 207;
  frame = std::make_unique<SideBarFrameController>(state, shell, view, system, profile);
  frame->OnCreate();
  // Creation order: the look first, then the status text of state 0 (the first entry of the
  // StatusStates table), then the tray icon.
  EXPECT_THAT(journal, ElementsAre("look 207", "status \u79bb\u7ebf", "tray add"));
  EXPECT_EQ(frame->TreeMode(), TREE_MODE_ASSOCIATED);
  EXPECT_EQ(frame->AssociatedButtonEnabled(), 1);
  EXPECT_EQ(shell.caption, u"\u529e\u516c\u5ba4PC(alice)");
  // Hiding on minimise follows AddTrayIcon's answer, which is true by the fake's default. No timer
  // runs until a keep-alive message arrives.
  EXPECT_TRUE(frame->HidesWhenMinimised());
  EXPECT_TRUE(shell.timers.empty());
}

TEST_F(SideBarFrameTest, WithoutATrayTheMinimisedWindowStays) {
  // AddTrayIcon now returns false, so neither a blink tick nor closing may set or remove an icon.
  shell.trayAvailable = false;
  Create();
  EXPECT_FALSE(frame->HidesWhenMinimised());
  frame->OnTrayBlink(TRAY_BLINK_START);
  frame->OnTimer(FRAME_TIMER_BLINK);
  frame->CloseApplication();
  // The journal was cleared right after "tray add", so any tray line here would come from the
  // blink or the close.
  EXPECT_TRUE(Lines(journal, "tray").empty());
}

TEST_F(SideBarFrameTest, StatusStates) {
  Create();
  // Texts in ImStatus order: the index equals the state value, and index 4 has no text.
  const char* texts[] = {"\u79bb\u7ebf",       "\u5728\u7ebf",       "\u6b63\u5728\u767b\u5f55...",
                         "\u767b\u5f55\u5931\u8d25", "",                   "\u7f51\u7edc\u4e2d\u65ad",
                         "\u7f51\u7edc\u4fe1\u53f7\u5dee", "\u767b\u9646\u8d85\u65f6"};
  for (UINT state = 0; state < 8; ++state) {
    journal.clear();
    EXPECT_EQ(frame->OnStatusState(ImStatus(state)), 0);
    EXPECT_THAT(journal, ElementsAre(std::string("status ") + texts[state])) << state;
  }
  journal.clear();
  // Unpack builds the status from raw parameters. 8 and the all-ones WPARAM are out of range: they
  // write nothing and return 0, and the text of state 7 stays shown.
  EXPECT_EQ(frame->OnStatusState(StatusStateMessage::Unpack(8, 0).value), 0);
  EXPECT_EQ(frame->OnStatusState(StatusStateMessage::Unpack(WPARAM(-1), 0).value), 0);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(frame->StatusText(), u"\u767b\u9646\u8d85\u65f6");
}

TEST_F(SideBarFrameTest, KeepAliveAndRetryTimers) {
  Create();
  frame->OnKeepAliveTimer(IM_TIMER_KEEP_ALIVE);
  // IM_TIMER_KEEP_ALIVE arms timer 1 every 30000 ms. RETRY then adds timer 2 every 5000 ms and
  // leaves timer 1 alone.
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{1, 30000}}));
  frame->OnKeepAliveTimer(IM_TIMER_RETRY);
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{1, 30000}, {2, 5000}}));
  // Raw value 3 is no timer request and changes neither timer. STOP then kills both.
  frame->OnKeepAliveTimer(KeepAliveTimerMessage::Unpack(3, 0).value);
  EXPECT_EQ(shell.timers.size(), 2u);
  frame->OnKeepAliveTimer(IM_TIMER_STOP);
  EXPECT_TRUE(shell.timers.empty());
}

TEST_F(SideBarFrameTest, KeepAliveTicks) {
  Create();
  struct Row {
    int written;
    std::vector<std::string> calls;
  };
  // Each row sets what WriteKeepAlive returns before one tick of timer 1. Only -1 makes the
  // controller stop messaging and start a fresh login. After 0 or -2 the tick ends with the write.
  const Row rows[] = {
      {0, {"im heartbeat 1", "im keep-alive"}},
      {-2, {"im heartbeat 1", "im keep-alive"}},  // ran out of time: counts as sent
      {-1, {"im heartbeat 1", "im keep-alive", "im stop", "im login"}},
  };
  for (const Row& row : rows) {
    journal.clear();
    view.messaging.keepAliveResult = row.written;
    frame->OnTimer(FRAME_TIMER_KEEP_ALIVE);
    EXPECT_EQ(journal, row.calls) << row.written;
  }
  journal.clear();
  // A tick of the retry timer only starts the login thread.
  frame->OnTimer(FRAME_TIMER_RETRY);
  EXPECT_THAT(journal, ElementsAre("im login"));
}

TEST_F(SideBarFrameTest, TrayBlinks) {
  Create();
  frame->OnTrayBlink(TRAY_BLINK_START);
  // START arms timer 4 every 300 ms. The first tick shows icon 385 and later ticks alternate with
  // 128, so three ticks give 385, 128, 385.
  EXPECT_EQ(shell.timers, (std::map<UINT, DWORD>{{4, 300}}));
  for (int i = 0; i < 3; ++i) frame->OnTimer(FRAME_TIMER_BLINK);
  EXPECT_THAT(journal, ElementsAre("tray icon 385", "tray icon 128", "tray icon 385"));
  for (TrayBlink stop : {TRAY_BLINK_STOP, TRAY_BLINK_RESUME}) {
    // Blinking is restarted before each stop, so both STOP and RESUME meet a running blink. Each
    // kills timer 4 and puts icon 128 back.
    frame->OnTrayBlink(TRAY_BLINK_START);
    journal.clear();
    frame->OnTrayBlink(stop);
    EXPECT_TRUE(shell.timers.empty());
    EXPECT_THAT(journal, ElementsAre("tray icon 128"));
  }
  journal.clear();
  // Raw value 3 is no blink request and changes nothing.
  frame->OnTrayBlink(TrayBlinkMessage::Unpack(3, 0).value);
  EXPECT_TRUE(journal.empty());
}

TEST_F(SideBarFrameTest, TrayClicks) {
  Create();
  // Only icon id 128 is handled: a notification for 129 returns 1 and writes nothing. For 128,
  // 0x203 and 0x202 show the frame, 0x205 opens the tray menu, 0x414 does nothing, and all of them
  // return 0.
  EXPECT_EQ(frame->OnTrayNotify(TrayNotifyMessage::Unpack(129, 0x203)), 1);
  EXPECT_TRUE(journal.empty());
  EXPECT_EQ(frame->OnTrayNotify(TrayNotifyMessage::Unpack(128, 0x203)), 0);
  EXPECT_EQ(frame->OnTrayNotify(TrayNotifyMessage::Unpack(128, 0x205)), 0);
  EXPECT_EQ(frame->OnTrayNotify(TrayNotifyMessage::Unpack(128, 0x414)), 0);
  EXPECT_EQ(frame->OnTrayNotify(TrayNotifyMessage::Unpack(128, 0x202)), 0);
  EXPECT_THAT(journal, ElementsAre("show", "tray menu", "show"));
}

// The gate: no mode command in the first 2 s, then at most one per 2 whole seconds; the
// button of the shown mode does nothing (but uses up the gate).
TEST_F(SideBarFrameTest, TreeModeCommandGate) {
  Create();
  struct Step {
    uint64_t at;
    UINT command;
    const char* expected;  // the view call, or "" for none
    UINT mode;
  };
  // Clock readings are absolute. The window restarts at the refused same-mode press at 4000 too,
  // so 5999 (1999 later) is refused and 6000 is admitted.
  const Step steps[] = {
      {kStart + 1999, ID_SIDEBAR_DISCOVERED, "", TREE_MODE_ASSOCIATED},  // first 2 s
      {kStart + 2000, ID_SIDEBAR_DISCOVERED, "view discovered", TREE_MODE_DISCOVERED},
      {kStart + 3999, ID_SIDEBAR_ASSOCIATED, "", TREE_MODE_DISCOVERED},  // +1999
      {kStart + 4000, ID_SIDEBAR_DISCOVERED, "", TREE_MODE_DISCOVERED},  // +2000, same mode
      {kStart + 5999, ID_SIDEBAR_ASSOCIATED, "", TREE_MODE_DISCOVERED},
      {kStart + 6000, ID_SIDEBAR_ASSOCIATED, "view associated", TREE_MODE_ASSOCIATED},
  };
  for (const Step& step : steps) {
    journal.clear();
    clock.Set(step.at);
    frame->Execute(step.command);
    EXPECT_EQ(journal, step.expected[0] ? Journal{step.expected} : Journal{}) << step.at;
    EXPECT_EQ(frame->TreeMode(), step.mode) << step.at;
  }
  // The contacts command is disabled on the ribbon; the mode itself still switches.
  EXPECT_FALSE(frame->Execute(ID_SIDEBAR_CONTACTS));
  clock.Set(kStart + 8000);
  frame->OnShowContacts();
  EXPECT_EQ(frame->TreeMode(), TREE_MODE_CONTACTS);
}

TEST_F(SideBarFrameTest, TreeModeGateAcrossTheTickCountWrap) {
  // Create runs at 0xFFFFF000, near the top of the 32-bit count.
  clock.Set(0xFFFFF000ull);  // 4 s before the 32-bit count wraps
  Create();
  // The low 32 bits fall to 0x7CF, but their unsigned difference from 0xFFFFF000 is 0x17CF, which
  // is 6095 ms and past the gate, so the discovered view is shown.
  clock.Set(0x100000000ull + 0x7CF);  // 0x1000 + 1999 ms later
  frame->OnShowDiscoveredDevices();
  EXPECT_THAT(journal, ElementsAre("view discovered"));
  // 1999 ms after that admitted switch the associated command is refused, so the mode stays
  // discovered.
  clock.Set(0x100000000ull + 0x7CF + 1999);
  frame->OnShowAssociatedDevices();
  EXPECT_EQ(frame->TreeMode(), TREE_MODE_DISCOVERED);
}

TEST_F(SideBarFrameTest, RefreshFollowsTheMode) {
  Create();
  struct Row {
    UINT mode;
    INT loggedIn;
    const char* expected;
  };
  // Associated refreshes only when logged in and discovered refreshes even offline. In contacts
  // mode a refresh reconnects messaging, and only when logged in.
  const Row rows[] = {{TREE_MODE_ASSOCIATED, 1, "view refresh associated"},
                      {TREE_MODE_ASSOCIATED, 0, ""},
                      {TREE_MODE_DISCOVERED, 0, "view refresh discovered"},
                      {TREE_MODE_CONTACTS, 1, "im reconnect"},
                      {TREE_MODE_CONTACTS, 0, ""}};
  uint64_t now = kStart;
  for (const Row& row : rows) {
    // Login is restored before each switch, so only the refresh sees the row's login state. Steps
    // sit 2000 ms apart so every switch clears the gate. The first row's switch targets the
    // already shown associated mode and just leaves it.
    state.SetLoggedIn(1);
    now += 2000;
    clock.Set(now);
    if (row.mode == TREE_MODE_ASSOCIATED) frame->OnShowAssociatedDevices();
    if (row.mode == TREE_MODE_DISCOVERED) frame->OnShowDiscoveredDevices();
    if (row.mode == TREE_MODE_CONTACTS) frame->OnShowContacts();
    ASSERT_EQ(frame->TreeMode(), row.mode);
    state.SetLoggedIn(row.loggedIn);
    now += 2000;
    clock.Set(now);
    journal.clear();
    frame->OnRefreshList();
    EXPECT_EQ(journal, row.expected[0] ? Journal{row.expected} : Journal{}) << row.mode << " " << row.loggedIn;
  }
}

TEST_F(SideBarFrameTest, CommandStates) {
  Create();
  // Online defaults: settings, device and hand-off commands are enabled; contacts and group send
  // are not.
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_SETTINGS).enabled);
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_ASSOCIATED).enabled);
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_DISCOVERED).enabled);
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_DATA).enabled);
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_TRAY_DATA).enabled);
  EXPECT_FALSE(frame->QueryCommand(ID_SIDEBAR_CONTACTS).enabled);
  EXPECT_FALSE(frame->QueryCommand(ID_SIDEBAR_GROUP_SEND).enabled);
  // With no look stored, the fallback look makes command 215 the checked radio and leaves 216
  // unchecked.
  EXPECT_TRUE(frame->QueryCommand(215).radio);
  EXPECT_FALSE(frame->QueryCommand(216).radio);

  state.SetLoggedIn(0);
  // A second controller built offline on the same fakes: its settings and associated commands are
  // disabled, and Execute refuses settings.
  SideBarFrameController offline(state, shell, view, system, profile);
  offline.OnCreate();
  EXPECT_FALSE(offline.QueryCommand(ID_SIDEBAR_SETTINGS).enabled);
  EXPECT_FALSE(offline.QueryCommand(ID_SIDEBAR_ASSOCIATED).enabled);
  EXPECT_FALSE(offline.Execute(ID_SIDEBAR_SETTINGS));
}

TEST_F(SideBarFrameTest, LookIsAppliedAndKept) {
  Create();
  // A look command is applied, written to the profile where GetInt will find it, and takes over
  // the radio check.
  EXPECT_TRUE(frame->Execute(219));
  EXPECT_THAT(journal, ElementsAre("look 219"));
  EXPECT_EQ(profile.ints[u"/ApplicationLook"], 219u);
  EXPECT_TRUE(frame->QueryCommand(219).radio);
}

// After an offline start a login turns on the associated devices and their button.
TEST_F(SideBarFrameTest, ReloginAfterAnOfflineStart) {
  // This user name appears in the caption after creation.
  state.SetLoginUserName(u"\u672a\u767b\u9646");
  state.SetLoggedIn(0);
  Create();
  EXPECT_EQ(shell.caption, u"\u529e\u516c\u5ba4PC(\u672a\u767b\u9646)");
  // Switching at kStart + 2000, the first admitted tick, leaves a mode for the relogin to change.
  clock.Set(kStart + 2000);
  frame->OnShowDiscoveredDevices();
  journal.clear();

  // Result 2 is not a success: only the dialog runs and the mode stays discovered.
  shell.loginResult = 2;
  frame->OnRelogin();
  EXPECT_THAT(journal, ElementsAre("login dialog"));
  EXPECT_EQ(frame->TreeMode(), TREE_MODE_DISCOVERED);

  journal.clear();
  shell.loginResult = 1;
  // The callback changes the login while the dialog is open, before result 1 is returned.
  shell.onLogin = [this] { state.SetLogin(u"\u5f20\u4e09", u"pw"); };
  frame->OnRelogin();
  // The clock still reads kStart + 2000, the tick of the last admitted switch, so the switch to
  // associated after a login bypasses the mode gate.
  EXPECT_THAT(journal, ElementsAre("login dialog", "view associated"));
  EXPECT_EQ(shell.caption, u"\u529e\u516c\u5ba4PC(\u5f20\u4e09)");
  EXPECT_EQ(state.IsLoggedIn(), 1);
  EXPECT_EQ(frame->TreeMode(), TREE_MODE_ASSOCIATED);
  EXPECT_EQ(frame->AssociatedButtonEnabled(), 1);
  EXPECT_TRUE(frame->QueryCommand(ID_SIDEBAR_ASSOCIATED).enabled);
}

TEST_F(SideBarFrameTest, SettingsRenameTheCaptionAndAnnounceAnUpdate) {
  Create();
  // With result 0 only the dialog runs.
  shell.settingsResult = 0;
  frame->Execute(ID_SIDEBAR_SETTINGS);
  EXPECT_THAT(journal, ElementsAre("settings"));
  journal.clear();
  // With result 1 the LAN part is told its info changed and the caption is rebuilt from the new
  // display name. The tray settings command takes the same path.
  shell.settingsResult = 1;
  state.SetComputerDisplayName(u"\u5ba2\u5385");
  frame->Execute(ID_SIDEBAR_TRAY_SETTINGS);
  EXPECT_THAT(journal, ElementsAre("settings", "lan info changed"));
  EXPECT_EQ(shell.caption, u"\u5ba2\u5385(alice)");
}

TEST_F(SideBarFrameTest, HandOffWritesNoThenStartsTheMainProgram) {
  Create();
  // Both hand-off commands write "N" before starting the main program.
  frame->Execute(ID_SIDEBAR_DATA);
  frame->Execute(ID_SIDEBAR_TRAY_DATA);
  EXPECT_THAT(journal, ElementsAre("start new N", "start main program", "start new N", "start main program"));
}

TEST_F(SideBarFrameTest, CloseRunsOnce) {
  Create();
  // Both keep-alive timers and the blink timer are running when exit is chosen.
  frame->OnKeepAliveTimer(IM_TIMER_KEEP_ALIVE);
  frame->OnKeepAliveTimer(IM_TIMER_RETRY);
  frame->OnTrayBlink(TRAY_BLINK_START);
  frame->Execute(ID_SIDEBAR_TRAY_EXIT);
  EXPECT_TRUE(shell.timers.empty());
  // Close order: view, login status reset, start flag "Y", tray icon, frame. Every timer is killed
  // along the way.
  EXPECT_THAT(journal, ElementsAre("view close", "reset login status", "start new Y", "tray remove", "destroy"));
  journal.clear();
  // A second close writes nothing.
  frame->CloseApplication();
  EXPECT_TRUE(journal.empty());
  EXPECT_TRUE(frame->IsClosed());
}

}  // namespace
