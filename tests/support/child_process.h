// Helper executables for multi-process tests, started with posix_spawn (never fork in
// the test runner). The child's stdin and stdout are pipes for a line protocol.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ChildProcess {
 public:
  // Starts NAME from the folder of the test executable (or an absolute path) with the given arguments.
  // The environment (VANTYX_ROOT included) is inherited.
  static ChildProcess Start(const std::string& name, const std::vector<std::string>& args = {});

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ~ChildProcess();  // kills and reaps a child still running

  pid_t Pid() const { return m_pid; }
  bool WriteLine(const std::string& line);
  // One line without its '\n', or nothing on time-out or end of output.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Every line up to the end of the child's output; `bound` only keeps a hung child from
  // hanging the test, so a slow one on a loaded machine still gives all its lines.
  std::vector<std::string> ReadToEnd(std::chrono::milliseconds bound = std::chrono::minutes(5));
  // Reads lines until one equals `line`; false on time-out or end of output.
  bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void Kill(int signal = 9);
  // Exit status as from waitpid (-1 on time-out, after which the child is killed).
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  void CloseInput();

 private:
  ChildProcess(pid_t pid, int in, int out) : m_pid(pid), m_in(in), m_out(out) {}
  pid_t m_pid = -1;
  int m_in = -1;
  int m_out = -1;
  bool m_reaped = false;
  bool m_ended = false;  // the child's output reached its end
  std::string m_buffer;
};

// Folder of the running test executable, ending in '/'.
std::string ExecutableFolder();

}  // namespace testing_support
