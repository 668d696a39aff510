/*
 * Starts the echo helper as a child, checks one line round-trips and that closing its input ends
 * it with status 0, then checks that a child killed with SIGKILL is reaped with that signal.
 */
#include "tests/support/child_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

using testing_support::ChildProcess;

TEST(ChildProcess, EchoesLinesAndExits) {
  ChildProcess child = ChildProcess::Start("echo_helper");
  ASSERT_TRUE(child.WaitForLine("ready"));
  ASSERT_TRUE(child.WriteLine("hello"));
  // `value_or("")` turns a missing line into an empty string, so the comparison fails instead of
  // throwing.
  EXPECT_EQ(child.ReadLine().value_or(""), "hello");
  child.CloseInput();
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ChildProcess, KilledChildIsReaped) {
  ChildProcess child = ChildProcess::Start("echo_helper");
  ASSERT_TRUE(child.WaitForLine("ready"));
  // Killed while waiting for input; Wait must still return the status that records the signal.
  child.Kill(SIGKILL);
  int status = child.Wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}
