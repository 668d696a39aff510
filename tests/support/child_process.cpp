/*
 * Spawns a helper executable with posix_spawn, its stdin and stdout wired to two pipes, and
 * exchanges newline-terminated lines with it. WriteLine feeds the child's stdin. ReadLine,
 * ReadToEnd and WaitForLine share m_buffer, which holds bytes read past the last line returned.
 * Wait reaps the child and sets m_reaped, after which Kill and Wait do nothing. The destructor
 * kills and reaps a child not yet reaped.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "platform/fs/module_path.h"
#include "tests/support/thread_sync.h"

extern char** environ;

namespace testing_support {

std::string ExecutableFolder() { return platform::GetExecutableFolder(); }

ChildProcess ChildProcess::Start(const std::string& name, const std::vector<std::string>& args) {
  int toChild[2], fromChild[2];
  // Both pipes are close-on-exec, so the child keeps none of their original descriptors; the dup2
  // actions below give it copies on 0 and 1 without that flag.
  if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  // A relative name is joined to the executable folder, which ends in '/', so "helper" becomes
  // that folder plus "helper"; this path is also argv[0].
  std::string path = name.starts_with("/") ? name : ExecutableFolder() + name;
  std::vector<std::string> all{path};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent drops the child's ends, so a read sees end of output once the child closes its
  // stdout.
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) {
    close(toChild[1]);
    close(fromChild[0]);
    throw std::runtime_error("posix_spawn failed for " + path);
  }
  return ChildProcess(pid, toChild[1], fromChild[0]);
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : m_pid(o.m_pid), m_in(o.m_in), m_out(o.m_out), m_reaped(o.m_reaped), m_ended(o.m_ended), m_buffer(std::move(o.m_buffer)) {
  // With pid -1 and no descriptors, the moved-from object's destructor neither kills nor closes
  // anything.
  o.m_pid = -1;
  o.m_in = o.m_out = -1;
}

ChildProcess::~ChildProcess() {
  if (m_pid > 0 && !m_reaped) {
    Kill(SIGKILL);
    Wait(std::chrono::seconds(10));
  }
  if (m_in >= 0) close(m_in);
  if (m_out >= 0) close(m_out);
}

bool ChildProcess::WriteLine(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // MSG_NOSIGNAL keeps a socket with no reader from raising SIGPIPE; a pipe rejects send with
    // ENOTSOCK and gets a plain write. Partial writes loop until every byte is out.
    ssize_t n = ::send(m_in, p, left, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(m_in, p, left);
    if (n <= 0) return false;
    p += n;
    left -= size_t(n);
  }
  return true;
}

std::optional<std::string> ChildProcess::ReadLine(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered bytes come first: with "a\nb" buffered, "a" is returned and "b" waits for the rest
    // of its line.
    size_t nl = m_buffer.find('\n');
    if (nl != std::string::npos) {
      std::string line = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return line;
    }
    // The time left is recomputed each round, so several reads and EINTR retries share one
    // deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || m_out < 0) return std::nullopt;
    pollfd pfd{m_out, POLLIN, 0};
    int r = poll(&pfd, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(m_out, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes means the output ended; an unterminated tail stays in m_buffer for ReadToEnd.
    if (n <= 0) {
      m_ended = true;
      return std::nullopt;
    }
    m_buffer.append(buf, size_t(n));
  }
}

std::vector<std::string> ChildProcess::ReadToEnd(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::vector<std::string> lines;
  while (!m_ended && m_out >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (std::optional<std::string> line = ReadLine(left)) lines.push_back(std::move(*line));
  }
  // That unterminated last line becomes the final element.
  if (!m_buffer.empty()) lines.push_back(std::exchange(m_buffer, std::string()));
  return lines;
}

bool ChildProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    auto got = ReadLine(left);
    // Lines that don't match are dropped and lost to later reads.
    if (!got) return false;
    if (*got == line) return true;
  }
}

void ChildProcess::Kill(int signal) {
  if (m_pid > 0 && !m_reaped) ::kill(m_pid, signal);
}

int ChildProcess::Wait(std::chrono::milliseconds timeout) {
  if (m_pid <= 0 || m_reaped) return -1;
  int status = 0;
  pid_t r = 0;
  // If Eventually returns false, r is still 0, so after the forced kill and blocking reap the
  // result is -1; a waitpid error also yields -1.
  if (!Eventually([&] { return (r = waitpid(m_pid, &status, WNOHANG)) != 0; }, timeout)) {
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, &status, 0);
  }
  m_reaped = true;
  return r == m_pid ? status : -1;
}

void ChildProcess::CloseInput() {
  if (m_in >= 0) close(m_in);
  m_in = -1;
}

}  // namespace testing_support
