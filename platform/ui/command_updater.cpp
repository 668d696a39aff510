/*
 * Keeps bound QActions and buttons in step with a CommandRegistry. Each binding runs Execute when
 * triggered, and a single-shot timer runs a pass that queries every live binding and applies
 * enabled, check and text. Requests come from binding, triggering, input events caught by an
 * application-wide event filter, and TimerService's handlersRan; they merge while the timer is
 * pending. Passes are spaced at least kMinPassIntervalMs apart, counted from the previous pass's
 * end. The constructor installs the filter and the destructor removes it.
 */
#include "platform/ui/command_updater.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QEvent>

#include "platform/sync/clock.h"
#include "platform/ui/timer_service.h"

namespace platform::ui {

namespace {

// Input that may change which commands apply: clicks, keys, focus, window activation and wheel.
bool IsInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::FocusIn:
    case QEvent::WindowActivate:
    case QEvent::Wheel:
      return true;
    default:
      return false;
  }
}

}  // namespace

CommandUpdater::CommandUpdater(const CommandRegistry& registry, QObject* parent)
    : QObject(parent), m_registry(registry) {
  m_timer.setSingleShot(true);
  m_timer.setTimerType(Qt::PreciseTimer);
  connect(&m_timer, &QTimer::timeout, this, [this] {
    // Spacing is checked again when the timer fires: with a 100 ms interval and 30 ms since the
    // last pass, the timer restarts for 70 ms.
    uint64_t since = GetTickCount64() - m_lastPass;
    // Before the first pass m_lastPass means nothing, so that pass runs at once.
    if (m_ranOnce && since < kMinPassIntervalMs) {
      m_timer.start(static_cast<int>(kMinPassIntervalMs - since));
      return;
    }
    RunPass();
  });
  // Without an application object no filter is installed, and input events request no passes.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

CommandUpdater::~CommandUpdater() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void CommandUpdater::Bind(QAction* action, UINT id) {
  // Named after the id, for example cmd_42 for id 42.
  action->setObjectName(QStringLiteral("cmd_%1").arg(id));
  connect(action, &QAction::triggered, this, [this, id] {
    // Execute's result is ignored; a pass is requested either way, since a handler may have
    // changed command states.
    m_registry.Execute(id);
    Request();
  });
  m_bindings.push_back({action, id});
  Request();
}

void CommandUpdater::Bind(QAbstractButton* button, UINT id) {
  button->setObjectName(QStringLiteral("cmd_%1").arg(id));
  connect(button, &QAbstractButton::clicked, this, [this, id] {
    m_registry.Execute(id);
    Request();
  });
  m_bindings.push_back({button, id});
  Request();
}

void CommandUpdater::Request() {
  // A pending pass already covers this request.
  if (m_timer.isActive()) return;
  uint64_t since = GetTickCount64() - m_lastPass;
  // With a 100 ms interval and 40 ms since the last pass, the timer starts for 60 ms; otherwise it
  // fires at once.
  m_timer.start(!m_ranOnce || since >= kMinPassIntervalMs ? 0 : static_cast<int>(kMinPassIntervalMs - since));
}

void CommandUpdater::FollowTimers(TimerService& timers) {
  connect(&timers, &TimerService::handlersRan, this, &CommandUpdater::Request);
}

void CommandUpdater::RunPass() {
  // Stopped so that a pass run directly also cancels one still pending.
  m_timer.stop();
  // The QPointer turns null once its object is deleted; such bindings are dropped.
  std::erase_if(m_bindings, [](const Binding& b) { return b.object.isNull(); });
  std::vector<Binding> bindings = m_bindings;  // an update handler may bind more
  for (const Binding& b : bindings) Apply(b, m_registry.Query(b.id));
  // Counted from the pass's end, so slow update handlers still leave the loop 100 ms.
  m_ranOnce = true;
  m_lastPass = GetTickCount64();
}

void CommandUpdater::Apply(const Binding& binding, const CommandState& state) {
  if (auto* action = qobject_cast<QAction*>(binding.object.data())) {
    action->setEnabled(state.enabled);
    // A widget becomes checkable only when the state asks for a check or radio or it was checkable
    // already; an indeterminate check (2) shows as checked.
    if (state.check != 0 || state.radio || action->isCheckable()) {
      action->setCheckable(true);
      action->setChecked(state.check != 0 || state.radio);
    }
    if (state.text) action->setText(QString::fromStdU16String(*state.text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(binding.object.data())) {
    button->setEnabled(state.enabled);
    if (state.check != 0 || state.radio || button->isCheckable()) {
      button->setCheckable(true);
      button->setChecked(state.check != 0 || state.radio);
    }
    if (state.text) button->setText(QString::fromStdU16String(*state.text));
  }
}

bool CommandUpdater::eventFilter(QObject* watched, QEvent* event) {
  if (IsInput(event->type())) Request();
  // Never consumes the event: it always goes on to the base filter.
  return QObject::eventFilter(watched, event);
}

}  // namespace platform::ui
