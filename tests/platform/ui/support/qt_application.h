// Test support for the Qt kit: the application object and waiting with a deadline while
// the event loop runs.
#pragma once

#include <chrono>
#include <functional>

namespace testing_support {

// Runs the event loop until `done` holds or the deadline passes; answers `done`.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline = std::chrono::seconds(20));

}  // namespace testing_support
