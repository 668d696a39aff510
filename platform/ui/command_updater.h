// Binds actions and buttons to command ids and refreshes their state in an update pass.
//
// The pass runs when the event loop is idle after a request, and at most once every
// 100 ms, so an update handler that takes a lock never runs once per event. Input events
// anywhere in the application request a pass, and so do the runs of the window timers the
// updater follows: what a timer's handler changed (a connection state, a lock that ran out)
// shows without waiting for the user's next input.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <vector>

#include "platform/ui/command_registry.h"

class QAction;
class QAbstractButton;

namespace platform::ui {

class TimerService;

class CommandUpdater final : public QObject {
  Q_OBJECT

 public:
  static constexpr DWORD kMinPassIntervalMs = 100;

  // `registry` must outlive the updater.
  explicit CommandUpdater(const CommandRegistry& registry, QObject* parent = nullptr);
  ~CommandUpdater() override;

  // The object is named "cmd_<id>"; triggering it executes the command.
  void Bind(QAction* action, UINT id);
  void Bind(QAbstractButton* button, UINT id);

  // Asks for a pass; cheap, may be called for every event.
  void Request();
  // Requests a pass after every run of `timers`' handlers. `timers` may end first.
  void FollowTimers(TimerService& timers);
  // Runs a pass now.
  void RunPass();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Binding {
    QPointer<QObject> object;
    UINT id;
  };
  void Apply(const Binding& binding, const CommandState& state);

  const CommandRegistry& m_registry;
  std::vector<Binding> m_bindings;
  QTimer m_timer;
  uint64_t m_lastPass = 0;
  bool m_ranOnce = false;
};

}  // namespace platform::ui
