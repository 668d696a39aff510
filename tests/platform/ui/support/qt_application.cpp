/*
 * Runs the Qt event loop in passes that wait at most 10 ms for events, checking `done` before each
 * pass, until it holds or the deadline passes.
 */
#include "tests/platform/ui/support/qt_application.h"

#include <QCoreApplication>
#include <QEventLoop>

namespace testing_support {

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return true;
}

}  // namespace testing_support
