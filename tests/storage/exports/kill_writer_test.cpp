// Writers killed with SIGKILL at a sweep of moments, one row for each kind of change a
// lock scope makes. After every kill a fresh process opens the file and must find every
// change whose Unlock had returned, the change in flight whole or not at all, every listed
// account openable and room for one more; then it writes on from there and is killed in
// its turn.
//
// A moment is a place in a scope: the writer says when each of its scopes called Lock and
// Unlock and when Unlock returned, and the kill is aimed at the same place of a scope to
// come, a third of them between Lock and Unlock, two thirds inside Unlock. Every other
// kill instead waits from the Lock of a scope to come for the n-th write to a file of the
// database's folder (inotify), so that it lands among the writes themselves, wherever
// they fall. The kills of a row run in lanes side by side: each lane is a database of its
// own in a folder of the test's root, which the lane's helpers take as their platform
// root. VANTYX_KILL_STEPS sets fewer kills per row for quick runs.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_root.h"
#include "tests/support/thread_sync.h"

namespace {

using testing_support::ChildProcess;
using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

constexpr int kLanes = 4;
constexpr int kCommitsBeforeKill = 2;

struct Row {
  const char* name;
  const char* workload;  // see kill_writer_helper.cpp
  // One writer each. Of two, each kill takes one in turn while the other keeps writing,
  // and that one then finishes cleanly: all it committed must be there, exactly.
  std::vector<std::string> accounts;
  int kills;
  // Another process keeps the database open throughout, writing small scopes of an
  // account of its own: the file is never closed by all, so no open recovers it whole, and
  // each writer's first use of its account after a kill must roll the dead one back.
  bool bystander = false;
};

const Row kRows[] = {
    {"AccountCreation", "account", {"a"}, 20},
    {"SharedFolderAddedToAGrowingDocument", "folder", {"f"}, 20},
    {"RecordAppendWithoutFlush", "append", {"s"}, 20},
    {"DurableRecordAppend", "durable", {"s"}, 20},
    {"RecordDelete", "delete", {"s"}, 20},
    {"PasswordChange", "password", {"u"}, 20},
    {"OneOfTwoAccountWriters", "durable", {"x", "y"}, 12},
    {"SpilledScope", "spill", {"s"}, 12},
    {"AccountCreationBesideAnOpener", "account", {"a"}, 12, true},
    // A kill inside Unlock leaves the batch marked applying and the scope's journal hot; the
    // opener that recovers must know the database's id first, or its rollback is skipped and
    // the spilled half of the scope stays (a table with the old batch deleted, the new not).
    {"SpilledScopeBesideAnOpener", "spill", {"s"}, 12, true},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

int KillsOf(const Row& row) {
  const char* steps = std::getenv("VANTYX_KILL_STEPS");
  const int wanted = steps ? std::atoi(steps) : 0;
  return wanted > 0 ? std::min(wanted, row.kills) : row.kills;
}

// When a kill falls: at `place` of a scope to come (0 its Lock, 1/3 its Unlock, 1 the
// return from Unlock), or, with `writes`, at that many writes to the folder after its Lock.
struct Moment {
  double place = 0;
  int writes = 0;
  std::string Text() const {
    return writes ? "write " + std::to_string(writes) : std::to_string(int(place * 100)) + "% of a scope";
  }
};

constexpr int kMostWrites = 8;

// The sweep alternates aimed places and counted writes; each lane takes one moment of
// every kLanes, turning, so that it gets both kinds.
std::vector<Moment> LaneMoments(int kills, int lane) {
  std::vector<Moment> moments;
  const int timed = (kills + 1) / 2;
  for (int m = 0; kLanes * m < kills; ++m) {
    const int i = kLanes * m + (lane + m) % kLanes;
    if (i < kills)
      moments.push_back(i % 2 == 0 ? Moment{double(i / 2) / timed, 0} : Moment{0, 1 + (i / 2) % kMostWrites});
  }
  return moments;
}

// The writes to the files of one folder, as inotify reports them: a write that follows
// another to the same file before either was read is reported once.
class FolderWrites {
 public:
  explicit FolderWrites(const std::string& folder) : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (m_fd < 0 || inotify_add_watch(m_fd, folder.c_str(), IN_MODIFY) < 0)
      throw std::runtime_error("no inotify watch");
  }
  ~FolderWrites() { close(m_fd); }
  FolderWrites(const FolderWrites&) = delete;
  FolderWrites& operator=(const FolderWrites&) = delete;

  // Forgets what was reported so far.
  void Forget() { Take(); }
  // Until `count` writes more were reported or the deadline passed.
  void Await(int count, Clock::time_point deadline) {
    for (int seen = 0; seen < count;) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd in{m_fd, POLLIN, 0};
      if (poll(&in, 1, int(left.count())) > 0) seen += Take();
    }
  }

 private:
  int Take() {
    alignas(inotify_event) char buffer[4096];
    int events = 0;
    for (ssize_t n; (n = read(m_fd, buffer, sizeof(buffer))) > 0;) {
      for (ssize_t at = 0; at < n; ++events)
        at += ssize_t(sizeof(inotify_event) + reinterpret_cast<inotify_event*>(buffer + at)->len);
    }
    return events;
  }

  int m_fd;
};

// One scope as the writer told it, in microseconds of the steady clock.
struct Scope {
  long long lock = 0;
  long long unlock = 0;
  long long end = 0;
};

Clock::time_point At(long long micros) { return Clock::time_point(Micros(micros)); }

// One database and the writers killed on it in turn. Each method answers the first problem
// it met, "" when there was none.
class Lane {
 public:
  Lane(std::string folder, const Row& row) : m_folder(std::move(folder)), m_row(row), m_writes(m_folder) {}

  std::string Run(const std::vector<Moment>& moments) {
    std::string problem = Setup();
    std::optional<ChildProcess> bystander;
    if (problem.empty() && m_row.bystander) {
      bystander.emplace(Start(kBystander, -1, true, "durable"));
      problem = Open(*bystander, kBystander);
    }
    for (size_t i = 0; problem.empty() && i < moments.size(); ++i) {
      m_underway = "kill " + std::to_string(i) + " at " + moments[i].Text();
      problem = m_row.accounts.size() == 1 ? KillWriter(moments[i]) : KillOneOfTwo(moments[i], i % 2);
      // A check judges the kill before; anything else went wrong on the way to this one.
      if (!problem.empty() && !problem.starts_with("after ")) problem = m_underway + ": " + problem;
    }
    if (problem.empty()) problem = FinalCheck();
    if (bystander) {
      bystander->WriteLine("stop");
      const std::string stopped = Finish(*bystander, kBystander);
      if (problem.empty() && !stopped.empty()) problem = "the bystander: " + stopped;
    }
    return problem;
  }

 private:
  static constexpr const char* kBystander = "bystander";

  ChildProcess Start(const std::string& account, int scopes, bool fresh = false, const std::string& workload = {}) {
    const std::string probe = fresh ? "-" : "p" + std::to_string(m_probes++) + account;
    return ChildProcess::Start("kill_writer_helper",
                               {m_folder, workload.empty() ? m_row.workload : workload, account,
                                fresh ? "new" : m_state[account], std::to_string(scopes), probe});
  }

  std::string Setup() {
    for (const std::string& account : m_row.accounts) {
      ChildProcess child = Start(account, 0, true);
      std::string problem = Open(child, account);
      if (problem.empty()) problem = Finish(child, account);
      if (!problem.empty()) return problem.starts_with("after ") ? problem : "setup: " + problem;
    }
    return "";
  }

  std::string KillWriter(const Moment& moment) {
    const std::string& account = m_row.accounts[0];
    ChildProcess writer = Start(account, -1);
    std::string problem = Open(writer, account);
    if (problem.empty()) problem = Commits(writer, account, kCommitsBeforeKill);
    if (problem.empty()) problem = KillAt(writer, account, moment);
    return problem;
  }

  // Both write at once; the victim is killed, the survivor writes on after its death and
  // then stops cleanly.
  std::string KillOneOfTwo(const Moment& moment, size_t victimIndex) {
    const std::string& victim = m_row.accounts[victimIndex];
    const std::string& survivor = m_row.accounts[1 - victimIndex];
    ChildProcess victimWriter = Start(victim, -1);
    ChildProcess survivorWriter = Start(survivor, -1);
    std::string problem = Open(victimWriter, victim);
    if (problem.empty()) problem = Open(survivorWriter, survivor);
    if (problem.empty()) problem = Commits(survivorWriter, survivor, 1);
    if (problem.empty()) problem = Commits(victimWriter, victim, kCommitsBeforeKill);
    if (problem.empty()) problem = KillAt(victimWriter, victim, moment);
    if (problem.empty()) problem = ReadFor(survivorWriter, survivor, std::chrono::milliseconds(1));
    if (problem.empty()) problem = Commits(survivorWriter, survivor, kCommitsBeforeKill);
    if (problem.empty()) {
      survivorWriter.WriteLine("stop");
      problem = Finish(survivorWriter, survivor);
    }
    return problem;
  }

  // A last look at every account once the last writer is dead.
  std::string FinalCheck() {
    for (const std::string& account : m_row.accounts) {
      ChildProcess checker = Start(account, 0);
      std::string problem = Open(checker, account);
      if (problem.empty()) problem = Finish(checker, account);
      if (!problem.empty()) return problem.starts_with("after ") ? problem : "final check: " + problem;
    }
    return "";
  }

  // The helper's verdict on what it found, and its "ready".
  std::string Open(ChildProcess& child, const std::string& account) {
    const std::optional<std::string> verdict = child.ReadLine(testing_support::kPatience);
    if (!verdict) return "no verdict on " + account + ", exit status " + std::to_string(child.Wait());
    const std::string ok = "verdict ok ";
    if (verdict->rfind(ok, 0) != 0)
      return "after " + m_killed + ", the check of " + account + ": " + verdict->substr(verdict->find(' ') + 1);
    m_state[account] = "=" + verdict->substr(ok.size());
    const std::optional<std::string> ready = child.ReadLine(testing_support::kPatience);
    return ready == "ready" ? "" : "helper of " + account + " said \"" + ready.value_or("") + "\", not ready";
  }

  std::string Commits(ChildProcess& child, const std::string& account, int count) {
    for (int i = 0; i < count; ++i) {
      const std::optional<std::string> line = child.ReadLine(testing_support::kPatience);
      if (!line) return "writer of " + account + " stopped, exit status " + std::to_string(child.Wait());
      if (std::string problem = Apply(account, *line); !problem.empty()) return problem;
    }
    return "";
  }

  // Takes in the writer's lines for `time`, so that it never waits for the pipe.
  std::string ReadFor(ChildProcess& child, const std::string& account, std::chrono::microseconds time) {
    const Clock::time_point deadline = Clock::now() + time;
    for (Clock::time_point now = Clock::now(); now < deadline; now = Clock::now()) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
      if (const std::optional<std::string> line = child.ReadLine(left))
        if (std::string problem = Apply(account, *line); !problem.empty()) return problem;
    }
    return "";
  }

  // The same place in a scope still to come, judged by the writer's last two scopes.
  Clock::time_point Aim(const std::string& account, double place) {
    const Scope& before = m_scopes[account][0];
    const Scope& last = m_scopes[account][1];
    const long long period = std::max(1LL, last.lock - before.lock);
    const long long toUnlock = last.unlock - last.lock;
    const long long inUnlock = last.end - last.unlock;
    const double third = 1.0 / 3;
    long long moment = last.lock + period +
                       (place < third ? (long long)(place / third * toUnlock)
                                      : toUnlock + (long long)((place - third) / (1 - third) * inUnlock));
    const Clock::time_point soon = Clock::now() + std::chrono::milliseconds(1);
    while (At(moment) < soon) moment += period;
    return At(moment);
  }

  // SIGKILL at `moment`, then the lines it wrote before it died. A writer that ended by
  // itself failed.
  std::string KillAt(ChildProcess& child, const std::string& account, const Moment& moment) {
    std::string problem = ReadFor(child, account, std::chrono::milliseconds(1));  // its latest scopes
    if (!problem.empty()) return problem;
    const Clock::time_point at = Aim(account, moment.place);
    const auto margin = std::chrono::milliseconds(2);
    if (at - Clock::now() > margin)
      problem = ReadFor(child, account, std::chrono::duration_cast<Micros>(at - Clock::now() - margin));
    if (!problem.empty()) return problem;
    while (Clock::now() < at) {
      // The last stretch spins: a sleep would overshoot by a scheduler tick, a whole scope.
    }
    if (moment.writes) {
      m_writes.Forget();
      m_writes.Await(moment.writes, Clock::now() + std::chrono::seconds(1));
    }
    child.Kill(SIGKILL);
    const int status = child.Wait();
    for (std::optional<std::string> line; (line = child.ReadLine(testing_support::kPatience));)
      if (problem = Apply(account, *line); !problem.empty()) return problem;
    if (!WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL)
      return "writer of " + account + " ended by itself, status " + std::to_string(status);
    m_killed = m_underway;
    std::string& state = m_state[account];
    if (state.starts_with("=")) state.erase(0, 1);
    return "";
  }

  // Reads up to "done" and a clean exit: nothing is in flight afterwards.
  std::string Finish(ChildProcess& child, const std::string& account) {
    for (;;) {
      const std::optional<std::string> line = child.ReadLine(testing_support::kPatience);
      if (!line) return "helper of " + account + " ended without \"done\"";
      if (*line == "done") break;
      if (std::string problem = Apply(account, *line); !problem.empty()) return problem;
    }
    const int status = child.Wait();
    if (status != 0) return "helper of " + account + " exit status " + std::to_string(status);
    std::string& state = m_state[account];
    if (!state.starts_with("=")) state.insert(0, "=");
    return "";
  }

  // "committed <state> <lock> <unlock> <end>"
  std::string Apply(const std::string& account, const std::string& line) {
    std::istringstream in(line);
    std::string word, state;
    Scope scope;
    if (!(in >> word >> state >> scope.lock >> scope.unlock >> scope.end) || word != "committed")
      return "writer of " + account + " said: " + line;
    m_state[account] = state;
    m_scopes[account][0] = m_scopes[account][1];
    m_scopes[account][1] = scope;
    return "";
  }

  const std::string m_folder;
  const Row& m_row;
  FolderWrites m_writes;
  std::string m_underway = "setup";                      // the kill being prepared
  std::string m_killed = "setup";                        // the last kill done
  std::map<std::string, std::string> m_state;            // the helper's <state> argument per account
  std::map<std::string, std::array<Scope, 2>> m_scopes;  // the last two scopes per account
  int m_probes = 0;
};

class KillWriterTest : public ::testing::TestWithParam<Row> {};

TEST_P(KillWriterTest, CommittedScopesSurviveAndTheScopeInFlightIsWholeOrAbsent) {
  const Row& row = GetParam();
  // A helper that ended by itself is told by its lines, not by a write to its pipe killing the test.
  std::signal(SIGPIPE, SIG_IGN);
  testing_support::TempRoot root;
  const int kills = KillsOf(row);
  std::vector<std::string> folders, problems(kLanes);
  for (int l = 0; l < kLanes; ++l) {
    folders.push_back(root / ("lane" + std::to_string(l)));
    ASSERT_TRUE(std::filesystem::create_directory(folders.back()));
  }
  std::vector<std::thread> lanes;
  for (int l = 0; l < kLanes; ++l) {
    lanes.emplace_back([&, l] {
      try {
        problems[l] = Lane(folders[l], row).Run(LaneMoments(kills, l));
      } catch (const std::exception& e) {
        problems[l] = e.what();
      }
    });
  }
  for (std::thread& lane : lanes) lane.join();
  for (int l = 0; l < kLanes; ++l) EXPECT_EQ(problems[l], "") << "lane " << l;
}

INSTANTIATE_TEST_SUITE_P(Workloads, KillWriterTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
