// The line protocol of the helper executables: a "ready" line once started, then one
// answer line for each command line.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/child_process.h"

namespace testing_support {

// Starts the helper NAME and waits for its "ready" line.
inline ChildProcess StartReadyHelper(const std::string& name) {
  ChildProcess child = ChildProcess::Start(name);
  EXPECT_TRUE(child.WaitForLine("ready"));
  return child;
}

// Sends one command line and returns the answer line, "(no answer)" when none comes.
inline std::string Ask(ChildProcess& child, const std::string& command) {
  EXPECT_TRUE(child.WriteLine(command));
  return child.ReadLine().value_or("(no answer)");
}

}  // namespace testing_support
